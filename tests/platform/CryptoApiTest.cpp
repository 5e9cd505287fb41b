// The certificate stores of the CryptoAPI stand-in, against certificates and PKCS #12
// files made by the openssl tool: what is imported, in which order, with which names,
// dates and thumbprints, and how handles live and die.
#include "cryptoapi/CryptoApi.h"
#include "TestSupport.h"

#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;

namespace {

// Certificates and containers made once for the suite.
class CertFiles {
public:
    // Runs the openssl tool once per step, in the order the steps need: the CA key and certificate
    // exist before the user request is signed with them, and every container and bundle is built
    // from files written earlier. A step with a nonzero exit throws from Tool, so construction
    // ends there and no later step reads a missing file.
    CertFiles() {
        // A small CA and a user certificate it signed, and a self-signed one with odd names.
        Tool({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", P("ca.key"), "-out",
              P("ca.pem"), "-subj", "/CN=Vesk Test Root CA/O=Orlum Test", "-days", "30"});
        // Without -x509 this is only a request; the next step turns it into a certificate signed
        // by the CA, and -CAcreateserial writes the serial file that signing needs.
        Tool({"openssl", "req", "-newkey", "rsa:1024", "-nodes", "-keyout", P("user.key"), "-out",
              P("user.csr"), "-subj", "/CN=Vesk Test User/OU=Archives/O=Orlum Test"});
        Tool({"openssl", "x509", "-req", "-in", P("user.csr"), "-CA", P("ca.pem"), "-CAkey", P("ca.key"),
              "-CAcreateserial", "-out", P("user.pem"), "-days", "20"});
        // This subject has no CN, and the next one has neither CN nor O; the display-name test
        // depends on exactly these subjects.
        Tool({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", P("org.key"), "-out",
              P("org.pem"), "-subj", "/O=Only Organisation/emailAddress=nobody@example.org", "-days", "5"});
        Tool({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", P("mail.key"), "-out",
              P("mail.pem"), "-subj", "/emailAddress=only@example.org", "-days", "5"});
        // Windows-style PKCS #12 (RC2-40 certificates, Triple-DES key), the current form
        // (AES-256 with PBKDF2), one with the CA behind the user, and one without password.
        Tool({"openssl", "pkcs12", "-export", "-legacy", "-in", P("user.pem"), "-inkey", P("user.key"),
              "-out", P("legacy.pfx"), "-passout", "pass:brelun73"});
        // Without -legacy the tool uses its current default encryption, as the comment above
        // names.
        Tool({"openssl", "pkcs12", "-export", "-in", P("user.pem"), "-inkey", P("user.key"), "-out",
              P("modern.pfx"), "-passout", "pass:qT58wrKZpe3u#nBX6"});
        // -certfile puts the CA after the user certificate, which gives the two-certificate
        // container whose order the chain tests check.
        Tool({"openssl", "pkcs12", "-export", "-in", P("user.pem"), "-inkey", P("user.key"), "-certfile",
              P("ca.pem"), "-out", P("chain.pfx"), "-passout", "pass:chain"});
        // An empty pass: value exports with an empty password, and Import is later given an empty
        // string for it.
        Tool({"openssl", "pkcs12", "-export", "-in", P("user.pem"), "-inkey", P("user.key"), "-out",
              P("nopass.pfx"), "-passout", "pass:"});
        Tool({"openssl", "x509", "-in", P("ca.pem"), "-outform", "DER", "-out", P("ca.der")});
        // The -certfile options list the CA first and the bundle keeps that order, so its expected
        // subjects run CA then user, the reverse of two.pem.
        Tool({"openssl", "crl2pkcs7", "-nocrl", "-certfile", P("ca.pem"), "-certfile", P("user.pem"),
              "-outform", "DER", "-out", P("bundle.p7b")});
        // Without -outform the tool writes PEM, so this is a text bundle that holds the user
        // certificate alone.
        Tool({"openssl", "crl2pkcs7", "-nocrl", "-certfile", P("user.pem"), "-out", P("bundle.p7.pem")});
        // Concatenated PEM text, with the user certificate first and the CA second.
        WriteFileText(P("two.pem"), ReadFileText(P("user.pem")) + ReadFileText(P("ca.pem")));
    }

    // Every generated file lives in the one temporary directory; P only joins the name onto it.
    std::string P(const std::string& Name) const { return Dir / Name; }

    // SHA-1 fingerprint as openssl prints it, as raw bytes.
    std::string Fingerprint(const std::string& Pem) const {
        const auto r = Tool({"openssl", "x509", "-in", P(Pem), "-noout", "-fingerprint", "-sha1"});
        // The tool prints colon-separated hex pairs after an equals sign; if there were no '=',
        // npos + 1 would wrap to 0 and the whole output would be parsed.
        const std::string hex = r.substr(r.find('=') + 1);
        std::string bytes;
        // Pairs start at every third character, so the colons are skipped. For twenty bytes the
        // output has 59 characters plus a newline, i runs 0, 3, ..., 57, i = 60 ends the loop, and
        // exactly 20 bytes come out.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }

    // notBefore / notAfter as seconds since 1970, from openssl's own reading.
    std::int64_t Date(const std::string& Pem, const char* Which) const {
        // Which is "-startdate" or "-enddate"; iso_8601 gives a numeric form that one fixed
        // strptime format can read.
        const auto r = Tool({"openssl", "x509", "-in", P(Pem), "-noout", Which, "-dateopt", "iso_8601"});
        // Zeroed first, so fields the format does not set, such as tm_isdst, stay 0.
        std::tm tm{};
        const std::string text = r.substr(r.find('=') + 1);
        // Parsing stops where the format ends, so a trailing zone letter is ignored. timegm then
        // reads the fields as UTC.
        strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
        return static_cast<std::int64_t>(timegm(&tm));
    }

    // Holds every generated file for the life of the process-wide CertFiles.
    TTempDir Dir;

private:
    // Returns the command's output; a nonzero exit becomes a std::runtime_error that carries that
    // output.
    static std::string Tool(const std::vector<std::string>& Argv) {
        const TToolResult r = RunTool(Argv);
        if (r.ExitCode != 0) {
            throw std::runtime_error("openssl failed: " + r.Output);
        }
        return r.Output;
    }
};

// Built on the first call and shared by every test. If construction throws, C++ retries it on the
// next call, so each later test reports the openssl failure again.
const CertFiles& Files() {
    static const CertFiles files;
    return files;
}

HCERTSTORE Import(const std::string& File, const std::string& Password) {
    const Bytes blob = ReadFileBytes(Files().P(File));
    CRYPT_DATA_BLOB data;
    data.cbData = static_cast<std::uint32_t>(blob.size());
    data.pbData = blob.data();
    return PFXImportCertStore(data, Password, PKCS12_NO_PERSIST_KEY);
}

std::vector<std::string> SubjectsOf(HCERTSTORE Store) {
    std::vector<std::string> names;
    PCCERT_CONTEXT c = nullptr;
    // Handing the previous context back to the enumeration releases it, and the loop ends on
    // nullptr, so no context stays referenced; names come in store order.
    while ((c = CertEnumCertificatesInStore(Store, c)) != nullptr) {
        std::string name;
        CertGetNameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name);
        names.push_back(name);
    }
    return names;
}

class CryptoApi : public ::testing::Test {
protected:
    // Builds the files before the first test body runs, so an openssl failure shows up in setup.
    void SetUp() override { (void)Files(); }
    // Each test must free every context and close every store it opened before it ends, or this
    // check fails.
    void TearDown() override { EXPECT_EQ(CertLiveObjectCount(), 0u) << "a store or context was left open"; }
};

TEST_F(CryptoApi, PkcsTwelveFilesOfBothGenerationsImportWithTheirPassword) {
    struct TCase {
        const char* File;
        const char* Password;
    };
    for (const TCase& c : {TCase{"legacy.pfx", "brelun73"}, TCase{"modern.pfx", "qT58wrKZpe3u#nBX6"},
                           TCase{"nopass.pfx", ""}}) {
        SCOPED_TRACE(c.File);
        HCERTSTORE store = Import(c.File, c.Password);
        ASSERT_NE(store, nullptr) << std::hex << GetLastCryptoError();
        // With no previous context, CERT_FIND_ANY returns the first certificate; these containers
        // hold only the user certificate.
        PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                         CERT_FIND_ANY, nullptr, nullptr);
        ASSERT_NE(cert, nullptr);
        std::string name;
        // The count includes the terminating null: "Vesk Test User" has 14 characters, so the
        // expected value is 15.
        EXPECT_EQ(CertGetNameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name), 15u);
        EXPECT_EQ(name, "Vesk Test User");
        EXPECT_TRUE(CertHasPrivateKeyInMemory(cert)) << "the key goes with its certificate";
        std::vector<std::uint8_t> hash;
        ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash));
        // The hash property must match openssl's own SHA-1 fingerprint of the same certificate,
        // byte for byte.
        EXPECT_EQ(std::string(hash.begin(), hash.end()), Files().Fingerprint("user.pem"));
        std::int64_t from = 0, to = 0;
        ASSERT_TRUE(CertGetValidity(cert, from, to));
        EXPECT_EQ(from, Files().Date("user.pem", "-startdate"));
        EXPECT_EQ(to, Files().Date("user.pem", "-enddate"));
        // The context is freed before its store is closed.
        EXPECT_TRUE(CertFreeCertificateContext(cert));
        EXPECT_TRUE(CertCloseStore(store, 0));
    }
}

TEST_F(CryptoApi, AWrongPasswordOrBrokenDataImportsNothing) {
    // A password other than the export password is refused, and so is a non-empty password for the
    // empty-password file, both with ERROR_INVALID_PASSWORD.
    EXPECT_EQ(Import("legacy.pfx", "brelun74"), nullptr);
    EXPECT_EQ(GetLastCryptoError(), ERROR_INVALID_PASSWORD);
    EXPECT_EQ(Import("nopass.pfx", "something"), nullptr);
    EXPECT_EQ(GetLastCryptoError(), ERROR_INVALID_PASSWORD);

    Bytes blob = ReadFileBytes(Files().P("modern.pfx"));
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{20}, blob.size() / 2, blob.size() - 1}) {
        SCOPED_TRACE(cut);
        CRYPT_DATA_BLOB data;
        data.cbData = static_cast<std::uint32_t>(cut);
        data.pbData = blob.data();
        EXPECT_EQ(PFXImportCertStore(data, "qT58wrKZpe3u#nBX6", PKCS12_NO_PERSIST_KEY), nullptr);
    }
    const std::string text = "this is not a PKCS #12 file";
    CRYPT_DATA_BLOB junk;
    junk.cbData = static_cast<std::uint32_t>(text.size());
    junk.pbData = reinterpret_cast<const std::uint8_t*>(text.data());
    EXPECT_EQ(PFXImportCertStore(junk, "", PKCS12_NO_PERSIST_KEY), nullptr);
    // Plain text is refused as a bad encoding, not as a password problem.
    EXPECT_EQ(GetLastCryptoError(), CRYPT_E_BAD_ENCODE);
    // Keys are never persisted: no other flag is taken.
    CRYPT_DATA_BLOB good;
    good.cbData = static_cast<std::uint32_t>(blob.size());
    good.pbData = blob.data();
    EXPECT_EQ(PFXImportCertStore(good, "qT58wrKZpe3u#nBX6", 0x0001), nullptr);
    EXPECT_EQ(GetLastCryptoError(), E_INVALIDARG);
}

TEST_F(CryptoApi, CertificatesKeepTheOrderOfTheFileAndTheKeyGoesToItsOwn) {
    HCERTSTORE store = Import("chain.pfx", "chain");
    ASSERT_NE(store, nullptr);
    // chain.pfx holds the user certificate with the CA behind it, and the store keeps that order.
    EXPECT_EQ(SubjectsOf(store), (std::vector<std::string>{"Vesk Test User", "Vesk Test Root CA"}));
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    // CertEnumCertificatesInStore releases the context it is given, so a duplicate is passed in to
    // keep first valid for the checks below.
    PCCERT_CONTEXT second = CertEnumCertificatesInStore(store, CertDuplicateCertificateContext(first));
    EXPECT_TRUE(CertHasPrivateKeyInMemory(first));
    EXPECT_FALSE(CertHasPrivateKeyInMemory(second));
    std::string issuer;
    // CERT_NAME_ISSUER_FLAG returns the issuer's display name instead of the subject's.
    CertGetNameString(first, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, issuer);
    EXPECT_EQ(issuer, "Vesk Test Root CA");
    // Finding by thumbprint.
    const std::string print = Files().Fingerprint("ca.pem");
    CRYPT_DATA_BLOB blob;
    // 20 is the SHA-1 length; print holds the raw bytes that Fingerprint returns.
    blob.cbData = 20;
    blob.pbData = reinterpret_cast<const std::uint8_t*>(print.data());
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    // The search returns the same pointer as second. found, first and second are each released
    // below, so TearDown counts zero.
    EXPECT_EQ(found, second);
    CertFreeCertificateContext(found);
    CertFreeCertificateContext(first);
    CertFreeCertificateContext(second);
    CertCloseStore(store, 0);
}

TEST_F(CryptoApi, CertificateFilesOpenAsStoresInEveryEncoding) {
    struct TCase {
        const char* File;
        std::vector<std::string> Subjects;
    };
    const TCase cases[] = {
        {"ca.der", {"Vesk Test Root CA"}},
        {"ca.pem", {"Vesk Test Root CA"}},
        {"two.pem", {"Vesk Test User", "Vesk Test Root CA"}},
        {"bundle.p7b", {"Vesk Test Root CA", "Vesk Test User"}},
        {"bundle.p7.pem", {"Vesk Test User"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        // Allowing both encodings lets one call accept the DER, PEM and PKCS #7 forms.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                         CERT_STORE_READONLY_FLAG, Files().P(c.File));
        ASSERT_NE(store, nullptr) << std::hex << GetLastCryptoError();
        EXPECT_EQ(SubjectsOf(store), c.Subjects);
        CertCloseStore(store, 0);
    }
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING, CERT_STORE_READONLY_FLAG,
                            Files().P("absent.cer")),
              nullptr);
    // A missing file reports ERROR_FILE_NOT_FOUND, while an existing file that holds only a
    // private key reports CRYPT_E_BAD_ENCODE.
    EXPECT_EQ(GetLastCryptoError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                            CERT_STORE_READONLY_FLAG, Files().P("user.key")),
              nullptr);
    EXPECT_EQ(GetLastCryptoError(), CRYPT_E_BAD_ENCODE);
    // A DER certificate with bytes behind it is not a certificate file.
    Bytes der = ReadFileBytes(Files().P("ca.der"));
    // One zero byte is appended after the complete DER certificate.
    der.push_back(0);
    WriteFileBytes(Files().Dir / "trailing.der", der);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING, CERT_STORE_READONLY_FLAG,
                            Files().Dir / "trailing.der"),
              nullptr);
}

TEST_F(CryptoApi, DisplayNamesFallBackFromCommonNameToOrganisationToMail) {
    // org.pem has O and an e-mail address but no CN; mail.pem has only the e-mail address.
    for (auto [file, expected] :
         {std::pair{"org.pem", "Only Organisation"}, std::pair{"mail.pem", "only@example.org"}}) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING,
                                         CERT_STORE_READONLY_FLAG, Files().P(file));
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(SubjectsOf(store), std::vector<std::string>{expected});
        CertCloseStore(store, 0);
    }
}

TEST_F(CryptoApi, AContextOutlivesItsClosedStoreUntilReleasedAndStaleHandlesAreRefused) {
    HCERTSTORE store = Import("chain.pfx", "chain");
    ASSERT_NE(store, nullptr);
    // The context is taken while the store is open and is kept past the close.
    PCCERT_CONTEXT held = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_TRUE(CertCloseStore(store, 0));
    EXPECT_FALSE(CertCloseStore(store, 0)) << "a handle closes once";
    std::string name;
    // The name is still readable after the close, because the store's data lives on while the
    // context is held.
    EXPECT_GT(CertGetNameString(held, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name), 1u);
    EXPECT_EQ(name, "Vesk Test User");
    // Enumerating a closed handle gives nullptr.
    EXPECT_EQ(CertEnumCertificatesInStore(store, nullptr), nullptr);
    EXPECT_TRUE(CertFreeCertificateContext(held));
    EXPECT_EQ(CertLiveObjectCount(), 0u);
    EXPECT_FALSE(CertFreeCertificateContext(held)) << "the store and its contexts are gone";
    EXPECT_EQ(GetLastCryptoError(), E_INVALIDARG);
    std::vector<std::uint8_t> hash;
    // Reading a property through the freed context fails as well.
    EXPECT_FALSE(CertGetCertificateContextProperty(held, CERT_SHA1_HASH_PROP_ID, hash));
}

} // namespace
