# Names of the fuzz targets: fuzz/<name>_fuzzer.cpp, seed corpus fuzz/corpus/<name>/.
set(ZU_FUZZ_TARGETS
  preprocess
  format
  manifest
)
# Tool sources that a target is built with (the fuzz build has no tools/ folder), relative
# to the project's root: ZU_FUZZ_TOOL_SOURCES_<name>.
set(ZU_FUZZ_TOOL_SOURCES_manifest
  tools/dataset/manifest_reader.cpp
  tools/dataset/face_names.cpp
  tools/common/json.cpp
)
# Targets of the tool's photo decoders (tools/formats), linked with those sources and the
# decoders' libraries (libpng, giflib, TurboJPEG) besides the core.
set(ZU_FUZZ_PHOTO_TARGETS
  png_photo
  gif_photo
  jpeg_photo
)
