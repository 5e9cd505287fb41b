// The state of one entry being unpacked, shared by the units that unpack it:
// ZAUnpacking.cpp (reading the entry and running the extraction), ZAUnpackDecryption.cpp
// (the password check), ZAUnpackMethods.cpp (decoding each method and delivering the
// bytes) and ZAUnpackRead.cpp (reading the data across volumes and through its cipher).
// Internal to the engine.
#pragma once

#include "ZipArchiverVesk.h"
#include "ZipCrypt.h"
#include "qeCompress.h"
#include "qelAESCrypt.h"
#include "qelPKEncrypt.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

class TWriteBehind;

namespace unpacking {

// Deflate entries up to this size, compressed and uncompressed, are inflated whole by the
// fast whole-buffer decoder; larger ones stream through zlib in bounded memory.
constexpr std::uint64_t WholeInflateLimit = 16u << 20;

void Prepare(TCodecBuffer& B, std::size_t Size);

} // namespace unpacking

struct TZipArchiverVesk::TUnpackState {
    TDirItem& Entry;
    TStream* Archive;
    TStream* Dest;
    bool Encrypted = false;
    TWinZipAESInfo Aes;
    std::uint16_t Method = 0;
    std::uint64_t CompSize = 0;      // compressed bytes still to read (after any header)
    std::uint64_t ExpectedSize = 0;  // uncompressed size the entry states
    std::uint64_t Written = 0;       // never more than ExpectedSize
    bool Overrun = false;            // the data gave more than ExpectedSize
    std::uint64_t Consumed = 0; // compressed bytes read by the DCL path
    std::uint32_t Crc = CRC32Start;
    bool ZeroCrc = false;            // WinZip AES vendor version 2 stores CRC 0
    ZipCryptoCipher Keys;
    std::unique_ptr<TWinZipAesContext> AesContext;
    // Strong encryption: the cipher state, and for readers that ask for any number of
    // bytes the plaintext decrypted ahead in whole blocks.
    std::unique_ptr<TPKContext> Pk;
    std::vector<std::uint8_t> Plain;
    std::size_t PlainPos = 0;
    bool Damaged = false; // padding that cannot be: the data was changed
    bool Trial = false;   // a trial decode: its bytes are not counted as done
    bool WriteFailed = false;
    int WriteError = 0; // errno of the failed write
    TWriteBehind* Behind = nullptr; // writes the codec's output blocks, when set

    TUnpackState(TDirItem& E, TStream* A, TStream* D) : Entry(E), Archive(A), Dest(D) {}
};

} // namespace vesk
