# nodePickupBench: how long a job waits on an idle cluster (one http node, two render nodes on
# PostgreSQL) before a render node takes it.
if(TARGET quarvel_test_service)
  add_executable(nodePickupBench ${CMAKE_CURRENT_LIST_DIR}/nodePickupBench.cpp)
  target_link_libraries(nodePickupBench PRIVATE quarvel_test_service)
endif()
