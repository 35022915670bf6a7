# The status benchmark: include() from bench/CMakeLists.txt. Run by
# bench/status_bench.sh; ctest runs only its small smoke run.
add_executable(bench_status ${CMAKE_CURRENT_LIST_DIR}/status_bench.cpp)
target_link_libraries(bench_status PRIVATE nlohmann_json::nlohmann_json process_runner)
target_include_directories(bench_status PRIVATE ${CMAKE_SOURCE_DIR})

add_test(NAME bench_status_smoke COMMAND ${CMAKE_CURRENT_LIST_DIR}/status_bench.sh --smoke ${CMAKE_BINARY_DIR})
set_tests_properties(bench_status_smoke PROPERTIES TIMEOUT 120)
