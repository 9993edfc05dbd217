# SPDX-License-Identifier: MIT
# Writes a ctest file with one test per test function of a Qt Test program.
# -D PROGRAM=<program> -D OUTPUT=<ctest file> -D ENVIRONMENT=<list of VAR=value>
# [-D PREFIX=<prefix>]: program <prefix>_<suite>_test gives tests named
# <prefix>.<suite>.<function> (prefix demo unless told).
if(NOT PREFIX)
  set(PREFIX demo)
endif()
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{ASAN_OPTIONS} detect_leaks=0)  # a listing run, not a test
execute_process(COMMAND ${PROGRAM} -functions
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -functions failed (${result}): ${errors}")
endif()
get_filename_component(program_name ${PROGRAM} NAME)
string(REGEX REPLACE "^${PREFIX}_(.*)_test$" "\\1" suite ${program_name})
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listing}")
set(content "")
foreach(function ${functions})
  string(REPLACE "()" "" function ${function})
  string(APPEND content
    "add_test([=[${PREFIX}.${suite}.${function}]=] [=[${PROGRAM}]=] [=[${function}]=])\n"
    "set_tests_properties([=[${PREFIX}.${suite}.${function}]=] PROPERTIES TIMEOUT 120"
    " ENVIRONMENT [=[${ENVIRONMENT}]=])\n")
endforeach()
file(WRITE ${OUTPUT} "${content}")
