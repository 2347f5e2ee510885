# onlineListBench [entryCount] [rounds]: reading a cached online audio list of entryCount
# entries (and a MIDI list of as many) through the core readers.
add_executable(onlineListBench ${CMAKE_CURRENT_LIST_DIR}/onlineListBench.cpp)
target_link_libraries(onlineListBench PRIVATE quarvel_core)
