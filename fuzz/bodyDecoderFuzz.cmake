# The service's decoder of gzip and deflate request bodies (their bytes come from the network).
# Built from its source directly: the fuzz build has quarvel_core but no service.
find_package(ZLIB REQUIRED)
quarvel_add_fuzzer(bodyDecoderFuzz
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/bodyDecoderFuzz.cpp ${CMAKE_SOURCE_DIR}/server/http/bodyDecoder.cpp
  LIBS quarvel_common ZLIB::ZLIB)
target_include_directories(bodyDecoderFuzz PRIVATE ${CMAKE_SOURCE_DIR})
