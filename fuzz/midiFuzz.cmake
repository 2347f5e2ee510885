quarvel_add_fuzzer(midiFuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/midiFuzz.cpp LIBS quarvel_core)
