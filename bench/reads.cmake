# The reads benchmark: include() from bench/CMakeLists.txt. Run by
# bench/reads_bench.sh; ctest runs only its small smoke run.
add_executable(bench_reads ${CMAKE_CURRENT_LIST_DIR}/reads_bench.cpp)
target_link_libraries(bench_reads PRIVATE nlohmann_json::nlohmann_json process_runner)
target_include_directories(bench_reads PRIVATE ${CMAKE_SOURCE_DIR})

add_test(NAME bench_reads_smoke COMMAND ${CMAKE_CURRENT_LIST_DIR}/reads_bench.sh --smoke ${CMAKE_BINARY_DIR})
set_tests_properties(bench_reads_smoke PROPERTIES TIMEOUT 120)
