quarvel_add_fuzzer(iniFileFuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/iniFileFuzzer.cpp LIBS quarvel_core RUNS 10000)
