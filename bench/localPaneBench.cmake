# localPaneBench <folder> [fileCount] [--rounds N]: from the main window shown to the local MIDI
# pane filled, on a folder of songs against an empty one.
if(QUARVEL_WITH_UI)
  add_executable(localPaneBench ${CMAKE_CURRENT_SOURCE_DIR}/localPaneBench.cpp)
  target_link_libraries(localPaneBench PRIVATE quarvel_ui quarvel_test_midi)
endif()
