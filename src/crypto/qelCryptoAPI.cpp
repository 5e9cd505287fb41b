#include "qelCryptoAPI.h"

#include "YqCryptUtil.h"
#include "qelCryptoMessages.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace vesk {

HCERTSTORE MasterKeyStore = nullptr;
HCERTSTORE PersonalStore = nullptr;
HCERTSTORE MakerRootStore = nullptr;

std::uint32_t ProviderType = PROV_RSA_AES;
std::string ProviderName;
bool KeyContainerReady = false;

namespace {

const std::string& ContainerName() {
    static const std::string name(KeyContainerName);
    return name;
}

// Releases what a routine acquired, on every way out.
struct THandlesGuard {
    HCRYPTPROV Prov = 0;
    bool FreeProv = true;
    HCRYPTKEY Key = 0;
    HCRYPTKEY Key2 = 0;
    HCRYPTHASH Hash = 0;
    ~THandlesGuard() {
        if (Hash != 0) {
            CryptDestroyHash(Hash);
        }
        if (Key2 != 0) {
            CryptDestroyKey(Key2);
        }
        if (Key != 0) {
            CryptDestroyKey(Key);
        }
        if (Prov != 0 && FreeProv) {
            CryptReleaseContext(Prov, 0);
        }
    }
};

// A store named by the search routines: the two reserved names stand for the stores
// opened at start-up (not owned here); any other name is the user's system store,
// opened read-only and owned by the caller. Null when there is none.
HCERTSTORE OpenNamedStore(const std::string& StoreName, bool& Owned) {
    Owned = false;
    if (StoreName == PersonalStoreName) {
        return PersonalStore;
    }
    if (StoreName == MasterKeyStoreName) {
        return MasterKeyStore;
    }
    Owned = true;
    return CertOpenStore(CERT_STORE_PROV_SYSTEM, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, StoreName);
}

bool IsReserved(const std::string& StoreName) {
    return StoreName == PersonalStoreName || StoreName == MasterKeyStoreName;
}

// Ensures one pair of the container; a pair that cannot be read is left alone, since it
// may be the key of a certificate.
bool EnsurePair(HCRYPTPROV Prov, std::uint32_t KeySpec) {
    HCRYPTKEY key = 0;
    if (CryptGetUserKey(Prov, KeySpec, key)) {
        CryptDestroyKey(key);
        return true;
    }
    if (GetLastCryptoError() != NTE_NO_KEY || !CryptGenKey(Prov, KeySpec, 0, key)) {
        return false;
    }
    CryptDestroyKey(key);
    return true;
}

} // namespace

void InitializeCryptoAPIUnit() {
    ChooseCryptoProvider(ProviderType, ProviderName);
    KeyContainerReady = EnsureKeyContainer();
}

void FinalizeCryptoAPIUnit() {
    ProviderName.clear();
}

bool HasAesProvider() {
    std::uint32_t type = 0;
    std::string name;
    for (std::uint32_t i = 0; CryptEnumProviderTypesW(i, 0, type, name); ++i) {
        if (type == PROV_RSA_AES) {
            return true;
        }
    }
    return false;
}

void ChooseCryptoProvider(std::uint32_t& Type, std::string& Name) {
    if (HasAesProvider()) {
        Type = PROV_RSA_AES;
        Name.clear();
    } else {
        Type = PROV_RSA_FULL;
        Name = MS_ENHANCED_PROV;
    }
}

bool EnsureKeyContainer() {
    THandlesGuard g;
    if (!CryptAcquireContextW(g.Prov, ContainerName(), ProviderName, ProviderType, 0)) {
        if (GetLastCryptoError() != NTE_BAD_KEYSET ||
            !CryptAcquireContextW(g.Prov, ContainerName(), ProviderName, ProviderType, CRYPT_NEWKEYSET)) {
            return false;
        }
    }
    return EnsurePair(g.Prov, AT_KEYEXCHANGE) && EnsurePair(g.Prov, AT_SIGNATURE);
}

// --- Signatures, public keys and key wrapping -------------------------------------------

bool SignHashWithCert(PCCERT_CONTEXT Certificate, ALG_ID HashAlgId, const std::uint8_t* Hash,
                      std::uint32_t& SignatureLength, std::vector<std::uint8_t>& Signature) {
    SignatureLength = 0;
    Signature.clear();
    if (Certificate == nullptr || Hash == nullptr) {
        return false;
    }
    THandlesGuard g;
    std::uint32_t keySpec = 0;
    if (!CryptAcquireCertificatePrivateKey(Certificate,
                                           CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_USE_PROV_INFO_FLAG,
                                           nullptr, g.Prov, keySpec, g.FreeProv)) {
        return false;
    }
    if (!CryptCreateHash(g.Prov, HashAlgId, 0, 0, g.Hash) ||
        !CryptSetHashParam(g.Hash, HP_HASHVAL, Hash, 0)) {
        return false;
    }
    std::uint32_t length = 0;
    if (!CryptSignHashW(g.Hash, keySpec, nullptr, 0, nullptr, length)) {
        return false;
    }
    std::vector<std::uint8_t> signature(length);
    if (!CryptSignHashW(g.Hash, keySpec, nullptr, 0, signature.data(), length)) {
        return false;
    }
    signature.resize(length);
    Signature = std::move(signature);
    SignatureLength = length;
    return true;
}

bool CertPublicKeyHash(PCCERT_CONTEXT Certificate, TKeyHash& KeyHash) {
    CERT_PUBLIC_KEY_INFO info;
    if (Certificate == nullptr || !CertGetSubjectPublicKeyInfo(Certificate, info)) {
        return false;
    }
    std::uint32_t length = 0;
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info, nullptr, length)) {
        return false;
    }
    std::vector<std::uint8_t> der(length);
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info, der.data(), length)) {
        return false;
    }
    Sha1Buffer(KeyHash.data(), der.data(), length);
    return true;
}

bool DecodeCertPublicKey(PCCERT_CONTEXT Certificate, std::vector<std::uint8_t>& Blob,
                         std::uint32_t& BlobLength) {
    Blob.clear();
    BlobLength = 0;
    CERT_PUBLIC_KEY_INFO info;
    if (Certificate == nullptr || !CertGetSubjectPublicKeyInfo(Certificate, info)) {
        return false;
    }
    const std::uint32_t encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    const auto keyLength = static_cast<std::uint32_t>(info.PublicKey.size());
    std::uint32_t length = 0;
    if (!CryptDecodeObject(encoding, RSA_CSP_PUBLICKEYBLOB, info.PublicKey.data(), keyLength, 0, nullptr,
                           length)) {
        return false;
    }
    std::vector<std::uint8_t> blob(length);
    if (!CryptDecodeObject(encoding, RSA_CSP_PUBLICKEYBLOB, info.PublicKey.data(), keyLength, 0, blob.data(),
                           length)) {
        return false;
    }
    blob.resize(length);
    Blob = std::move(blob);
    BlobLength = length;
    return true;
}

bool ReadRsaPublicKey(PCCERT_CONTEXT Certificate, std::array<std::uint8_t, 20>& Header,
                      std::vector<std::uint8_t>& Modulus) {
    Modulus.clear();
    std::vector<std::uint8_t> blob;
    std::uint32_t length = 0;
    if (!DecodeCertPublicKey(Certificate, blob, length) || length < Header.size() || blob.size() < length) {
        return false;
    }
    const std::uint32_t bits =
        static_cast<std::uint32_t>(blob[12]) | (static_cast<std::uint32_t>(blob[13]) << 8) |
        (static_cast<std::uint32_t>(blob[14]) << 16) | (static_cast<std::uint32_t>(blob[15]) << 24);
    // The modulus the header announces must be there in full.
    if (bits == 0 || bits / 8 > length - Header.size()) {
        return false;
    }
    std::copy(blob.begin(), blob.begin() + 20, Header.begin());
    Modulus.assign(blob.begin() + 20, blob.begin() + 20 + bits / 8);
    return true;
}

bool WrapSessionKeyForCert(HCRYPTKEY SessionKey, HCRYPTPROV Provider, PCCERT_CONTEXT Certificate,
                           std::uint32_t& BlobLength, std::vector<std::uint8_t>& Blob) {
    BlobLength = 0;
    Blob.clear();
    std::vector<std::uint8_t> publicBlob;
    std::uint32_t publicLength = 0;
    if (Certificate == nullptr || !DecodeCertPublicKey(Certificate, publicBlob, publicLength)) {
        return false;
    }
    THandlesGuard g;
    if (!CryptImportKey(Provider, publicBlob.data(), publicLength, 0, CRYPT_NO_SALT | CRYPT_EXPORTABLE,
                        g.Key)) {
        return false;
    }
    std::uint32_t length = 0;
    if (!CryptExportKey(SessionKey, g.Key, SIMPLEBLOB, 0, nullptr, length)) {
        return false;
    }
    std::vector<std::uint8_t> blob(length);
    if (!CryptExportKey(SessionKey, g.Key, SIMPLEBLOB, 0, blob.data(), length)) {
        return false;
    }
    blob.resize(length);
    Blob = std::move(blob);
    BlobLength = length;
    return true;
}

bool RsaDecryptKeyBlob(HCRYPTKEY PrivateKey, const std::uint8_t* Blob, std::uint32_t BlobLength,
                       std::uint32_t& KeyLength, std::vector<std::uint8_t>& Key, bool UseOaep) {
    KeyLength = 0;
    Key.clear();
    constexpr std::uint32_t headerSize = 12;
    if (Blob == nullptr || BlobLength <= headerSize) {
        return false;
    }
    std::vector<std::uint8_t> data(Blob + headerSize, Blob + BlobLength);
    auto length = static_cast<std::uint32_t>(data.size());
    const bool ok = CryptDecrypt(PrivateKey, 0, true, UseOaep ? CRYPT_OAEP : 0, data.data(), length);
    if (ok) {
        Key.assign(data.begin(), data.begin() + length);
        KeyLength = length;
    }
    OPENSSL_cleanse(data.data(), data.size());
    return ok;
}

// --- Session keys -----------------------------------------------------------------------

bool MakeSessionKey(TEncryptionMethod Method, const std::string& Password,
                    std::array<std::uint8_t, 32>& KeyBytes, HCRYPTPROV& Provider, HCRYPTKEY& SessionKey,
                    std::uint16_t& KeyLength) {
    Provider = 0;
    SessionKey = 0;
    KeyLength = 0;
    KeyBytes.fill(0);
    std::uint32_t algId = 0;
    std::uint16_t blockSize = 0, keyBits = 0;
    EncryptionMethodToAlgId(Method, algId, blockSize, keyBits, false);

    THandlesGuard g; // everything acquired here goes again unless it is handed out
    if (!CryptAcquireContextW(g.Prov, ContainerName(), ProviderName, ProviderType, 0)) {
        return false;
    }
    if (!Password.empty()) {
        std::string bytes = PasswordToBytes(Password);
        const bool hashed = CryptCreateHash(g.Prov, CALG_SHA1, 0, 0, g.Hash) &&
                            CryptHashData(g.Hash, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          static_cast<std::uint32_t>(bytes.size()), 0);
        WipeByteString(bytes);
        if (!hashed || !CryptDeriveKey(g.Prov, algId, g.Hash, CRYPT_NO_SALT | CRYPT_EXPORTABLE, g.Key)) {
            return false;
        }
    } else if (!CryptGenKey(g.Prov, algId, CRYPT_NO_SALT | CRYPT_EXPORTABLE, g.Key)) {
        return false;
    }
    if (Method == emRC2_64 || Method == emRC2_40) {
        std::uint8_t bits[4] = {static_cast<std::uint8_t>(Method == emRC2_64 ? 64 : 40), 0, 0, 0};
        if (!CryptSetKeyParam(g.Key, KP_EFFECTIVE_KEYLEN, bits, 0)) {
            return false;
        }
    }
    // The raw key: exported under the container's exchange key and decrypted again.
    if (!CryptGetUserKey(g.Prov, AT_KEYEXCHANGE, g.Key2)) {
        return false;
    }
    std::uint32_t length = 0;
    if (!CryptExportKey(g.Key, g.Key2, SIMPLEBLOB, 0, nullptr, length)) {
        return false;
    }
    std::vector<std::uint8_t> blob(length);
    if (!CryptExportKey(g.Key, g.Key2, SIMPLEBLOB, 0, blob.data(), length) || length <= 12) {
        return false;
    }
    std::vector<std::uint8_t> raw(blob.begin() + 12, blob.begin() + length);
    auto rawLength = static_cast<std::uint32_t>(raw.size());
    const bool decrypted = CryptDecrypt(g.Key2, 0, true, 0, raw.data(), rawLength);
    if (decrypted) {
        switch (Method) {
        case emRC2_64:
        case emRC4_64:
            KeyLength = 8;
            break;
        case emRC2_40:
        case emRC4_40:
            KeyLength = 5;
            break;
        default:
            KeyLength = static_cast<std::uint16_t>(std::min<std::uint32_t>(rawLength, KeyBytes.size()));
            break;
        }
        KeyLength = static_cast<std::uint16_t>(std::min<std::uint32_t>(KeyLength, rawLength));
        std::copy(raw.begin(), raw.begin() + KeyLength, KeyBytes.begin());
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    if (!decrypted) {
        return false;
    }
    Provider = g.Prov;
    SessionKey = g.Key;
    g.Prov = 0;
    g.Key = 0;
    return true;
}

void InitRecipientKey(TRecipientKeyRec& Rec) {
    Rec.KeyLength = 0;
    OPENSSL_cleanse(Rec.KeyBytes.data(), Rec.KeyBytes.size());
    Rec.Certificate = nullptr;
    Rec.Provider = 0;
    Rec.SessionKey = 0;
    Rec.PrivateKey = 0;
}

void FreeRecipientKey(TRecipientKeyRec& Rec) {
    if (Rec.Certificate != nullptr) {
        CertFreeCertificateContext(Rec.Certificate);
    }
    if (Rec.SessionKey != 0) {
        CryptDestroyKey(Rec.SessionKey);
    }
    if (Rec.PrivateKey != 0) {
        CryptDestroyKey(Rec.PrivateKey);
    }
    if (Rec.FreeProvider && Rec.Provider != 0) {
        CryptReleaseContext(Rec.Provider, 0);
    }
    InitRecipientKey(Rec);
}

// --- Finding certificates ------------------------------------------------------------------

std::string CertDisplayName(PCCERT_CONTEXT Certificate) {
    std::string name;
    if (Certificate == nullptr ||
        CertGetNameString(Certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name) == 0) {
        return {};
    }
    // At most 256 characters, never cutting a character in two.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++chars > 256) {
            name.resize(i);
            break;
        }
    }
    return name;
}

bool CertHasPrivateKey(PCCERT_CONTEXT Certificate) {
    std::vector<std::uint8_t> info;
    return Certificate != nullptr &&
           CertGetCertificateContextProperty(Certificate, CERT_KEY_PROV_INFO_PROP_ID, info);
}

PCCERT_CONTEXT FindCertByKeyHash(const TKeyHash& KeyHash, bool NeedPrivateKey, const std::string& StoreName) {
    bool owned = false;
    HCERTSTORE store = OpenNamedStore(StoreName, owned);
    if (store == nullptr) {
        return nullptr;
    }
    const bool needKey = NeedPrivateKey && !IsReserved(StoreName);
    PCCERT_CONTEXT found = nullptr;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        TKeyHash hash{};
        if (CertPublicKeyHash(c, hash) && hash == KeyHash && (!needKey || CertHasPrivateKey(c))) {
            found = c; // the enumeration's reference goes to the caller
            break;
        }
    }
    if (owned) {
        CertCloseStore(store, 0);
    }
    return found;
}

bool FindCertNameByKeyHash(const TKeyHash& KeyHash, const std::string& StoreName, std::string& Name) {
    Name.clear();
    bool owned = false;
    HCERTSTORE store = OpenNamedStore(StoreName, owned);
    if (store == nullptr) {
        return false;
    }
    bool matched = false;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        TKeyHash hash{};
        if (CertPublicKeyHash(c, hash) && hash == KeyHash) {
            Name = CertDisplayName(c);
            matched = true;
            CertFreeCertificateContext(c);
            break;
        }
    }
    if (owned) {
        CertCloseStore(store, 0);
    }
    return matched && !Name.empty();
}

bool FindRecipientName(const TKeyHash& KeyHash, std::string& Name) {
    for (std::string_view store : {PersonalStoreName, std::string_view("MY"), std::string_view("AddressBook"),
                                   std::string_view("TrustedPeople"), MasterKeyStoreName}) {
        if (FindCertNameByKeyHash(KeyHash, std::string(store), Name)) {
            return true;
        }
    }
    Name.clear();
    return false;
}

PCCERT_CONTEXT FindCertByThumbprint(const TKeyHash& Thumbprint, const std::string& StoreName) {
    bool owned = false;
    HCERTSTORE store = OpenNamedStore(StoreName, owned);
    if (store == nullptr) {
        return nullptr;
    }
    CRYPT_DATA_BLOB blob;
    blob.cbData = static_cast<std::uint32_t>(Thumbprint.size());
    blob.pbData = Thumbprint.data();
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                      CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (owned) {
        CertCloseStore(store, 0);
    }
    return found;
}

bool UnwrapRecipientKey(const TKeyHash& KeyHash, TRecipientKeyRec& Rec, bool UseOaep,
                        const std::vector<std::uint8_t>& WrappedKey) {
    const auto fail = [&Rec](bool Free) {
        if (Free) {
            FreeRecipientKey(Rec);
        }
        throw Exception(crypto_msg::SessionKeyRetrieval);
    };
    if (Rec.Certificate == nullptr) {
        struct TStep {
            std::string_view Store;
            bool NeedPrivateKey;
        };
        for (const TStep& step :
             {TStep{PersonalStoreName, true}, TStep{"MY", true}, TStep{"AddressBook", false},
              TStep{"TrustedPeople", false}, TStep{MasterKeyStoreName, false}}) {
            Rec.Certificate = FindCertByKeyHash(KeyHash, step.NeedPrivateKey, std::string(step.Store));
            if (Rec.Certificate != nullptr) {
                break;
            }
        }
        if (Rec.Certificate == nullptr) {
            fail(false);
        }
        std::uint32_t keySpec = 0;
        if (!CryptAcquireCertificatePrivateKey(
                Rec.Certificate, CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_USE_PROV_INFO_FLAG, nullptr,
                Rec.Provider, keySpec, Rec.FreeProvider)) {
            fail(true);
        }
        if (!CryptGetUserKey(Rec.Provider, keySpec, Rec.PrivateKey)) {
            fail(true);
        }
    }
    std::uint32_t length = 0;
    std::vector<std::uint8_t> key;
    if (!RsaDecryptKeyBlob(Rec.PrivateKey, WrappedKey.data(), static_cast<std::uint32_t>(WrappedKey.size()),
                           length, key, UseOaep) ||
        length == 0 || length > Rec.KeyBytes.size()) {
        OPENSSL_cleanse(key.data(), key.size());
        fail(true);
    }
    Rec.KeyBytes.fill(0);
    std::copy(key.begin(), key.end(), Rec.KeyBytes.begin());
    Rec.KeyLength = static_cast<std::uint16_t>(length);
    OPENSSL_cleanse(key.data(), key.size());
    return true;
}

// --- Chains -------------------------------------------------------------------------------

PCCERT_CHAIN_CONTEXT GetCertChain(PCCERT_CONTEXT Certificate) {
    CERT_CHAIN_PARA para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(0, Certificate, nullptr, nullptr, &para, 0, &chain)) {
        return nullptr;
    }
    return chain;
}

bool CertChainErrorStatus(PCCERT_CONTEXT Certificate, std::uint32_t& ErrorStatus) {
    CERT_CHAIN_PARA para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(0, Certificate, nullptr, MakerRootStore, &para, 0, &chain)) {
        ErrorStatus = 0xFFFFFFFFu;
        return false;
    }
    ErrorStatus = chain->TrustStatus.ErrorStatus;
    CertFreeCertificateChain(chain);
    return true;
}

bool ChainedToMakerRoot(PCCERT_CONTEXT Certificate) {
    if (MakerRootStore == nullptr) {
        return false;
    }
    CERT_CHAIN_PARA para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(0, Certificate, nullptr, MakerRootStore, &para, 0, &chain)) {
        return false;
    }
    constexpr std::uint32_t broken =
        CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC;
    bool result = false;
    std::vector<std::uint8_t> print;
    if ((chain->TrustStatus.ErrorStatus & broken) == 0 && !chain->Elements.empty() &&
        CertGetCertificateContextProperty(chain->Elements.back(), CERT_SHA1_HASH_PROP_ID, print) &&
        print.size() == 20) {
        CRYPT_DATA_BLOB blob;
        blob.cbData = 20;
        blob.pbData = print.data();
        PCCERT_CONTEXT root = CertFindCertificateInStore(
            MakerRootStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
        result = root != nullptr;
        CertFreeCertificateContext(root);
    }
    CertFreeCertificateChain(chain);
    return result;
}

bool HasAllBits(std::uint32_t Value, std::uint32_t Mask) {
    return (Value & Mask) == Mask;
}

} // namespace vesk
