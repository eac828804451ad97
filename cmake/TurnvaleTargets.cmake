# Adds every listed subfolder that has a CMakeLists.txt, so a subsystem joins the
# build by existing.
macro(turnvale_add_present_subdirs)
  foreach(_sub ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/CMakeLists.txt")
      add_subdirectory(${_sub})
    endif()
  endforeach()
endmacro()

# turnvale_library(NAME SOURCES ... DEPS ...): a static library of ours, includes
# rooted at the repository (#include "Keelson/storage/CompoundFile.h").
function(turnvale_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  turnvale_warnings(${name})
endfunction()

# turnvale_test_suite(NAME LABEL SOURCES ... DEPS ...): one GoogleTest executable
# per subsystem, discovered into CTest and labelled by library.
function(turnvale_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE
    TURNVALE_FIXTURES_DIR="${TURNVALE_FIXTURES_DIR}"
    TURNVALE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  turnvale_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABEL}")
endfunction()

# turnvale_concurrency_suite(NAME SOURCES ... DEPS ...): the tests that exercise
# threads, in their own executable so the ThreadSanitizer step builds and runs
# only them (CTest labels "concurrency" and "Turnvale").
function(turnvale_concurrency_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  turnvale_test_suite(${name} LABEL concurrency SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
endfunction()

# turnvale_benchmark(NAME SOURCES ... DEPS ...)
function(turnvale_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE TURNVALE_FIXTURES_DIR="${TURNVALE_FIXTURES_DIR}")
  turnvale_warnings(${name})
endfunction()
