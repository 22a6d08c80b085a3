# Fails when an #include of src/ or tools/ runs against the layering of the library:
#   bounded    the standard library only
#   common     bounded's rule plus the platform headers
#   kernels    common, bounded and the public header
#   dump       common, bounded and the public header
#   interface  everything below it (kernels, dump, common, bounded), the public header and
#              the platform headers
#   tools      the public header and tools' own headers only
# A layer's own headers are always allowed. Quoted includes are resolved as the compiler
# does (the including file's folder first, then the include paths of that part of the
# tree) and judged by where the file lies; one that resolves nowhere is an error too (in
# src/ that catches host-only headers, in tools/ headers of src/). Angle includes of the
# platform (<android/...>, <cutils/...>, <sys/system_properties.h>, zu_host_platform.h)
# are allowed in common and interface only.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(layers bounded common kernels dump interface)
set(allowed_bounded bounded)
set(allowed_common common bounded)
set(allowed_kernels kernels common bounded public)
set(allowed_dump dump common bounded public)
set(allowed_interface interface kernels dump common bounded public)
set(allowed_tools tools public)
set(platform_ok common interface)

# The part of the tree a path lies in: a layer name, public, tools or outside.
function(zu_part_of path out)
  file(RELATIVE_PATH rel "${ROOT}" "${path}")
  if(rel MATCHES "^include/")
    set(${out} public PARENT_SCOPE)
  elseif(rel MATCHES "^src/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(rel MATCHES "^tools/")
    set(${out} tools PARENT_SCOPE)
  else()
    set(${out} outside PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false
  "${ROOT}/src/*.h" "${ROOT}/src/*.hpp" "${ROOT}/src/*.c" "${ROOT}/src/*.cpp" "${ROOT}/src/*.inc"
  "${ROOT}/tools/*.h" "${ROOT}/tools/*.hpp" "${ROOT}/tools/*.c" "${ROOT}/tools/*.cpp"
  "${ROOT}/tools/*.inc")
list(SORT files)

set(errors "")
set(checked 0)
foreach(f IN LISTS files)
  file(RELATIVE_PATH frel "${ROOT}" "${f}")
  zu_part_of("${f}" part)
  if(part STREQUAL "tools")
    set(search "${ROOT}/tools" "${ROOT}/include")
  elseif(part IN_LIST layers)
    set(search "${ROOT}/src" "${ROOT}/include")
  else()
    list(APPEND errors "${frel}: src/${part}/ is no layer of the library")
    continue()
  endif()
  get_filename_component(dir "${f}" DIRECTORY)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    math(EXPR checked "${checked} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name "${CMAKE_MATCH_1}")
      set(target "")
      foreach(base "${dir}" ${search})
        if(EXISTS "${base}/${name}" AND NOT IS_DIRECTORY "${base}/${name}")
          get_filename_component(target "${base}/${name}" ABSOLUTE)
          break()
        endif()
      endforeach()
      if(target STREQUAL "")
        list(APPEND errors "${frel}: \"${name}\" is not a header that ${part} may use")
        continue()
      endif()
      zu_part_of("${target}" to)
      if(NOT to IN_LIST allowed_${part})
        file(RELATIVE_PATH trel "${ROOT}" "${target}")
        string(REPLACE ";" ", " may "${allowed_${part}}")
        list(APPEND errors "${frel}: ${part} includes ${trel} (${to}), but ${part} may use only ${may}")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<((android|cutils)/[^>]+|sys/system_properties\\.h|zu_host_platform\\.h)>")
      if(NOT part IN_LIST platform_ok)
        list(APPEND errors "${frel}: ${part} includes the platform header <${CMAKE_MATCH_1}>, which only common and interface may use")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH files nfiles)
if(errors)
  string(REPLACE ";" "\n  " text "${errors}")
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
message(STATUS "layers: ${checked} includes of ${nfiles} files keep to the layering")
