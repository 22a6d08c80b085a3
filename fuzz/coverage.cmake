# Comparison hooks out of the per-pixel loops of the fuzz build.
#
# -fsanitize=fuzzer(-no-link) instruments every comparison with a call into libFuzzer
# (trace-cmp), loop conditions included: in the per-pixel loops of the kernels, the BMP
# writer and the test-frame filler those calls took about 40 % of the frame-call fuzzer's
# time (the fuzzer's own byte loops, now memcmp, another 18 %). Their comparisons are of
# geometry and pixel values that the frame call has already tested in the interface code,
# which keeps its hooks. These files keep their edge counters, so the fuzzer still sees
# every branch they take; only the value hooks go.
set(ZU_FUZZ_NO_CMP_HOOKS
  src/dump/bmp_writer.cpp
  src/kernels/crop_resize_pad.cpp
  src/kernels/crop_region.cpp
  src/kernels/nv12_rgb.cpp
  src/kernels/nv12_rgb_avx2.cpp
  src/kernels/nv12_rgb_neon.cpp
  src/kernels/nv12_rgb_padding.cpp
  src/kernels/resize_plane.cpp
  src/kernels/resize_plane_avx2.cpp
  src/kernels/resize_plane_neon.cpp
  src/kernels/resize_rgb.cpp
  src/kernels/resize_uchar.cpp
  src/kernels/rgb_table.cpp
  src/kernels/rotate.cpp
  src/kernels/rotate_avx2.cpp
  src/kernels/rotate_neon.cpp
)
foreach(src IN LISTS ZU_FUZZ_NO_CMP_HOOKS)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${src})
    message(FATAL_ERROR "fuzz/coverage.cmake: ${src} does not exist")
  endif()
endforeach()
list(TRANSFORM ZU_FUZZ_NO_CMP_HOOKS PREPEND ${PROJECT_SOURCE_DIR}/)
set_property(SOURCE ${ZU_FUZZ_NO_CMP_HOOKS} TARGET_DIRECTORY zufacepp_core
  APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/tests/support/nv12_frame.cpp
  TARGET_DIRECTORY zu_frame_support APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
