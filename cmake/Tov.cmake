# Helpers that keep each folder's CMakeLists.txt to a few lines.
include_guard(GLOBAL)

# Unity builds: each library and test binary compiles as one translation
# unit, which parses its headers and makes its inline code once. Every
# build (the tests', the demo's, the benchmarks', the fuzz targets', a
# developer's) makes the same units, so what builds in one builds in all;
# names local to a file (unnamed namespaces, statics) must be unique within
# the target, or the build fails naming both files. A source that cannot
# share a unit sets SKIP_UNITY_BUILD_INCLUSION.

# Adds every folder below DIR that has a CMakeLists.txt; a folder that has one
# takes care of its own children.
function(tov_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY "${child}")
      continue()
    endif()
    if(EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    else()
      tov_add_subdirs("${child}")
    endif()
  endforeach()
endfunction()

# Makes the target one unit (see above).
function(tov_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # A source included into a unit counts as a header for GCC's warning, which
  # only means something for real headers (C and clang have no such warning).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# tov_library(NAME [DEPS ...] [SOURCES ...]): a static library of the
# folder's *.cpp files. Headers are included as "folder/Header.h" from src/
# or src/platform/.
function(tov_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  if(TOV_TSAN)
    # The thread-sanitizer build makes only what its tests need.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  target_include_directories(${name} PUBLIC ${TOV_SOURCE_ROOT}/src ${TOV_SOURCE_ROOT}/src/platform)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tov_unity(${name})
  set_property(GLOBAL APPEND PROPERTY TOV_RUNTIME_TARGETS ${name})
endfunction()

# Test code is mostly assertion macros and their templates: unoptimised, it
# compiles in about seven eighths of the time, and the code under test keeps
# the build's optimisation. Its large test bodies check memory accesses
# through calls rather than inline code: the same checks, less code to make.
set(TOV_TEST_OPTIMIZATION $<$<CONFIG:Debug>:-O0>)
if(TOV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TOV_TEST_OPTIMIZATION --param=asan-instrumentation-with-call-threshold=0)
endif()
# The null and alignment checks guard every pointer use of a test body, and
# were a third of the tests' compile time. The code under test keeps them;
# a test that uses a null pointer still stops on the fault.
if(TOV_SANITIZE)
  list(APPEND TOV_TEST_OPTIMIZATION -fno-sanitize=null,alignment)
endif()

# The precompiled header every test binary shares: GoogleTest, the common
# standard headers and the value type. Made once per build directory.
function(tov_test_pch)
  if(TARGET tov_test_pch)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_library(tov_test_pch OBJECT ${TOV_SOURCE_ROOT}/cmake/TestPch.cpp)
  target_include_directories(tov_test_pch PRIVATE ${TOV_SOURCE_ROOT}/src ${TOV_SOURCE_ROOT}/src/platform)
  target_link_libraries(tov_test_pch PRIVATE GTest::gtest GTest::gmock)
  # Test binaries over Cairo, Pango or SDL get -pthread (or _REENTRANT) from
  # pkg-config; the header is made with it, and every test binary compiles
  # with it, so that all of them can use it.
  target_compile_options(tov_test_pch PRIVATE -pthread ${TOV_TEST_OPTIMIZATION})
  target_precompile_headers(tov_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <set> <span> <string> <string_view> <thread> <unordered_map> <utility> <vector>
    [["foundation/Value.h"]] [["foundation/Error.h"]])
endfunction()

# tov_test(NAME [TSAN] [PER_TEST] [TIMEOUT s] [DEPS ...] [SOURCES ...] [DEFINITIONS ...]):
# one GoogleTest executable of the folder's *.cpp files, built with the shared
# precompiled header. Each suite becomes one CTest test: its tests share one
# process, and with it what the suite sets up once (a server started in
# SetUpTestSuite), and a sanitized binary's start, which costs a good part of
# a short test, is paid once a suite. PER_TEST makes each test case a CTest
# test of its own instead (PER_SUITE, the default, may still be written).
# TSAN marks the concurrency tests that also run under ThreadSanitizer (the
# only tests of that build). TIMEOUT bounds each suite's run (300 s unless
# given): suites that drive the whole program against real servers need more
# on two loaded cores. LONG names the binary's suites that take tens of
# seconds: CTest starts them first, so that none begins near the end of a run
# and keeps it waiting alone.
function(tov_test name)
  cmake_parse_arguments(ARG "TSAN;PER_SUITE;PER_TEST" "TIMEOUT" "DEPS;SOURCES;DEFINITIONS;LONG" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(TOV_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  find_package(GTest REQUIRED)
  tov_test_pch()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tov_testsupport tov_test_programming_errors GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TOV_SHARED_DIR="${TOV_SHARED_DIR}"
    TOV_SOURCE_DIR="${TOV_SOURCE_ROOT}"
    TOV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ${ARG_DEFINITIONS})
  target_compile_options(${name} PRIVATE -pthread ${TOV_TEST_OPTIMIZATION})
  target_precompile_headers(${name} REUSE_FROM tov_test_pch)
  tov_unity(${name})
  set_property(GLOBAL APPEND PROPERTY TOV_RUNTIME_TARGETS ${name})
  if(NOT ARG_PER_TEST)
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    string(REPLACE ";" "," long_suites "${ARG_LONG}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${name}> -DTEST_PREFIX= -DTIMEOUT=${ARG_TIMEOUT}
              -DLONG_SUITES=${long_suites} -DWORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -DOUTPUT=${ctest_file}
              -P ${TOV_SOURCE_ROOT}/cmake/TovSuiteTests.cmake
      BYPRODUCTS ${ctest_file}
      VERBATIM)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# tov_bench(NAME [RATIOS] [DEPS ...]): one Google Benchmark executable. RATIOS
# prints, after the runs, the ratios of the pairs registered with
# TOV_BENCH_COMPARE (bench/ratios).
function(tov_bench name)
  cmake_parse_arguments(ARG "RATIOS" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  find_package(benchmark REQUIRED)
  set(deps ${ARG_DEPS} benchmark::benchmark)
  if(ARG_RATIOS)
    list(APPEND deps tov_bench_ratios)
  endif()
  if(NOT TOV_BENCH)
    tov_source_check(${name} "${ARG_SOURCES}" "${deps}")
    target_compile_definitions(${name} PRIVATE TOV_SHARED_DIR="${TOV_SHARED_DIR}")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(NOT ARG_RATIOS)
    list(APPEND deps benchmark::benchmark_main)
  endif()
  target_link_libraries(${name} PRIVATE ${deps})
  target_compile_definitions(${name} PRIVATE TOV_SHARED_DIR="${TOV_SHARED_DIR}")
endfunction()

# tov_fuzz(NAME SOURCES ... DEPS ...): one libFuzzer target.
function(tov_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT TOV_FUZZ)
    tov_source_check(${name} "${ARG_SOURCES}" "${ARG_DEPS}")
    target_include_directories(${name} PRIVATE ${TOV_SOURCE_ROOT}/fuzz)
    return()
  endif()
  if(NOT TARGET tov_fuzz_leak_suppressions)
    add_library(tov_fuzz_leak_suppressions OBJECT ${TOV_SOURCE_ROOT}/fuzz/LeakSuppressions.cpp)
    add_library(tov_fuzz_seeds OBJECT ${TOV_SOURCE_ROOT}/fuzz/FuzzSeeds.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tov_fuzz_leak_suppressions tov_fuzz_seeds)
  target_include_directories(${name} PRIVATE ${TOV_SOURCE_ROOT}/fuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# The tests' build (TOV_SOURCE_CHECK) also compiles the benchmarks' and fuzz
# targets' sources, syntax only, as those builds make them: a header that
# leans on what another file included fails the tests' build too. The check
# takes the target's name, so that a folder's later settings of the target
# apply to it.
function(tov_source_check name sources deps)
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PRIVATE ${deps})
  target_compile_options(${name} PRIVATE -fsyntax-only)
endfunction()

# Runtime classes: a class that a header beside the sources of a library or
# test declares with TOV_OBJECT or TOV_RECORD is defined by
# TOV_DEFINE_OBJECT(Name) in one source file. Once the whole tree is
# configured, a class that no source defines stops the configuration, named
# with its header and the fix, before the linker would report an undefined
# staticClass() or vtable. A folder whose definitions are generated from its
# headers says so with tov_generated_object_definitions(DIR).
include(${CMAKE_CURRENT_LIST_DIR}/TovDeclaredClasses.cmake)

function(tov_generated_object_definitions dir)
  set_property(GLOBAL APPEND PROPERTY TOV_GENERATED_OBJECT_DIRS ${dir})
endfunction()

# tov_keep_classes(TARGET [RECURSE] NAMESPACES ns...): every program that links the
# library TARGET gets the runtime classes its folder's headers declare, so a
# class made only by its name (a screen) is there whatever the batching of
# the library's sources: a generated table refers to each class, and the
# library asks its users' linker for the table.
function(tov_keep_classes target)
  cmake_parse_arguments(ARG "RECURSE" "" "NAMESPACES" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(symbol tov_classes_of_${target})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}Classes.cpp)
  if(ARG_RECURSE)
    # Headers of the subfolders too, included by their path under src/.
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${dir}/*.h")
    set(recurse -DROOT=${TOV_SOURCE_ROOT}/src)
  else()
    file(GLOB headers CONFIGURE_DEPENDS "${dir}/*.h")
    set(recurse)
  endif()
  set(script ${TOV_SOURCE_ROOT}/cmake/TovClassList.cmake)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DSYMBOL=${symbol} "-DNAMESPACES=${ARG_NAMESPACES}" -DOUTPUT=${output}
            ${recurse} -P ${script}
    DEPENDS ${headers} ${script} ${TOV_SOURCE_ROOT}/cmake/TovDeclaredClasses.cmake
    COMMENT "Generating the class table of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_options(${target} INTERFACE "LINKER:--undefined=${symbol}")
endfunction()

function(tov_check_object_definitions)
  get_property(targets GLOBAL PROPERTY TOV_RUNTIME_TARGETS)
  get_property(generated_dirs GLOBAL PROPERTY TOV_GENERATED_OBJECT_DIRS)
  set(folders)
  set(defined)
  foreach(target IN LISTS targets)
    get_target_property(base ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base} OUTPUT_VARIABLE path)
      # Generated sources do not exist yet.
      if(NOT path MATCHES "\\.cpp$" OR NOT EXISTS "${path}")
        continue()
      endif()
      cmake_path(GET path PARENT_PATH folder)
      list(APPEND folders ${folder})
      file(STRINGS "${path}" lines REGEX "TOV_DEFINE_OBJECT\\(")
      foreach(line IN LISTS lines)
        if(line MATCHES "TOV_DEFINE_OBJECT\\([ \t]*([A-Za-z_][A-Za-z_0-9:]*)")
          string(REGEX REPLACE "^.*::" "" name "${CMAKE_MATCH_1}")
          list(APPEND defined ${name})
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(missing)
  foreach(folder IN LISTS folders)
    set(generated OFF)
    foreach(dir IN LISTS generated_dirs)
      cmake_path(IS_PREFIX dir "${folder}" NORMALIZE inside)
      if(inside)
        set(generated ON)
      endif()
    endforeach()
    if(generated)
      continue()
    endif()
    file(GLOB headers "${folder}/*.h")
    foreach(header IN LISTS headers)
      tov_declared_classes("${header}" names)
      foreach(name IN LISTS names)
        if(NOT name IN_LIST defined)
          cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${TOV_SOURCE_ROOT} OUTPUT_VARIABLE shown)
          string(APPEND missing "  ${name} (${shown})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(missing)
    message(FATAL_ERROR "Runtime classes declared with TOV_OBJECT or TOV_RECORD that no source defines:\n"
      "${missing}Each needs TOV_DEFINE_OBJECT(Name); at namespace scope in one source file (usually Name.cpp) "
      "that includes \"foundation/RuntimeDefinition.h\".")
  endif()
endfunction()

# Runs when the top folder (and so the whole tree) is done.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tov_check_object_definitions)

# Builds TARGET without the sanitizers the build adds everywhere: a module
# loaded into another process (a preload, a plugin) that must not bring its
# own sanitizer runtime.
function(tov_without_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize")
      set_property(TARGET ${target} PROPERTY ${property} "${options}")
    endif()
  endforeach()
endfunction()
