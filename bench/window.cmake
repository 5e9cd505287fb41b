# The main window timed offscreen on one archive (opening it, extracting all of it).
if(VESK_GUI)
    add_executable(vesk-window-bench ${CMAKE_CURRENT_LIST_DIR}/WindowBench.cpp)
    target_link_libraries(vesk-window-bench PRIVATE vesk_mainwin)
    vesk_strict(vesk-window-bench)
endif()
