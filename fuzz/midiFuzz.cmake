# The reader is compiled into the target itself so that libFuzzer sees its coverage
# (quarvel_core is built without coverage instrumentation).
quarvel_add_fuzzer(midiFuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/midiFuzz.cpp ${CMAKE_SOURCE_DIR}/midi/midiUnit.cpp)
target_include_directories(midiFuzz PRIVATE ${CMAKE_SOURCE_DIR})
