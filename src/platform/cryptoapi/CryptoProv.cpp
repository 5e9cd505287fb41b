/*
 * Implements the provider half of the cryptographic interface on OpenSSL. Provider contexts, keys
 * and hashes live in three maps of one process-wide registry behind a single mutex, and callers
 * see only the numbers that Register hands out. A provider either verifies only, points at an
 * on-disk key container, or wraps a certificate's in-memory key. Keys are RSA pairs, imported RSA
 * public keys, or session keys that are generated or derived from a hash. Export, decrypt and sign
 * take key references and copies under the lock, then do the RSA work after releasing it. Blobs
 * and signatures are little-endian, the reverse of the library's big-endian order.
 */
#include "cryptoapi/CryptoProv.h"
#include "cryptoapi/CryptoInternal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

namespace vesk {

using namespace cryptoapi_detail;

namespace {

struct TProv {
    std::uint32_t Type = 0;
    // Set for CRYPT_VERIFYCONTEXT. Such a provider holds no pair, so ProviderKey answers
    // NTE_NO_KEY for it.
    bool Verify = false;
    std::string Container; // the user's key container; empty for the two kinds below
    PKeyPtr MemoryKey;     // a certificate's key held in memory, as its exchange pair
};

// RsaPair keys can decrypt and, through their provider, sign. RsaPublic keys come only from import
// and serve only to wrap exports. Session keys are the only kind that can be exported.
enum class TKeyKind { RsaPair, RsaPublic, Session };

// Not copyable, so a handle owns exactly one key. The destructor wipes session bytes when the
// handle is destroyed.
struct TKey {
    TKeyKind Kind = TKeyKind::Session;
    ALG_ID Alg = 0;
    PKeyPtr Rsa;
    std::vector<std::uint8_t> Bytes; // a session key's bytes
    // Starts at 128 for RC2 and changes only through CryptSetKeyParam.
    std::uint32_t EffectiveBits = 0; // RC2 only
    // Set only on session keys made with CRYPT_EXPORTABLE. CryptExportKey refuses a key without
    // it.
    bool Exportable = false;
    TKey() = default;
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    ~TKey() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* P) const noexcept { EVP_MD_CTX_free(P); }
};

struct THash {
    ALG_ID Alg = 0;
    // The provider handle this hash was created under. Signing looks it up again, so signing after
    // that provider is released gives NTE_BAD_UID.
    HCRYPTPROV Prov = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> Ctx;
    std::vector<std::uint8_t> Value; // set once the hash is finished
    // Once set, no more data is accepted, and Value is what deriving and signing use.
    bool Finished = false;
    THash() = default;
    THash(const THash&) = delete;
    THash& operator=(const THash&) = delete;
    ~THash() { OPENSSL_cleanse(Value.data(), Value.size()); }
};

// A single Next counter serves all three maps, so a handle number belongs to at most one object of
// any kind. Starting at 0x10001 and stepping by two keeps handles odd and never 0. Callers use 0
// to mean no handle.
struct THandles {
    std::mutex Lock;
    std::uintptr_t Next = 0x10001;
    std::map<std::uintptr_t, std::unique_ptr<TProv>> Provs;
    std::map<std::uintptr_t, std::unique_ptr<TKey>> Keys;
    std::map<std::uintptr_t, std::unique_ptr<THash>> Hashes;
    // The provider types that CryptEnumProviderTypesW lists and CryptAcquireContextW accepts.
    // SetAvailableProviderTypes narrows this list.
    std::vector<std::uint32_t> Types{PROV_RSA_FULL, PROV_RSA_AES};
};

THandles& Handles() {
    // A function-local static, so it is built once on first use and that construction is
    // thread-safe.
    static THandles h;
    return h;
}

// Lock held.
template <typename T>
std::uintptr_t Register(std::map<std::uintptr_t, std::unique_ptr<T>>& Map, std::unique_ptr<T> Obj) {
    // Handles are never reused within a run, because Next only grows.
    auto& h = Handles();
    const std::uintptr_t id = h.Next;
    h.Next += 2;
    Map.emplace(id, std::move(Obj));
    return id;
}

// The raw pointer is valid only while the lock stays held, since the destroy calls erase entries
// under that lock.
template <typename T> T* Lookup(std::map<std::uintptr_t, std::unique_ptr<T>>& Map, std::uintptr_t Id) {
    const auto it = Map.find(Id);
    return it == Map.end() ? nullptr : it->second.get();
}

bool GiveOut(const std::vector<std::uint8_t>& Result, std::uint8_t* Out, std::uint32_t& Length) {
    // The same two-step size protocol as the encoder. A null Out reports the size, a short buffer
    // gets ERROR_MORE_DATA and the needed size, and anything else is copied.
    const auto needed = static_cast<std::uint32_t>(Result.size());
    if (Out == nullptr) {
        Length = needed;
        SetLastError(0);
        return true;
    }
    if (Length < needed) {
        Length = needed;
        return Fail(ERROR_MORE_DATA, false);
    }
    std::memcpy(Out, Result.data(), Result.size());
    Length = needed;
    SetLastError(0);
    return true;
}

void PutLE32(std::vector<std::uint8_t>& Out, std::uint32_t V) {
    for (int i = 0; i < 4; ++i) {
        Out.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
    }
}

// Reads four bytes little-endian, so the caller must have four readable bytes. For example, 28 00
// 00 00 gives 40.
std::uint32_t GetLE32(const std::uint8_t* P) {
    return static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
           (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}

const char* TypeDescription(std::uint32_t Type) {
    // Any type other than PROV_RSA_AES gets the full-RSA text.
    return Type == PROV_RSA_AES ? "RSA Full and AES" : "RSA Full (Signature and Key Exchange)";
}

bool KnownProviderName(std::uint32_t Type, const std::string& Name) {
    // An empty name takes the default provider of the type. Otherwise the name must be one of
    // those listed for the type.
    if (Name.empty()) {
        return true;
    }
    if (Type == PROV_RSA_FULL) {
        return Name == MS_ENHANCED_PROV || Name == "Microsoft Base Cryptographic Provider v1.0" ||
               Name == "Microsoft Strong Cryptographic Provider";
    }
    return Name == MS_ENH_RSA_AES_PROV ||
           Name == "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";
}

bool IsAes(ALG_ID Alg) {
    return Alg == CALG_AES_128 || Alg == CALG_AES_192 || Alg == CALG_AES_256;
}

bool IsDesFamily(ALG_ID Alg) {
    return Alg == CALG_DES || Alg == CALG_3DES || Alg == CALG_3DES_112;
}

// Bytes of a session key: the algorithm's own length, or for RC2 and RC4 the length
// asked for (40 to 128 bits in whole bytes). 0 for an algorithm or length not offered.
std::size_t SessionKeyBytes(ALG_ID Alg, std::uint32_t Flags, std::uint32_t ProvType) {
    // The requested key length sits in the upper 16 bits of Flags. For example, RC4 with Flags
    // 0x00280000 asks for 40 bits and gets 5 bytes. RC2 at 44 bits is not whole bytes and gets 0.
    // RC2 and RC4 return before the AES check, so both providers offer them.
    const std::uint32_t bits = Flags >> 16;
    std::size_t natural = 0;
    switch (Alg) {
    case CALG_DES:
        natural = 8;
        break;
    case CALG_3DES_112:
        natural = 16;
        break;
    case CALG_3DES:
        natural = 24;
        break;
    case CALG_RC2:
    case CALG_RC4:
        if (bits == 0) {
            return 16;
        }
        return bits >= 40 && bits <= 128 && bits % 8 == 0 ? bits / 8 : 0;
    case CALG_AES_128:
        natural = 16;
        break;
    case CALG_AES_192:
        natural = 24;
        break;
    case CALG_AES_256:
        natural = 32;
        break;
    default:
        return 0;
    }
    if (IsAes(Alg) && ProvType != PROV_RSA_AES) {
        return 0; // the full RSA provider knows no AES
    }
    // DES keys count their parity bits or not; both name the same key.
    const bool lengthOk = bits == 0 || bits == natural * 8 || (IsDesFamily(Alg) && bits == natural * 7);
    return lengthOk ? natural : 0;
}

// Bit 0 is set so that each byte holds an odd number of ones, counting only bits 1 to 7. For
// example, 0x00 becomes 0x01 and 0x03 becomes 0x02.
void OddParity(std::vector<std::uint8_t>& Key) {
    for (auto& b : Key) {
        int ones = 0;
        for (int k = 1; k < 8; ++k) {
            ones += (b >> k) & 1;
        }
        b = static_cast<std::uint8_t>((b & 0xFE) | (ones % 2 == 0 ? 1 : 0));
    }
}

// Returns null for any algorithm not listed, and callers treat that as unsupported.
const EVP_MD* DigestOf(ALG_ID Alg) {
    switch (Alg) {
    case CALG_MD5:
        return EVP_md5();
    case CALG_SHA1:
        return EVP_sha1();
    case CALG_SHA_256:
        return EVP_sha256();
    case CALG_SHA_384:
        return EVP_sha384();
    case CALG_SHA_512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

bool IsSha2(ALG_ID Alg) {
    return Alg == CALG_SHA_256 || Alg == CALG_SHA_384 || Alg == CALG_SHA_512;
}

// Lock held: the finished value of a hash (finishing it now when it is not yet).
bool HashValue(THash& H) {
    // Finishing is one-way: once finalised, the context takes no more data. A value set through
    // CryptSetHashParam is already marked finished and skips the digest.
    if (!H.Finished) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(H.Ctx.get(), md, &len) != 1) {
            ERR_clear_error();
            return false;
        }
        H.Value.assign(md, md + len);
        // The stack copy of the digest is wiped after being copied into Value.
        OPENSSL_cleanse(md, sizeof md);
        H.Finished = true;
    }
    return true;
}

// Lock held: the RSA pair of KeySpec that a provider holds.
PKeyPtr ProviderKey(const TProv& P, std::uint32_t KeySpec) {
    // The order matters. An unknown key spec is rejected first. Then a memory key answers only as
    // the exchange pair, a verify context has nothing, and only then is the container read.
    // LoadContainerKey's own error codes pass through.
    if (KeySpec != AT_KEYEXCHANGE && KeySpec != AT_SIGNATURE) {
        return Fail<PKeyPtr>(NTE_BAD_KEY, nullptr);
    }
    if (P.MemoryKey) {
        // A new reference, so the caller's key outlives a later release of the provider.
        return KeySpec == AT_KEYEXCHANGE ? UpRef(P.MemoryKey.get()) : Fail<PKeyPtr>(NTE_NO_KEY, nullptr);
    }
    if (P.Verify) {
        return Fail<PKeyPtr>(NTE_NO_KEY, nullptr);
    }
    return LoadContainerKey(P.Container, KeySpec);
}

PKeyCtxPtr RsaContext(EVP_PKEY* Key) {
    // The library's providers must be loaded before a context is built from the key.
    EnsureProviders();
    return PKeyCtxPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, Key, nullptr));
}

std::size_t RsaBytes(EVP_PKEY* Key) {
    const int bits = EVP_PKEY_get_bits(Key);
    // The bit count is rounded up to whole bytes: 2048 bits gives 256 and 1023 gives 128. An
    // unknown size gives 0, which every caller treats as failure.
    return bits > 0 ? (static_cast<std::size_t>(bits) + 7) / 8 : 0;
}

} // namespace

bool CryptEnumProviderTypesW(std::uint32_t Index, std::uint32_t Flags, std::uint32_t& ProvType,
                             std::string& TypeName) {
    if (Flags != 0) {
        return Fail(NTE_BAD_FLAGS, false);
    }
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    // Index counts from 0 over the current list. Running past its end gives ERROR_NO_MORE_ITEMS,
    // which ends an enumeration loop.
    if (Index >= h.Types.size()) {
        return Fail(ERROR_NO_MORE_ITEMS, false);
    }
    ProvType = h.Types[Index];
    TypeName = TypeDescription(ProvType);
    SetLastError(0);
    return true;
}

void SetAvailableProviderTypes(const std::vector<std::uint32_t>& Types) {
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    // The list is rebuilt in the fixed order full then AES, whatever order Types has, and unknown
    // types are dropped. For example, {PROV_RSA_AES, 99} leaves only PROV_RSA_AES. An empty Types
    // restores both. Providers already acquired are unaffected.
    h.Types.clear();
    for (std::uint32_t t : {PROV_RSA_FULL, PROV_RSA_AES}) {
        if (Types.empty() || std::find(Types.begin(), Types.end(), t) != Types.end()) {
            h.Types.push_back(t);
        }
    }
}

bool CryptAcquireContextW(HCRYPTPROV& Prov, const std::string& Container, const std::string& ProvName,
                          std::uint32_t ProvType, std::uint32_t Flags) {
    Prov = 0;
    {
        auto& h = Handles();
        std::lock_guard<std::mutex> guard(h.Lock);
        // The type is checked under the lock against the list as it stands now.
        if (std::find(h.Types.begin(), h.Types.end(), ProvType) == h.Types.end()) {
            return Fail(NTE_PROV_TYPE_NOT_DEF, false);
        }
    }
    if (!KnownProviderName(ProvType, ProvName)) {
        return Fail(NTE_KEYSET_NOT_DEF, false);
    }
    if ((Flags & ~(CRYPT_NEWKEYSET | CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) != 0) {
        return Fail(NTE_BAD_FLAGS, false);
    }
    auto p = std::make_unique<TProv>();
    p->Type = ProvType;
    // A verify context must name no container and must not ask for a new keyset.
    if ((Flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
        if (!Container.empty() || (Flags & CRYPT_NEWKEYSET) != 0) {
            return Fail(NTE_BAD_FLAGS, false);
        }
        p->Verify = true;
    } else {
        // A name with no safe folder form is refused before the disk is touched.
        if (SafeFolderName(Container).empty()) {
            return Fail(NTE_BAD_KEYSET_PARAM, false);
        }
        // With CRYPT_NEWKEYSET, an existing container fails with NTE_EXISTS. Without it, a missing
        // container fails with NTE_BAD_KEYSET.
        const bool exists = ContainerExists(Container);
        if ((Flags & CRYPT_NEWKEYSET) != 0) {
            if (exists) {
                return Fail(NTE_EXISTS, false);
            }
            if (!CreateContainer(Container)) {
                return Fail(NTE_FAIL, false);
            }
        } else if (!exists) {
            return Fail(NTE_BAD_KEYSET, false);
        }
        p->Container = Container;
    }
    // A handle is registered only after every check has passed, so a failed call leaves no
    // provider behind.
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    Prov = Register(h.Provs, std::move(p));
    SetLastError(0);
    return true;
}

bool CryptReleaseContext(HCRYPTPROV Prov, std::uint32_t Flags) {
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    // The provider is erased before Flags is examined. Keys made under it stay registered, and
    // hashes made under it can no longer sign.
    if (h.Provs.erase(Prov) == 0) {
        return Fail(NTE_BAD_UID, false);
    }
    if (Flags != 0) {
        return Fail(NTE_BAD_FLAGS, false); // released all the same, as on the platform
    }
    SetLastError(0);
    return true;
}

bool CryptGenKey(HCRYPTPROV Prov, ALG_ID Algid, std::uint32_t Flags, HCRYPTKEY& Key) {
    Key = 0;
    std::string container;
    std::uint32_t provType = 0;
    {
        auto& h = Handles();
        std::lock_guard<std::mutex> guard(h.Lock);
        const TProv* p = Lookup(h.Provs, Prov);
        if (p == nullptr) {
            return Fail(NTE_BAD_UID, false);
        }
        container = p->Container;
        provType = p->Type;
    }
    auto k = std::make_unique<TKey>();
    k->Exportable = (Flags & CRYPT_EXPORTABLE) != 0;
    if (Algid == AT_KEYEXCHANGE || Algid == AT_SIGNATURE || Algid == CALG_RSA_KEYX ||
        Algid == CALG_RSA_SIGN) {
        // A key spec and an RSA algorithm id both select the pair. The signature forms map to
        // AT_SIGNATURE and everything else to AT_KEYEXCHANGE.
        const std::uint32_t spec =
            Algid == AT_SIGNATURE || Algid == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
        if (container.empty()) {
            return Fail(NTE_BAD_KEYSET, false); // a pair belongs in a container
        }
        // The bit length comes from the upper 16 bits of Flags, or the default when those are
        // zero. For example, Flags 0x08000000 asks for 2048 bits. Values under 512, over
        // MaxRsaKeyBits or not whole bytes are refused.
        const std::uint32_t bits = (Flags >> 16) != 0 ? Flags >> 16 : DefaultRsaKeyBits;
        if (bits < 512 || bits > MaxRsaKeyBits || bits % 8 != 0) {
            return Fail(NTE_BAD_FLAGS, false);
        }
        EnsureProviders();
        PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY* made = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
            EVP_PKEY_generate(ctx.get(), &made) != 1) {
            ERR_clear_error();
            return Fail(NTE_FAIL, false); // the random source failed, among others
        }
        k->Rsa.reset(made);
        // The pair is written to the container before any handle exists. On failure, false is
        // returned without a code being set here.
        if (!StoreContainerKey(container, spec, made)) {
            return false;
        }
        k->Kind = TKeyKind::RsaPair;
        k->Alg = spec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
        k->Exportable = false; // pairs never leave the container
    } else {
        const std::size_t n = SessionKeyBytes(Algid, Flags, provType);
        // Asking again with Flags 0 tells a bad length apart from a missing algorithm. RC4 at 44
        // bits yields 0 but 16 at the default, so the result is NTE_BAD_FLAGS. AES-128 on the full
        // provider yields 0 both times, so the result is NTE_BAD_ALGID.
        if (n == 0) {
            // A length the algorithm does not take, or an algorithm the provider lacks.
            return Fail(SessionKeyBytes(Algid, 0, provType) != 0 ? NTE_BAD_FLAGS : NTE_BAD_ALGID, false);
        }
        k->Kind = TKeyKind::Session;
        k->Alg = Algid;
        k->Bytes.resize(n);
        // Bytes come from the library's private random generator.
        if (RAND_priv_bytes(k->Bytes.data(), static_cast<int>(n)) != 1) {
            ERR_clear_error();
            return Fail(NTE_FAIL, false); // never a key from a failed random source
        }
        if (IsDesFamily(Algid)) {
            OddParity(k->Bytes);
        }
        k->EffectiveBits = Algid == CALG_RC2 ? 128 : 0;
    }
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    Key = Register(h.Keys, std::move(k));
    SetLastError(0);
    return true;
}

bool CryptDeriveKey(HCRYPTPROV Prov, ALG_ID Algid, HCRYPTHASH BaseData, std::uint32_t Flags, HCRYPTKEY& Key) {
    Key = 0;
    auto& h = Handles();
    // The whole derivation runs under the lock, including the digests.
    std::lock_guard<std::mutex> guard(h.Lock);
    const TProv* p = Lookup(h.Provs, Prov);
    THash* hash = Lookup(h.Hashes, BaseData);
    if (p == nullptr) {
        return Fail(NTE_BAD_UID, false);
    }
    if (hash == nullptr) {
        return Fail(NTE_BAD_HASH, false);
    }
    const std::size_t n = SessionKeyBytes(Algid, Flags, p->Type);
    // Unlike CryptGenKey, any length or algorithm problem here is reported as NTE_BAD_ALGID.
    if (n == 0) {
        return Fail(NTE_BAD_ALGID, false);
    }
    // Deriving finishes the hash, so CryptHashData refuses it afterwards.
    if (!HashValue(*hash)) {
        return Fail(NTE_FAIL, false);
    }
    auto k = std::make_unique<TKey>();
    k->Kind = TKeyKind::Session;
    k->Alg = Algid;
    k->Exportable = (Flags & CRYPT_EXPORTABLE) != 0;
    k->EffectiveBits = Algid == CALG_RC2 ? 128 : 0;
    const std::vector<std::uint8_t>& value = hash->Value;
    // 3DES and AES keys under a non-SHA-2 hash need more bytes than one digest gives. For example,
    // SHA-1 gives 20 bytes, but 3DES needs 24, so the stretch makes 40 and keeps the first 24. MD5
    // for AES-256 gives 16 + 16, exactly 32.
    if ((Algid == CALG_3DES || IsAes(Algid)) && !IsSha2(hash->Alg)) {
        // Longer keys come from the hash run twice over the value mixed with two pads.
        const EVP_MD* md = DigestOf(hash->Alg);
        std::uint8_t pad[64], out[2 * EVP_MAX_MD_SIZE];
        unsigned int len1 = 0, len2 = 0;
        std::memset(pad, 0x36, sizeof pad);
        // Each of the two 64-byte pads starts filled with a different constant byte, and the hash
        // value is XORed into its front.
        for (std::size_t i = 0; i < value.size() && i < sizeof pad; ++i) {
            pad[i] ^= value[i];
        }
        bool ok = EVP_Digest(pad, sizeof pad, out, &len1, md, nullptr) == 1;
        std::memset(pad, 0x5C, sizeof pad);
        for (std::size_t i = 0; i < value.size() && i < sizeof pad; ++i) {
            pad[i] ^= value[i];
        }
        ok = ok && EVP_Digest(pad, sizeof pad, out + len1, &len2, md, nullptr) == 1;
        OPENSSL_cleanse(pad, sizeof pad);
        if (!ok || len1 + len2 < n) {
            OPENSSL_cleanse(out, sizeof out);
            ERR_clear_error();
            return Fail(NTE_BAD_LEN, false);
        }
        k->Bytes.assign(out, out + n);
        OPENSSL_cleanse(out, sizeof out);
    } else {
        // Otherwise the leading n bytes of the hash are used. For example, a SHA-256 value gives
        // all 32 bytes to AES-256, and MD5 gives its first 8 bytes to DES.
        if (value.size() < n) {
            return Fail(NTE_BAD_LEN, false);
        }
        k->Bytes.assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (IsDesFamily(Algid)) {
        OddParity(k->Bytes);
    }
    Key = Register(h.Keys, std::move(k));
    SetLastError(0);
    return true;
}

bool CryptDestroyKey(HCRYPTKEY Key) {
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    // Erasing destroys the TKey, which wipes session bytes. RSA references already taken by
    // running calls stay valid.
    if (h.Keys.erase(Key) == 0) {
        return Fail(NTE_BAD_KEY, false);
    }
    SetLastError(0);
    return true;
}

bool CryptGetUserKey(HCRYPTPROV Prov, std::uint32_t KeySpec, HCRYPTKEY& Key) {
    Key = 0;
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    const TProv* p = Lookup(h.Provs, Prov);
    if (p == nullptr) {
        return Fail(NTE_BAD_UID, false);
    }
    // On failure, ProviderKey has already set the error.
    PKeyPtr pair = ProviderKey(*p, KeySpec);
    if (!pair) {
        return false;
    }
    // Each call makes a new handle with its own key reference. Exportable stays false.
    auto k = std::make_unique<TKey>();
    k->Kind = TKeyKind::RsaPair;
    k->Alg = KeySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    k->Rsa = std::move(pair);
    Key = Register(h.Keys, std::move(k));
    SetLastError(0);
    return true;
}

bool CryptSetKeyParam(HCRYPTKEY Key, std::uint32_t Param, const std::uint8_t* Data, std::uint32_t Flags) {
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    TKey* k = Lookup(h.Keys, Key);
    if (k == nullptr) {
        return Fail(NTE_BAD_KEY, false);
    }
    if (Flags != 0) {
        return Fail(NTE_BAD_FLAGS, false);
    }
    // Only the effective length of an RC2 session key can be set.
    if (Param != KP_EFFECTIVE_KEYLEN || k->Kind != TKeyKind::Session || k->Alg != CALG_RC2) {
        return Fail(NTE_BAD_TYPE, false);
    }
    if (Data == nullptr) {
        return Fail(E_INVALIDARG, false);
    }
    // Data is read as 4 bytes little-endian. For example, 28 00 00 00 sets 40 bits, and values
    // outside 40 to 1024 are refused.
    const std::uint32_t bits = GetLE32(Data);
    if (bits < 40 || bits > 1024) {
        return Fail(NTE_BAD_DATA, false);
    }
    k->EffectiveBits = bits;
    SetLastError(0);
    return true;
}

bool CryptExportKey(HCRYPTKEY Key, HCRYPTKEY ExpKey, std::uint32_t BlobType, std::uint32_t Flags,
                    std::uint8_t* Data, std::uint32_t& DataLength) {
    auto& h = Handles();
    // A unique_lock, so the lock can be released before the RSA work.
    std::unique_lock<std::mutex> guard(h.Lock);
    const TKey* k = Lookup(h.Keys, Key);
    const TKey* e = Lookup(h.Keys, ExpKey);
    if (k == nullptr) {
        return Fail(NTE_BAD_KEY, false);
    }
    if (BlobType != SIMPLEBLOB) {
        return Fail(NTE_BAD_TYPE, false);
    }
    if (Flags != 0) {
        return Fail(NTE_BAD_FLAGS, false);
    }
    if (k->Kind != TKeyKind::Session) {
        return Fail(NTE_BAD_KEY, false);
    }
    if (!k->Exportable) {
        return Fail(NTE_BAD_KEY_STATE, false);
    }
    // The wrapping key may be a pair or an imported public key, but never a session key.
    if (e == nullptr || e->Kind == TKeyKind::Session) {
        return Fail(NTE_BAD_PUBLIC_KEY, false);
    }
    // A key reference and a plaintext copy let the lock go. The copy is wiped on every exit below.
    PKeyPtr rsa = UpRef(e->Rsa.get());
    std::vector<std::uint8_t> plain = k->Bytes;
    const ALG_ID alg = k->Alg;
    guard.unlock();

    const std::size_t modulusBytes = RsaBytes(rsa.get());
    // PKCS #1 v1.5 padding takes 11 bytes. A 256-byte modulus can wrap at most 245 key bytes, so a
    // 32-byte AES key fits.
    if (modulusBytes == 0 || plain.size() + 11 > modulusBytes) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return Fail(NTE_BAD_LEN, false);
    }
    // The 12-byte header holds type, version, two zero bytes, the session algorithm and the
    // wrapping algorithm. The wrapping algorithm is written as CALG_RSA_KEYX even for a signature
    // pair.
    std::vector<std::uint8_t> blob{SIMPLEBLOB, CUR_BLOB_VERSION, 0, 0};
    PutLE32(blob, alg);
    PutLE32(blob, CALG_RSA_KEYX);
    // A size query answers 12 plus the modulus bytes without encrypting. A 2048-bit wrapping key
    // gives 268.
    if (Data == nullptr) {
        OPENSSL_cleanse(plain.data(), plain.size());
        DataLength = static_cast<std::uint32_t>(blob.size() + modulusBytes);
        SetLastError(0);
        return true;
    }
    if (DataLength < blob.size() + modulusBytes) {
        OPENSSL_cleanse(plain.data(), plain.size());
        DataLength = static_cast<std::uint32_t>(blob.size() + modulusBytes);
        return Fail(ERROR_MORE_DATA, false);
    }
    PKeyCtxPtr ctx = RsaContext(rsa.get());
    std::vector<std::uint8_t> cipher(modulusBytes);
    std::size_t cipherLen = cipher.size();
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx.get(), cipher.data(), &cipherLen, plain.data(), plain.size()) == 1 &&
                    cipherLen == modulusBytes;
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    if (!ok) {
        return Fail(NTE_FAIL, false); // the padding takes random bytes; no blob without them
    }
    // The ciphertext is stored reversed, little-endian. The buffer was already sized, so GiveOut
    // only copies.
    blob.insert(blob.end(), cipher.rbegin(), cipher.rend());
    return GiveOut(blob, Data, DataLength);
}

bool CryptImportKey(HCRYPTPROV Prov, const std::uint8_t* Data, std::uint32_t DataLength, HCRYPTKEY PubKey,
                    std::uint32_t /*Flags*/, HCRYPTKEY& Key) {
    Key = 0;
    {
        auto& h = Handles();
        std::lock_guard<std::mutex> guard(h.Lock);
        if (Lookup(h.Provs, Prov) == nullptr) {
            return Fail(NTE_BAD_UID, false);
        }
    }
    // Eight bytes are enough to read the type, version and algorithm. The rest of the 20-byte
    // header is checked once the algorithm is known.
    if (Data == nullptr || DataLength < 8) {
        return Fail(NTE_BAD_LEN, false);
    }
    // Only plain public-key blobs are taken, never one unwrapped by another key. Flags is ignored.
    if (Data[0] != PUBLICKEYBLOB || PubKey != 0) {
        return Fail(NTE_BAD_TYPE, false);
    }
    if (Data[1] != CUR_BLOB_VERSION) {
        return Fail(NTE_BAD_VER, false);
    }
    const ALG_ID alg = GetLE32(Data + 4);
    if (alg != CALG_RSA_KEYX && alg != CALG_RSA_SIGN) {
        return Fail(NTE_BAD_ALGID, false);
    }
    if (DataLength < 20) {
        return Fail(NTE_BAD_LEN, false);
    }
    const std::uint32_t bits = GetLE32(Data + 12);
    const std::uint32_t exponent = GetLE32(Data + 16);
    if (GetLE32(Data + 8) != RSA1_MAGIC || bits == 0 || bits % 8 != 0 || bits > MaxRsaKeyBits ||
        exponent == 0) {
        return Fail(NTE_BAD_DATA, false);
    }
    // The modulus must lie wholly inside the blob.
    if (DataLength - 20 < bits / 8) {
        return Fail(NTE_BAD_LEN, false);
    }
    std::vector<std::uint8_t> modulus(Data + 20, Data + 20 + bits / 8);
    // The blob's little-endian modulus is reversed to the big-endian order that RsaPublicKeyFrom
    // reads.
    std::reverse(modulus.begin(), modulus.end());
    PKeyPtr rsa = RsaPublicKeyFrom(modulus.data(), modulus.size(), exponent);
    if (!rsa) {
        return Fail(NTE_BAD_DATA, false);
    }
    // The key is not tied to Prov; the provider was only checked to exist.
    auto k = std::make_unique<TKey>();
    k->Kind = TKeyKind::RsaPublic;
    k->Alg = alg;
    k->Rsa = std::move(rsa);
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    Key = Register(h.Keys, std::move(k));
    SetLastError(0);
    return true;
}

bool CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, bool Final, std::uint32_t Flags, std::uint8_t* Data,
                  std::uint32_t& DataLength) {
    PKeyPtr rsa;
    {
        auto& h = Handles();
        std::lock_guard<std::mutex> guard(h.Lock);
        const TKey* k = Lookup(h.Keys, Key);
        if (k == nullptr) {
            return Fail(NTE_BAD_KEY, false);
        }
        // Only pairs can decrypt. Imported public keys are refused.
        if (k->Kind != TKeyKind::RsaPair) {
            return Fail(NTE_BAD_KEY, false);
        }
        rsa = UpRef(k->Rsa.get());
    }
    // Decryption is one-shot: no hash, Final set, and no flags other than CRYPT_OAEP.
    if (Hash != 0 || (Flags & ~CRYPT_OAEP) != 0 || !Final) {
        return Fail(NTE_BAD_FLAGS, false);
    }
    const std::size_t modulusBytes = RsaBytes(rsa.get());
    // The input must be exactly one modulus-sized block, little-endian. The plaintext is written
    // back over it and DataLength shrinks to its length.
    if (Data == nullptr || DataLength != modulusBytes) {
        return Fail(NTE_BAD_LEN, false);
    }
    std::vector<std::uint8_t> cipher(Data, Data + DataLength);
    std::reverse(cipher.begin(), cipher.end());
    std::vector<std::uint8_t> plain(modulusBytes);
    std::size_t plainLen = plain.size();
    PKeyCtxPtr ctx = RsaContext(rsa.get());
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1;
    // OAEP uses SHA-1 both for the label hash and for MGF1.
    if (ok && (Flags & CRYPT_OAEP) != 0) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) == 1;
    } else if (ok) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
        // Newer libraries answer bad padding with a random result unless told not to;
        // the caller must learn that the padding was wrong. Older ones know no such switch.
        (void)EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
    }
    ok = ok && EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainLen, cipher.data(), cipher.size()) == 1;
    // Every padding or key failure ends as NTE_BAD_DATA.
    ERR_clear_error();
    OPENSSL_cleanse(cipher.data(), cipher.size());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return Fail(NTE_BAD_DATA, false);
    }
    std::memcpy(Data, plain.data(), plainLen);
    OPENSSL_cleanse(plain.data(), plain.size());
    DataLength = static_cast<std::uint32_t>(plainLen);
    SetLastError(0);
    return true;
}

bool CryptCreateHash(HCRYPTPROV Prov, ALG_ID Algid, HCRYPTKEY Key, std::uint32_t Flags, HCRYPTHASH& Hash) {
    Hash = 0;
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    const TProv* p = Lookup(h.Provs, Prov);
    if (p == nullptr) {
        return Fail(NTE_BAD_UID, false);
    }
    // Keyed hashes and flags are not supported.
    if (Key != 0 || Flags != 0) {
        return Fail(NTE_BAD_FLAGS, false);
    }
    const EVP_MD* md = DigestOf(Algid);
    // SHA-2 hashes exist only on an AES provider.
    if (md == nullptr || (IsSha2(Algid) && p->Type != PROV_RSA_AES)) {
        return Fail(NTE_BAD_ALGID, false);
    }
    EnsureProviders();
    auto hash = std::make_unique<THash>();
    hash->Alg = Algid;
    hash->Prov = Prov;
    hash->Ctx.reset(EVP_MD_CTX_new());
    if (!hash->Ctx || EVP_DigestInit_ex(hash->Ctx.get(), md, nullptr) != 1) {
        ERR_clear_error();
        return Fail(NTE_FAIL, false);
    }
    Hash = Register(h.Hashes, std::move(hash));
    SetLastError(0);
    return true;
}

bool CryptHashData(HCRYPTHASH Hash, const std::uint8_t* Data, std::uint32_t DataLength, std::uint32_t Flags) {
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    THash* hash = Lookup(h.Hashes, Hash);
    if (hash == nullptr) {
        return Fail(NTE_BAD_HASH, false);
    }
    if (Flags != 0) {
        return Fail(NTE_BAD_FLAGS, false);
    }
    if (hash->Finished) {
        return Fail(NTE_BAD_HASH_STATE, false);
    }
    // A zero length succeeds without touching the context, even when Data is null.
    if (DataLength > 0 && (Data == nullptr || EVP_DigestUpdate(hash->Ctx.get(), Data, DataLength) != 1)) {
        ERR_clear_error();
        return Fail(Data == nullptr ? E_INVALIDARG : NTE_FAIL, false);
    }
    SetLastError(0);
    return true;
}

bool CryptSetHashParam(HCRYPTHASH Hash, std::uint32_t Param, const std::uint8_t* Data, std::uint32_t Flags) {
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    THash* hash = Lookup(h.Hashes, Hash);
    if (hash == nullptr) {
        return Fail(NTE_BAD_HASH, false);
    }
    if (Flags != 0) {
        return Fail(NTE_BAD_FLAGS, false);
    }
    if (Param != HP_HASHVAL) {
        return Fail(NTE_BAD_TYPE, false);
    }
    if (Data == nullptr) {
        return Fail(E_INVALIDARG, false);
    }
    // The value replaces the digest with as many bytes from Data as the algorithm's size, for
    // example 20 for SHA-1. The hash is marked finished, so its context is never finalised and
    // later data is refused.
    const auto size = static_cast<std::size_t>(EVP_MD_get_size(DigestOf(hash->Alg)));
    hash->Value.assign(Data, Data + size);
    hash->Finished = true;
    SetLastError(0);
    return true;
}

bool CryptDestroyHash(HCRYPTHASH Hash) {
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    // The destructor wipes the stored value.
    if (h.Hashes.erase(Hash) == 0) {
        return Fail(NTE_BAD_HASH, false);
    }
    SetLastError(0);
    return true;
}

bool CryptSignHashW(HCRYPTHASH Hash, std::uint32_t KeySpec, const char* Description, std::uint32_t Flags,
                    std::uint8_t* Signature, std::uint32_t& SignatureLength) {
    PKeyPtr rsa;
    std::vector<std::uint8_t> value;
    ALG_ID alg = 0;
    {
        auto& h = Handles();
        std::lock_guard<std::mutex> guard(h.Lock);
        // The key comes from KeySpec on the hash's own provider, not from a key handle.
        THash* hash = Lookup(h.Hashes, Hash);
        if (hash == nullptr) {
            return Fail(NTE_BAD_HASH, false);
        }
        if (Description != nullptr || Flags != 0) {
            return Fail(NTE_BAD_FLAGS, false);
        }
        const TProv* p = Lookup(h.Provs, hash->Prov);
        if (p == nullptr) {
            return Fail(NTE_BAD_UID, false);
        }
        rsa = ProviderKey(*p, KeySpec);
        if (!rsa) {
            return false;
        }
        // The hash is finished before the size query below. Even asking for the signature length
        // ends further hashing.
        if (!HashValue(*hash)) {
            return Fail(NTE_FAIL, false);
        }
        value = hash->Value;
        alg = hash->Alg;
    }
    const std::size_t modulusBytes = RsaBytes(rsa.get());
    if (Signature == nullptr) {
        SignatureLength = static_cast<std::uint32_t>(modulusBytes);
        SetLastError(0);
        return true;
    }
    if (SignatureLength < modulusBytes) {
        SignatureLength = static_cast<std::uint32_t>(modulusBytes);
        return Fail(ERROR_MORE_DATA, false);
    }
    PKeyCtxPtr ctx = RsaContext(rsa.get());
    std::vector<std::uint8_t> sig(modulusBytes);
    std::size_t sigLen = sig.size();
    // The signature is PKCS #1 v1.5 over the finished digest, with the digest algorithm named so
    // its identifier is included.
    const bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx.get(), DigestOf(alg)) == 1 &&
                    EVP_PKEY_sign(ctx.get(), sig.data(), &sigLen, value.data(), value.size()) == 1;
    ERR_clear_error();
    if (!ok || sigLen != modulusBytes) {
        return Fail(NTE_BAD_KEY, false);
    }
    // The signature is written reversed, little-endian, the order that CryptDecrypt also expects
    // for its input.
    std::reverse_copy(sig.begin(), sig.end(), Signature);
    SignatureLength = static_cast<std::uint32_t>(modulusBytes);
    SetLastError(0);
    return true;
}

bool CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT Cert, std::uint32_t Flags, void* /*Reserved*/,
                                       HCRYPTPROV& Prov, std::uint32_t& KeySpec, bool& CallerFreeProv) {
    Prov = 0;
    KeySpec = 0;
    CallerFreeProv = false;
    X509Ptr cert;
    PKeyPtr memoryKey;
    std::optional<CRYPT_KEY_PROV_INFO> info;
    // The certificate, its in-memory key and its provider info are copied under the store lock. An
    // unknown context gives E_INVALIDARG.
    if (!SnapshotContext(Cert, cert, &memoryKey, &info)) {
        return Fail(E_INVALIDARG, false);
    }
    auto p = std::make_unique<TProv>();
    PKeyPtr key;
    // An in-memory key takes precedence over provider info. It becomes an AES-type provider
    // holding the key as its exchange pair.
    if (memoryKey) {
        p->Type = PROV_RSA_AES;
        p->MemoryKey = UpRef(memoryKey.get());
        KeySpec = AT_KEYEXCHANGE;
        key = std::move(memoryKey);
    } else if (info) {
        // A missing container is reported before any read. LoadContainerKey's own errors pass
        // through.
        if (!ContainerExists(info->ContainerName)) {
            return Fail(NTE_BAD_KEYSET, false);
        }
        key = LoadContainerKey(info->ContainerName, info->KeySpec);
        if (!key) {
            return false;
        }
        p->Type = info->ProvType;
        p->Container = info->ContainerName;
        KeySpec = info->KeySpec;
    } else {
        return Fail(CRYPT_E_NO_KEY_PROPERTY, false);
    }
    // With the compare flag, the certificate's public key must match the private key. On a
    // mismatch, no provider is registered.
    if ((Flags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) != 0 &&
        !SamePublicKey(X509_get0_pubkey(cert.get()), key.get())) {
        KeySpec = 0;
        return Fail(NTE_BAD_PUBLIC_KEY, false);
    }
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    // A new provider is made on each call, and CallerFreeProv tells the caller to release it with
    // CryptReleaseContext.
    Prov = Register(h.Provs, std::move(p));
    CallerFreeProv = true;
    SetLastError(0);
    return true;
}

std::size_t CryptLiveHandleCount() {
    auto& h = Handles();
    std::lock_guard<std::mutex> guard(h.Lock);
    // The total number of live providers, keys and hashes together.
    return h.Provs.size() + h.Keys.size() + h.Hashes.size();
}

} // namespace vesk
