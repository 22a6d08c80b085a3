# Installs the build tree into a scratch prefix, moves that prefix elsewhere (the installed
# files must not depend on where they were put), then builds a small C host against it with
# find_package and with pkg-config and runs both. Also checks what each component holds.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=<consumer> -DLIBDIR=<lib folder>
#         -DC_COMPILER=... -DGENERATOR=... [-DMAKE_PROGRAM=...] -DPKG_CONFIG=... -P install_test.cmake
cmake_minimum_required(VERSION 3.18)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  string(STRIP "${out}" out)
  set(RUN_OUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_match text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: got\n${text}\nexpected to match\n${regex}")
  endif()
endfunction()

# The consumers run with nothing but their own paths to find the libraries.
set(ENV{LD_LIBRARY_PATH} "")
set(ENV{ZU_PROPERTIES_FILE} "")
set(ENV{ZU_TRACE_FILE} "")

file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/staged")
file(RENAME "${WORK_DIR}/staged" "${WORK_DIR}/prefix")
set(prefix "${WORK_DIR}/prefix")

# Components: the library alone, its development files, the host stand-in.
set(lib_zu "${LIBDIR}/libZuFacePreprocess.so")
set(lib_host "${LIBDIR}/libZuHostPlatform.so")
set(expect_Runtime "${lib_zu}")
set(absent_Runtime "${lib_host};include/ZuFacePreprocess.h;include/ZuFacePreprocessDiagnostics.h")
set(expect_Development "include/ZuFacePreprocess.h;include/ZuFacePreprocessDiagnostics.h;${LIBDIR}/pkgconfig/ZuFacePreprocess.pc;${LIBDIR}/cmake/ZuFacePreprocess/ZuFacePreprocessConfig.cmake")
set(absent_Development "${lib_zu};${lib_host}")
set(expect_HostPlatform "${lib_host};include/ZuHostPlatform/zu_host_platform.h;${LIBDIR}/cmake/ZuFacePreprocess/ZuFacePreprocessHostPlatformTargets.cmake")
set(absent_HostPlatform "${lib_zu};include/ZuFacePreprocess.h;include/ZuFacePreprocessDiagnostics.h")
foreach(component Runtime Development HostPlatform)
  set(dir "${WORK_DIR}/component-${component}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${dir}" --component ${component})
  foreach(f IN LISTS expect_${component})
    if(NOT EXISTS "${dir}/${f}")
      message(FATAL_ERROR "component ${component} lacks ${f}")
    endif()
  endforeach()
  foreach(f IN LISTS absent_${component})
    if(EXISTS "${dir}/${f}")
      message(FATAL_ERROR "component ${component} holds ${f}")
    endif()
  endforeach()
endforeach()

# find_package.
set(generator_args -G "${GENERATOR}")
if(MAKE_PROGRAM)
  list(APPEND generator_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/cmake-consumer" ${generator_args}
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-consumer")
run("${WORK_DIR}/cmake-consumer/zu_consumer")
expect_match("${RUN_OUT}" "^version 1, init 0, handle 1, released 1\nlog lines [1-9][0-9]*$"
             "find_package consumer")

# pkg-config, seeing only the installed .pc file.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
run("${PKG_CONFIG}" --modversion ZuFacePreprocess)
expect_match("${RUN_OUT}" "^3\\.[0-9]+\\.[0-9]+$" "pkg-config version")
run("${PKG_CONFIG}" --variable=libdir ZuFacePreprocess)
set(libdir "${RUN_OUT}")
file(REAL_PATH "${libdir}" libdir_real)
file(REAL_PATH "${prefix}/${LIBDIR}" expected_real)
if(NOT libdir_real STREQUAL expected_real)
  message(FATAL_ERROR "pkg-config libdir ${libdir} is not the moved prefix's ${expected_real}")
endif()
run("${PKG_CONFIG}" --cflags --libs ZuFacePreprocess)
separate_arguments(flags UNIX_COMMAND "${RUN_OUT}")
run("${C_COMPILER}" "${SOURCE_DIR}/consumer.c" ${flags} "-Wl,-rpath,${libdir}"
    -o "${WORK_DIR}/pkg-config-consumer")
run("${WORK_DIR}/pkg-config-consumer")
expect_match("${RUN_OUT}" "^version 1, init 0, handle 1, released 1$" "pkg-config consumer")

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed tree: find_package and pkg-config consumers built and ran")
