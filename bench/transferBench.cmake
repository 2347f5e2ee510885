# transferBench: throughput, peak memory and waiting-thread CPU of TNet.get / TNet.post
# against a loopback server in a child process, beside the curl command line.
pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(transferBench ${CMAKE_CURRENT_LIST_DIR}/transferBench.cpp)
target_link_libraries(transferBench PRIVATE quarvel_core PkgConfig::BENCH_HTTPLIB)
