# Compound-file writer throughput against a plain sequential write on the same disk.
turnvale_benchmark(CfbWriteBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CfbWriteBench.cpp
  DEPS KeelsonWrite)
