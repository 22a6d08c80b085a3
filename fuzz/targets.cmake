# Names of the fuzz targets: fuzz/<name>_fuzzer.cpp, seed corpus fuzz/corpus/<name>/.
set(ZU_FUZZ_TARGETS
  preprocess
  format
)
# Targets of the tool's photo decoders (tools/formats), linked with those sources and the
# decoders' libraries (libpng, giflib, TurboJPEG) besides the core.
set(ZU_FUZZ_PHOTO_TARGETS
  png_photo
  gif_photo
  jpeg_photo
)
