# Writes the CTest file of the Windows test program's suites under Wine, one test per suite
# (wine.<Suite>), from the program's own list of its tests: a suite added to the sources becomes
# a test with the next build. Run after each link of the program:
#   cmake -D RUNNER=run-wine-tests.sh -D PROGRAM=kestu_tests_win.exe -D FIXTURE=name -D OUTPUT=file -P WineSuites.cmake
execute_process(COMMAND ${RUNNER} --list ${PROGRAM} OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                RESULT_VARIABLE status TIMEOUT 600)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${RUNNER} --list ${PROGRAM} failed (${status}):\n${errors}${listing}")
endif()
# gtest's list: a suite's line starts in the first column ("Suite." or "Prefix/Suite."), its
# tests' lines are indented.
string(REPLACE "\r" "" listing "${listing}")
string(REGEX MATCHALL "\n[A-Za-z0-9_/]+\\." suites "\n${listing}")
list(TRANSFORM suites REPLACE "^\n(.*)\\.$" "\\1")
list(REMOVE_DUPLICATES suites)
if(suites STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} listed no tests:\n${errors}${listing}")
endif()
set(content "# Made by WineSuites.cmake from ${PROGRAM} --gtest_list_tests.\n")
foreach(suite IN LISTS suites)
  string(APPEND content
    "add_test([==[wine.${suite}]==] [==[${RUNNER}]==] --in-prefix [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[wine.${suite}]==] PROPERTIES LABELS wine RESOURCE_LOCK wine TIMEOUT 600 "
    "FIXTURES_REQUIRED ${FIXTURE})\n")
endforeach()
file(WRITE ${OUTPUT} "${content}")
list(LENGTH suites count)
message(STATUS "${count} suites of ${PROGRAM} under Wine")
