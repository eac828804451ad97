# Run as cmake -DMAKER=<suite function> -P: asks that function for a suite
# named *ConcurrencyTests without the "concurrency" label. The configure must
# stop with the guard's message before anything is made.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/TurnvaleTargets.cmake")
if(MAKER STREQUAL "turnvale_test_suite")
  turnvale_test_suite(GuardedConcurrencyTests LABEL Turnvale SOURCES Guarded.cpp)
elseif(MAKER STREQUAL "turnvale_device_suite")
  turnvale_device_suite(GuardedConcurrencyTests SOURCES Guarded.cpp)
else()
  message(FATAL_ERROR "unknown suite function: ${MAKER}")
endif()
