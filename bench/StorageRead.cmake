# Compound-file reading throughput against a plain read() of the same file.
turnvale_benchmark(StorageReadBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StorageReadBench.cpp
  DEPS KeelsonStorage)
