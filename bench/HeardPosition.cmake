# The heard position on the real output: play to first sound, the stop against
# the last frame the sink heard, and the clock's steps, on a private null sink.
if(TARGET TurnvalePlayback AND TARGET TurnvaleAudioOutput)
  turnvale_benchmark(HeardPositionBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HeardPositionBench.cpp
    DEPS TurnvalePlayback TurnvaleAudioOutput TurnvaleTimelineOverlays TurnvaleVideo TestSupport)
endif()
