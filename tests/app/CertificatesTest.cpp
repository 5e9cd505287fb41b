// The certificate files opened at start-up: which files load, with which password, what
// the records and globals hold afterwards, and that nothing about a failure is shown.
#include "AppTestSupport.h"
#include "CertTestSupport.h"
#include "PCCertificate.h"
#include "cryptoapi/CryptoApi.h"
#include "qelCryptoAPI.h"
#include "qelGlobal.h"
#include "qelRSA.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <tuple>

using namespace vesk;
using namespace vesk::test;

namespace {

// Runs a command-line tool and gives back its output; a non-zero exit code throws with that output
// as the message, so a failing openssl call ends the test with openssl's own text.
std::string Run(const std::vector<std::string>& Argv) {
    const TToolResult r = RunTool(Argv);
    if (r.ExitCode != 0) {
        throw std::runtime_error(r.Output);
    }
    return r.Output;
}

// One key and certificate for the suite, packed on demand with any password.
class Material {
public:
    Material() {
        Run({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", Dir / "k.pem", "-out",
             Dir / "c.pem", "-subj", "/CN=Start-up Test/O=Orlum Test", "-days", "10"});
        // The same certificate in DER form, for the test that copies it into the program folder as
        // a plain certificate file.
        Run({"openssl", "x509", "-in", Dir / "c.pem", "-outform", "DER", "-out", Dir / "c.der"});
    }
    // Writes the key and certificate as a PKCS #12 file at Target, encrypted with Password; an
    // empty Password yields "pass:" with nothing after it.
    void Pfx(const std::string& Target, const std::string& Password) const {
        Run({"openssl", "pkcs12", "-export", "-legacy", "-in", Dir / "c.pem", "-inkey", Dir / "k.pem", "-out",
             Target, "-passout", "pass:" + Password});
    }
    // Turns openssl's SHA-1 fingerprint line into its raw bytes, the form the records' Thumbprint
    // holds. The text after '=' is read as pairs of hex digits, one every three characters, so
    // "AB:CD\n" gives the bytes 0xAB and 0xCD; the loop stops before the trailing newline because
    // i + 1 must stay inside the text.
    std::string Thumbprint() const {
        const std::string r =
            Run({"openssl", "x509", "-in", Dir / "c.pem", "-noout", "-fingerprint", "-sha1"});
        const std::string hex = r.substr(r.find('=') + 1);
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }
    TTempDir Dir;
};

// The material is made on the first call and then shared by every test, so openssl generates a key
// only once per run; its temporary folder lasts until the program ends.
const Material& Certs() {
    static const Material m;
    return m;
}

class StartupCertificates : public ::testing::Test {
protected:
    // Both folders are globals that the loaders read, so each test points them into its own
    // temporary folder and TearDown puts the old values back. ProgramFolder keeps its trailing
    // slash, because the tests append file names to it directly.
    void SetUp() override {
        FOldSettings = SettingsFolder;
        FOldProgram = ProgramFolder;
        SettingsFolder = Dir / "Vesk";
        ProgramFolder = Dir.Path() + "/program/";
        ForceDirectories(SettingsFolder);
        ForceDirectories(ProgramFolder);
    }
    void TearDown() override {
        // Finalization must run before the count is checked: the count is of certificate objects
        // still open, and the globals hold their stores until they are finalized.
        FinalizeGlobals();
        EXPECT_EQ(CertLiveObjectCount(), 0u) << "the finalization closes every store";
        EXPECT_TRUE(Desktop.Log->Messages.empty()) << "certificate loading never shows anything";
        SettingsFolder = FOldSettings;
        ProgramFolder = FOldProgram;
    }
    // A file's path in the settings folder, where the loaders look for the .pfx files and the
    // settings file.
    std::string Settings(const std::string& Name) const { return SettingsFolder + "/" + Name; }

    TTempDir Dir;
    TScriptedDesktopScope Desktop;

private:
    std::string FOldSettings, FOldProgram;
};

TEST_F(StartupCertificates, WithoutAnyFileNothingIsLoadedAndNothingIsRaised) {
    LoadStartupCertificates();
    EXPECT_FALSE(MasterKeyCertLoaded);
    EXPECT_FALSE(PersonalCertLoaded);
    EXPECT_EQ(MasterKeyStore, nullptr);
    EXPECT_EQ(PersonalStore, nullptr);
    EXPECT_EQ(MakerRootStore, nullptr);
    EXPECT_EQ(MasterKeyCert.Store, nullptr);
    // Nothing was written and no folder was made in the settings folder, so any directory found
    // there would have come from the loading itself.
    EXPECT_FALSE(DirectoryExists(Dir / "Vesk/sub")) << "reading settings creates nothing";
}

TEST_F(StartupCertificates, BothFilesLoadWithTheSettingsDefaultPasswords) {
    Certs().Pfx(Settings("masterkey.pfx"), "qT58wrKZpe3u#nBX6");
    Certs().Pfx(Settings("personal.pfx"), "brelun73");
    LoadStartupCertificates();
    // The flags and store pointers are copied into the tuples after loading has run, so each pass
    // checks the values the loader left behind.
    for (auto [rec, loaded, store] : {std::tuple{&MasterKeyCert, MasterKeyCertLoaded, MasterKeyStore},
                                      std::tuple{&PersonalCert, PersonalCertLoaded, PersonalStore}}) {
        EXPECT_TRUE(loaded);
        ASSERT_NE(rec->Store, nullptr);
        EXPECT_EQ(store, rec->Store);
        EXPECT_EQ(rec->SubjectName, "Start-up Test");
        EXPECT_EQ(rec->Thumbprint, Certs().Thumbprint());
        EXPECT_LT(rec->ValidFrom, rec->ValidTo);
        // ValidFrom and ValidTo count in days, so the certificate's 10-day term comes out as 10.0,
        // allowing a hundredth of a day for rounding.
        EXPECT_NEAR(rec->ValidTo - rec->ValidFrom, 10.0, 0.01);
        // The record's context stays usable while its store is open.
        std::string name;
        EXPECT_GT(CertGetNameString(rec->Context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name), 1u);
        EXPECT_EQ(name, "Start-up Test");
    }
    EXPECT_EQ(CertLiveObjectCount(), 2u)
        << "only the two stores are held; the readers let go of the contexts";
}

TEST_F(StartupCertificates, PasswordsComeFromTheSettingsFileWhenItNamesThem) {
    // The settings file names only the personal password; the master key file still uses the
    // built-in one, so a single load shows both sources.
    WriteFileText(Settings("Vesk.ini"), "[Certificates]\r\nPersonalPassword=our own secret\r\n");
    Certs().Pfx(Settings("personal.pfx"), "our own secret");
    Certs().Pfx(Settings("masterkey.pfx"), "qT58wrKZpe3u#nBX6");
    EXPECT_EQ(PersonalCertificatePassword(), "our own secret");
    LoadStartupCertificates();
    EXPECT_TRUE(PersonalCertLoaded);
    EXPECT_TRUE(MasterKeyCertLoaded) << "the other keeps its default";
    EXPECT_EQ(ReadFileText(Settings("Vesk.ini")), "[Certificates]\r\nPersonalPassword=our own secret\r\n")
        << "the passwords are never written back";
}

TEST_F(StartupCertificates, AFileThatDoesNotOpenIsSimplyNotLoaded) {
    struct TCase {
        const char* Name;
        std::function<void(const std::string&)> Make;
    };
    // Each case writes a personal.pfx that the default personal password cannot open, and each
    // must leave the flag false and both the store and the record's context null.
    const TCase cases[] = {
        {"another password", [](const std::string& F) { Certs().Pfx(F, "not the one"); }},
        {"not PKCS #12", [](const std::string& F) { WriteFileText(F, "plain text, no certificate here"); }},
        {"truncated",
         [](const std::string& F) {
             // A valid file, cut to half its bytes, so the PKCS #12 data breaks off partway
             // through.
             Certs().Pfx(F, "brelun73");
             Bytes b = ReadFileBytes(F);
             b.resize(b.size() / 2);
             WriteFileBytes(F, b);
         }},
        {"empty", [](const std::string& F) { WriteFileText(F, ""); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case overwrites the previous case's file, so the cases share one path and do not
        // depend on one another.
        c.Make(Settings("personal.pfx"));
        LoadPersonalCertificate("brelun73");
        EXPECT_FALSE(PersonalCertLoaded);
        EXPECT_EQ(PersonalStore, nullptr);
        EXPECT_EQ(PersonalCert.Context, nullptr);
    }
    // A folder in the file's place is not a file either.
    DeleteFile(Settings("personal.pfx"));
    // A directory with the .pfx name takes the place of the deleted file.
    ForceDirectories(Settings("personal.pfx"));
    LoadPersonalCertificate("brelun73");
    EXPECT_FALSE(PersonalCertLoaded);
}

TEST_F(StartupCertificates, TheMakersCertificateOpensFromTheProgramFolder) {
    // No orlum.cer in the program folder yet, so no store may be opened.
    OpenMakerCertStore();
    EXPECT_EQ(MakerRootStore, nullptr);
    Bytes der = ReadFileBytes(Certs().Dir / "c.der");
    WriteFileBytes(ProgramFolder + "orlum.cer", der);
    OpenMakerCertStore();
    ASSERT_NE(MakerRootStore, nullptr);
    // The first certificate in the store is compared by thumbprint with the one that was written,
    // which shows the store holds that certificate.
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(MakerRootStore, nullptr);
    ASSERT_NE(c, nullptr);
    TPCCertificate cert;
    cert.SetHandle(c);
    EXPECT_EQ(cert.Thumbprint(), Certs().Thumbprint());
    cert.SetHandle(nullptr);
    // Overwriting with text that is not a certificate and opening again must leave the store null
    // rather than keep the earlier one.
    WriteFileText(ProgramFolder + "orlum.cer", "garbage");
    OpenMakerCertStore();
    EXPECT_EQ(MakerRootStore, nullptr) << "an unreadable certificate file means no store";
}

// A second load opens a new store; the live count of one shows the first was closed. A failed load
// then clears the flag and the store, and the count drops to zero.
TEST_F(StartupCertificates, LoadingAgainReplacesTheStoreWithoutLeakingIt) {
    Certs().Pfx(Settings("masterkey.pfx"), "qT58wrKZpe3u#nBX6");
    LoadMasterKeyCertificate("qT58wrKZpe3u#nBX6");
    LoadMasterKeyCertificate("qT58wrKZpe3u#nBX6");
    EXPECT_TRUE(MasterKeyCertLoaded);
    EXPECT_EQ(CertLiveObjectCount(), 1u);
    LoadMasterKeyCertificate("wrong");
    EXPECT_FALSE(MasterKeyCertLoaded);
    EXPECT_EQ(MasterKeyStore, nullptr);
    EXPECT_EQ(CertLiveObjectCount(), 0u);
}

TEST_F(StartupCertificates, TheCertificateSearchFindsTheStoresOpenedAtStartUpByTheirNames) {
    TCryptoHome home; // no system store of the user gets in the way
    Certs().Pfx(Settings("masterkey.pfx"), "qT58wrKZpe3u#nBX6");
    Certs().Pfx(Settings("personal.pfx"), "brelun73");
    LoadStartupCertificates();
    TKeyHash id{};
    // Both .pfx files hold the same certificate, so this one key hash must be found through either
    // store's name.
    ASSERT_TRUE(CertPublicKeyHash(PersonalCert.Context, id));
    std::string name;
    for (const char* store : {"Vesk Personal Certificate", "Vesk MasterKey"}) {
        SCOPED_TRACE(store);
        EXPECT_TRUE(FindCertNameByKeyHash(id, store, name));
        EXPECT_EQ(name, "Start-up Test");
    }
    // The personal certificate signs with its key held in memory; the signature checks out.
    const Bytes digest(20, 0x5B);
    std::uint32_t length = 0;
    std::vector<std::uint8_t> signature;
    ASSERT_TRUE(SignHashWithCert(PersonalCert.Context, CALG_SHA1, digest.data(), length, signature));
    EXPECT_TRUE(
        VerifyRsaHashSignature(PersonalCert.Context, CALG_SHA1, signature.data(), digest.data(), length));
    // Signing and verifying leave no crypto handles open behind them.
    EXPECT_EQ(CryptLiveHandleCount(), 0u);
    FinalizeGlobals();
    EXPECT_FALSE(FindRecipientName(id, name)) << "the finalization closed them";
}

} // namespace
