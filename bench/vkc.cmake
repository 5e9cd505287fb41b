# Single-file (".vkc") encryption and decryption of a large file: speed and peak memory.
if(TARGET vesk_cryptofile)
    vesk_add_benchmark(vesk_vkc_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/VkcBench.cpp
        LIBS vesk_cryptofile)
endif()
