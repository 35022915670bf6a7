# The driver of bench/diff_bench.sh: one "file_diff" per process.
add_executable(diff_bench ${CMAKE_CURRENT_LIST_DIR}/diff_bench.cpp)
target_link_libraries(diff_bench PRIVATE command_table footprint)
