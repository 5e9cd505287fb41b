// The encryption methods of the system. Every value but emPKTraditional selects
// PKWARE strong encryption.
#pragma once

#include <cstdint>

namespace vesk {

// Stored and compared as numbers (0 to 12).
enum TEncryptionMethod : std::uint8_t {
    emPKTraditional = 0,
    emAES_256 = 1,
    emAES_192 = 2,
    emAES_128 = 3,
    emDES3_168 = 4,
    emDES3_112 = 5,
    emDES_56 = 6,
    emRC2_128 = 7,
    emRC2_64 = 8,
    emRC2_40 = 9,
    emRC4_128 = 10,
    emRC4_64 = 11,
    emRC4_40 = 12,
};

} // namespace vesk
