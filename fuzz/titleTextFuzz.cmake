# Title tags from the track names of uploaded MIDI files. Built from its source directly: the
# fuzz build has quarvel_core but no service.
quarvel_add_fuzzer(titleTextFuzz
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/titleTextFuzz.cpp ${CMAKE_SOURCE_DIR}/server/render/titleText.cpp
  LIBS quarvel_core)
target_include_directories(titleTextFuzz PRIVATE ${CMAKE_SOURCE_DIR})
