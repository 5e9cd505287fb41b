# veskarc, the outside archive library: a shared library of its own over libarchive,
# exporting only its C interface. It shares the runtime's safe-path rules with the
# engine by building their source (and the runtime pieces they use, the hard-link
# bookkeeping among them, and the code-page conversions of passwords) into itself, and
# the RAR header reader, whose checksums and end block libarchive does not check.
# veskarc.cpp holds the exports; the Xarc units beside it hold kinds, the GZIP and UUE
# sources, names, end and damage checks, and the extraction.
find_package(LibArchive REQUIRED)
find_package(ZLIB REQUIRED)
add_library(veskarc SHARED
    ${CMAKE_CURRENT_LIST_DIR}/veskarc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XarcChecks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XarcExtract.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XarcKinds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XarcNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/XarcSources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rtl/SafePath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rtl/FileInfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rtl/HardLinks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rtl/SysUtils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rtl/CodePage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rtl/ArchiveEnds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rtl/TarVolumes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rtl/ZipKind.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../unrar/RarHeaders.cpp
)
set_target_properties(veskarc PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(veskarc PUBLIC ${CMAKE_CURRENT_LIST_DIR}
    PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(veskarc PRIVATE LibArchive::LibArchive ZLIB::ZLIB)
target_link_options(veskarc PRIVATE ${VESK_NO_UNDEFINED})
vesk_strict(veskarc)
