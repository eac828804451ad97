# The video helper's CPU per second while playing at 1x and at rest, on each
# delivery format (the real lumenhold offscreen; clips made by ffmpeg).
if(TARGET lumenhold)
  turnvale_benchmark(VideoHelperBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoHelperBench.cpp
    DEPS)
  add_dependencies(VideoHelperBench lumenhold)
  target_compile_definitions(VideoHelperBench PRIVATE LUMENHOLD_EXECUTABLE="$<TARGET_FILE:lumenhold>")
endif()
