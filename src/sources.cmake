# Sources of zufacepp_core, listed by subsystem. The *_neon.cpp files are kept in their
# own list so that their flags can differ.
set(ZU_CORE_SOURCES
  # interface: exported operations, switches, per-frame driver, face rectangles
  src/interface/trace_section.cpp
  src/interface/driver.cpp
  src/interface/face_crop.cpp
  src/interface/face_geometry.cpp
  src/interface/lifecycle.cpp
  src/interface/switches.cpp
  # common: log macros, timing lines, float-to-int, wrapping int32
  src/common/timing.cpp
  # bounded: memcpy_s, memset_s, sprintf_s and the format engine
  src/bounded/bounded_format.cpp
  src/bounded/bounded_mem.cpp
  # dump: dump directory and file names, raw files, BMP writer, the driver's dump points
  src/dump/bmp_writer.cpp
  src/dump/dump_files.cpp
  src/dump/dump_points.cpp
  # kernels: image operations on caller-provided buffers
  src/kernels/crop_resize_pad.cpp
  src/kernels/nv12_rgb.cpp
  src/kernels/resize_plane.cpp
  src/kernels/rotate.cpp
  # kernels: AVX2 row forms of x86-64, chosen at run time
  src/kernels/resize_plane_avx2.cpp
  src/kernels/rotate_avx2.cpp
  src/kernels/nv12_rgb_avx2.cpp
  src/kernels/x86_avx2.cpp
  # kernel set beside the per-frame path: padded NV12 to RGB, tables, generic resize,
  # region crops
  src/kernels/crop_region.cpp
  src/kernels/nv12_rgb_padding.cpp
  src/kernels/resize_rgb.cpp
  src/kernels/resize_uchar.cpp
  src/kernels/rgb_table.cpp
)
set(ZU_NEON_SOURCES
  src/kernels/nv12_rgb_neon.cpp
  src/kernels/resize_plane_neon.cpp
  src/kernels/rotate_neon.cpp
)
