# Deflate64 codec against zlib: speed and ratio on a corpus from this machine's files.
vesk_add_benchmark(vesk_deflate64_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/Deflate64Bench.cpp
    LIBS vesk_platform ZLIB::ZLIB)
