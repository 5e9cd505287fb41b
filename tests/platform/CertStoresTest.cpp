// The user's system stores, PKCS #12 import with persisted keys, the private key of a
// certificate, and certificate chains of the CryptoAPI stand-in, against certificates
// and keys made by the openssl tool.
#include "CertTestSupport.h"
#include "cryptoapi/CryptoApi.h"
#include "cryptoapi/CryptoProv.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

constexpr const char* RootSubject = "/CN=Vesk Test Root CA/O=Orlum Test";

// Certificates for the whole process, each made the first time a test asks for it.
class Material {
public:
    const TCertKit& Need(const std::string& Name) {
        if (FMade.count(Name) != 0) {
            return FKit;
        }
        if (Name == "ca") {
            FKit.SelfSigned("ca", RootSubject);
        } else if (Name == "user") {
            Need("ca");
            FKit.Issued("user", "/CN=Vesk Test User/O=Orlum Test", "ca");
        } else if (Name == "impostor") {
            FKit.SelfSigned("impostor", RootSubject); // the root's names, another key
        } else if (Name == "forged") {
            Need("impostor");
            FKit.Issued("forged", "/CN=Forged User", "impostor");
        } else if (Name == "under-leaf") {
            Need("user");
            FKit.Issued("under-leaf", "/CN=Issued By A Leaf", "user");
        } else if (Name == "other") {
            FKit.SelfSigned("other", "/CN=Other Person");
        }
        FMade.insert(Name);
        return FKit;
    }
    std::string P(const std::string& File) const { return FKit.P(File); }
    TCertKit& Kit() { return FKit; }

private:
    TCertKit FKit;
    std::set<std::string> FMade;
};

Material& M() {
    static Material m;
    return m;
}

HCERTSTORE OpenFile(const std::string& Path) {
    return CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                         CERT_STORE_READONLY_FLAG, Path);
}

HCERTSTORE OpenSystem(const std::string& Name, bool ReadOnly) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM, 0,
                         CERT_SYSTEM_STORE_CURRENT_USER | (ReadOnly ? CERT_STORE_READONLY_FLAG : 0), Name);
}

// The first certificate of a certificate file, with its store closed behind it.
PCCERT_CONTEXT CertOf(const std::string& Name) {
    M().Need(Name);
    HCERTSTORE s = OpenFile(M().P(Name + ".pem"));
    EXPECT_NE(s, nullptr);
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    CertCloseStore(s, 0);
    return c;
}

HCERTSTORE ImportPfx(const std::string& Name, const std::string& Password, std::uint32_t Flags) {
    const Bytes blob = ReadFileBytes(M().P(Name + ".pfx"));
    CRYPT_DATA_BLOB data;
    data.cbData = static_cast<std::uint32_t>(blob.size());
    data.pbData = blob.data();
    return PFXImportCertStore(data, Password, Flags);
}

std::vector<std::string> StoreSubjects(HCERTSTORE Store) {
    std::vector<std::string> names;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(Store, c)) != nullptr) {
        std::string name;
        CertGetNameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name);
        names.push_back(name);
    }
    return names;
}

std::string HexUpper(const std::string& Bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : Bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

bool Contains(const Bytes& Haystack, const Bytes& Needle) {
    return !Needle.empty() &&
           std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end()) != Haystack.end();
}

int ModeOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class CertStores : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(CertLiveObjectCount(), 0u) << "a store, context or chain was left open";
        EXPECT_EQ(CryptLiveHandleCount(), 0u) << "a provider, key or hash was left open";
    }
    TCryptoHome Home;
};

TEST_F(CertStores, ASystemStoreKeepsItsCertificatesInItsFolder) {
    PCCERT_CONTEXT user = CertOf("user");
    HCERTSTORE book = OpenSystem("AddressBook", false);
    ASSERT_NE(book, nullptr) << std::hex << GetLastCryptoError();
    EXPECT_TRUE(StoreSubjects(book).empty()) << "a store that does not exist yet is empty";
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(book, user, CERT_STORE_ADD_NEW, &added));
    EXPECT_NE(added, nullptr);
    CertFreeCertificateContext(added);
    EXPECT_FALSE(CertAddCertificateContextToStore(book, user, CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(GetLastCryptoError(), CRYPT_E_EXISTS);
    EXPECT_TRUE(CertAddCertificateContextToStore(book, user, CERT_STORE_ADD_USE_EXISTING, nullptr));
    CertCloseStore(book, 0);

    // One DER file named by the thumbprint, readable by openssl as the same certificate.
    const std::string file =
        Home.Folder() + "/Stores/AddressBook/" + HexUpper(M().Kit().Thumbprint("user")) + ".cer";
    EXPECT_EQ(ReadFileBytes(file), M().Kit().Der("user"));

    // Store names compare without regard to case; the search by thumbprint finds it.
    HCERTSTORE again = OpenSystem("addressbook", true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(StoreSubjects(again), std::vector<std::string>{"Vesk Test User"});
    const std::string print = M().Kit().Thumbprint("user");
    CRYPT_DATA_BLOB blob;
    blob.cbData = 20;
    blob.pbData = reinterpret_cast<const std::uint8_t*>(print.data());
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(again, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(CertAddCertificateContextToStore(again, user, CERT_STORE_ADD_ALWAYS, nullptr))
        << "a store opened for reading takes nothing";
    EXPECT_EQ(GetLastCryptoError(), E_ACCESSDENIED);
    CertCloseStore(again, 0);

    // Deleting goes to the folder too.
    HCERTSTORE writable = OpenSystem("AddressBook", false);
    PCCERT_CONTEXT toDelete = CertEnumCertificatesInStore(writable, nullptr);
    ASSERT_NE(toDelete, nullptr);
    EXPECT_TRUE(CertDeleteCertificateFromStore(toDelete));
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(StoreSubjects(writable).empty());
    CertCloseStore(writable, 0);
    CertFreeCertificateContext(found);
    CertFreeCertificateContext(user);
}

TEST_F(CertStores, CertificateFilesTheUserPutsInAStoreFolderCountAndStayAsTheyAre) {
    M().Need("user");
    M().Need("other");
    const std::string folder = Home.Folder() + "/Stores/CA";
    ASSERT_TRUE(ForceDirectories(folder));
    WriteFileText(folder + "/both.pem", ReadFileText(M().P("user.pem")) + ReadFileText(M().P("ca.pem")));
    WriteFileBytes(folder + "/other.der", M().Kit().Der("other"));
    WriteFileText(folder + "/notes.pem", "not a certificate");
    WriteFileText(folder + "/readme.txt", "ignored");

    HCERTSTORE store = OpenSystem("CA", false);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(StoreSubjects(store),
              (std::vector<std::string>{"Vesk Test User", "Vesk Test Root CA", "Other Person"}));
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    EXPECT_FALSE(CertDeleteCertificateFromStore(first)) << "the file holds another certificate too";
    EXPECT_EQ(GetLastCryptoError(), E_ACCESSDENIED);
    EXPECT_TRUE(FileExists(folder + "/both.pem"));
    CertCloseStore(store, 0);
}

TEST_F(CertStores, StoreNamesCannotLeaveTheStoresFolder) {
    for (const char* name : {"", "../escape", "a/b", ".hidden", "/etc"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenSystem(name, false), nullptr);
        EXPECT_EQ(GetLastCryptoError(), E_INVALIDARG);
    }
    // Names with other characters are kept in a folder named in hex, and listed again.
    PCCERT_CONTEXT other = CertOf("other");
    HCERTSTORE odd = OpenSystem("Vesk Team: \xc3\xa9quipe", false);
    ASSERT_NE(odd, nullptr);
    ASSERT_TRUE(CertAddCertificateContextToStore(odd, other, CERT_STORE_ADD_ALWAYS, nullptr));
    CertCloseStore(odd, 0);
    CertFreeCertificateContext(other);
    for (const auto& f : FilesBelow(Home.Folder())) {
        EXPECT_EQ(f.rfind(Home.Folder() + "/Stores/", 0), 0u) << f;
    }
    std::vector<std::string> names;
    ASSERT_TRUE(CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, [&](const std::string& Name) {
        names.push_back(Name);
        return true;
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"MY", "Root", "Trust", "CA", "TrustedPublisher", "Disallowed",
                                               "AddressBook", "TrustedPeople", "Vesk Team: \xc3\xa9quipe"}));
    EXPECT_EQ(CryptFindLocalizedName("my"), "Personal");
    EXPECT_EQ(CryptFindLocalizedName("AddressBook"), "Other People");
    EXPECT_EQ(CryptFindLocalizedName("Vesk Team"), "");
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM, 0,
                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, "TrustedPeople"),
              nullptr);
    EXPECT_EQ(GetLastCryptoError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(CertStores, AnImportedKeyIsKeptEncryptedAndServesItsCertificateFromTheStore) {
    M().Need("user");
    M().Kit().Pfx("user", "s3cret pass", false);
    HCERTSTORE imported = ImportPfx("user", "s3cret pass", 0);
    ASSERT_NE(imported, nullptr) << std::hex << GetLastCryptoError();
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(imported, nullptr);
    ASSERT_NE(cert, nullptr);
    EXPECT_FALSE(CertHasPrivateKeyInMemory(cert));
    CRYPT_KEY_PROV_INFO info;
    ASSERT_TRUE(CertGetKeyProvInfo(cert, info));
    EXPECT_EQ(info.KeySpec, AT_KEYEXCHANGE);
    EXPECT_EQ(info.ProvType, PROV_RSA_AES);
    HCERTSTORE my = OpenSystem("MY", false);
    ASSERT_TRUE(CertAddCertificateContextToStore(my, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(my, 0);
    CertFreeCertificateContext(cert);
    CertCloseStore(imported, 0);

    // Nothing below the folder holds the private key in the clear.
    const std::string keyFile = Home.Folder() + "/Keys/" + info.ContainerName + "/exchange.key";
    RunOk({"openssl", "pkey", "-in", M().P("user.key"), "-outform", "DER", "-out", M().P("user.key.der")});
    const Bytes clear = ReadFileBytes(M().P("user.key.der"));
    bool sawKey = false;
    for (const auto& f : FilesBelow(Home.Folder())) {
        const Bytes data = ReadFileBytes(f);
        EXPECT_FALSE(Contains(data, clear)) << f;
        const std::string text(data.begin(), data.end());
        EXPECT_EQ(text.find("BEGIN PRIVATE KEY"), std::string::npos) << f;
        EXPECT_EQ(text.find("BEGIN RSA PRIVATE KEY"), std::string::npos) << f;
        sawKey = sawKey || f == keyFile;
    }
    ASSERT_TRUE(sawKey);
    EXPECT_EQ(ReadFileText(keyFile).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(ModeOf(keyFile), 0600);
    EXPECT_EQ(ModeOf(Home.Folder() + "/protect.key"), 0600);
    EXPECT_EQ(ModeOf(Home.Folder()), 0700);
    // Standard PKCS #8: openssl reads it with the protection key and gets the same key.
    EXPECT_NE(RunTool({"openssl", "pkey", "-in", keyFile, "-passin", "pass:wrong", "-noout"}).ExitCode, 0);
    const std::string modulus = RunOk({"openssl", "rsa", "-in", keyFile, "-passin",
                                       "file:" + Home.Folder() + "/protect.key", "-noout", "-modulus"});
    EXPECT_EQ(modulus, RunOk({"openssl", "rsa", "-in", M().P("user.key"), "-noout", "-modulus"}));

    // The certificate in "MY" finds its key again, and what it signs openssl verifies.
    HCERTSTORE reopened = OpenSystem("MY", true);
    PCCERT_CONTEXT mine = CertEnumCertificatesInStore(reopened, nullptr);
    ASSERT_NE(mine, nullptr);
    CRYPT_KEY_PROV_INFO again;
    ASSERT_TRUE(CertGetKeyProvInfo(mine, again));
    EXPECT_EQ(again, info);
    HCRYPTPROV prov = 0;
    std::uint32_t spec = 0;
    bool callerFree = false;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(
        mine, CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_USE_PROV_INFO_FLAG, nullptr, prov, spec,
        callerFree))
        << std::hex << GetLastCryptoError();
    EXPECT_TRUE(callerFree);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, hash));
    const std::string message = "signed by the certificate in MY";
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const std::uint8_t*>(message.data()),
                              static_cast<std::uint32_t>(message.size()), 0));
    std::uint32_t length = 0;
    ASSERT_TRUE(CryptSignHashW(hash, spec, nullptr, 0, nullptr, length));
    Bytes signature(length);
    ASSERT_TRUE(CryptSignHashW(hash, spec, nullptr, 0, signature.data(), length));
    std::reverse(signature.begin(), signature.end()); // the platform's order is little-endian
    WriteFileBytes(M().P("msg.bin"), Bytes(message.begin(), message.end()));
    WriteFileBytes(M().P("msg.sig"), signature);
    EXPECT_NE(RunOk({"openssl", "dgst", "-sha256", "-prverify", M().P("user.key"), "-signature",
                     M().P("msg.sig"), M().P("msg.bin")})
                  .find("Verified OK"),
              std::string::npos);
    CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(mine);
    CertCloseStore(reopened, 0);
}

TEST_F(CertStores, AFailedImportLeavesNoKeyContainerBehind) {
    M().Need("user");
    M().Kit().Pfx("user", "right", true);
    EXPECT_EQ(ImportPfx("user", "wrong", 0), nullptr);
    EXPECT_EQ(GetLastCryptoError(), ERROR_INVALID_PASSWORD);
    {
        TFailingRandom failing;
        EXPECT_EQ(ImportPfx("user", "right", 0), nullptr)
            << "no key is stored without a random protection key";
        EXPECT_EQ(GetLastCryptoError(), NTE_FAIL);
    }
    EXPECT_TRUE(FilesBelow(Home.Folder() + "/Keys").empty());
    // Keys kept in memory touch no file at all.
    HCERTSTORE memory = ImportPfx("user", "right", PKCS12_NO_PERSIST_KEY);
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(FilesBelow(Home.Folder()).empty());
    CertCloseStore(memory, 0);
    EXPECT_EQ(ImportPfx("user", "right", CRYPT_EXPORTABLE), nullptr) << "keys are never exportable";
    EXPECT_EQ(GetLastCryptoError(), E_INVALIDARG);
}

TEST_F(CertStores, TheKeyOfACertificateIsFoundOnlyWhereItBelongs) {
    M().Need("user");
    M().Kit().Pfx("user", "pw", false);
    HCERTSTORE memory = ImportPfx("user", "pw", PKCS12_NO_PERSIST_KEY);
    PCCERT_CONTEXT inMemory = CertEnumCertificatesInStore(memory, nullptr);
    HCRYPTPROV prov = 0;
    std::uint32_t spec = 0;
    bool callerFree = false;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(inMemory, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, prov,
                                                  spec, callerFree));
    EXPECT_EQ(spec, AT_KEYEXCHANGE);
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, key));
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, key));
    EXPECT_EQ(GetLastCryptoError(), NTE_NO_KEY);
    CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(inMemory);
    CertCloseStore(memory, 0);

    // No key at all; key provider information naming a missing container, or a
    // container that holds another key.
    PCCERT_CONTEXT bare = CertOf("user");
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(bare, 0, nullptr, prov, spec, callerFree));
    EXPECT_EQ(GetLastCryptoError(), CRYPT_E_NO_KEY_PROPERTY);
    CertFreeCertificateContext(bare);

    const std::string folder = Home.Folder() + "/Stores/MY";
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string print = HexUpper(M().Kit().Thumbprint("user"));
    WriteFileBytes(folder + "/" + print + ".cer", M().Kit().Der("user"));
    WriteFileText(folder + "/" + print + ".prov", "Container=missing\nProviderType=24\nKeySpec=1\n");
    HCERTSTORE my = OpenSystem("MY", true);
    PCCERT_CONTEXT listed = CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(listed, nullptr);
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(listed, CRYPT_ACQUIRE_USE_PROV_INFO_FLAG, nullptr, prov,
                                                   spec, callerFree));
    EXPECT_EQ(GetLastCryptoError(), NTE_BAD_KEYSET);
    CertFreeCertificateContext(listed);
    CertCloseStore(my, 0);

    HCRYPTPROV container = 0;
    ASSERT_TRUE(CryptAcquireContextW(container, "someone else", "", PROV_RSA_AES, CRYPT_NEWKEYSET));
    ASSERT_TRUE(CryptGenKey(container, AT_KEYEXCHANGE, 1024u << 16, key));
    CryptDestroyKey(key);
    CryptReleaseContext(container, 0);
    WriteFileText(folder + "/" + print + ".prov", "Container=someone else\nProviderType=24\nKeySpec=1\n");
    my = OpenSystem("MY", true);
    listed = CertEnumCertificatesInStore(my, nullptr);
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(listed, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, prov,
                                                   spec, callerFree));
    EXPECT_EQ(GetLastCryptoError(), NTE_BAD_PUBLIC_KEY);
    CertFreeCertificateContext(listed);
    CertCloseStore(my, 0);
}

// --- Chains -------------------------------------------------------------------------

struct TChainResult {
    std::uint32_t Status = 0xFFFFFFFF;
    std::vector<std::string> Names;
};

TChainResult ChainOf(PCCERT_CONTEXT Cert, HCERTSTORE Extra, const std::int64_t* Time = nullptr) {
    TChainResult r;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(0, Cert, Time, Extra, nullptr, 0, &chain)) {
        return r;
    }
    r.Status = chain->TrustStatus.ErrorStatus;
    for (PCCERT_CONTEXT c : chain->Elements) {
        std::string name;
        CertGetNameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name);
        r.Names.push_back(name);
    }
    CertFreeCertificateChain(chain);
    return r;
}

TEST_F(CertStores, ChainsFollowIssuersWhoseKeysVerifyNotNamesAlone) {
    for (const char* n : {"ca", "user", "impostor", "forged", "under-leaf"}) {
        M().Need(n);
    }
    WriteFileText(M().P("ca+impostor.pem"),
                  ReadFileText(M().P("impostor.pem")) + ReadFileText(M().P("ca.pem")));
    PCCERT_CONTEXT user = CertOf("user");
    PCCERT_CONTEXT forged = CertOf("forged");
    PCCERT_CONTEXT ca = CertOf("ca");
    HCERTSTORE caStore = OpenFile(M().P("ca.pem"));
    HCERTSTORE impostorStore = OpenFile(M().P("impostor.pem"));
    HCERTSTORE both = OpenFile(M().P("ca+impostor.pem"));
    HCERTSTORE leafStore = OpenFile(M().P("user.pem"));
    const std::vector<std::string> userToRoot{"Vesk Test User", "Vesk Test Root CA"};

    struct TCase {
        const char* What;
        PCCERT_CONTEXT Cert;
        HCERTSTORE Extra;
        std::uint32_t Status;
        std::size_t Length;
    };
    const TCase cases[] = {
        {"issuer found, root not trusted", user, caStore, CERT_TRUST_IS_UNTRUSTED_ROOT, 2},
        {"no issuer at hand", user, nullptr, CERT_TRUST_IS_PARTIAL_CHAIN, 1},
        {"only a copy of the issuer's names", user, impostorStore,
         CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT, 2},
        {"the real issuer beside the copy", user, both, CERT_TRUST_IS_UNTRUSTED_ROOT, 2},
        {"signed by the copy, the real root at hand", forged, caStore,
         CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT, 2},
        {"a self-signed root alone", ca, nullptr, CERT_TRUST_IS_UNTRUSTED_ROOT, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TChainResult r = ChainOf(c.Cert, c.Extra);
        EXPECT_EQ(r.Status, c.Status) << std::hex << r.Status;
        EXPECT_EQ(r.Names.size(), c.Length);
    }
    // The real root, not the copy, ends the chain.
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(0, user, nullptr, both, nullptr, 0, &chain));
    std::vector<std::uint8_t> rootPrint;
    ASSERT_TRUE(CertGetCertificateContextProperty(chain->Elements.back(), CERT_SHA1_HASH_PROP_ID, rootPrint));
    EXPECT_EQ(std::string(rootPrint.begin(), rootPrint.end()), M().Kit().Thumbprint("ca"));
    CertFreeCertificateChain(chain);

    // A certificate issued by one that is no certification authority.
    PCCERT_CONTEXT underLeaf = CertOf("under-leaf");
    EXPECT_EQ(ChainOf(underLeaf, leafStore).Status,
              CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_IS_PARTIAL_CHAIN);
    // After the end of its validity.
    const std::int64_t later = static_cast<std::int64_t>(std::time(nullptr)) + 25 * 86400;
    EXPECT_EQ(ChainOf(user, caStore, &later).Status,
              CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT);

    // Trusted once the root, by its thumbprint, is in "Root": the copy is not.
    HCERTSTORE root = OpenSystem("Root", false);
    ASSERT_TRUE(CertAddCertificateContextToStore(root, ca, CERT_STORE_ADD_ALWAYS, nullptr));
    CertCloseStore(root, 0);
    EXPECT_EQ(ChainOf(user, nullptr).Status, CERT_TRUST_NO_ERROR);
    EXPECT_EQ(ChainOf(user, nullptr).Names, userToRoot);
    EXPECT_EQ(ChainOf(forged, impostorStore).Status, CERT_TRUST_IS_UNTRUSTED_ROOT);
    for (HCERTSTORE s : {caStore, impostorStore, both, leafStore}) {
        CertCloseStore(s, 0);
    }
    for (PCCERT_CONTEXT c : {user, forged, ca, underLeaf}) {
        CertFreeCertificateContext(c);
    }
}

TEST_F(CertStores, TheMachinesTrustAnchorsCountAsTrustedRoots) {
    PCCERT_CONTEXT user = CertOf("user");
    HCERTSTORE caStore = OpenFile(M().P("ca.pem"));
    EXPECT_EQ(ChainOf(user, caStore).Status, CERT_TRUST_IS_UNTRUSTED_ROOT);
    SetTrustAnchorsFile(M().P("ca.pem"));
    EXPECT_EQ(ChainOf(user, nullptr).Status, CERT_TRUST_NO_ERROR);
    HCERTSTORE root = OpenSystem("Root", false);
    EXPECT_EQ(StoreSubjects(root), std::vector<std::string>{"Vesk Test Root CA"});
    PCCERT_CONTEXT anchor = CertEnumCertificatesInStore(root, nullptr);
    EXPECT_FALSE(CertDeleteCertificateFromStore(anchor))
        << "the machine's anchors are not the user's to delete";
    CertCloseStore(root, 0);
    CertCloseStore(caStore, 0);
    CertFreeCertificateContext(user);
}

} // namespace
