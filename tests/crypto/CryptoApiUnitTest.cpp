// The CryptoAPI layer for certificate encryption: provider choice and the program's
// key container, session keys, key wrapping both ways with Python's cryptography
// package, finding recipients in the stores, unwrapping their keys, and chain status.
#include "CertTestSupport.h"
#include "CryptoTestUtil.h"
#include "YqCryptUtil.h"
#include "qelCryptoAPI.h"
#include "qelCryptoMessages.h"
#include "qelDeriveKeys.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <set>

using namespace vesk;
using namespace vesk::test;

namespace {

class ApiMaterial {
public:
    const TCertKit& Need(const std::string& Name) {
        if (FMade.insert(Name).second) {
            if (Name == "recipient") {
                FKit.SelfSigned("recipient", "/CN=Recipient One/O=Orlum Test");
                FKit.Pfx("recipient", "pw");
            } else if (Name == "big") {
                FKit.SelfSigned("big", "/CN=Big Recipient", 3072);
                FKit.Pfx("big", "pw");
            } else if (Name == "noname") {
                FKit.SelfSigned("noname", "/C=DE");
            } else if (Name == "longmail") {
                FKit.SelfSigned(
                    "longmail", "/C=DE", 1024, 30,
                    {"-addext", "subjectAltName=email:" + std::string(300, 'm') + "@example.org"});
            } else if (Name == "ca") {
                FKit.SelfSigned("ca", "/CN=Vesk Test Root CA/O=Orlum Test");
            } else if (Name == "user") {
                Need("ca");
                FKit.Issued("user", "/CN=Signed User", "ca");
            } else if (Name == "forged") {
                FKit.SelfSigned("impostor", "/CN=Vesk Test Root CA/O=Orlum Test");
                FKit.Issued("forged", "/CN=Forged User", "impostor");
                WriteFileText(FKit.P("forged+impostor.pem"),
                              ReadFileText(FKit.P("forged.pem")) + ReadFileText(FKit.P("impostor.pem")));
            }
        }
        return FKit;
    }
    std::string P(const std::string& File) const { return FKit.P(File); }

private:
    TCertKit FKit;
    std::set<std::string> FMade;
};

ApiMaterial& Api() {
    static ApiMaterial m;
    return m;
}

HCERTSTORE OpenFile(const std::string& Path) {
    return CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                         CERT_STORE_READONLY_FLAG, Path);
}

HCERTSTORE ImportPfx(const std::string& Name, std::uint32_t Flags) {
    Api().Need(Name);
    const Bytes blob = ReadFileBytes(Api().P(Name + ".pfx"));
    CRYPT_DATA_BLOB data;
    data.cbData = static_cast<std::uint32_t>(blob.size());
    data.pbData = blob.data();
    return PFXImportCertStore(data, "pw", Flags);
}

// Copies every certificate of From into the user's store Name (with their key
// provider information).
void AddAll(HCERTSTORE From, const std::string& Name) {
    HCERTSTORE to = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, CERT_SYSTEM_STORE_CURRENT_USER, Name);
    ASSERT_NE(to, nullptr);
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(From, c)) != nullptr) {
        ASSERT_TRUE(CertAddCertificateContextToStore(to, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    }
    CertCloseStore(to, 0);
}

void AddFile(const std::string& Name, const std::string& Store) {
    Api().Need(Name);
    HCERTSTORE s = OpenFile(Api().P(Name + ".pem"));
    AddAll(s, Store);
    CertCloseStore(s, 0);
}

TKeyHash KeyHashOf(const std::string& Name) {
    Api().Need(Name);
    HCERTSTORE s = OpenFile(Api().P(Name + ".pem"));
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    TKeyHash hash{};
    EXPECT_TRUE(CertPublicKeyHash(c, hash));
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
    return hash;
}

struct TWrapRequest {
    Bytes Key;
    bool Oaep;
};
// SIMPLEBLOBs of Triple-DES keys that Python wraps for the certificate, in one run.
std::vector<std::vector<std::uint8_t>> Wrap(const std::string& Cert,
                                            const std::vector<TWrapRequest>& Requests) {
    Api().Need(Cert);
    std::string commands;
    for (const auto& r : Requests) {
        commands +=
            "wrap " + Api().P(Cert + ".pem") + " 26115 " + ToHex(r.Key) + (r.Oaep ? " oaep" : " pkcs1") + "\n";
    }
    std::vector<std::vector<std::uint8_t>> blobs;
    for (const auto& line : RsaOracle(commands)) {
        blobs.push_back(FromHex(line));
    }
    EXPECT_EQ(blobs.size(), Requests.size());
    blobs.resize(Requests.size());
    return blobs;
}

class CryptoApiUnit : public ::testing::Test {
protected:
    void TearDown() override {
        for (HCERTSTORE* s : {&PersonalStore, &MasterKeyStore, &MakerRootStore}) {
            if (*s != nullptr) {
                CertCloseStore(*s, 0);
                *s = nullptr;
            }
        }
        SetAvailableProviderTypes({});
        ProviderType = PROV_RSA_AES;
        ProviderName.clear();
        KeyContainerReady = false;
        EXPECT_EQ(CertLiveObjectCount(), 0u) << "a store, context or chain was left open";
        EXPECT_EQ(CryptLiveHandleCount(), 0u) << "a provider, key or hash was left open";
    }
    std::string KeyFile(const char* Which) const { return Home.Folder() + "/Keys/VeskKeySet/" + Which; }

    TCryptoHome Home;
};

TEST_F(CryptoApiUnit, TheContainerIsMadeOnTheFirstStartAndOnlyOpenedLater) {
    InitializeCryptoAPIUnit();
    EXPECT_EQ(ProviderType, PROV_RSA_AES);
    EXPECT_EQ(ProviderName, "");
    EXPECT_TRUE(KeyContainerReady);
    const std::string exchange = ReadFileText(KeyFile("exchange.key"));
    const std::string signature = ReadFileText(KeyFile("signature.key"));
    EXPECT_NE(exchange, signature);
    EXPECT_NE(RunOk({"openssl", "rsa", "-in", KeyFile("exchange.key"), "-passin",
                     "file:" + Home.Folder() + "/protect.key", "-noout", "-text"})
                  .find("Private-Key: (2048 bit"),
              std::string::npos)
        << "pairs of the provider's default size";

    InitializeCryptoAPIUnit();
    EXPECT_TRUE(KeyContainerReady);
    EXPECT_EQ(ReadFileText(KeyFile("exchange.key")), exchange) << "the next start makes no keys";
    EXPECT_EQ(ReadFileText(KeyFile("signature.key")), signature);

    // A first start cut short left one pair out: that pair is made, the other kept.
    std::remove(KeyFile("signature.key").c_str());
    InitializeCryptoAPIUnit();
    EXPECT_TRUE(KeyContainerReady);
    EXPECT_TRUE(FileExists(KeyFile("signature.key")));
    EXPECT_EQ(ReadFileText(KeyFile("exchange.key")), exchange);

    // A pair that cannot be read is never replaced: it may be a certificate's key.
    WriteFileText(KeyFile("exchange.key"), "damaged");
    InitializeCryptoAPIUnit();
    EXPECT_FALSE(KeyContainerReady);
    EXPECT_EQ(ReadFileText(KeyFile("exchange.key")), "damaged");

    FinalizeCryptoAPIUnit();
    EXPECT_EQ(ProviderName, "");
}

TEST_F(CryptoApiUnit, WithoutAnAesProviderTheEnhancedProviderIsUsedByName) {
    SetAvailableProviderTypes({PROV_RSA_FULL});
    EXPECT_FALSE(HasAesProvider());
    InitializeCryptoAPIUnit();
    EXPECT_EQ(ProviderType, PROV_RSA_FULL);
    EXPECT_EQ(ProviderName, "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_TRUE(KeyContainerReady);
    std::array<std::uint8_t, 32> key{};
    HCRYPTPROV prov = 0;
    HCRYPTKEY session = 0;
    std::uint16_t length = 0;
    ASSERT_TRUE(MakeSessionKey(emDES3_168, "", key, prov, session, length));
    EXPECT_EQ(length, 24);
    CryptDestroyKey(session);
    CryptReleaseContext(prov, 0);
    EXPECT_FALSE(MakeSessionKey(emAES_256, "", key, prov, session, length)) << "that provider knows no AES";
    EXPECT_EQ(prov, 0u);
    EXPECT_EQ(session, 0u);
}

TEST_F(CryptoApiUnit, SessionKeysHaveTheirMethodsLengthAndFollowThePassword) {
    InitializeCryptoAPIUnit();
    ASSERT_TRUE(KeyContainerReady);
    struct TCase {
        TEncryptionMethod Method;
        std::uint16_t Length;
    };
    const TCase cases[] = {
        {emAES_256, 32}, {emAES_192, 24}, {emAES_128, 16}, {emDES3_168, 24}, {emDES3_112, 16}, {emDES_56, 8},
        {emRC2_128, 16}, {emRC2_64, 8},   {emRC2_40, 5},   {emRC4_128, 16},  {emRC4_64, 8},    {emRC4_40, 5},
    };
    const std::string password = "Grüße aus Köln";
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Method));
        std::array<std::uint8_t, 32> first{}, second{};
        HCRYPTPROV prov1 = 0, prov2 = 0;
        HCRYPTKEY key1 = 0, key2 = 0;
        std::uint16_t length1 = 0, length2 = 0;
        ASSERT_TRUE(MakeSessionKey(c.Method, password, first, prov1, key1, length1));
        ASSERT_TRUE(MakeSessionKey(c.Method, password, second, prov2, key2, length2));
        EXPECT_EQ(length1, c.Length);
        EXPECT_EQ(first, second) << "the same password, the same key";
        // The key the system's own derivation makes from the same password bytes.
        std::uint32_t algId = 0;
        std::uint16_t block = 0, bits = 0;
        EncryptionMethodToAlgId(c.Method, algId, block, bits, false);
        std::array<std::uint8_t, 40> own{};
        DeriveSessionKey(algId, PasswordToBytes(password), own.data(), c.Length);
        EXPECT_TRUE(std::equal(first.begin(), first.begin() + c.Length, own.begin()));
        EXPECT_TRUE(
            std::all_of(first.begin() + c.Length, first.end(), [](std::uint8_t b) { return b == 0; }));
        for (HCRYPTKEY k : {key1, key2}) {
            CryptDestroyKey(k);
        }
        for (HCRYPTPROV p : {prov1, prov2}) {
            CryptReleaseContext(p, 0);
        }
    }
    std::array<std::uint8_t, 32> a{}, b{};
    HCRYPTPROV pa = 0, pb = 0;
    HCRYPTKEY ka = 0, kb = 0;
    std::uint16_t la = 0, lb = 0;
    ASSERT_TRUE(MakeSessionKey(emDES3_168, "", a, pa, ka, la));
    ASSERT_TRUE(MakeSessionKey(emDES3_168, "", b, pb, kb, lb));
    EXPECT_NE(a, b) << "without a password every key is new";
    for (HCRYPTKEY k : {ka, kb}) {
        CryptDestroyKey(k);
    }
    for (HCRYPTPROV p : {pa, pb}) {
        CryptReleaseContext(p, 0);
    }
}

TEST_F(CryptoApiUnit, AFailedSessionKeyLeavesNothingOpen) {
    std::array<std::uint8_t, 32> key{};
    key.fill(0xAA);
    HCRYPTPROV prov = 0;
    HCRYPTKEY session = 0;
    std::uint16_t length = 0;
    EXPECT_FALSE(MakeSessionKey(emDES3_168, "", key, prov, session, length)) << "no container yet";
    InitializeCryptoAPIUnit();
    {
        TFailingRandom failing;
        EXPECT_FALSE(MakeSessionKey(emDES3_168, "", key, prov, session, length));
        EXPECT_FALSE(MakeSessionKey(emDES3_168, "a password", key, prov, session, length))
            << "the raw key is read back through random padding";
    }
    EXPECT_EQ(prov, 0u);
    EXPECT_EQ(session, 0u);
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(CryptoApiUnit, SessionKeysWrapAndUnwrapBothWaysWithPython) {
    InitializeCryptoAPIUnit();
    Api().Need("recipient");
    HCERTSTORE file = OpenFile(Api().P("recipient.pem"));
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(file, nullptr);
    std::array<std::uint8_t, 32> key{};
    HCRYPTPROV prov = 0;
    HCRYPTKEY session = 0;
    std::uint16_t length = 0;
    ASSERT_TRUE(MakeSessionKey(emDES3_168, "", key, prov, session, length));
    std::uint32_t blobLength = 0;
    std::vector<std::uint8_t> blob;
    ASSERT_TRUE(WrapSessionKeyForCert(session, prov, cert, blobLength, blob));
    ASSERT_EQ(blobLength, 12u + 128u);
    EXPECT_EQ(ToHex(Bytes(blob.begin(), blob.begin() + 12)), "0102000003660000"
                                                             "00a40000");
    const auto unwrapped = RsaOracle("unwrap " + Api().P("recipient.key") + " " + ToHex(blob) + " pkcs1\n");
    EXPECT_EQ(unwrapped.at(0), ToHex(key.data(), length));
    EXPECT_FALSE(WrapSessionKeyForCert(session, prov, nullptr, blobLength, blob));
    CryptDestroyKey(session);
    CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(cert);
    CertCloseStore(file, 0);

    // Keys Python wraps for the recipient, whose certificate and key are in "MY".
    HCERTSTORE imported = ImportPfx("recipient", 0);
    AddAll(imported, "MY");
    CertCloseStore(imported, 0);
    const TKeyHash id = KeyHashOf("recipient");
    const Bytes secret = FromHex("0123456789abcdeffedcba98765432100011223344556677");
    const auto blobs = Wrap(
        "recipient", {{secret, false}, {Bytes(16, 0x5A), false}, {secret, true}, {Bytes(16, 0x5A), true}});
    for (const bool oaep : {false, true}) {
        SCOPED_TRACE(oaep);
        TRecipientKeyRec rec;
        InitRecipientKey(rec);
        ASSERT_TRUE(UnwrapRecipientKey(id, rec, oaep, blobs[oaep ? 2 : 0]));
        EXPECT_EQ(rec.KeyLength, secret.size());
        EXPECT_EQ(Bytes(rec.KeyBytes.begin(), rec.KeyBytes.begin() + rec.KeyLength), secret);
        EXPECT_TRUE(rec.FreeProvider);
        // The record already holds the key: a second blob unwraps at once.
        ASSERT_TRUE(UnwrapRecipientKey(id, rec, oaep, blobs[oaep ? 3 : 1]));
        EXPECT_EQ(rec.KeyLength, 16);
        FreeRecipientKey(rec);
        EXPECT_EQ(rec.Certificate, nullptr);
        EXPECT_EQ(rec.KeyLength, 0);
        EXPECT_TRUE(
            std::all_of(rec.KeyBytes.begin(), rec.KeyBytes.end(), [](std::uint8_t b) { return b == 0; }));
    }
    // The wrong padding, a cut blob and a header alone are refused.
    TRecipientKeyRec rec;
    InitRecipientKey(rec);
    try {
        UnwrapRecipientKey(id, rec, false, blobs[2]);
        FAIL() << "an OAEP blob does not open as PKCS #1 v1.5";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "An error occurred when attempting to retrieve the session key.");
    }
    EXPECT_EQ(rec.Certificate, nullptr) << "the record was freed";
    std::uint32_t keyLength = 0;
    std::vector<std::uint8_t> out;
    const auto& good = blobs[0];
    EXPECT_FALSE(RsaDecryptKeyBlob(0, good.data(), 12, keyLength, out, false));
    EXPECT_FALSE(RsaDecryptKeyBlob(0, good.data(), static_cast<std::uint32_t>(good.size() - 1), keyLength,
                                   out, false));
}

TEST_F(CryptoApiUnit, RecipientsAreFoundByKeyHashInTheirStoresInOrder) {
    const TKeyHash id = KeyHashOf("recipient");
    const Bytes secret(24, 0x3C);
    const auto blobs = Wrap("recipient", {{secret, false}, {secret, true}});
    std::string name;
    EXPECT_FALSE(FindRecipientName(id, name));

    // Only in "AddressBook": named, but there is no private key to unwrap with.
    AddFile("recipient", "AddressBook");
    ASSERT_TRUE(FindRecipientName(id, name));
    EXPECT_EQ(name, "Recipient One");
    TRecipientKeyRec rec;
    InitRecipientKey(rec);
    try {
        UnwrapRecipientKey(id, rec, false, blobs[0]);
        FAIL() << "no private key";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "An error occurred when attempting to retrieve the session key.");
    }
    EXPECT_EQ(rec.Certificate, nullptr);

    // In "MY" without its key it is passed over; the same one in "TrustedPeople" is taken
    // and fails when its key is asked for.
    AddFile("recipient", "MY");
    AddFile("recipient", "TrustedPeople");
    EXPECT_EQ(FindCertByKeyHash(id, true, "MY"), nullptr);
    PCCERT_CONTEXT trusted = FindCertByKeyHash(id, false, "TrustedPeople");
    ASSERT_NE(trusted, nullptr);
    EXPECT_FALSE(CertHasPrivateKey(trusted));
    CertFreeCertificateContext(trusted);
    EXPECT_THROW(UnwrapRecipientKey(id, rec, false, blobs[0]), Exception);
    EXPECT_EQ(rec.Certificate, nullptr);

    // The personal certificate opened at start-up comes first and serves with its key
    // in memory.
    PersonalStore = ImportPfx("recipient", PKCS12_NO_PERSIST_KEY);
    PCCERT_CONTEXT personal = FindCertByKeyHash(id, true, "Vesk Personal Certificate");
    ASSERT_NE(personal, nullptr) << "the flag does not apply to the reserved stores";
    EXPECT_FALSE(CertHasPrivateKey(personal));
    CertFreeCertificateContext(personal);
    ASSERT_TRUE(UnwrapRecipientKey(id, rec, true, blobs[1]));
    EXPECT_EQ(Bytes(rec.KeyBytes.begin(), rec.KeyBytes.begin() + rec.KeyLength), secret);
    FreeRecipientKey(rec);
    ASSERT_TRUE(FindCertNameByKeyHash(id, "Vesk Personal Certificate", name));
    EXPECT_FALSE(FindCertNameByKeyHash(id, "Vesk MasterKey", name)) << "no master-key store was opened";

    // By thumbprint, in the store named.
    std::vector<std::uint8_t> sha;
    HCERTSTORE file = OpenFile(Api().P("recipient.pem"));
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(file, nullptr);
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, sha));
    CertFreeCertificateContext(c);
    CertCloseStore(file, 0);
    TKeyHash thumb{};
    std::copy(sha.begin(), sha.end(), thumb.begin());
    PCCERT_CONTEXT found = FindCertByThumbprint(thumb, "TrustedPeople");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(CertDisplayName(found), "Recipient One");
    CertFreeCertificateContext(found);
    EXPECT_EQ(FindCertByThumbprint(thumb, "CA"), nullptr);
    EXPECT_EQ(FindCertByThumbprint(thumb, "../MY"), nullptr);
    EXPECT_EQ(CertDisplayName(nullptr), "");
}

TEST_F(CryptoApiUnit, NamesAreTheSimpleDisplayNameWhenThereIsOne) {
    AddFile("noname", "AddressBook");
    const TKeyHash id = KeyHashOf("noname");
    std::string name = "left over";
    EXPECT_FALSE(FindCertNameByKeyHash(id, "AddressBook", name)) << "an empty name is not reported";
    PCCERT_CONTEXT c = FindCertByKeyHash(id, false, "AddressBook");
    ASSERT_NE(c, nullptr);
    CertFreeCertificateContext(c);

    AddFile("longmail", "AddressBook");
    HCERTSTORE file = OpenFile(Api().P("longmail.pem"));
    PCCERT_CONTEXT longName = CertEnumCertificatesInStore(file, nullptr);
    EXPECT_EQ(CertDisplayName(longName), std::string(256, 'm'));
    CertFreeCertificateContext(longName);
    CertCloseStore(file, 0);
}

TEST_F(CryptoApiUnit, AKeyLongerThanTheRecordHoldsIsAnError) {
    PersonalStore = ImportPfx("big", PKCS12_NO_PERSIST_KEY);
    const TKeyHash id = KeyHashOf("big");
    TRecipientKeyRec rec;
    InitRecipientKey(rec);
    const auto blobs = Wrap("big", {{Bytes(250, 0x77), false}, {Bytes(251, 0x77), false}});
    ASSERT_TRUE(UnwrapRecipientKey(id, rec, false, blobs[0]));
    EXPECT_EQ(rec.KeyLength, 250);
    FreeRecipientKey(rec);
    EXPECT_THROW(UnwrapRecipientKey(id, rec, false, blobs[1]), Exception);
    EXPECT_EQ(rec.Certificate, nullptr);
    EXPECT_EQ(rec.KeyLength, 0);
}

TEST_F(CryptoApiUnit, TheMakersRootIsKnownByItsKeyNotByItsNames) {
    Api().Need("user");
    Api().Need("forged");
    HCERTSTORE userFile = OpenFile(Api().P("user.pem"));
    HCERTSTORE forgedBundle = OpenFile(Api().P("forged+impostor.pem"));
    HCERTSTORE forgedFile = OpenFile(Api().P("forged.pem"));
    PCCERT_CONTEXT user = CertEnumCertificatesInStore(userFile, nullptr);
    PCCERT_CONTEXT forgedWithRoot = CertEnumCertificatesInStore(forgedBundle, nullptr);
    PCCERT_CONTEXT forged = CertEnumCertificatesInStore(forgedFile, nullptr);

    std::uint32_t status = 0;
    ASSERT_TRUE(CertChainErrorStatus(user, status));
    EXPECT_EQ(status, CERT_TRUST_IS_PARTIAL_CHAIN) << "without the maker's root";
    EXPECT_FALSE(ChainedToMakerRoot(user));

    MakerRootStore = OpenFile(Api().P("ca.pem"));
    ASSERT_TRUE(CertChainErrorStatus(user, status));
    EXPECT_EQ(status, CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_TRUE(ChainedToMakerRoot(user));

    // The copy's certificate names the same issuer and even has the same status, with
    // the copy beside it; it is not the maker's.
    std::string issuer;
    CertGetNameString(forgedWithRoot, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, issuer);
    EXPECT_EQ(issuer, "Vesk Test Root CA");
    ASSERT_TRUE(CertChainErrorStatus(forgedWithRoot, status));
    EXPECT_EQ(status, CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_FALSE(ChainedToMakerRoot(forgedWithRoot));
    ASSERT_TRUE(CertChainErrorStatus(forged, status));
    EXPECT_TRUE(HasAllBits(status, CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT));
    EXPECT_FALSE(ChainedToMakerRoot(forged));

    PCCERT_CHAIN_CONTEXT chain = GetCertChain(user);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->Elements.size(), 1u) << "no further store for the plain chain";
    CertFreeCertificateChain(chain);
    EXPECT_FALSE(CertChainErrorStatus(nullptr, status)) << "no certificate, no chain";
    EXPECT_EQ(status, 0xFFFFFFFFu);
    EXPECT_TRUE(HasAllBits(0x10021, 0x10001));
    EXPECT_FALSE(HasAllBits(0x10021, 0x10002));
    EXPECT_TRUE(HasAllBits(0, 0));
    for (PCCERT_CONTEXT c : {user, forgedWithRoot, forged}) {
        CertFreeCertificateContext(c);
    }
    for (HCERTSTORE s : {userFile, forgedBundle, forgedFile}) {
        CertCloseStore(s, 0);
    }
}

} // namespace
