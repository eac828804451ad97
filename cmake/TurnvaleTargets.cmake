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
# Its sources compile in batches like the tests' (see below): most of a
# library file's compile time is the headers it shares with its neighbours.
set(TURNVALE_LIBRARY_BATCH_SIZE 12 CACHE STRING "Library files compiled together (1: each alone)")
function(turnvale_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  turnvale_source_batches(_sources ${name} ${TURNVALE_LIBRARY_BATCH_SIZE} ${ARG_SOURCES})
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  turnvale_batch_options(${name} ${TURNVALE_LIBRARY_BATCH_SIZE})
  turnvale_warnings(${name})
endfunction()

# Tests and benches ask TurnvaleTestPaths where the fixtures and sources are
# (tests/support/TestPaths.h, included into each of their files).
function(turnvale_test_paths_library)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/TestPaths.cpp.in"
    "${PROJECT_BINARY_DIR}/generated/TestPaths.cpp" @ONLY)
  add_library(TurnvaleTestPaths STATIC "${PROJECT_BINARY_DIR}/generated/TestPaths.cpp")
  target_include_directories(TurnvaleTestPaths PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_options(TurnvaleTestPaths INTERFACE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/TestPaths.h")
endfunction()

# Source files compile in batches: each repeats the same heavy headers (the
# standard library, GoogleTest, Qt), so one batch parses them once for several
# files. The batch files name the sources by their path in the repository, so a
# checkout in another folder hits the same compiler cache (CMake's own unity
# files hold absolute paths). File-local names must differ across one target.
set(TURNVALE_TEST_BATCH_SIZE 32 CACHE STRING "Test files compiled together (1: each alone)")
function(turnvale_source_batches out name size)
  set(_sources)
  set(_text "")
  set(_count 0)
  set(_index 0)
  foreach(_src IN LISTS ARGN)
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT _abs MATCHES "\\.cpp$" OR size LESS 2)
      list(APPEND _sources "${_abs}")
      continue()
    endif()
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_abs}")
    string(APPEND _text "#include \"${_rel}\"\n")
    math(EXPR _count "${_count} + 1")
    if(_count EQUAL size)
      set(_batch "${CMAKE_CURRENT_BINARY_DIR}/${name}Batch${_index}.cpp")
      file(CONFIGURE OUTPUT "${_batch}" CONTENT "${_text}" @ONLY)
      list(APPEND _sources "${_batch}")
      set(_text "")
      set(_count 0)
      math(EXPR _index "${_index} + 1")
    endif()
  endforeach()
  if(_count GREATER 0)
    set(_batch "${CMAKE_CURRENT_BINARY_DIR}/${name}Batch${_index}.cpp")
    file(CONFIGURE OUTPUT "${_batch}" CONTENT "${_text}" @ONLY)
    list(APPEND _sources "${_batch}")
  endif()
  set(${out} ${_sources} PARENT_SCOPE)
endfunction()

# A type in a file's anonymous namespace is fine in a batch of files.
function(turnvale_batch_options target size)
  if(size GREATER 1 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Gives every discovered test of the suite these labels. Discovery cannot pass a
# list-valued property, so they are set once the tests are known (this file runs
# after the discovered list).
function(turnvale_label_suite name labels)
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}Labels.cmake"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}Labels.cmake")
endfunction()

# The ThreadSanitizer step builds the suites named *ConcurrencyTests and runs
# them by the label "concurrency": a suite with the name and not the label, of
# whatever kind, is built and never run.
function(turnvale_check_suite_name name label)
  if(name MATCHES "ConcurrencyTests$" AND NOT label STREQUAL "concurrency")
    message(FATAL_ERROR "${name}: a suite named *ConcurrencyTests is made by turnvale_concurrency_suite")
  endif()
endfunction()

# turnvale_test_suite(NAME LABEL SOURCES ... DEPS ...): one GoogleTest executable
# per subsystem, discovered into CTest and labelled by library and by its own
# name (so a step can run whole suites with ctest -L).
function(turnvale_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  turnvale_check_suite_name(${name} "${ARG_LABEL}")
  turnvale_source_batches(_sources ${name} ${TURNVALE_TEST_BATCH_SIZE} ${ARG_SOURCES})
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} TurnvaleTestPaths
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  # Test code needs no full optimisation; the libraries under test keep theirs.
  # Halves the compile time of the suites.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  turnvale_batch_options(${name} ${TURNVALE_TEST_BATCH_SIZE})
  turnvale_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  turnvale_label_suite(${name} "${ARG_LABEL};${name}")
endfunction()

# turnvale_concurrency_suite(NAME SOURCES ... DEPS ...): the tests that exercise
# threads, in their own executable so the ThreadSanitizer step builds and runs
# only them (CTest labels "concurrency" and "Turnvale").
function(turnvale_concurrency_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  turnvale_test_suite(${name} LABEL concurrency SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
endfunction()

# turnvale_device_suite(NAME SOURCES ... DEPS ...): tests that play to the real
# output (PulseAudio's default sink, a null sink on CI) and compare what was
# heard sample for sample. Each runs alone (CTest starts nothing beside it), so
# the load of other suites cannot make the output late, and carries the labels
# "Turnvale" and "audio-device".
function(turnvale_device_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  turnvale_check_suite_name(${name} audio-device)
  turnvale_source_batches(_sources ${name} ${TURNVALE_TEST_BATCH_SIZE} ${ARG_SOURCES}
    ${PROJECT_SOURCE_DIR}/tests/support/device/DeviceTestDeadline.cpp)
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} TurnvaleTestPaths GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  turnvale_batch_options(${name} ${TURNVALE_TEST_BATCH_SIZE})
  turnvale_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES RESOURCE_LOCK pulse-null-sink RUN_SERIAL TRUE TIMEOUT 120)
  turnvale_label_suite(${name} "Turnvale;audio-device;${name}")
endfunction()

# turnvale_benchmark(NAME SOURCES ... DEPS ...)
function(turnvale_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} TurnvaleTestPaths benchmark::benchmark)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  turnvale_warnings(${name})
endfunction()
