# Names of the fuzz targets: fuzz/<name>_fuzzer.cpp, seed corpus fuzz/corpus/<name>/.
set(ZU_FUZZ_TARGETS
  preprocess
  format
)
