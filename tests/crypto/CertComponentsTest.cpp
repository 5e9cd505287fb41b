// The certificate store components: activation, walking a store, binding certificate
// objects to their store and letting go in the right order, the readers of a
// certificate, the identifier maps, and the errors with their texts.
#include "CertTestSupport.h"
#include "PCCertificate.h"
#include "cryptoapi/CryptoApi.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

using namespace vesk;
using namespace vesk::test;

namespace {

TCertKit& Kit() {
    static TCertKit kit;
    static const bool made = [] {
        kit.SelfSigned("ca", "/CN=Components Root/O=Orlum Test");
        kit.Issued("one", "/CN=First Holder", "ca");
        kit.Issued("two", "/CN=Second Holder/O=Orlum Test", "ca");
        WriteFileText(kit.P("three.pem"), ReadFileText(kit.P("one.pem")) + ReadFileText(kit.P("two.pem")) +
                                              ReadFileText(kit.P("ca.pem")));
        return true;
    }();
    (void)made;
    return kit;
}

// A store component that opens a certificate file when it is activated.
class TFileStore : public TPCCertStore {
public:
    explicit TFileStore(std::string File) : FFile(std::move(File)) {}
    ~TFileStore() override { DeactivateForDestruction(); }
    int Opened = 0;
    // The base's own checks, for the tests.
    void BaseAcquire() { TPCCryptoBase::AcquireHandle(); }
    void BaseRelease() { TPCCryptoBase::ReleaseHandle(); }

protected:
    void AcquireHandle() override {
        TPCCertStore::AcquireHandle();
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                     CERT_STORE_READONLY_FLAG, FFile);
        CryptoCheck(s != nullptr);
        ++Opened;
        SetHandleValue(s);
    }

private:
    std::string FFile;
};

template <typename E> std::string MessageOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing raised)";
}

class CertComponents : public ::testing::Test {
protected:
    void SetUp() override { (void)Kit(); }
    void TearDown() override { EXPECT_EQ(CertLiveObjectCount(), 0u) << "a store or context was left open"; }
};

TEST_F(CertComponents, ActivatingTwiceOpensOnceAndNotifiesOnce) {
    TFileStore store(Kit().P("three.pem"));
    int activated = 0, deactivated = 0;
    store.OnActivate = [&](TComponent* Sender) {
        EXPECT_EQ(Sender, &store);
        ++activated;
    };
    store.OnDeactivate = [&](TComponent*) { ++deactivated; };
    EXPECT_FALSE(store.Active());
    store.SetActive(true);
    const void* handle = store.Handle();
    store.SetActive(true);
    EXPECT_EQ(store.Opened, 1);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(store.Handle(), handle);
    EXPECT_EQ(store.GetHandle(), handle);
    EXPECT_EQ(MessageOf<EPCCryptoException>([&] { store.CheckActive(false); }),
              "Can't do this while Active.");
    EXPECT_EQ(MessageOf<EPCCryptoException>([&] { store.BaseAcquire(); }), "Acquired a handle already.");
    store.SetActive(false);
    store.SetActive(false);
    EXPECT_EQ(deactivated, 1);
    EXPECT_EQ(MessageOf<EPCCryptoException>([&] { store.CheckActive(true); }),
              "Can't do this unless Active.");
    EXPECT_EQ(MessageOf<EPCCryptoException>([&] { store.BaseRelease(); }), "No handle to release.");
    store.SetComponentVersion("9.9");
    EXPECT_EQ(store.ComponentVersion(), "1.2");
}

TEST_F(CertComponents, WhileLoadingActiveWaitsForTheEndOfLoading) {
    TFileStore store(Kit().P("three.pem"));
    store.BeginLoading();
    store.SetActive(true);
    EXPECT_FALSE(store.Active());
    EXPECT_TRUE(store.StreamedActive());
    store.Loaded();
    EXPECT_TRUE(store.Active());
    EXPECT_EQ(store.Opened, 1);
}

TEST_F(CertComponents, WalkingAStoreOfThreeGivesThreeThenTheEnd) {
    TFileStore store(Kit().P("three.pem"));
    TPCCertificate cert;
    cert.SetContext(&store);
    EXPECT_EQ(MessageOf<EPCCryptoException>([&] { cert.FindNext(true); }), "Can't do this unless Active.");
    std::vector<std::string> names;
    for (bool more = cert.FindNext(false); more; more = cert.FindNext(true)) {
        names.push_back(cert.SubjectName());
        EXPECT_EQ(cert.IssuerName(), "Components Root");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"First Holder", "Second Holder", "Components Root"}));
    EXPECT_FALSE(cert.Active()) << "the end of the walk leaves the certificate inactive";
    EXPECT_TRUE(store.Active()) << "the walk opened the store";
    // Starting again from the first.
    ASSERT_TRUE(cert.FindNext(false));
    EXPECT_EQ(cert.SubjectName(), "First Holder");
    // Setting Active on a certificate acquires nothing.
    TPCCertificate idle;
    idle.SetActive(true);
    EXPECT_FALSE(idle.Active());
}

TEST_F(CertComponents, ClosingAStoreFirstLetsGoOfItsCertificates) {
    auto store = std::make_unique<TFileStore>(Kit().P("three.pem"));
    TPCCertificate first, second;
    first.SetContext(store.get());
    second.SetContext(store.get());
    EXPECT_EQ(store->Objects().size(), 2u);
    ASSERT_TRUE(first.FindNext(false));
    ASSERT_TRUE(second.FindNext(false));
    ASSERT_TRUE(second.FindNext(true));
    EXPECT_EQ(CertLiveObjectCount(), 3u) << "the store and two certificate references";
    store->SetActive(false);
    EXPECT_FALSE(first.Active());
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(CertLiveObjectCount(), 0u);

    ASSERT_TRUE(first.FindNext(false));
    store.reset(); // destroying the store lets its objects know
    EXPECT_FALSE(first.Active());
    EXPECT_EQ(MessageOf<EPCCryptoException>([&] { (void)first.Context(); }), "Context has not been set.");
    first.SetDesigning(true);
    EXPECT_EQ(first.Context(), nullptr) << "at design time a missing context reads as none";
}

TEST_F(CertComponents, ACertificateObjectChangesItsStoreUnlessItIsASubComponent) {
    TFileStore a(Kit().P("three.pem")), b(Kit().P("one.pem"));
    TPCCertificate cert;
    cert.SetContext(&a);
    ASSERT_TRUE(cert.FindNext(false));
    cert.SetContext(&a);
    EXPECT_TRUE(cert.Active()) << "the same store is no change";
    cert.SetContext(&b);
    EXPECT_FALSE(cert.Active()) << "moving unbinds, which deactivates first";
    EXPECT_TRUE(a.Objects().empty());
    EXPECT_EQ(b.Objects().size(), 1u);
    ASSERT_TRUE(cert.FindNext(false));
    EXPECT_EQ(cert.SubjectName(), "First Holder");

    TPCCertificate part;
    part.SetSubComponent(true);
    part.SetContext(&a);
    EXPECT_EQ(MessageOf<EPCCryptoException>([&] { part.SetContext(&b); }), "Cannot change the Context.");
    EXPECT_EQ(part.Context(), &a);
    {
        TPCCertificate shortLived;
        shortLived.SetContext(&b);
        ASSERT_TRUE(shortLived.FindNext(false));
    } // destroying the object releases its certificate and unbinds it
    EXPECT_EQ(b.Objects().size(), 1u);
}

TEST_F(CertComponents, TheReadersGiveNamesDatesPropertiesAndThumbprint) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING, CERT_STORE_READONLY_FLAG,
                                     Kit().P("two.pem"));
    {
        TPCCertificate cert;
        EXPECT_EQ(MessageOf<EPCCryptoException>([&] { (void)cert.SubjectName(); }),
                  "Can't do this unless Active.");
        EXPECT_EQ(MessageOf<EPCCryptoException>([&] { (void)cert.ValidFrom(); }),
                  "Can't do this unless Active.");
        cert.SetHandle(CertEnumCertificatesInStore(store, nullptr));
        EXPECT_EQ(cert.SubjectName(), "Second Holder");
        EXPECT_EQ(cert.IssuerName(), "Components Root");
        EXPECT_EQ(cert.Thumbprint(), Kit().Thumbprint("two"));
        EXPECT_EQ(cert.GetProperty(CERT_SHA1_HASH_PROP_ID).size(), 20u);
        try {
            (void)cert.GetProperty(CERT_KEY_PROV_INFO_PROP_ID);
            FAIL() << "a certificate from a file has no key";
        } catch (const ECryptoAPIException& e) {
            EXPECT_EQ(e.Code(), CRYPT_E_NOT_FOUND);
        }
        const std::string when = RunOk(
            {"openssl", "x509", "-in", Kit().P("two.pem"), "-noout", "-enddate", "-dateopt", "iso_8601"});
        std::tm tm{};
        strptime(when.substr(when.find('=') + 1).c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        EXPECT_DOUBLE_EQ(cert.ValidTo(), UnixTimeToLocalDateTime(timegm(&tm)));
        EXPECT_LT(cert.ValidFrom(), cert.ValidTo());
        EXPECT_EQ(CertLiveObjectCount(), 2u) << "the store and the component's reference";
        cert.SetHandle(nullptr);
        EXPECT_EQ(CertLiveObjectCount(), 1u);
        cert.SetHandle(CertEnumCertificatesInStore(store, nullptr));
    } // the component releases what it still holds
    EXPECT_EQ(CertLiveObjectCount(), 1u);
    CertCloseStore(store, 0);
}

TEST(CertComponentErrors, CryptoApiErrorsCarryTheirCodeAndText) {
    struct TCase {
        std::uint32_t Code;
        const char* Message;
    };
    const TCase cases[] = {
        {0, "A call to a CryptoAPI function failed."},
        {0x80090016,
         "CryptoAPI Error. Code: 0x80090016.\r\nThe container does not exist, or insufficient permissions to "
         "access it."},
        {0x80090019, "CryptoAPI Error. Code: 0x80090019.\r\nThe provider does not exist."},
        {CRYPT_E_NOT_FOUND, "CryptoAPI Error. Code: 0x80092004.\r\nCannot find object or property."},
        {NTE_BAD_DATA, "CryptoAPI Error. Code: 0x80090005.\r\nBad Data."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Code);
        try {
            RaiseCryptoAPIError(c.Code);
            FAIL();
        } catch (const ECryptoAPIException& e) {
            EXPECT_EQ(e.Message(), c.Message);
            EXPECT_EQ(e.Code(), c.Code);
            EXPECT_EQ(static_cast<std::uint32_t>(e.ErrorCode()), c.Code);
        }
    }
    EXPECT_NO_THROW(CryptoCheck(true));
    EXPECT_EQ(CertCloseStore(nullptr, 0), false);
    try {
        CryptoCheck(false);
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.ErrorCode()), E_INVALIDARG) << "the thread's last error";
    }
}

TEST(CertComponentMaps, IdentifiersStreamAsTheConstantsNames) {
    EXPECT_EQ(PCAlgorithmMap().size(), 41u);
    EXPECT_EQ(PCProviderTypeMap().size(), 23u);
    EXPECT_EQ(PCCipherModeMap().size(), 5u);
    for (const TPCIdentMap* map : {&PCAlgorithmMap(), &PCProviderTypeMap(), &PCCipherModeMap()}) {
        for (const auto& e : *map) {
            std::string name;
            std::uint32_t value = 0;
            ASSERT_TRUE(PCIntToIdent(*map, e.Value, name));
            EXPECT_EQ(name, e.Name);
            ASSERT_TRUE(PCIdentToInt(*map, name, value));
            EXPECT_EQ(value, e.Value);
        }
    }
    struct TCase {
        const TPCIdentMap& Map;
        std::uint32_t Value;
        const char* Name;
    };
    for (const TCase& c :
         {TCase{PCAlgorithmMap(), 0x6603, "TRIPLE_DES"}, TCase{PCAlgorithmMap(), 0xA400, "RSA_KEYX"},
          TCase{PCAlgorithmMap(), 0x6611, "AES"}, TCase{PCAlgorithmMap(), 0x4C07, "SCHANNEL_ENC_KEY"},
          TCase{PCAlgorithmMap(), 0, ""}, TCase{PCProviderTypeMap(), 24, "RSA_AES"},
          TCase{PCProviderTypeMap(), 20, "SPYRUS_LYNKS"}, TCase{PCCipherModeMap(), 5, "CTS"}}) {
        std::string name = "?";
        ASSERT_TRUE(PCIntToIdent(c.Map, c.Value, name));
        EXPECT_EQ(name, c.Name);
    }
    std::string name;
    std::uint32_t value = 0;
    EXPECT_FALSE(PCIntToIdent(PCProviderTypeMap(), 19, name)) << "there is no provider type 19";
    EXPECT_FALSE(PCIdentToInt(PCCipherModeMap(), "cbc", value)) << "names are spelled exactly";
}

TEST(CertComponentDates, UtcSecondsBecomeLocalDayNumbers) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC-2", 1); // two hours east of UTC
    ::tzset();
    EXPECT_DOUBLE_EQ(UnixTimeToLocalDateTime(0), 25569.0 + 2.0 / 24.0);
    EXPECT_DOUBLE_EQ(UnixTimeToLocalDateTime(86400 * 3 + 43200), 25572.5 + 2.0 / 24.0);
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

} // namespace
