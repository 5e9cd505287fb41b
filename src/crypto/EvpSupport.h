// Glue to OpenSSL's libcrypto for the single-block transforms, the stream cipher and
// the digests: provider loading, algorithm fetching (once per process) and keyed
// cipher contexts. Our own chaining rules sit above this; nothing here decides them.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesk::evp {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* Ctx) const noexcept { EVP_CIPHER_CTX_free(Ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* Ctx) const noexcept { EVP_MD_CTX_free(Ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The default provider always; the legacy provider too when Legacy is set (DES, RC2,
// RC4). Raises EQEC_cipher when a provider cannot be loaded.
void EnsureProviders(bool Legacy);

enum class TDigestKind { MD5, SHA1, SHA256, SHA384, SHA512 };
// The fetched digest, kept for the whole process. Raises EQEC_hash when unavailable.
const EVP_MD* Digest(TDigestKind Kind);
// The fetched cipher by OpenSSL name, kept for the whole process. Raises EQEC_cipher.
const EVP_CIPHER* Cipher(const char* Name, bool Legacy);

// A cipher context keyed for one direction with padding off. Rc2EffectiveBits 0
// leaves the cipher's own default. Raises EQEC_cipher on a library failure.
CipherCtxPtr NewKeyedContext(const EVP_CIPHER* Cipher, const std::uint8_t* Key, std::size_t KeyLen,
                             bool Encrypt, unsigned Rc2EffectiveBits = 0);
// Runs Count bytes through Ctx (any count, split as the library needs); Out may be In.
void Run(EVP_CIPHER_CTX* Ctx, const std::uint8_t* In, std::uint8_t* Out, std::size_t Count);
// Raises EQEC_cipher with the library-failure text for What.
[[noreturn]] void Fail(const char* What);

// A running digest over one EVP context, reused across Start calls.
class TDigestState {
public:
    void Start(TDigestKind Kind);
    void Feed(const void* Buffer, std::size_t Size);
    // Writes the digest; the context must then be started again.
    void Finish(std::uint8_t* Digest);
    // Drops the running state and its secrets.
    void Clear() noexcept;

private:
    MdCtxPtr FCtx;
};

// Library modes over whole blocks for one key.
enum class TBlockMode { CbcEncrypt, CbcDecrypt, CfbEncrypt, CfbDecrypt, Ofb, Ctr, Count };

struct TBlockCipherNames {
    const char* Ecb;
    const char* Cbc;
    const char* Cfb; // feedback of whole blocks
    const char* Ofb;
    const char* Ctr; // big-endian counter over the whole block; null when the library has none
    bool Legacy;
};

// One key schedule of a block cipher in the library: single blocks and runs of whole
// blocks through the library's own modes. Mode contexts are keyed on first use; the
// key is kept until then and cleansed on destruction.
class TEvpBlockEngine {
public:
    TEvpBlockEngine(const TBlockCipherNames& Names, const std::uint8_t* Key, std::size_t KeyLen,
                    unsigned BlockBytes, unsigned Rc2EffectiveBits = 0);
    ~TEvpBlockEngine();
    TEvpBlockEngine(const TEvpBlockEngine&) = delete;
    TEvpBlockEngine& operator=(const TEvpBlockEngine&) = delete;

    void EncryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Blocks);
    void DecryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Blocks);
    bool HasMode(TBlockMode Mode) const;
    // Whole blocks through the library's mode, starting from Iv (one block). The caller
    // derives its own chaining value afterwards. False when the mode is not available.
    bool RunMode(TBlockMode Mode, const std::uint8_t* Iv, const std::uint8_t* In, std::uint8_t* Out,
                 std::size_t Blocks);

private:
    EVP_CIPHER_CTX* ModeContext(TBlockMode Mode);

    TBlockCipherNames FNames;
    unsigned FBlockBytes;
    unsigned FRc2Bits;
    std::size_t FKeyLen;
    std::uint8_t FKey[128];
    CipherCtxPtr FEcbEnc, FEcbDec;
    CipherCtxPtr FModes[static_cast<int>(TBlockMode::Count)];
};

} // namespace vesk::evp
