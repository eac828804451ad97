# Exact-time arithmetic and lookup-index query latency.
turnvale_benchmark(TimelineModelBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineModelBench.cpp
  DEPS TurnvaleTimelineModel)
