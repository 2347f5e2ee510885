# midiBench <folder> [fileCount]: MIDI analysis of a folder against a plain read of it.
add_executable(midiBench ${CMAKE_CURRENT_SOURCE_DIR}/midiBench.cpp)
target_link_libraries(midiBench PRIVATE quarvel_core quarvel_test_midi)
