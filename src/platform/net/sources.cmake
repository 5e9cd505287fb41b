# The network clients: FTP upload on libcurl, with our own small exchange for the
# proxy logons libcurl cannot send.
find_package(CURL REQUIRED)
add_library(vesk_net STATIC
    ${CMAKE_CURRENT_LIST_DIR}/FtpClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FtpExchange.cpp
)
target_include_directories(vesk_net PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vesk_net PUBLIC vesk_platform CURL::libcurl)
vesk_strict(vesk_net)
