# Essence staging throughput per path (linked media, MXF conversion, embedded
# raw PCM) beside a plain copy of the same bytes.
turnvale_benchmark(StagingBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StagingBench.cpp
  DEPS TurnvaleStaging)
