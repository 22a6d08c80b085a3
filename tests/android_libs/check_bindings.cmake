# In a build against Android's own liblog and libcutils (ZU_ANDROID_LIBS), every log and
# trace call of the library and of a test suite binds to those libraries, and only the
# property call to the stand-in, whose library exports nothing else.
#
# The dynamic loader says where each symbol went: LD_DEBUG=bindings with LD_BIND_NOW=1
# (every reference bound at load, called or not), once with the shared library loaded
# into a program that does nothing (LD_PRELOAD into `true`) and once for a suite, which
# links the core objects, listing its tests.
#
# cmake -DLIB=<libZuFacePreprocess.so> -DSTANDIN=<libZuHostPlatform.so> -DSUITE=<test binary>
#       -DREADELF=<readelf> -P check_bindings.cmake
cmake_minimum_required(VERSION 3.18)

set(failed "")

# The stand-in exports the property calls only.
execute_process(COMMAND ${READELF} --dyn-syms --wide ${STANDIN}
                OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${STANDIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${syms}")
set(exported "")
foreach(l IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(l MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|OBJECT) +(GLOBAL|WEAK) +DEFAULT +([0-9]+) +([^ @]+)")
    list(APPEND exported ${CMAKE_MATCH_4})
  endif()
endforeach()
list(SORT exported)
set(expected ZuHostClearProperties ZuHostSetProperty __system_property_get)
if(NOT exported STREQUAL expected)
  list(APPEND failed "${STANDIN} exports [${exported}], not [${expected}]")
endif()

# Where the loader binds each platform symbol of `file` (the lines naming it as the
# referring object), checked against the library that must provide it.
function(check_bindings what file output)
  foreach(pair
      "__android_log_print=liblog.so.0"
      "atrace_setup=libcutils.so.0" "atrace_begin_body=libcutils.so.0"
      "atrace_end_body=libcutils.so.0" "atrace_is_ready=libcutils.so.0"
      "atrace_enabled_tags=libcutils.so.0" "__system_property_get=libZuHostPlatform.so")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 symbol)
    list(GET pair 1 provider)
    string(REGEX MATCHALL "binding file [^\n]*${file} \\[0\\] to [^\n]* \\[0\\]: normal symbol `${symbol}'"
           found "${output}")
    if(NOT found)
      list(APPEND failed "${what}: no binding of ${symbol}")
      continue()
    endif()
    foreach(line IN LISTS found)
      if(NOT line MATCHES "to [^ ]*/${provider} \\[0\\]")
        list(APPEND failed "${what}: ${line} (not ${provider})")
      endif()
    endforeach()
  endforeach()
  set(failed "${failed}" PARENT_SCOPE)
endfunction()

find_program(TRUE_PROGRAM true REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=bindings LD_BIND_NOW=1 LD_PRELOAD=${LIB}
                        ${TRUE_PROGRAM}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  list(APPEND failed "${LIB} did not load:\n${out}")
endif()
get_filename_component(lib_name ${LIB} NAME)
check_bindings("${lib_name}" "/${lib_name}" "${out}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=bindings LD_BIND_NOW=1
                        ${SUITE} --gtest_list_tests
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  list(APPEND failed "${SUITE} --gtest_list_tests failed")
endif()
get_filename_component(suite_name ${SUITE} NAME)
check_bindings("${suite_name}" "${suite_name}" "${out}")

if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "against Android's liblog and libcutils:\n  ${text}")
endif()
message("${lib_name} and ${suite_name}: log from liblog, trace from libcutils, properties "
        "from the stand-in, which exports nothing else")
