# Certificate stores of the CryptoAPI stand-in on OpenSSL's libcrypto: PKCS #12 import,
# certificate files opened as read-only stores, and the certificate readers.
target_sources(vesk_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CryptoApi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PCCertificate.cpp
)
target_link_libraries(vesk_platform PUBLIC OpenSSL::Crypto)
