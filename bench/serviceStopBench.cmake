# serviceStopBench: how soon SIGTERM stops a render and ends the service, at points all through a
# dense song's render.
if(TARGET quarvel_test_service)
  add_executable(serviceStopBench ${CMAKE_CURRENT_LIST_DIR}/serviceStopBench.cpp)
  target_link_libraries(serviceStopBench PRIVATE quarvel_test_service)
endif()
