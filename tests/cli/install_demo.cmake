# Installs the build tree BUILD_DIR into PREFIX (emptied first) and runs the installed
# zu-facepp demo there: it must find its libraries and the sample photo in PREFIX
# (BINDIR and DATADIR relative to it).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
file(REAL_PATH ${PREFIX} prefix)
set(photo ${prefix}/${DATADIR}/ZuFacePreprocess/astronaut.png)
if(NOT EXISTS ${photo})
  message(FATAL_ERROR "not installed: ${photo}")
endif()
execute_process(COMMAND ${PREFIX}/${BINDIR}/zu-facepp demo --out ${PREFIX}/out
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed zu-facepp demo exited ${rc}:\n${out}\n${err}")
endif()
string(FIND "${out}" "frame from ${photo}," at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed demo did not take the installed photo:\n${out}")
endif()
if(NOT EXISTS ${PREFIX}/out/contact_sheet.png)
  message(FATAL_ERROR "no contact sheet in ${PREFIX}/out")
endif()
message(STATUS "installed demo ran with ${photo}")
