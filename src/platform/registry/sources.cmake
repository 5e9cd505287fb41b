# The registry: a file-backed key store in the user's config folder.
target_sources(vesk_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Registry.cpp)
