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
)

# What a target links: ZU_FUZZ_LINK_<name>, by default the library's core and the test
# frames. Tool code comes from the fuzz libraries below.
set(ZU_FUZZ_LINK_capture_log zu_fuzz_tool_formats)
set(ZU_FUZZ_LINK_bmp_file zu_fuzz_tool_formats)
set(ZU_FUZZ_LINK_boxes zu_fuzz_tool_boxes)
set(ZU_FUZZ_LINK_raw_frame zu_fuzz_tool_formats)

# Fuzz libraries of tool sources: static libraries built in each tree from files under
# tools/ (ZU_FUZZ_SOURCES_<lib>), linking ZU_FUZZ_DEPS_<lib> (targets or plain library
# names) after finding the packages of ZU_FUZZ_PACKAGES_<lib> ("name version" each); in the
# fuzz build they get its sanitizer and coverage flags like everything else. They hold the
# parsers and what these need only: no OpenCV, no session. A library marked
# ZU_FUZZ_HOST_ONLY_<lib> (nlohmann-json is found for host builds only) is not built when
# cross-compiling, nor are the targets linking it.
set(ZU_FUZZ_TOOL_LIBS zu_fuzz_tool_formats zu_fuzz_tool_boxes)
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
set(ZU_FUZZ_PACKAGES_zu_fuzz_tool_boxes "nlohmann_json 3")
set(ZU_FUZZ_DEPS_zu_fuzz_tool_boxes nlohmann_json::nlohmann_json)
set(ZU_FUZZ_HOST_ONLY_zu_fuzz_tool_boxes ON)

# Makes the fuzz libraries in the calling folder.
function(zu_add_fuzz_tool_libs)
  foreach(lib IN LISTS ZU_FUZZ_TOOL_LIBS)
    if(ZU_FUZZ_HOST_ONLY_${lib} AND CMAKE_CROSSCOMPILING)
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
  endforeach()
endfunction()

# In *out: what target `name` links, or nothing when it cannot be built in this tree.
function(zu_fuzz_target_links name out)
  set(links zufacepp_core zu_frame_support)
  if(DEFINED ZU_FUZZ_LINK_${name})
    set(links ${ZU_FUZZ_LINK_${name}})
  endif()
  foreach(lib IN LISTS links)
    if(ZU_FUZZ_HOST_ONLY_${lib} AND CMAKE_CROSSCOMPILING)
      set(links "")
    endif()
  endforeach()
  set(${out} "${links}" PARENT_SCOPE)
endfunction()
