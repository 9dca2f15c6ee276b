# Registers one CTest test per GoogleTest suite of a test binary (run as a
# script after the binary is linked): the suite's tests then share one
# process, and with it what the suite sets up once.
#   cmake -DTEST_EXECUTABLE=... -DTEST_PREFIX=... -DTIMEOUT=... [-DLONG_SUITES=a,b] -DWORKING_DIR=... -DOUTPUT=...
#         -P TovSuiteTests.cmake
# LONG_SUITES get a high cost, which CTest starts first.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" LONG_SUITES "${LONG_SUITES}")
set(script "")
foreach(line IN LISTS lines)
  # Suites start at the first column and end with a dot; tests are indented.
  if(NOT line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
    continue()
  endif()
  set(name "${TEST_PREFIX}${suite}")
  string(APPEND script "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  set(cost "")
  if(suite IN_LIST LONG_SUITES)
    set(cost " COST 1000")
  endif()
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] TIMEOUT ${TIMEOUT}${cost})\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
