# PKWARE DCL implode and explode: our own coders of the DCL implode stream.
target_sources(vesk_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DclCodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DclExplode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DclImplode.cpp
)
