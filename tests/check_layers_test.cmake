# The layering check itself: it passes on a small tree that uses every allowed edge, quoted
# and angle, and fails, naming the file, on each copy of that tree with one planted include
# against the layering.
#
#   cmake -DCHECKER=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT CHECKER OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DCHECKER=<check_layers.cmake> -DWORK=<dir> -P check_layers_test.cmake")
endif()

# A tree with one header per layer, each including what its layer may.
function(zu_write_clean_tree root)
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/include/ZuFacePreprocess.h" "#pragma once\n")
  file(WRITE "${root}/include/ZuFacePreprocessDiagnostics.h" "#pragma once\n#define D \"d\"\n")
  file(WRITE "${root}/src/bounded/b.h" "#pragma once\n#include <cstddef>\n")
  file(WRITE "${root}/src/bounded/b.cpp" "#include \"bounded/b.h\"\n#include \"b.h\"\n")
  file(WRITE "${root}/src/common/c.h"
    "#pragma once\n#include <android/log.h>\n#include \"bounded/b.h\"\n#include \"ZuFacePreprocessDiagnostics.h\"\n#include <ZuFacePreprocessDiagnostics.h>\n")
  file(WRITE "${root}/src/kernels/k.h" "#pragma once\n#include \"ZuFacePreprocess.h\"\n")
  file(WRITE "${root}/src/kernels/k.cpp"
    "#include \"kernels/k.h\"\n#include \"k.h\"\n#include \"common/c.h\"\n#include \"bounded/b.h\"\n#include <arm_neon.h>\n#include <kernels/k.h>\n#include <common/c.h>\n#include <ZuFacePreprocess.h>\n")
  file(WRITE "${root}/src/dump/d.h"
    "#pragma once\n#include \"ZuFacePreprocess.h\"\n#include \"ZuFacePreprocessDiagnostics.h\"\n")
  file(WRITE "${root}/src/dump/d.cpp"
    "#include \"dump/d.h\"\n#include \"common/c.h\"\n  #  include \"bounded/b.h\"\n#include <cstdio>\n")
  file(WRITE "${root}/src/interface/i.h" "#pragma once\n#include \"ZuFacePreprocess.h\"\n")
  file(WRITE "${root}/src/interface/i.cpp"
    "#include \"interface/i.h\"\n#include \"kernels/k.h\"\n#include \"dump/d.h\"\n#include \"common/c.h\"\n#include \"bounded/b.h\"\n#include <cutils/trace.h>\n#include <sys/system_properties.h>\n#include <kernels/k.h>\n#include <dump/d.h>\n#include <bounded/b.h>\n")
  file(WRITE "${root}/tools/t.h"
    "#pragma once\n#include \"ZuFacePreprocess.h\"\n#include <ZuFacePreprocessDiagnostics.h>\n")
  file(WRITE "${root}/tools/sub/u.h" "#pragma once\n#include \"../t.h\"\n")
  file(WRITE "${root}/tools/t.cpp"
    "#include \"t.h\"\n#include \"sub/u.h\"\n#include \"ZuFacePreprocess.h\"\n#include <stb/stb_image.h>\n")
  # A subfolder of tools that includes by paths from tools/ as root, quoted and angle.
  file(WRITE "${root}/tools/sub/u.cpp"
    "#include \"sub/u.h\"\n#include <sub/u.h>\n#include \"t.h\"\n#include <t.h>\n#include <ZuFacePreprocess.h>\n#include <CLI/CLI.hpp>\n")
  # The host stand-in: platform headers, its hooks and its own helper header.
  file(WRITE "${root}/platform/host/include/zu_host_noexcept.h" "#pragma once\n")
  file(WRITE "${root}/platform/host/include/zu_host_platform.h"
    "#pragma once\n#include \"zu_host_noexcept.h\"\n")
  file(WRITE "${root}/platform/host/include/android/log.h"
    "#pragma once\n#include \"zu_host_noexcept.h\"\n#include <stdint.h>\n")
  file(WRITE "${root}/platform/host/include/cutils/trace.h"
    "#pragma once\n#include <zu_host_noexcept.h>\n#include \"../zu_host_noexcept.h\"\n")
  file(WRITE "${root}/platform/host/host_platform.cpp"
    "#include <android/log.h>\n#include <cutils/trace.h>\n#include <pthread.h>\n#include <cstdio>\n#include \"zu_host_platform.h\"\n#include \"include/zu_host_noexcept.h\"\n")
endfunction()

function(zu_run_checker root out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECKER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

set(failures "")

zu_write_clean_tree("${WORK}/clean")
zu_run_checker("${WORK}/clean" rc text)
if(NOT rc EQUAL 0)
  list(APPEND failures "the clean tree was refused:\n${text}")
endif()

# name | file | its content
set(cases
  "kernels uses interface|src/kernels/bad.cpp|#include \"interface/i.h\""
  "kernels uses interface by a relative path|src/kernels/bad.cpp|#include \"../interface/i.h\""
  "kernels uses dump|src/kernels/bad.h|#include \"dump/d.h\""
  "dump uses kernels|src/dump/bad.cpp|#include \"kernels/k.h\""
  "dump uses interface|src/dump/bad.cpp|#include \"interface/i.h\""
  "common uses kernels|src/common/bad.h|#include \"kernels/k.h\""
  "common uses the public header|src/common/bad.h|#include \"ZuFacePreprocess.h\""
  "bounded uses common|src/bounded/bad.cpp|#include \"common/c.h\""
  "bounded uses the public header|src/bounded/bad.h|#include \"ZuFacePreprocess.h\""
  "bounded uses the diagnostics header|src/bounded/bad.h|#include \"ZuFacePreprocessDiagnostics.h\""
  "diagnostics header includes the interface header|include/ZuFacePreprocessDiagnostics.h|#include \"ZuFacePreprocess.h\""
  "diagnostics header includes a system header|include/ZuFacePreprocessDiagnostics.h|  #  include <stddef.h>"
  "host stand-in uses the diagnostics header|platform/host/bad.cpp|#include <ZuFacePreprocessDiagnostics.h>"
  "bounded uses the platform log|src/bounded/bad.cpp|#include <android/log.h>"
  "kernels uses the platform trace|src/kernels/bad.cpp|#include <cutils/trace.h>"
  "library uses the host stand-in|src/interface/bad.cpp|#include \"zu_host_platform.h\""
  "library header that does not exist|src/interface/bad.cpp|#include \"interface/missing.h\""
  "folder of src that is no layer|src/extra/bad.cpp|#include \"bounded/b.h\""
  "tools use a library header|tools/bad.cpp|#include \"interface/i.h\""
  "tools use a library header by a relative path|tools/bad.cpp|#include \"../src/kernels/k.h\""
  "tools use the platform|tools/bad.cpp|#include <sys/system_properties.h>"
  "kernels uses dump by an angle include|src/kernels/bad.cpp|#include <dump/d.h>"
  "kernels uses interface by an angle include|src/kernels/bad.h|#include <interface/i.h>"
  "dump uses kernels by an angle include|src/dump/bad.cpp|#include <kernels/k.h>"
  "common uses kernels by an angle include|src/common/bad.h|#include <kernels/k.h>"
  "common uses the public header by an angle include|src/common/bad.h|#include <ZuFacePreprocess.h>"
  "bounded uses common by an angle include|src/bounded/bad.cpp|#include <common/c.h>"
  "library uses a tools header by an angle include|src/interface/bad.cpp|#include <sub/u.h>"
  "tools use a library header by an angle include|tools/bad.cpp|#include <kernels/k.h>"
  "tools in a subfolder use a library header by an angle include|tools/sub/bad.cpp|#include <interface/i.h>"
  "common uses the host stand-in's hooks|src/common/bad.cpp|#include <zu_host_platform.h>"
  "interface uses the host stand-in's hooks|src/interface/bad.cpp|#include <zu_host_platform.h>"
  "interface uses the host stand-in's hooks by its path|src/interface/bad.cpp|#include \"../../platform/host/include/zu_host_platform.h\""
  "tools use the host stand-in's hooks|tools/bad.cpp|#include <zu_host_platform.h>"
  "interface uses a host-only header of the stand-in|src/interface/bad.cpp|#include <zu_host_noexcept.h>"
  "host stand-in uses a library header|platform/host/bad.cpp|#include \"../../src/common/c.h\""
  "host stand-in uses a library header by an angle include|platform/host/bad.cpp|#include <common/c.h>"
  "host stand-in header uses the public header|platform/host/include/bad.h|#include <ZuFacePreprocess.h>"
  "host stand-in uses a tools header|platform/host/bad.cpp|#include <sub/u.h>"
  "host stand-in header that does not exist|platform/host/bad.cpp|#include \"missing.h\""
)
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 line)
  math(EXPR n "${n} + 1")
  set(root "${WORK}/planted_${n}")
  zu_write_clean_tree("${root}")
  file(WRITE "${root}/${file}" "// planted\n${line}\n")
  zu_run_checker("${root}" rc text)
  if(rc EQUAL 0)
    list(APPEND failures "${name}: accepted")
  elseif(NOT text MATCHES "${file}")
    list(APPEND failures "${name}: refused without naming ${file}:\n${text}")
  endif()
  file(REMOVE_RECURSE "${root}")
endforeach()
file(REMOVE_RECURSE "${WORK}/clean")

if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "layering check: clean tree accepted, ${n} planted includes refused")
