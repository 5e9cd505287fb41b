# Deflate64 codec of the streaming-compression stand-in.
target_sources(vesk_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Deflate64.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Deflate64Encoder.cpp
)
# The streaming-compression library stand-in that drives it for the codec dispatcher.
target_sources(vesk_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ScoLibrary.cpp)
