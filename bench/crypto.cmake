# Throughput of the cryptographic paths on 64 MiB: SHA-1, SHA-256, AES-256 counter mode
# (the block-cipher class and the WinZip AES entry path), the traditional ZIP cipher
# and CRC-32. Compare with "openssl speed -evp sha1 sha256 aes-256-ctr".
vesk_add_benchmark(vesk_crypto_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CryptoBench.cpp
    LIBS vesk_crypto vesk_zipengine)
