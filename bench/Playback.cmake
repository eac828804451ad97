# Playback engine: render-callback cost (ring mix + varispeed) for many tracks,
# producer throughput from staged 24-bit files, and seek-to-sound latency.
if(TARGET TurnvalePlayback AND TARGET TurnvaleAudioOutput)
  turnvale_benchmark(PlaybackBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlaybackBench.cpp
    DEPS TurnvalePlayback TurnvaleAudioOutput TestSupport)
endif()
