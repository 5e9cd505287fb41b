# Zipx JPEG (method 96) compression and decoding inside one process, over a folder of
# photographs named by VESK_JPEG_CORPUS.
if(TARGET vesk_codecs)
    vesk_add_benchmark(vesk_jpeg_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/JpegCodecBench.cpp
        LIBS vesk_codecs vesk_platform)
endif()
