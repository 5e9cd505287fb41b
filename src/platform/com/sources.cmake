# COM-style interfaces of the shell extension, the CF_HDROP data format and menus.
target_sources(vesk_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Com.cpp ${CMAKE_CURRENT_LIST_DIR}/Menus.cpp)
