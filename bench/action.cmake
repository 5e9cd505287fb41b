# veskaction's add timed offscreen from the context menu's list file to the archive.
if(VESK_GUI)
    add_executable(vesk-action-bench ${CMAKE_CURRENT_LIST_DIR}/ActionBench.cpp)
    target_link_libraries(vesk-action-bench PRIVATE vesk_action)
    vesk_strict(vesk-action-bench)
endif()
