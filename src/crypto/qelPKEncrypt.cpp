#include "qelPKEncrypt.h"

#include "QECdes.h"
#include "QECrc2.h"
#include "QECrc4.h"
#include "QECrijndael.h"
#include "YqCryptUtil.h"

#include <openssl/crypto.h>

#include <cstring>

namespace vesk {

namespace {

bool IsBlockCipherId(std::uint32_t AlgId) {
    switch (AlgId) {
    case CALG_DES:
    case CALG_RC2:
    case CALG_3DES:
    case CALG_3DES_112:
    case CALG_AES_128:
    case CALG_AES_192:
    case CALG_AES_256:
    case ZIP_ALG_RC2:
        return true;
    default:
        return false;
    }
}

// Runs Op over Length bytes in pieces the cipher interface can take (32-bit sizes);
// pieces are whole blocks, so a CBC chain runs on unchanged.
template <class TOp> void InPieces(std::uint8_t* Buffer, std::int64_t Length, TOp Op) {
    constexpr std::int64_t Piece = std::int64_t{1} << 30;
    while (Length > 0) {
        const std::int64_t n = Length < Piece ? Length : Piece;
        Op(Buffer, static_cast<std::uint32_t>(n));
        Buffer += n;
        Length -= n;
    }
}

} // namespace

TPKContext::~TPKContext() {
    ResetStrongContext(*this);
}

std::unique_ptr<TQEC_cipher> CreateCipherForAlgId(std::uint32_t AlgId) {
    switch (AlgId) {
    case CALG_DES:
        return std::make_unique<TQEC_des>();
    case CALG_RC2:
    case ZIP_ALG_RC2:
        return std::make_unique<TQEC_rc2>();
    case CALG_3DES:
    case CALG_3DES_112:
        return std::make_unique<TQEC_3des>();
    case CALG_AES_128:
    case CALG_AES_192:
    case CALG_AES_256:
        return std::make_unique<TQEC_rijndael>();
    case CALG_RC4:
        return std::make_unique<TQEC_rc4>();
    default:
        return nullptr;
    }
}

void DesKeyBits(std::uint32_t AlgId, std::uint16_t& Bits) {
    switch (AlgId) {
    case CALG_DES:
        Bits = 64;
        break;
    case CALG_3DES_112:
        Bits = 128;
        break;
    case CALG_3DES:
        Bits = 192;
        break;
    default:
        break;
    }
}

void StrongEncryptBuffer(TQEC_cipher& Cipher, std::uint32_t AlgId, std::uint8_t* Buffer,
                         std::int64_t Length) {
    if (Length <= 0) {
        return;
    }
    if (IsBlockCipherId(AlgId)) {
        auto& block = dynamic_cast<TQEC_blockcipher&>(Cipher);
        InPieces(Buffer, Length, [&](std::uint8_t* p, std::uint32_t n) { block.EncryptCBC(p, p, n); });
    } else if (AlgId == CALG_RC4) {
        InPieces(Buffer, Length, [&](std::uint8_t* p, std::uint32_t n) { Cipher.Encrypt(p, p, n); });
    }
}

void StrongDecryptBuffer(TQEC_cipher& Cipher, std::uint32_t AlgId, std::uint8_t* Buffer,
                         std::int64_t Length) {
    if (Length <= 0) {
        return;
    }
    if (IsBlockCipherId(AlgId)) {
        auto& block = dynamic_cast<TQEC_blockcipher&>(Cipher);
        InPieces(Buffer, Length, [&](std::uint8_t* p, std::uint32_t n) { block.DecryptCBC(p, p, n); });
    } else if (AlgId == CALG_RC4) {
        InPieces(Buffer, Length, [&](std::uint8_t* p, std::uint32_t n) { Cipher.Decrypt(p, p, n); });
    }
}

void StrongEncryptChunk(TPKContext& Context, std::uint8_t* Buffer, std::int64_t& Length, bool Final) {
    if (Context.AlgId == CALG_RC4 || Context.BlockSize == 0) {
        StrongEncryptBuffer(*Context.Cipher, Context.AlgId, Buffer, Length);
        return;
    }
    if (Context.PendingCount > 0) {
        std::memmove(Buffer + Context.PendingCount, Buffer, static_cast<std::size_t>(Length));
        std::memcpy(Buffer, Context.Pending, Context.PendingCount);
        Length += Context.PendingCount;
        Context.PendingCount = 0;
    }
    const std::int64_t block = Context.BlockSize;
    if (Final) {
        // A whole block of padding when the data already ends on a block boundary.
        const auto pad = static_cast<std::uint8_t>(block - Length % block);
        std::memset(Buffer + Length, pad, pad);
        Length += pad;
    } else {
        Context.PendingCount = static_cast<std::uint8_t>(Length % block);
        Length -= Context.PendingCount;
        std::memcpy(Context.Pending, Buffer + Length, Context.PendingCount);
    }
    StrongEncryptBuffer(*Context.Cipher, Context.AlgId, Buffer, Length);
}

bool StrongDecryptChunk(TPKContext& Context, std::uint8_t* Buffer, std::int32_t& Length, bool Final) {
    StrongDecryptBuffer(*Context.Cipher, Context.AlgId, Buffer, Length);
    if (!Final || Context.AlgId == CALG_RC4 || Context.BlockSize == 0) {
        return true;
    }
    if (Length <= 0) {
        return false;
    }
    const std::uint8_t pad = Buffer[Length - 1];
    if (pad == 0 || pad > Context.BlockSize || pad > Length) {
        return false;
    }
    Length -= pad;
    return true;
}

void ResetStrongContext(TPKContext& Context) {
    if (Context.Cipher) {
        Context.Cipher->Wipe();
        Context.Cipher.reset();
    }
    OPENSSL_cleanse(Context.RandomData.data(), Context.RandomData.size());
    std::vector<std::uint8_t>().swap(Context.RandomData);
    OPENSSL_cleanse(Context.Key, sizeof Context.Key);
    OPENSSL_cleanse(Context.IV, sizeof Context.IV);
    OPENSSL_cleanse(Context.Pending, sizeof Context.Pending);
    Context.Requirement = 0;
    Context.AlgId = 0;
    Context.BlockSize = 0;
    Context.KeyBits = 0;
    Context.RandomLength = 0;
    Context.PendingCount = 0;
}

} // namespace vesk
