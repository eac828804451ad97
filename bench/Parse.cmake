# End-to-end parse of a large turnover (open, walk, decode), with its stages apart.
# ParseOnce is the whole-process subject: a program that only parses.
add_executable(ParseOnce ${CMAKE_CURRENT_LIST_DIR}/ParseOnce.cpp)
target_link_libraries(ParseOnce PRIVATE KeelsonParse)
target_include_directories(ParseOnce PRIVATE "${PROJECT_SOURCE_DIR}")
turnvale_warnings(ParseOnce)

turnvale_benchmark(ParseBench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParseBench.cpp
  DEPS KeelsonParse TestSupport)
add_dependencies(ParseBench ParseOnce)
target_compile_definitions(ParseBench PRIVATE TURNVALE_PARSE_ONCE="$<TARGET_FILE:ParseOnce>")
