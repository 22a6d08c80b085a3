# The contraction check itself: it passes on a compile database whose commands end with
# -ffp-contract=off, and fails on each copy with one command that drops the flag, overrides
# it, or turns fast math on after it, or with a source that has no command.
#
#   cmake -DCHECKER=<check_fp_contract.cmake> -DWORK=<scratch folder> -P check_fp_contract_test.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT CHECKER OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DCHECKER=<check_fp_contract.cmake> -DWORK=<dir> "
                      "-P check_fp_contract_test.cmake")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(good "-O3 -DNDEBUG -std=c++17 -ffp-contract=off -march=x86-64-v2 -Wall")

# Writes a compile database of a.cpp (its flags given) and b.cpp (the good flags), plus an
# entry of another target without the flag, which the check must leave alone.
function(zu_write_commands path flags_a)
  set(entry "{ \"directory\": \"${WORK}\", \"command\": \"/usr/bin/c++ FLAGS -o OBJ -c ${WORK}/SRC\", \"file\": \"${WORK}/SRC\", \"output\": \"OBJ\" }")
  string(REPLACE "FLAGS" "${flags_a}" a "${entry}")
  string(REPLACE "OBJ" "CMakeFiles/zufacepp_core.dir/src/a.cpp.o" a "${a}")
  string(REPLACE "SRC" "src/a.cpp" a "${a}")
  string(REPLACE "FLAGS" "${good}" b "${entry}")
  string(REPLACE "OBJ" "CMakeFiles/zufacepp_core.dir/src/b.cpp.o" b "${b}")
  string(REPLACE "SRC" "src/b.cpp" b "${b}")
  string(REPLACE "FLAGS" "-O2" other "${entry}")
  string(REPLACE "OBJ" "tests/CMakeFiles/other.dir/t.cpp.o" other "${other}")
  string(REPLACE "SRC" "t.cpp" other "${other}")
  # b.cpp's entry has no "output" (Ninja writes none): its object is found after -o.
  string(REGEX REPLACE ", \"output\": \"[^\"]*\"" "" b "${b}")
  file(WRITE "${path}" "[\n${a},\n${b},\n${other}\n]\n")
endfunction()

function(zu_run_checker commands sources out_rc out_text)
  file(WRITE "${commands}.args.cmake" "set(SOURCES \"${sources}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DCOMMANDS=${commands} -DARGS=${commands}.args.cmake
    -DSOURCE_DIR=${WORK} -P ${CHECKER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

set(failures "")
set(sources "src/a.cpp;src/b.cpp")

# name | flags of a.cpp | sources, comma-separated | pass or fail
set(cases
  "the flag on both|${good}|src/a.cpp,src/b.cpp|pass"
  "a later off wins over an earlier fast|-ffp-contract=fast ${good}|src/a.cpp,src/b.cpp|pass"
  "the flag dropped|-O3 -DNDEBUG -std=c++17 -march=x86-64-v2|src/a.cpp,src/b.cpp|fail"
  "a later fast overrides it|${good} -ffp-contract=fast|src/a.cpp,src/b.cpp|fail"
  "on instead of off|-O3 -ffp-contract=on|src/a.cpp,src/b.cpp|fail"
  "-ffast-math after it|${good} -ffast-math|src/a.cpp,src/b.cpp|fail"
  "-Ofast after it|${good} -Ofast|src/a.cpp,src/b.cpp|fail"
  "a source without a command|${good}|src/a.cpp,src/b.cpp,src/c.cpp|fail"
)
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 name)
  list(GET fields 1 flags)
  list(GET fields 2 srcs)
  list(GET fields 3 expect)
  string(REPLACE "," ";" srcs "${srcs}")
  math(EXPR n "${n} + 1")
  set(db "${WORK}/case${n}.json")
  zu_write_commands("${db}" "${flags}")
  zu_run_checker("${db}" "${srcs}" rc text)
  if(expect STREQUAL "pass" AND NOT rc EQUAL 0)
    list(APPEND failures "${name}: refused\n${text}")
  elseif(expect STREQUAL "fail" AND rc EQUAL 0)
    list(APPEND failures "${name}: passed")
  endif()
endforeach()

zu_run_checker("${WORK}/missing.json" "${sources}" rc text)
if(rc EQUAL 0)
  list(APPEND failures "a missing compile database: passed")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the contraction check passed its clean database and refused every planted fault")
