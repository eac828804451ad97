# Canvas frames of a large turnover at the main window's size: the renderer's
# whole draw and the window's repaints, still, scrolling and while the playhead
# moves; median and p99 milliseconds per frame against 8 ms.
if(TARGET TurnvaleTimelineCanvas AND TARGET TurnvaleMainWindowWidgets)
  turnvale_benchmark(TimelineCanvasBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineCanvasBench.cpp
    DEPS TurnvaleMainWindowWidgets TurnvaleTimelineCanvas Keelson KeelsonParse TurnvaleTimelineModel)
endif()
