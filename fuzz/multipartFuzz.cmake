# The service's multipart/form-data reader (it takes upload bodies from the network).
# Built from its source directly: the fuzz build has quarvel_core but no service.
quarvel_add_fuzzer(multipartFuzz
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/multipartFuzz.cpp ${CMAKE_SOURCE_DIR}/server/http/multipartParser.cpp
  LIBS quarvel_core)
