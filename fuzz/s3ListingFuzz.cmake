# The bucket listing reader of the service's S3 store (its bytes come from the network).
# Built from its source directly: the fuzz build has quarvel_core but no service.
quarvel_add_fuzzer(s3ListingFuzz
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/s3ListingFuzz.cpp ${CMAKE_SOURCE_DIR}/server/files/s3Listing.cpp
  LIBS quarvel_core)
