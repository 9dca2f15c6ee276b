# Helpers that keep each folder's CMakeLists.txt to a few lines.
include_guard(GLOBAL)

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

# tov_library(NAME [DEPS ...] [PUBLIC_LIBS ...]): a static library of the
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
endfunction()

# tov_test(NAME [TSAN] [DEPS ...] [SOURCES ...] [DEFINITIONS ...]): one GoogleTest executable of
# the folder's *.cpp files; each test case becomes a CTest test. TSAN marks the
# concurrency tests that also run under ThreadSanitizer (the only tests of
# that build).
function(tov_test name)
  cmake_parse_arguments(ARG "TSAN" "" "DEPS;SOURCES;DEFINITIONS" ${ARGN})
  if(TOV_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tov_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TOV_SHARED_DIR="${TOV_SHARED_DIR}"
    TOV_SOURCE_DIR="${TOV_SOURCE_ROOT}"
    TOV_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ${ARG_DEFINITIONS})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# tov_bench(NAME [DEPS ...]): one Google Benchmark executable.
function(tov_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE TOV_SHARED_DIR="${TOV_SHARED_DIR}")
endfunction()

# tov_fuzz(NAME SOURCES ... DEPS ...): one libFuzzer target.
function(tov_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
