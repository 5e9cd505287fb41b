# The CAB maker's driver for benchmarks.
add_executable(vesk-cab-bench ${CMAKE_CURRENT_LIST_DIR}/CabBench.cpp)
target_link_libraries(vesk-cab-bench PRIVATE vesk_formats)
vesk_strict(vesk-cab-bench)
