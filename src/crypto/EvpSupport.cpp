#include "EvpSupport.h"

#include "QECcrypt2.h"
#include "qelCryptoMessages.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace vesk::evp {

namespace {

bool LoadDefault() {
    static const bool ok = OSSL_PROVIDER_load(nullptr, "default") != nullptr;
    return ok;
}

bool LoadLegacy() {
    // Loading a provider by hand stops OpenSSL from activating the default one on its
    // own, so the default provider is always loaded first.
    static const bool ok = LoadDefault() && OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
    return ok;
}

// Library calls take int lengths; a chunk that is a multiple of every block size.
constexpr std::size_t MaxRun = std::size_t{1} << 30;

} // namespace

void Fail(const char* What) {
    throw EQEC_cipher(Format(crypto_msg::LibraryCallFailed, {std::string(What)}));
}

void EnsureProviders(bool Legacy) {
    if (!LoadDefault()) {
        throw EQEC_cipher(crypto_msg::DefaultProviderMissing);
    }
    if (Legacy && !LoadLegacy()) {
        throw EQEC_cipher(crypto_msg::LegacyProviderMissing);
    }
}

const EVP_MD* Digest(TDigestKind Kind) {
    static const char* const names[] = {"MD5", "SHA1", "SHA256", "SHA384", "SHA512"};
    static EVP_MD* fetched[5] = {};
    static std::once_flag once[5];
    const int i = static_cast<int>(Kind);
    if (!LoadDefault()) {
        throw EQEC_hash(crypto_msg::DefaultProviderMissing);
    }
    // Fetched once and kept until the process ends.
    std::call_once(once[i], [i] { fetched[i] = EVP_MD_fetch(nullptr, names[i], nullptr); });
    if (fetched[i] == nullptr) {
        throw EQEC_hash(Format(crypto_msg::AlgorithmUnavailable, {std::string(names[i])}));
    }
    return fetched[i];
}

const EVP_CIPHER* Cipher(const char* Name, bool Legacy) {
    EnsureProviders(Legacy);
    static std::mutex lock;
    static std::map<std::string, EVP_CIPHER*>* cache = new std::map<std::string, EVP_CIPHER*>();
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache->find(Name);
    if (it == cache->end()) {
        // Kept until the process ends, like the providers behind them.
        it = cache->emplace(Name, EVP_CIPHER_fetch(nullptr, Name, nullptr)).first;
    }
    if (it->second == nullptr) {
        throw EQEC_cipher(Format(crypto_msg::AlgorithmUnavailable, {std::string(Name)}));
    }
    return it->second;
}

CipherCtxPtr NewKeyedContext(const EVP_CIPHER* Cipher, const std::uint8_t* Key, std::size_t KeyLen,
                             bool Encrypt, unsigned Rc2EffectiveBits) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        Fail("creating a cipher context");
    }
    const int enc = Encrypt ? 1 : 0;
    if (EVP_CipherInit_ex2(ctx.get(), Cipher, nullptr, nullptr, enc, nullptr) != 1) {
        Fail("setting up a cipher");
    }
    if (static_cast<std::size_t>(EVP_CIPHER_CTX_get_key_length(ctx.get())) != KeyLen &&
        EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(KeyLen)) != 1) {
        Fail("setting a key length");
    }
    if (Rc2EffectiveBits != 0) {
        std::size_t bits = Rc2EffectiveBits;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits),
                               OSSL_PARAM_construct_end()};
        if (EVP_CIPHER_CTX_set_params(ctx.get(), params) != 1) {
            Fail("setting the effective key bits");
        }
    }
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, Key, nullptr, enc, nullptr) != 1) {
        Fail("keying a cipher");
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

void Run(EVP_CIPHER_CTX* Ctx, const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
    while (Count > 0) {
        const std::size_t n = std::min(Count, MaxRun);
        int outl = 0;
        if (EVP_CipherUpdate(Ctx, Out, &outl, In, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(outl) != n) {
            Fail("enciphering data");
        }
        In += n;
        Out += n;
        Count -= n;
    }
}

// --- TDigestState ------------------------------------------------------------------

void TDigestState::Start(TDigestKind Kind) {
    const EVP_MD* md = Digest(Kind);
    if (!FCtx) {
        FCtx.reset(EVP_MD_CTX_new());
        if (!FCtx) {
            throw EQEC_hash(
                Format(crypto_msg::LibraryCallFailed, {std::string("creating a digest context")}));
        }
    }
    if (EVP_DigestInit_ex2(FCtx.get(), md, nullptr) != 1) {
        throw EQEC_hash(Format(crypto_msg::LibraryCallFailed, {std::string("starting a digest")}));
    }
}

void TDigestState::Feed(const void* Buffer, std::size_t Size) {
    if (Size != 0 && EVP_DigestUpdate(FCtx.get(), Buffer, Size) != 1) {
        throw EQEC_hash(Format(crypto_msg::LibraryCallFailed, {std::string("hashing data")}));
    }
}

void TDigestState::Finish(std::uint8_t* Digest) {
    unsigned len = 0;
    if (EVP_DigestFinal_ex(FCtx.get(), Digest, &len) != 1) {
        throw EQEC_hash(Format(crypto_msg::LibraryCallFailed, {std::string("finishing a digest")}));
    }
}

void TDigestState::Clear() noexcept {
    if (FCtx) {
        EVP_MD_CTX_reset(FCtx.get());
    }
}

// --- TEvpBlockEngine ---------------------------------------------------------------

TEvpBlockEngine::TEvpBlockEngine(const TBlockCipherNames& Names, const std::uint8_t* Key, std::size_t KeyLen,
                                 unsigned BlockBytes, unsigned Rc2EffectiveBits)
    : FNames(Names), FBlockBytes(BlockBytes), FRc2Bits(Rc2EffectiveBits),
      FKeyLen(std::min(KeyLen, sizeof FKey)) {
    std::memcpy(FKey, Key, FKeyLen);
    const EVP_CIPHER* ecb = Cipher(Names.Ecb, Names.Legacy);
    FEcbEnc = NewKeyedContext(ecb, FKey, FKeyLen, true, FRc2Bits);
    FEcbDec = NewKeyedContext(ecb, FKey, FKeyLen, false, FRc2Bits);
}

TEvpBlockEngine::~TEvpBlockEngine() {
    OPENSSL_cleanse(FKey, sizeof FKey);
}

void TEvpBlockEngine::EncryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Blocks) {
    Run(FEcbEnc.get(), In, Out, Blocks * FBlockBytes);
}

void TEvpBlockEngine::DecryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Blocks) {
    Run(FEcbDec.get(), In, Out, Blocks * FBlockBytes);
}

bool TEvpBlockEngine::HasMode(TBlockMode Mode) const {
    return Mode != TBlockMode::Ctr || FNames.Ctr != nullptr;
}

EVP_CIPHER_CTX* TEvpBlockEngine::ModeContext(TBlockMode Mode) {
    auto& slot = FModes[static_cast<int>(Mode)];
    if (!slot) {
        const char* name = nullptr;
        bool encrypt = true;
        switch (Mode) {
        case TBlockMode::CbcEncrypt:
            name = FNames.Cbc;
            break;
        case TBlockMode::CbcDecrypt:
            name = FNames.Cbc;
            encrypt = false;
            break;
        case TBlockMode::CfbEncrypt:
            name = FNames.Cfb;
            break;
        case TBlockMode::CfbDecrypt:
            name = FNames.Cfb;
            encrypt = false;
            break;
        case TBlockMode::Ofb:
            name = FNames.Ofb;
            break;
        case TBlockMode::Ctr:
            name = FNames.Ctr;
            break;
        case TBlockMode::Count:
            break;
        }
        if (name == nullptr) {
            return nullptr;
        }
        slot = NewKeyedContext(Cipher(name, FNames.Legacy), FKey, FKeyLen, encrypt, FRc2Bits);
    }
    return slot.get();
}

bool TEvpBlockEngine::RunMode(TBlockMode Mode, const std::uint8_t* Iv, const std::uint8_t* In,
                              std::uint8_t* Out, std::size_t Blocks) {
    EVP_CIPHER_CTX* ctx = ModeContext(Mode);
    if (ctx == nullptr) {
        return false;
    }
    // A new IV restarts the mode; the key schedule stays.
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, Iv, -1, nullptr) != 1) {
        Fail("setting an IV");
    }
    Run(ctx, In, Out, Blocks * FBlockBytes);
    return true;
}

} // namespace vesk::evp
