# Audio decoding (WAVE read directly, WavPack through the engine's WavPack glue, every
# other format through libsndfile) and audio output behind one interface. A library of
# its own: it stands on the codecs, and its Qt output needs Qt Multimedia.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_library(vesk_audio STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AudioDecoder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioOutput.cpp
)
target_include_directories(vesk_audio PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vesk_audio PUBLIC vesk_platform vesk_codecs PkgConfig::VESK_SNDFILE)
vesk_strict(vesk_audio)

if(VESK_GUI)
    find_package(Qt6 REQUIRED COMPONENTS Multimedia)
    add_library(vesk_audio_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/QtAudioOutput.cpp)
    target_include_directories(vesk_audio_qt PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(vesk_audio_qt PUBLIC vesk_audio Qt6::Multimedia)
    vesk_strict(vesk_audio_qt)
endif()
