# Every response of the service passes the response check; balance and fees responses are
# read for numbers. Sources compiled into the targets for coverage.
quarvel_add_fuzzer(serverResponseFuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/serverResponseFuzz.cpp ${CMAKE_SOURCE_DIR}/client/service/serverSupportUnit.cpp
          ${CMAKE_SOURCE_DIR}/client/service/serviceNumbers.cpp
  LIBS quarvel_core)
quarvel_add_fuzzer(fundsFuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fundsFuzz.cpp ${CMAKE_SOURCE_DIR}/client/service/fundsReaders.cpp
          ${CMAKE_SOURCE_DIR}/client/service/serviceNumbers.cpp ${CMAKE_SOURCE_DIR}/client/order/orderFee.cpp
  LIBS quarvel_core)
