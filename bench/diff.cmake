# The driver of bench/diff_bench.sh: one "file_diff" per process.
add_executable(diff_bench ${CMAKE_CURRENT_LIST_DIR}/diff_bench.cpp)
target_link_libraries(diff_bench PRIVATE command_table footprint)
# No ctest suite runs it: the sanitizer trees build it only when asked by name.
if(TAVRIN_SANITIZE)
  set_target_properties(diff_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
