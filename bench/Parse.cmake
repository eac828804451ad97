# End-to-end parse of a large turnover (open, walk, decode), with its stages apart.
turnvale_benchmark(ParseBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParseBench.cpp
  DEPS KeelsonParse TestSupport)
