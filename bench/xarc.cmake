# The outside archive library's extraction driver for benchmarks.
add_executable(vesk-xarc-bench ${CMAKE_CURRENT_LIST_DIR}/XarcBench.cpp)
target_link_libraries(vesk-xarc-bench PRIVATE veskarc vesk_platform)
vesk_strict(vesk-xarc-bench)
