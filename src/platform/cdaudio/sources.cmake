# Audio CD drives and images: listing, tracks, reading with paranoia, the door and
# disc changes, through libcdio. A library of its own, so that only the CD dialog's
# users link libcdio.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_CDIO REQUIRED IMPORTED_TARGET libcdio libcdio_cdda libcdio_paranoia)
add_library(vesk_cdaudio STATIC ${CMAKE_CURRENT_LIST_DIR}/CdAudio.cpp)
target_include_directories(vesk_cdaudio PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vesk_cdaudio PUBLIC vesk_platform PkgConfig::VESK_CDIO)
vesk_strict(vesk_cdaudio)
