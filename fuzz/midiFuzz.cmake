# The MIDI reader, the play time, the service's event sequence and its split between two
# synthesizers (built from their sources: the fuzz build has quarvel_core but no service).
quarvel_add_fuzzer(midiFuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/midiFuzz.cpp ${CMAKE_SOURCE_DIR}/server/render/keyWork.cpp
          ${CMAKE_SOURCE_DIR}/server/render/songSplit.cpp
  LIBS quarvel_core)
target_include_directories(midiFuzz PRIVATE ${CMAKE_SOURCE_DIR})
