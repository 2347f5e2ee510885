quarvel_add_fuzzer(netInputFuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/netInputFuzzer.cpp LIBS quarvel_core RUNS 3000)
