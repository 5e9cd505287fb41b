# The desktop's file-type associations: desktop entries and default-application lists.
target_sources(vesk_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileTypes.cpp)
