# The network clients on libcurl: FTP upload, with our own small exchange for the proxy
# logons libcurl cannot send, and CDDB lookups over HTTP.
find_package(CURL REQUIRED)
add_library(vesk_net STATIC
    ${CMAKE_CURRENT_LIST_DIR}/FtpClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FtpExchange.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CddbHttp.cpp
)
target_include_directories(vesk_net PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vesk_net PUBLIC vesk_platform CURL::libcurl)
vesk_strict(vesk_net)
