# sweepBench: how long a sweep of the stored files takes in a folder store and in an S3 bucket
# (s3rver behind the signing front), half of the files named by records.
if(TARGET quarvel_test_service)
  add_executable(sweepBench ${CMAKE_CURRENT_LIST_DIR}/sweepBench.cpp)
  target_link_libraries(sweepBench PRIVATE quarvel_service_lib quarvel_test_service)
endif()
