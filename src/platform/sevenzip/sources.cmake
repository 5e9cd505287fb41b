# The outside 7-Zip library: its binary interface as we declare it, loading by full path
# and the checks a library must pass before the program relies on it.
target_sources(vesk_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SevenZipLibrary.cpp)
target_link_libraries(vesk_platform PUBLIC ${CMAKE_DL_LIBS})
