# Android arm64-v8a build through the NDK's own toolchain file. Not exercised on the
# development machines (no NDK there). Usage:
#   cmake -S . -B build/android -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/android-arm64.cmake -DANDROID_NDK=/path/to/ndk \
#     -DZU_ANDROID_PLATFORM_INCLUDE=/path/to/aosp/system/core/libcutils/include \
#     -DZU_BUILD_TESTS=OFF -DZU_BUILD_TOOLS=OFF
# The library then links the platform's liblog and libcutils instead of the host stand-in.
if(NOT ANDROID_NDK)
  set(ANDROID_NDK $ENV{ANDROID_NDK})
endif()
if(NOT ANDROID_NDK)
  message(FATAL_ERROR "Set ANDROID_NDK to the NDK root")
endif()
set(ANDROID_ABI arm64-v8a CACHE STRING "")
set(ANDROID_PLATFORM android-29 CACHE STRING "")
set(ANDROID_STL c++_shared CACHE STRING "")
include(${ANDROID_NDK}/build/cmake/android.toolchain.cmake)
