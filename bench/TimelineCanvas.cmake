# Canvas draw of the visible area of a large turnover at the main window's
# size, still and while scrolling: median and p99 milliseconds per frame.
if(TARGET TurnvaleTimelineCanvas)
  turnvale_benchmark(TimelineCanvasBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineCanvasBench.cpp
    DEPS TurnvaleTimelineCanvas Keelson KeelsonParse TurnvaleTimelineModel)
endif()
