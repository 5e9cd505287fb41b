# The internal viewer on one file, offscreen: time to open and move through it, and the
# process's peak resident memory.
if(VESK_GUI)
    add_executable(vesk-viewer-bench ${CMAKE_CURRENT_LIST_DIR}/ViewerBench.cpp)
    target_link_libraries(vesk-viewer-bench PRIVATE vesk_views)
    vesk_strict(vesk-viewer-bench)
endif()
