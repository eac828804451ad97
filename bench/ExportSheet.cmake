# How long the main thread is held when the export sheet of a selection of up
# to 128,000 clips opens and switches between Audio Files and AAF, and when the
# outcome sheet of a 128,000-line report is put up.
if(TARGET TurnvaleShellWidgets)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  turnvale_benchmark(ExportSheetBench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportSheetBench.cpp
    DEPS TurnvaleMainWindowWidgets TurnvaleShellWidgets TurnvaleShell TestSupport Qt6::Widgets)
endif()
