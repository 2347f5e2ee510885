# The form reader of the service's web pages (it takes posted bodies from the network).
# Built from its source directly: the fuzz build has quarvel_core but no service.
quarvel_add_fuzzer(formFieldsFuzz
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/formFieldsFuzz.cpp ${CMAKE_SOURCE_DIR}/server/http/formFields.cpp
  LIBS quarvel_core)
