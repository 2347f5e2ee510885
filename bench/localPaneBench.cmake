# localPaneBench <folder> [fileCount] [smallSongs]: refill time of the local MIDI pane.
if(QUARVEL_WITH_UI)
  add_executable(localPaneBench ${CMAKE_CURRENT_SOURCE_DIR}/localPaneBench.cpp)
  target_link_libraries(localPaneBench PRIVATE quarvel_ui quarvel_test_midi)
endif()
