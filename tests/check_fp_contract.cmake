# Fails unless every source of zufacepp_core is compiled with float contraction off, judged
# from the commands the build runs (compile_commands.json): on each command line the last
# -ffp-contract= must be "off", and no -ffast-math or -Ofast may follow it (clang turns
# contraction back on with either, and both give up the stated order of float operations).
# CMake's compile options of the target are not enough: flags of the build type, of the
# target, of its sources and of the libraries it links all meet on that line.
#
#   cmake -DCOMMANDS=<compile_commands.json> -DARGS=<file setting SOURCES> -DSOURCE_DIR=<tree>
#         [-DOBJECT_DIR=<object folder name>] -P check_fp_contract.cmake
#
# SOURCES, the core's sources, are relative to SOURCE_DIR or absolute; only entries whose
# output lies in a folder OBJECT_DIR (default zufacepp_core.dir) are taken.
cmake_minimum_required(VERSION 3.20)
if(ARGS)
  include("${ARGS}")
endif()
if(NOT COMMANDS OR NOT SOURCES OR NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DCOMMANDS=<compile_commands.json> -DARGS=<file> "
                      "-DSOURCE_DIR=<tree> [-DOBJECT_DIR=<name>] -P check_fp_contract.cmake")
endif()
if(NOT OBJECT_DIR)
  set(OBJECT_DIR zufacepp_core.dir)
endif()
if(NOT EXISTS "${COMMANDS}")
  message(FATAL_ERROR "${COMMANDS} not found: the build writes it for zufacepp_core "
                      "(EXPORT_COMPILE_COMMANDS, Ninja and Makefile generators)")
endif()
file(READ "${COMMANDS}" json)
string(JSON count LENGTH "${json}")

set(errors "")
set(checked "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${json}" ${i} file)
    string(JSON command GET "${json}" ${i} command)
    separate_arguments(args UNIX_COMMAND "${command}")
    # The object file: the entry's "output" where the generator writes one, else the
    # argument after -o.
    string(JSON output ERROR_VARIABLE no_output GET "${json}" ${i} output)
    if(no_output)
      set(output "")
      list(FIND args "-o" at)
      if(at GREATER_EQUAL 0)
        math(EXPR at "${at} + 1")
        list(LENGTH args nargs)
        if(at LESS nargs)
          list(GET args ${at} output)
        endif()
      endif()
    endif()
    if(NOT output MATCHES "(^|/)${OBJECT_DIR}/")
      continue()
    endif()
    set(mode "not set (the compiler's default contracts)")
    foreach(arg IN LISTS args)
      if(arg MATCHES "^-ffp-contract=(.*)$")
        set(mode "${CMAKE_MATCH_1}")
      elseif(arg STREQUAL "-ffast-math" OR arg STREQUAL "-Ofast")
        set(mode "fast (${arg})")
      endif()
    endforeach()
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND checked "${file}")
    if(NOT mode STREQUAL "off")
      list(APPEND errors "${file}: -ffp-contract is ${mode}")
    endif()
  endforeach()
endif()

# Every source of the core has a command.
foreach(src IN LISTS SOURCES)
  if(NOT IS_ABSOLUTE "${src}")
    set(src "${SOURCE_DIR}/${src}")
  endif()
  get_filename_component(src "${src}" ABSOLUTE)
  if(NOT src IN_LIST checked)
    list(APPEND errors "${src}: no compile command in ${COMMANDS}")
  endif()
endforeach()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "float contraction is not off for the core:\n  ${text}")
endif()
list(LENGTH checked n)
message(STATUS "-ffp-contract=off on all ${n} compile commands of the core")
