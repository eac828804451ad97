# Subset AAF export throughput beside a plain copy of the same bytes.
turnvale_benchmark(SubsetWriteBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SubsetWriteBench.cpp
  DEPS KeelsonWrite KeelsonParse)
