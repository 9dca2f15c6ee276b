# Registers one CTest test per GoogleTest suite of a test binary (run as a
# script after the binary is linked): the suite's tests then share one
# process, and with it what the suite sets up once.
#   cmake -DTEST_EXECUTABLE=... -DTEST_PREFIX=... -DTIMEOUT=... -DWORKING_DIR=... -DOUTPUT=... -P TovSuiteTests.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# What CTest does first when it has not yet timed the tests (a fresh build):
# the suites of binaries given a longer time-out drive the whole program and
# take the longest, then the suites with more tests. Started last, one of
# them would run on alone at the end.
if(TIMEOUT GREATER 300)
  set(weight 20)
else()
  set(weight 1)
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # Suites start at the first column and end with a dot; tests are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    endif()
  elseif(suite AND line MATCHES "^  [^ ]" AND NOT line MATCHES "^  DISABLED_")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  set(name "${TEST_PREFIX}${suite}")
  math(EXPR cost "${count_${suite}} * ${weight}")
  string(APPEND script "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] TIMEOUT ${TIMEOUT} COST ${cost})\n")
endforeach()
file(WRITE "${OUTPUT}" "${script}")
