# The cryptographic interface's stand-in on OpenSSL's libcrypto: PKCS #12 import,
# certificate files and the user's system stores, chains, the certificate readers, key
# containers with their keys encrypted at rest, session keys, hashes and RSA.
target_sources(vesk_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CryptoApi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CertSystemStores.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CertChain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CryptoEncode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CryptoStorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CryptoProv.cpp
)
target_link_libraries(vesk_platform PUBLIC OpenSSL::Crypto)
