# ZU_ANDROID_LIBS: a host build whose library takes its log and trace from Android's own
# liblog and libcutils (Debian's android-liblog and android-libcutils, built from AOSP's
# system/core) instead of the stand-in. Properties stay with the stand-in: on a device
# __system_property_get comes from the C library, and no Debian package has it.
#
# - The library and the tests compile against the platform's <android/log.h> and
#   <cutils/trace.h> (/usr/include/android); the stand-in headers that the platform root
#   lacks (<sys/system_properties.h>, the hooks header) come from a folder that holds only
#   them, as in the android_platform_headers check.
# - libZuHostPlatform.so is built as always but exports the property calls only
#   (platform/host/properties_only.map), so every log and trace call binds to liblog and
#   libcutils; android_libs_bindings (tests/) proves it.
if(ANDROID OR CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "ZU_ANDROID_LIBS is a native host build: Debian's arm64 liblog and "
                      "libcutils do not install beside the cross toolchain here")
endif()
set(ZU_ANDROID_ROOT /usr/include/android)
set(ZU_ANDROID_LIBDIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
foreach(h android/log.h cutils/trace.h)
  if(NOT EXISTS ${ZU_ANDROID_ROOT}/${h})
    message(FATAL_ERROR "${ZU_ANDROID_ROOT}/${h} not found: run scripts/setup "
                        "(android-liblog-dev, android-libcutils-dev)")
  endif()
endforeach()
find_library(ZU_ANDROID_LIBLOG NAMES log PATHS ${ZU_ANDROID_LIBDIR} NO_DEFAULT_PATH)
find_library(ZU_ANDROID_LIBCUTILS NAMES cutils PATHS ${ZU_ANDROID_LIBDIR} NO_DEFAULT_PATH)
if(NOT ZU_ANDROID_LIBLOG OR NOT ZU_ANDROID_LIBCUTILS)
  message(FATAL_ERROR "liblog.so and libcutils.so not found in ${ZU_ANDROID_LIBDIR}: run "
                      "scripts/setup (android-liblog, android-libcutils)")
endif()

# The stand-in headers the platform root does not have.
set(ZU_ANDROID_STANDIN_INCLUDE ${CMAKE_BINARY_DIR}/android_libs_include)
file(REMOVE_RECURSE ${ZU_ANDROID_STANDIN_INCLUDE})
set(zu_standin ${PROJECT_SOURCE_DIR}/platform/host/include)
file(GLOB_RECURSE zu_standin_headers RELATIVE ${zu_standin} ${zu_standin}/*.h)
foreach(h IN LISTS zu_standin_headers)
  if(NOT EXISTS ${ZU_ANDROID_ROOT}/${h})
    configure_file(${zu_standin}/${h} ${ZU_ANDROID_STANDIN_INCLUDE}/${h} COPYONLY)
  endif()
endforeach()

# The stand-in keeps its own headers for itself and exports the properties only.
set_property(TARGET ZuHostPlatform PROPERTY INTERFACE_INCLUDE_DIRECTORIES "")
target_link_options(ZuHostPlatform PRIVATE
  -Wl,--version-script,${PROJECT_SOURCE_DIR}/platform/host/properties_only.map)
set_property(TARGET ZuHostPlatform APPEND PROPERTY LINK_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/host/properties_only.map)

target_include_directories(zu_platform INTERFACE ${ZU_ANDROID_STANDIN_INCLUDE})
target_include_directories(zu_platform SYSTEM INTERFACE ${ZU_ANDROID_ROOT})
target_link_libraries(zu_platform INTERFACE ${ZU_ANDROID_LIBLOG} ${ZU_ANDROID_LIBCUTILS})
