# The engine driver for benchmarks and outside checks.
add_executable(vesk-bench ${CMAKE_CURRENT_LIST_DIR}/VeskBench.cpp)
target_link_libraries(vesk-bench PRIVATE vesk_zipengine)
vesk_strict(vesk-bench)
