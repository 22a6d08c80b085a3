# Compiles every source of the library (-fsyntax-only) against Android's own platform
# headers instead of our host stand-ins, so the code is checked against the real
# declarations of the log and trace facilities even where no NDK is installed.
#
# Debian's android-liblog-dev and android-libcutils-dev put the platform's headers under
# one root (/usr/include/android: android/log.h, cutils/trace.h, ...). A stand-in header
# that the root also has is replaced by the real one; the others (sys/system_properties.h,
# which comes with the C library on Android and with no Debian package) stay, through a
# folder that holds only them. The dependency output proves which header each source saw.
#
# cmake -DARGS=<file setting SOURCES, INCLUDES, DEFINES, OPTIONS of the library target
#              and the compiler's IMPLICIT_INCLUDES>
#       -DCXX=<compiler> -DSOURCE_DIR=<project> -DSTANDIN=<platform/host/include>
#       -DANDROID_ROOT=<root of the platform headers> -DWORK=<scratch folder>
#       -P check_android_headers.cmake
cmake_minimum_required(VERSION 3.18)

include(${ARGS})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/include)

# Which header comes from where.
file(GLOB_RECURSE standin_headers RELATIVE ${STANDIN} ${STANDIN}/*.h)
set(real_headers "")
foreach(h IN LISTS standin_headers)
  if(EXISTS ${ANDROID_ROOT}/${h})
    list(APPEND real_headers ${h})
  else()
    configure_file(${STANDIN}/${h} ${WORK}/include/${h} COPYONLY)
  endif()
endforeach()
foreach(h android/log.h cutils/trace.h)
  if(NOT h IN_LIST real_headers)
    message(FATAL_ERROR "${ANDROID_ROOT}/${h} missing: scripts/setup installs "
                        "android-liblog-dev and android-libcutils-dev")
  endif()
endforeach()

# <out> is TRUE when <text> begins with <prefix>.
function(starts_with text prefix out)
  string(LENGTH "${prefix}" n)
  string(SUBSTRING "${text}" 0 ${n} head)
  if(head STREQUAL prefix)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(flags -std=c++17 -fsyntax-only)
foreach(d IN LISTS DEFINES)
  list(APPEND flags -D${d})
endforeach()
foreach(dir IN LISTS INCLUDES)
  get_filename_component(dir ${dir} ABSOLUTE)
  if(dir IN_LIST IMPLICIT_INCLUDES)
    continue()  # searched anyway; naming it again would upset #include_next
  endif()
  starts_with("${dir}" "${SOURCE_DIR}/" ours)
  if(dir STREQUAL STANDIN)
    list(APPEND flags -I${WORK}/include)  # the stand-ins the platform root lacks
  elseif(ours)
    list(APPEND flags -I${dir})
  else()
    list(APPEND flags -isystem ${dir})
  endif()
endforeach()
list(APPEND flags -isystem ${ANDROID_ROOT})
list(APPEND flags ${OPTIONS})

set(failed "")
set(seen "")
set(count 0)
foreach(src IN LISTS SOURCES)
  if(NOT src MATCHES "\\.(cpp|cc|cxx)$")
    continue()
  endif()
  if(NOT IS_ABSOLUTE ${src})
    set(src ${SOURCE_DIR}/${src})
  endif()
  math(EXPR count "${count} + 1")
  set(dep ${WORK}/${count}.d)
  execute_process(COMMAND ${CXX} ${flags} -MD -MF ${dep} ${src}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${src})
  if(NOT rc EQUAL 0)
    list(APPEND failed ${name})
    message("FAILED ${name}\n${out}")
    continue()
  endif()
  file(READ ${dep} deps)
  string(REGEX REPLACE "[ \\\\\n]+" ";" deps "${deps}")
  foreach(d IN LISTS deps)
    starts_with("${d}" "${STANDIN}/" standin)
    if(standin)
      list(APPEND failed "${name} (read the stand-in ${d})")
    endif()
  endforeach()
  foreach(h IN LISTS real_headers)
    if("${ANDROID_ROOT}/${h}" IN_LIST deps)
      list(APPEND seen ${h})
    endif()
  endforeach()
  message("ok ${name}")
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no library sources given")
endif()
list(REMOVE_DUPLICATES seen)
foreach(h android/log.h cutils/trace.h)
  if(NOT h IN_LIST seen)
    list(APPEND failed "no source read ${ANDROID_ROOT}/${h}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "against the platform's headers:\n  ${text}")
endif()
message("${count} library sources compile against ${ANDROID_ROOT} (${seen})")
