# The fuzz targets: fuzz/<name>_fuzzer.cpp becomes fuzz_<name> in the clang fuzz build
# (fuzz/CMakeLists.txt) and replay_<name> in the gcc builds, which runs the seed corpus
# fuzz/corpus/<name>/ as an ordinary test (tests/CMakeLists.txt).
set(ZU_FUZZ_TARGETS
  preprocess
  format
  capture_log
  bmp_file
  boxes
  raw_frame
  manifest
  png_photo
  gif_photo
  jpeg_photo
)

# What a target links: ZU_FUZZ_LINK_<name>, by default the library's core and the test
# frames. Tool code comes from the fuzz libraries below.
set(ZU_FUZZ_LINK_capture_log zu_fuzz_tool_formats)
set(ZU_FUZZ_LINK_bmp_file zu_fuzz_tool_formats)
set(ZU_FUZZ_LINK_boxes zu_fuzz_tool_boxes)
set(ZU_FUZZ_LINK_raw_frame zu_fuzz_tool_formats)
set(ZU_FUZZ_LINK_manifest zu_fuzz_tool_manifest)
set(ZU_FUZZ_LINK_png_photo zu_fuzz_tool_photo)
set(ZU_FUZZ_LINK_gif_photo zu_fuzz_tool_photo)
set(ZU_FUZZ_LINK_jpeg_photo zu_fuzz_tool_photo)

# Fuzz libraries of tool sources: static libraries built in each tree from files under
# tools/ (ZU_FUZZ_SOURCES_<lib>), linking ZU_FUZZ_DEPS_<lib> (targets or plain library
# names) after finding the packages of ZU_FUZZ_PACKAGES_<lib> ("name version" each); in the
# fuzz build they get its sanitizer and coverage flags like everything else. They hold the
# parsers and what these need only: no OpenCV, no session. A library marked
# ZU_FUZZ_HOST_ONLY_<lib> is not built when cross-compiling, nor are the targets linking
# it. One marked ZU_FUZZ_JSON_<lib> uses nlohmann-json: found as a package on the host; in a
# cross build its headers come through the folder tools/CMakeLists.txt links them into
# (the library and its targets are left out without it).
set(ZU_FUZZ_TOOL_LIBS zu_fuzz_tool_formats zu_fuzz_tool_boxes zu_fuzz_tool_manifest
    zu_fuzz_tool_photo)
set(ZU_FUZZ_SOURCES_zu_fuzz_tool_formats
  common/files.cpp
  formats/bmp_file.cpp
  formats/capture_log.cpp
  formats/raw_frame.cpp
)
set(ZU_FUZZ_SOURCES_zu_fuzz_tool_boxes
  common/json.cpp
  formats/boxes_file.cpp
)
set(ZU_FUZZ_JSON_zu_fuzz_tool_boxes ON)
# The manifest reader that resumes batch (and the face-file names it checks).
set(ZU_FUZZ_SOURCES_zu_fuzz_tool_manifest
  common/json.cpp
  dataset/face_names.cpp
  dataset/manifest_reader.cpp
)
set(ZU_FUZZ_JSON_zu_fuzz_tool_manifest ON)
# The photo decoders: libpng, giflib and TurboJPEG, which the cross build does not have.
set(ZU_FUZZ_SOURCES_zu_fuzz_tool_photo
  formats/gif_photo.cpp
  formats/jpeg_io.cpp
  formats/photo_io.cpp
  formats/png_photo.cpp
)
set(ZU_FUZZ_PACKAGES_zu_fuzz_tool_photo PNG GIF ZLIB)
set(ZU_FUZZ_DEPS_zu_fuzz_tool_photo PNG::PNG GIF::GIF ZLIB::ZLIB turbojpeg)
set(ZU_FUZZ_HOST_ONLY_zu_fuzz_tool_photo ON)

# Makes the fuzz libraries in the calling folder.
function(zu_add_fuzz_tool_libs)
  foreach(lib IN LISTS ZU_FUZZ_TOOL_LIBS)
    if(NOT "${lib}" IN_LIST ZU_FUZZ_BUILT_LIBS)
      continue()
    endif()
    foreach(package IN LISTS ZU_FUZZ_PACKAGES_${lib})
      separate_arguments(package UNIX_COMMAND "${package}")
      find_package(${package} REQUIRED)
    endforeach()
    list(TRANSFORM ZU_FUZZ_SOURCES_${lib} PREPEND ${PROJECT_SOURCE_DIR}/tools/ OUTPUT_VARIABLE sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}/include)
    target_compile_options(${lib} PRIVATE ${ZU_WARNINGS})
    target_link_libraries(${lib} PUBLIC ${ZU_FUZZ_DEPS_${lib}})
    if(ZU_FUZZ_JSON_${lib})
      if(CMAKE_CROSSCOMPILING)
        target_include_directories(${lib} SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/stb_include)
      else()
        find_package(nlohmann_json 3 REQUIRED)
        target_link_libraries(${lib} PUBLIC nlohmann_json::nlohmann_json)
      endif()
    endif()
  endforeach()
endfunction()

# In *out: what target `name` links, or nothing when it cannot be built in this tree.
function(zu_fuzz_target_links name out)
  set(links zufacepp_core zu_frame_support)
  if(DEFINED ZU_FUZZ_LINK_${name})
    set(links ${ZU_FUZZ_LINK_${name}})
  endif()
  foreach(lib IN LISTS links)
    if(lib IN_LIST ZU_FUZZ_TOOL_LIBS AND NOT lib IN_LIST ZU_FUZZ_BUILT_LIBS)
      set(links "")
    endif()
  endforeach()
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

# The fuzz libraries this tree can build.
set(ZU_FUZZ_BUILT_LIBS "")
foreach(lib IN LISTS ZU_FUZZ_TOOL_LIBS)
  if(CMAKE_CROSSCOMPILING AND (ZU_FUZZ_HOST_ONLY_${lib} OR
     (ZU_FUZZ_JSON_${lib} AND NOT EXISTS ${CMAKE_BINARY_DIR}/stb_include/nlohmann)))
    continue()
  endif()
  list(APPEND ZU_FUZZ_BUILT_LIBS ${lib})
endforeach()
