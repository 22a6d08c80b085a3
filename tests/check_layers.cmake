# Fails when an #include of src/, tools/ or platform/host/ runs against the layering:
#   bounded    the standard library only
#   common     bounded's rule plus the platform headers and the diagnostics header
#   kernels    common, bounded and the public headers
#   dump       common, bounded and the public headers
#   interface  everything below it (kernels, dump, common, bounded), the public headers and
#              the platform headers
#   tools      the public headers and tools' own headers only
#   host       the stand-in for the platform (platform/host): its own headers and the system
# The public headers are the interface (include/ZuFacePreprocess.h) and the diagnostics
# header (include/ZuFacePreprocessDiagnostics.h), which holds only the macros of the log,
# property and dump texts; common writes the log with them, so it may use that header but
# not the interface, and the diagnostics header itself includes nothing.
# A part's own headers are always allowed. Quoted includes are resolved as the compiler
# does (the including file's folder first, then the include paths of that part of the
# tree) and judged by where the file lies; one that resolves nowhere is an error too (in
# src/ that catches host-only headers, in tools/ headers of src/). Angle includes are
# resolved against the roots the build puts on include paths (src/, include/, tools/; for
# the stand-in its own include/ first) and, when they find a file of the tree, judged the
# same way; one that resolves nowhere is a system header and allowed, except the platform
# headers (<android/...>, <cutils/...>, <sys/system_properties.h>), which only common and
# interface may use. The stand-in's host-only headers (zu_host_platform.h and any other
# header of platform/host/include that is no platform header) are for tests, never for
# src/ or tools/.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(layers bounded common kernels dump interface)
set(allowed_bounded bounded)
set(allowed_common common bounded diagnostics)
set(allowed_kernels kernels common bounded public diagnostics)
set(allowed_dump dump common bounded public diagnostics)
set(allowed_interface interface kernels dump common bounded public diagnostics)
set(allowed_tools tools public diagnostics)
set(allowed_host host)
set(platform_ok common interface)
set(platform_re "^((android|cutils)/.+|sys/system_properties\\.h)$")
set(host_include "${ROOT}/platform/host/include")
set(diagnostics_header "${ROOT}/include/ZuFacePreprocessDiagnostics.h")

# The part of the tree a path lies in: a layer name, diagnostics, public, tools, host or
# outside.
function(zu_part_of path out)
  file(RELATIVE_PATH rel "${ROOT}" "${path}")
  if(rel STREQUAL "include/ZuFacePreprocessDiagnostics.h")
    set(${out} diagnostics PARENT_SCOPE)
  elseif(rel MATCHES "^include/")
    set(${out} public PARENT_SCOPE)
  elseif(rel MATCHES "^src/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(rel MATCHES "^tools/")
    set(${out} tools PARENT_SCOPE)
  elseif(rel MATCHES "^platform/host/")
    set(${out} host PARENT_SCOPE)
  else()
    set(${out} outside PARENT_SCOPE)
  endif()
endfunction()

# The first file <base>/<name> of the bases, or "" when there is none.
function(zu_resolve name out)
  foreach(base IN LISTS ARGN)
    if(EXISTS "${base}/${name}" AND NOT IS_DIRECTORY "${base}/${name}")
      get_filename_component(target "${base}/${name}" ABSOLUTE)
      set(${out} "${target}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false
  "${ROOT}/src/*.h" "${ROOT}/src/*.hpp" "${ROOT}/src/*.c" "${ROOT}/src/*.cpp" "${ROOT}/src/*.inc"
  "${ROOT}/tools/*.h" "${ROOT}/tools/*.hpp" "${ROOT}/tools/*.c" "${ROOT}/tools/*.cpp"
  "${ROOT}/tools/*.inc"
  "${ROOT}/platform/host/*.h" "${ROOT}/platform/host/*.hpp" "${ROOT}/platform/host/*.c"
  "${ROOT}/platform/host/*.cpp" "${ROOT}/platform/host/*.inc")
list(SORT files)

set(errors "")
set(checked 0)
# The diagnostics header brings nothing with it into the layers that use it.
if(EXISTS "${diagnostics_header}")
  file(STRINGS "${diagnostics_header}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND errors "include/ZuFacePreprocessDiagnostics.h: ${line}, but the diagnostics header includes nothing")
  endforeach()
endif()
foreach(f IN LISTS files)
  file(RELATIVE_PATH frel "${ROOT}" "${f}")
  zu_part_of("${f}" part)
  # Quoted includes search the including folder, then these; angle includes only these.
  if(part STREQUAL "tools")
    set(search "${ROOT}/tools" "${ROOT}/include")
    set(angle_search "${ROOT}/tools" "${ROOT}/include" "${ROOT}/src")
  elseif(part STREQUAL "host")
    set(search "${host_include}")
    set(angle_search "${host_include}" "${ROOT}/src" "${ROOT}/include" "${ROOT}/tools")
  elseif(part IN_LIST layers)
    set(search "${ROOT}/src" "${ROOT}/include")
    set(angle_search "${ROOT}/src" "${ROOT}/include" "${ROOT}/tools")
  else()
    list(APPEND errors "${frel}: src/${part}/ is no layer of the library")
    continue()
  endif()
  get_filename_component(dir "${f}" DIRECTORY)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name "${CMAKE_MATCH_1}")
      set(shown "\"${name}\"")
      zu_resolve("${name}" target "${dir}" ${search})
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(name "${CMAKE_MATCH_1}")
      set(shown "<${name}>")
      zu_resolve("${name}" target ${angle_search})
    else()
      continue()
    endif()
    math(EXPR checked "${checked} + 1")

    if(NOT part STREQUAL "host")
      # The stand-in's own hooks, by name so that no path around them gets through.
      if(name MATCHES "(^|/)zu_host_platform\\.h$")
        list(APPEND errors "${frel}: ${part} includes ${shown}, the host stand-in's hooks for tests, which src/ and tools/ never use")
        continue()
      endif()
      if(target STREQUAL "" AND shown MATCHES "^<")
        if(name MATCHES "${platform_re}")
          if(NOT part IN_LIST platform_ok)
            list(APPEND errors "${frel}: ${part} includes the platform header ${shown}, which only common and interface may use")
          endif()
          continue()
        endif()
        zu_resolve("${name}" host_target "${host_include}")
        if(NOT host_target STREQUAL "")
          list(APPEND errors "${frel}: ${part} includes ${shown}, a host-only header of the platform stand-in")
        endif()
        # Anything else found nowhere in the tree is a system header.
        continue()
      endif()
    elseif(target STREQUAL "" AND shown MATCHES "^<")
      continue()
    endif()

    if(target STREQUAL "")
      list(APPEND errors "${frel}: ${shown} is not a header that ${part} may use")
      continue()
    endif()
    zu_part_of("${target}" to)
    if(NOT to IN_LIST allowed_${part})
      file(RELATIVE_PATH trel "${ROOT}" "${target}")
      string(REPLACE ";" ", " may "${allowed_${part}}")
      list(APPEND errors "${frel}: ${part} includes ${trel} (${to}) by ${shown}, but ${part} may use only ${may}")
    endif()
  endforeach()
endforeach()

list(LENGTH files nfiles)
if(errors)
  string(REPLACE ";" "\n  " text "${errors}")
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
message(STATUS "layers: ${checked} includes of ${nfiles} files keep to the layering")
