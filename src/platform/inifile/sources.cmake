# Windows-style INI files with atomic rewrites.
target_sources(vesk_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/IniFiles.cpp)
