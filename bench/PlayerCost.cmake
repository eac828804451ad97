# The whole program's cost from outside: launch to timeline drawn, memory after
# the open, CPU while idle, playing and stopped, on its own X server and null sink.
find_package(Qt6 REQUIRED COMPONENTS Gui)
turnvale_benchmark(PlayerCostBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerCostBench.cpp
  DEPS TestSupport Qt6::Gui)
add_dependencies(PlayerCostBench turnvale)
target_compile_definitions(PlayerCostBench PRIVATE TURNVALE_EXECUTABLE="$<TARGET_FILE:turnvale>")
