// The reader of the first ".vkc" form (version high byte 0), which the system no
// longer writes. Status values, keys, output handling and progress are those of the
// current form (qelFileEncryptUtil) except where the layout below differs.
//
// Layout, little-endian: "Vesk" LF LF, Version, 4 unused bytes, Method (a
// TEncryptionMethod), Compressed (zlib-wrapped deflate when non-zero), Size, Attributes,
// the three times, NameLength and the plain file's name in UTF-16LE, the CRC-32 of the
// plain file, 128 check bytes encrypted as eight independent AES-256 blocks and their
// CRC-32. Then one IV block and the CBC ciphertext in whole blocks, with no trailer;
// a stored file's last block says in its last byte how many of its bytes are data.
#pragma once

#include "qelFileEncryptUtil.h"

#include <cstdint>
#include <string>

namespace vesk {

constexpr std::size_t VkcLegacyFixedSize = 188; // header bytes besides the name

struct TFileEncryptHeaderV1 {
    std::uint8_t Magic[6] = {};
    std::uint16_t Version = 0;
    std::uint32_t Unused = 0;
    std::uint8_t Method = 0;
    std::uint8_t Compressed = 0;
    std::int64_t Size = 0;
    std::uint32_t Attributes = 0;
    TDateTime Created = 0;
    TDateTime Written = 0;
    TDateTime Accessed = 0;
    std::uint16_t NameLength = 0; // bytes
    std::u16string Name;          // NameLength / 2 characters
    std::uint32_t Crc = 0;
    std::uint8_t CheckBlock[128] = {};
    std::uint32_t CheckCrc = 0;
};

// Reads the header and returns its length (188 + NameLength). A stream that ends
// inside it raises "Could not decrypt file. Invalid password entered or the file is
// corrupt.".
std::int32_t ReadFileHeaderV1(TStream& Stream, TFileEncryptHeaderV1& Header);

// The name the plain file gets in FileName's folder, or empty when the stored name
// is none a file in that folder may have: empty, ".", "..", or holding a "/" or "\"
// (which could reach outside the folder).
std::string LegacyOutputName(const TFileEncryptHeaderV1& Header);

// Decrypts a file of the first form into its stored name in the same folder. Status
// and result as DecryptVkcFile: 1 wrong password (no output), 2 CRC mismatch, damaged
// data or a stored name that is no plain file name (no output), 3 size different from
// the header's. Methods 1 to 3 (AES), 5 (two-key Triple-DES) and 6 (DES) are
// decrypted; any other method gives an empty output. A data region of fewer than two
// blocks, or a file that ends early, raises the message above and leaves nothing.
TVkcResult DecryptLegacyVkcFile(const std::string& FileName, const std::string& Password, bool Overwrite,
                                std::uint8_t& Status, const TVkcProgressProc& Progress,
                                const TVkcOptions& Options = {});

} // namespace vesk
