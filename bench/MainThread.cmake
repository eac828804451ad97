# How long the main thread keeps others waiting while the main window plays a
# turnover on a private null sink: the longest wait of a probe against 16 ms.
if(TARGET TurnvaleShellWidgets)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  turnvale_benchmark(MainThreadBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainThreadBench.cpp
    DEPS TurnvaleMainWindowWidgets TurnvaleShellWidgets TurnvaleShell TestSupport Qt6::Widgets)
endif()
