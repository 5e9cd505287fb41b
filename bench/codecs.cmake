# Codec throughput and ratio per ZIP method, side by side with 7-Zip.
if(TARGET vesk_codecs)
    vesk_add_benchmark(vesk_codec_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodecBench.cpp
        LIBS vesk_codecs)
endif()
