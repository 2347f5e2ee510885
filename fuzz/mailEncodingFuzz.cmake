# Mail subjects and bodies from the names of uploads. Built from its source directly: the fuzz
# build has quarvel_core but no service.
quarvel_add_fuzzer(mailEncodingFuzz
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/mailEncodingFuzz.cpp ${CMAKE_SOURCE_DIR}/server/node/mailEncoding.cpp
  LIBS quarvel_core)
target_include_directories(mailEncodingFuzz PRIVATE ${CMAKE_SOURCE_DIR})
