# PKWARE DCL implode and explode speed; WavPack packing of WAVE files side by side with
# the wavpack program at its default settings.
if(TARGET vesk_codecs)
    vesk_add_benchmark(vesk_dclwavpack_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/DclWavpackBench.cpp
        LIBS vesk_codecs)
endif()
