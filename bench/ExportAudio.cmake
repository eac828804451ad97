# Broadcast WAVE export throughput (staged file read, optional rate
# conversion, BWF write) beside a plain copy of the same bytes.
turnvale_benchmark(ExportAudioBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportAudioBench.cpp
  DEPS TurnvaleExport TurnvaleAudioFile)
