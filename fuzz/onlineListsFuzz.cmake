# The online list readers take cache files that hold the service's responses as received.
# Their sources are compiled into the targets so that libFuzzer sees their coverage.
set(onlineListReaderSources
  ${CMAKE_SOURCE_DIR}/client/service/onlineListReaders.cpp ${CMAKE_SOURCE_DIR}/client/service/listCache.cpp
  ${CMAKE_SOURCE_DIR}/client/service/serviceNumbers.cpp)
quarvel_add_fuzzer(midiListFuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/onlineListsFuzz.cpp ${onlineListReaderSources}
  LIBS quarvel_core)
target_compile_definitions(midiListFuzz PRIVATE FUZZ_MIDI_LIST)
quarvel_add_fuzzer(audioListFuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/onlineListsFuzz.cpp ${onlineListReaderSources}
  LIBS quarvel_core)
