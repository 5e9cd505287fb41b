# The 7-Zip library bridge's extraction driver for benchmarks.
add_executable(vesk-7z-bench ${CMAKE_CURRENT_LIST_DIR}/SevenZipBench.cpp)
target_link_libraries(vesk-7z-bench PRIVATE vesk_formats)
vesk_strict(vesk-7z-bench)
