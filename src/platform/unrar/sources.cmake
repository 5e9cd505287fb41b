# The UnRAR library stand-in: our RAR header reader, unpacking through libarchive.
find_package(LibArchive REQUIRED)
find_package(ZLIB REQUIRED)
add_library(vesk_unrar STATIC
    ${CMAKE_CURRENT_LIST_DIR}/RarHeaders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UnrarLib.cpp
)
target_include_directories(vesk_unrar PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vesk_unrar PUBLIC vesk_platform PRIVATE LibArchive::LibArchive ZLIB::ZLIB)
vesk_strict(vesk_unrar)
