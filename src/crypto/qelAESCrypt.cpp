#include "qelAESCrypt.h"

#include "QECcrypt2.h"
#include "YqCryptUtil.h"
#include "qelCryptoMessages.h"
#include "rtl/Endian.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace vesk {

namespace {

constexpr int Pbkdf2Iterations = 1000;
constexpr std::size_t HmacBlock = 64;
constexpr std::size_t Sha1Size = 20;
// Counter blocks encrypted per library call.
constexpr std::size_t BatchBlocks = 256;

[[noreturn]] void DigestFailure() {
    throw EQEC_hash(Format(crypto_msg::LibraryCallFailed, {std::string("computing an HMAC")}));
}

evp::MdCtxPtr NewMd() {
    evp::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) {
        DigestFailure();
    }
    return ctx;
}

void CopyMd(EVP_MD_CTX* To, const EVP_MD_CTX* From) {
    if (EVP_MD_CTX_copy_ex(To, From) != 1) {
        DigestFailure();
    }
}

void FinalMd(EVP_MD_CTX* Ctx, std::uint8_t* Out) {
    unsigned len = 0;
    if (EVP_DigestFinal_ex(Ctx, Out, &len) != 1) {
        DigestFailure();
    }
}

void UpdateMd(EVP_MD_CTX* Ctx, const void* Data, std::size_t Len) {
    if (Len != 0 && EVP_DigestUpdate(Ctx, Data, Len) != 1) {
        DigestFailure();
    }
}

// The counter is little-endian over bytes 0 to 7; bytes 8 to 15 stay zero.
void IncrementNonce(std::uint8_t* Nonce) {
    for (int i = 0; i < 8; ++i) {
        if (++Nonce[i] != 0) {
            break;
        }
    }
}

// One counter block: the counter little-endian in bytes 0 to 7, zeros behind it.
inline void StoreCounterBlock(std::uint8_t* Block, std::uint64_t Counter) {
    const std::uint64_t words[2] = {
        std::endian::native == std::endian::little ? Counter : __builtin_bswap64(Counter), 0};
    std::memcpy(Block, words, 16);
}

const char* AesEcbName(std::size_t KeyLen) {
    return KeyLen == 16 ? "AES-128-ECB" : KeyLen == 24 ? "AES-192-ECB" : "AES-256-ECB";
}

} // namespace

// --- THmacSha1 -------------------------------------------------------------------------

void THmacSha1::Start(const std::uint8_t* Key, std::size_t KeyLen) {
    const EVP_MD* sha1 = evp::Digest(evp::TDigestKind::SHA1);
    std::uint8_t block[HmacBlock] = {};
    if (KeyLen > HmacBlock) {
        // Keys longer than a block are hashed first.
        auto ctx = NewMd();
        unsigned len = 0;
        if (EVP_DigestInit_ex2(ctx.get(), sha1, nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), Key, KeyLen) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), block, &len) != 1) {
            DigestFailure();
        }
    } else if (KeyLen != 0) {
        std::memcpy(block, Key, KeyLen);
    }
    std::uint8_t pad[HmacBlock];
    for (auto* slot : {&FInnerStart, &FOuterStart, &FInner, &FScratch}) {
        if (!*slot) {
            *slot = NewMd();
        }
    }
    for (std::size_t i = 0; i < HmacBlock; ++i) {
        pad[i] = block[i] ^ 0x36;
    }
    if (EVP_DigestInit_ex2(FInnerStart.get(), sha1, nullptr) != 1) {
        DigestFailure();
    }
    UpdateMd(FInnerStart.get(), pad, HmacBlock);
    for (std::size_t i = 0; i < HmacBlock; ++i) {
        pad[i] = block[i] ^ 0x5C;
    }
    if (EVP_DigestInit_ex2(FOuterStart.get(), sha1, nullptr) != 1) {
        DigestFailure();
    }
    UpdateMd(FOuterStart.get(), pad, HmacBlock);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(block, sizeof block);
    CopyMd(FInner.get(), FInnerStart.get());
}

void THmacSha1::Feed(const void* Data, std::size_t Len) {
    UpdateMd(FInner.get(), Data, Len);
}

void THmacSha1::Finish(std::uint8_t* Mac) {
    std::uint8_t inner[Sha1Size];
    FinalMd(FInner.get(), inner);
    CopyMd(FScratch.get(), FOuterStart.get());
    UpdateMd(FScratch.get(), inner, sizeof inner);
    FinalMd(FScratch.get(), Mac);
    OPENSSL_cleanse(inner, sizeof inner);
}

void THmacSha1::OneShot(const void* Data, std::size_t Len, std::uint8_t* Mac) {
    std::uint8_t inner[Sha1Size];
    CopyMd(FScratch.get(), FInnerStart.get());
    UpdateMd(FScratch.get(), Data, Len);
    FinalMd(FScratch.get(), inner);
    CopyMd(FScratch.get(), FOuterStart.get());
    UpdateMd(FScratch.get(), inner, sizeof inner);
    FinalMd(FScratch.get(), Mac);
    OPENSSL_cleanse(inner, sizeof inner);
}

void THmacSha1::Restart() {
    CopyMd(FInner.get(), FInnerStart.get());
}

// --- WinZip AES ------------------------------------------------------------------------

TWinZipAesContext::~TWinZipAesContext() {
    OPENSSL_cleanse(Nonce, sizeof Nonce);
    OPENSSL_cleanse(Keystream, sizeof Keystream);
}

std::uint32_t WinZipAesSaltLength(int Mode) {
    return Mode >= 1 && Mode <= 3 ? static_cast<std::uint32_t>(4 * Mode + 4) : 0;
}

namespace {

// Block Block (from 1) of PBKDF2-HMAC-SHA1 of the password Prf was started with: the xor
// of 1000 chained HMACs starting from HMAC(password, salt || Block as 4 big-endian bytes).
void Pbkdf2Block(THmacSha1& Prf, const std::uint8_t* Salt, std::size_t SaltLength, std::uint32_t Block,
                 std::uint8_t* Out) {
    std::uint8_t saltIndex[16 + 4];
    std::uint8_t u[Sha1Size];
    std::memcpy(saltIndex, Salt, SaltLength);
    saltIndex[SaltLength] = static_cast<std::uint8_t>(Block >> 24);
    saltIndex[SaltLength + 1] = static_cast<std::uint8_t>(Block >> 16);
    saltIndex[SaltLength + 2] = static_cast<std::uint8_t>(Block >> 8);
    saltIndex[SaltLength + 3] = static_cast<std::uint8_t>(Block);
    Prf.OneShot(saltIndex, SaltLength + 4, u);
    std::memcpy(Out, u, Sha1Size);
    for (int j = 1; j < Pbkdf2Iterations; ++j) {
        Prf.OneShot(u, Sha1Size, u);
        for (std::size_t k = 0; k < Sha1Size; ++k) {
            Out[k] ^= u[k];
        }
    }
    OPENSSL_cleanse(u, sizeof u);
}

} // namespace

int WinZipAesInit(int Mode, const std::uint8_t* Password, std::uint32_t PasswordLength,
                  const std::uint8_t* Salt, std::uint8_t* Verifier, TWinZipAesContext& Context) {
    // Any length: the HMAC key of a password longer than a block is its hash, as with
    // every other program, so a long password in a script of several bytes a character
    // keys as it does there.
    if (Mode < 1 || Mode > 3) {
        return WinZipAesBadMode;
    }
    Context.PasswordLength = PasswordLength;
    Context.Mode = static_cast<std::uint32_t>(Mode);
    const std::size_t keyLen = 8 * static_cast<std::size_t>(Mode) + 8;
    const std::size_t saltLen = WinZipAesSaltLength(Mode);
    const std::size_t derivedLen = 2 * keyLen + 2;

    // The last block is cut.
    std::uint8_t derived[66];
    std::uint8_t t[Sha1Size];
    THmacSha1 prf;
    prf.Start(Password, PasswordLength);
    for (std::uint32_t block = 1; (block - 1) * Sha1Size < derivedLen; ++block) {
        Pbkdf2Block(prf, Salt, saltLen, block, t);
        const std::size_t at = (block - 1) * Sha1Size;
        std::memcpy(derived + at, t, std::min(Sha1Size, derivedLen - at));
    }
    OPENSSL_cleanse(t, sizeof t);

    // Initialisation overwrites the whole context, so another password can be tried.
    Context.Position = 16;
    std::memset(Context.Nonce, 0, sizeof Context.Nonce);
    std::memset(Context.Keystream, 0, sizeof Context.Keystream);
    try {
        Context.Cipher = evp::NewKeyedContext(evp::Cipher(AesEcbName(keyLen), false), derived, keyLen, true);
        Context.Mac.Start(derived + keyLen, keyLen);
    } catch (...) {
        OPENSSL_cleanse(derived, sizeof derived);
        throw;
    }
    Verifier[0] = derived[2 * keyLen];
    Verifier[1] = derived[2 * keyLen + 1];
    OPENSSL_cleanse(derived, sizeof derived);
    return 0;
}

namespace {

// XORs the key stream over Length bytes; both directions.
void ApplyKeystream(TWinZipAesContext& Context, std::uint8_t* Data, std::uint32_t Length) {
    std::size_t n = Length;
    while (n > 0 && Context.Position < 16) {
        *Data++ ^= Context.Keystream[Context.Position++];
        --n;
    }
    if (n >= 16) {
        // Whole key-stream blocks in batches: one library call per batch.
        std::uint8_t ks[BatchBlocks * 16];
        std::size_t used = 0;
        std::size_t blocks = n / 16;
        while (blocks > 0) {
            const std::size_t m = std::min(blocks, BatchBlocks);
            // Counter bytes 0 to 7 as one little-endian number; bytes 8 to 15 stay zero.
            std::uint64_t counter = GetLE64(Context.Nonce);
            for (std::size_t j = 0; j < m; ++j) {
                StoreCounterBlock(ks + 16 * j, ++counter);
            }
            PutLE64(Context.Nonce, counter);
            evp::Run(Context.Cipher.get(), ks, ks, 16 * m);
            XorBuffer(Data, ks, static_cast<std::uint32_t>(16 * m));
            Data += 16 * m;
            n -= 16 * m;
            blocks -= m;
            used = std::max(used, 16 * m);
            if (blocks == 0) {
                std::memcpy(Context.Keystream, ks + 16 * (m - 1), 16);
            }
        }
        OPENSSL_cleanse(ks, used);
        Context.Position = 16;
    }
    if (n > 0) {
        IncrementNonce(Context.Nonce);
        evp::Run(Context.Cipher.get(), Context.Nonce, Context.Keystream, 16);
        Context.Position = 0;
        while (n > 0) {
            *Data++ ^= Context.Keystream[Context.Position++];
            --n;
        }
    }
}

} // namespace

void WinZipAesDecrypt(TWinZipAesContext& Context, std::uint8_t* Data, std::uint32_t Length) {
    if (!Context.Cipher) {
        throw EQEC_cipher(crypto_msg::CipherNotInitialized);
    }
    // The code covers the ciphertext, so the bytes are authenticated before decryption.
    Context.Mac.Feed(Data, Length);
    ApplyKeystream(Context, Data, Length);
}

void WinZipAesEncrypt(TWinZipAesContext& Context, std::uint8_t* Data, std::uint32_t Length) {
    if (!Context.Cipher) {
        throw EQEC_cipher(crypto_msg::CipherNotInitialized);
    }
    ApplyKeystream(Context, Data, Length);
    Context.Mac.Feed(Data, Length);
}

int WinZipAesVerifierOf(int Mode, const std::uint8_t* Password, std::uint32_t PasswordLength,
                        const std::uint8_t* Salt, std::uint8_t* Verifier) {
    if (Mode < 1 || Mode > 3) {
        return WinZipAesBadMode;
    }
    // The verifier follows the two keys, and both its bytes lie in one block.
    const std::size_t at = 2 * (8 * static_cast<std::size_t>(Mode) + 8);
    std::uint8_t t[Sha1Size];
    THmacSha1 prf;
    prf.Start(Password, PasswordLength);
    Pbkdf2Block(prf, Salt, WinZipAesSaltLength(Mode), static_cast<std::uint32_t>(at / Sha1Size + 1), t);
    Verifier[0] = t[at % Sha1Size];
    Verifier[1] = t[at % Sha1Size + 1];
    OPENSSL_cleanse(t, sizeof t);
    return 0;
}

int WinZipAesOpen(int Mode, const std::string& Password, const std::uint8_t* Salt,
                  const std::uint8_t* Verifier, TWinZipAesContext& Context, std::size_t* Form) {
    // Another form is derived only when the one before it is refused, so the right
    // UTF-8 password costs one derivation as before.
    const TPasswordForms forms(Password, false);
    int refused = 0;
    for (std::size_t i = Form != nullptr ? *Form : 0; i < forms.Count(); ++i) {
        const std::string& f = forms[i];
        std::uint8_t computed[WinZipAesVerifierLength];
        // A form other than the first is most likely wrong: its verifier alone costs one
        // block of the derivation, not all of them.
        if (i > 0 &&
            WinZipAesVerifierOf(Mode, reinterpret_cast<const std::uint8_t*>(f.data()),
                                static_cast<std::uint32_t>(f.size()), Salt, computed) == 0 &&
            std::memcmp(computed, Verifier, WinZipAesVerifierLength) != 0) {
            continue;
        }
        const int rc = WinZipAesInit(Mode, reinterpret_cast<const std::uint8_t*>(f.data()),
                                     static_cast<std::uint32_t>(f.size()), Salt, computed, Context);
        if (rc != 0) {
            refused = refused != 0 ? refused : rc;
            continue;
        }
        if (std::memcmp(computed, Verifier, WinZipAesVerifierLength) == 0) {
            if (Form != nullptr) {
                *Form = i;
            }
            return 0;
        }
    }
    return refused != 0 ? refused : 1;
}

void WinZipAesCheckFeed(TWinZipAesContext& Context, const std::uint8_t* Data, std::size_t Length) {
    if (!Context.Cipher) {
        throw EQEC_cipher(crypto_msg::CipherNotInitialized);
    }
    Context.Mac.Feed(Data, Length);
}

bool WinZipAesCheckMatches(TWinZipAesContext& Context, const std::uint8_t* StoredCode) {
    if (!Context.Cipher) {
        throw EQEC_cipher(crypto_msg::CipherNotInitialized);
    }
    std::uint8_t mac[Sha1Size];
    Context.Mac.Finish(mac);
    Context.Mac.Restart();
    const bool matches = CRYPTO_memcmp(mac, StoredCode, WinZipAesCodeLength) == 0;
    OPENSSL_cleanse(mac, sizeof mac);
    return matches;
}

void WinZipAesDecryptChecked(TWinZipAesContext& Context, std::uint8_t* Data, std::uint32_t Length) {
    if (!Context.Cipher) {
        throw EQEC_cipher(crypto_msg::CipherNotInitialized);
    }
    ApplyKeystream(Context, Data, Length);
}

int WinZipAesFinish(TWinZipAesContext& Context, std::uint8_t* Code) {
    if (!Context.Cipher) {
        throw EQEC_cipher(crypto_msg::CipherNotInitialized);
    }
    std::uint8_t mac[Sha1Size];
    Context.Mac.Finish(mac);
    std::memcpy(Code, mac, WinZipAesCodeLength);
    OPENSSL_cleanse(mac, sizeof mac);
    return static_cast<int>(WinZipAesCodeLength);
}

} // namespace vesk
