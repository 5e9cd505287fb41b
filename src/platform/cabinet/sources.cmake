# The cabinet-creation interface: our own cabinet writer (stored and MSZIP folders).
find_package(ZLIB REQUIRED)
target_sources(vesk_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Fci.cpp)
target_link_libraries(vesk_platform PUBLIC ZLIB::ZLIB)
