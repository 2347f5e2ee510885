# midiBench <folder> [--rounds N] [set ...]: the local MIDI pane's play-time analysis of
# generated folders against `cat` of the same files.
add_executable(midiBench ${CMAKE_CURRENT_SOURCE_DIR}/midiBench.cpp)
target_link_libraries(midiBench PRIVATE quarvel_core quarvel_test_midi)
