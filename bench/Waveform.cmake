# Waveform peak computation (audio-hours per second per core), peak-store
# lookups and bitmap renders.
if(TARGET TurnvaleStaging)
  turnvale_benchmark(WaveformBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaveformBench.cpp
    DEPS TurnvaleStaging)
endif()
