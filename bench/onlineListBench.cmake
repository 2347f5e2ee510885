# onlineListBench [entryCount] [rounds]: reading a cached online audio list of entryCount
# entries (and a MIDI list of as many) through the core readers; with the client's windows,
# also filling the online audio pane from it and sorting by each column.
add_executable(onlineListBench ${CMAKE_CURRENT_LIST_DIR}/onlineListBench.cpp)
if(QUARVEL_WITH_UI)
  target_link_libraries(onlineListBench PRIVATE quarvel_ui Qt6::Test)
  target_compile_definitions(onlineListBench PRIVATE ONLINE_LIST_BENCH_PANE)
else()
  target_link_libraries(onlineListBench PRIVATE quarvel_core)
endif()
