# quarvel-service benchmarks: render speed against the fluidsynth and ffmpeg command lines,
# loudness and true peak of the rendered files, how evenly a song's synthesis is shared out, and
# "listmidi" requests per second with 50 concurrent clients; the owner's answer time while 100
# connections guess at the account.
if(TARGET quarvel_service_lib AND TARGET quarvel_test_midi)
  add_executable(serviceRenderBench ${CMAKE_CURRENT_LIST_DIR}/serviceRenderBench.cpp)
  target_link_libraries(serviceRenderBench PRIVATE quarvel_service_lib quarvel_test_midi)
  # Through pkg-config: Debian's build of the library sets feature macros that change its classes.
  pkg_check_modules(QUARVEL_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(serviceLoudnessBench ${CMAKE_CURRENT_LIST_DIR}/serviceLoudnessBench.cpp)
  target_link_libraries(serviceLoudnessBench PRIVATE quarvel_service_lib quarvel_test_midi)
  add_executable(synthShareBench ${CMAKE_CURRENT_LIST_DIR}/synthShareBench.cpp)
  target_link_libraries(synthShareBench PRIVATE quarvel_service_lib)
  add_executable(serviceRequestsBench ${CMAKE_CURRENT_LIST_DIR}/serviceRequestsBench.cpp)
  target_link_libraries(serviceRequestsBench PRIVATE quarvel_service_lib PkgConfig::QUARVEL_BENCH_HTTPLIB)
  add_executable(serviceGuessingBench ${CMAKE_CURRENT_LIST_DIR}/serviceGuessingBench.cpp)
  target_link_libraries(serviceGuessingBench PRIVATE quarvel_service_lib)
endif()
