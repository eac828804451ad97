# AAF export throughput of the whole run (private folder, writer, re-proof,
# publish, verify) with 1 GiB of embedded media, beside a plain copy.
turnvale_benchmark(AAFExportBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AAFExportBench.cpp
  DEPS TurnvaleExport TurnvaleTimelineModel KeelsonParse)
