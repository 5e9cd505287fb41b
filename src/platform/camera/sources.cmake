# Cameras for the picture import, on libgphoto2. A library of its own, so that the
# programs and the shell extension that never import pictures do not load it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GPHOTO2 REQUIRED IMPORTED_TARGET libgphoto2)
add_library(vesk_camera STATIC ${CMAKE_CURRENT_LIST_DIR}/Camera.cpp)
target_include_directories(vesk_camera PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vesk_camera PUBLIC vesk_platform PkgConfig::GPHOTO2)
vesk_strict(vesk_camera)
