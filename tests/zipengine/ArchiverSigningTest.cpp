// Signed entries: signing while packing and on request, verification with the archive's
// certificate store, what updates do to signatures, trust, and failures. Checked against
// a verifier and a signer written in Python from the published byte layouts with the
// openssl tool doing the cryptography (tests/scripts/zip_signature.py), and against
// unzip, 7z and Python's zipfile, which must read signed archives as ordinary ones.
#include "ArchiverTestSupport.h"
#include "CertTestSupport.h"
#include "ZADirManager.h"
#include "ZAMessages.h"
#include "qelCryptoAPI.h"
#include "rtl/Endian.h"

#include <algorithm>
#include <set>

using namespace vesk;
using namespace vesk::test;

namespace {

// Certificates for the whole process, made once: a root the tests trust and two signers
// it issued, a self-signed signer, a signer under a root nobody trusts, the maker's root
// with a customer, and an impostor root that copies the maker's names with a customer.
class Material {
public:
    Material() {
        Kit.SelfSigned("root", "/CN=Signing Test Root/O=Orlum Test");
        Kit.Issued("signer", "/CN=Archive Signer/O=Orlum Test", "root");
        Kit.Issued("second", "/CN=Second Signer/O=Orlum Test", "root");
        Kit.SelfSigned("lone", "/CN=Lone Signer");
        Kit.SelfSigned("stranger-root", "/CN=Unknown Root");
        Kit.Issued("stranger", "/CN=Signer Under Unknown Root", "stranger-root");
        Kit.SelfSigned("maker", "/CN=Orlum Software Root CA/O=Orlum Software");
        Kit.Issued("customer", "/CN=Maker Customer", "maker");
        Kit.SelfSigned("impostor", "/CN=Orlum Software Root CA/O=Orlum Software");
        Kit.Issued("forged", "/CN=Forged Customer", "impostor");
        for (const char* name : {"signer", "second", "lone", "stranger", "customer", "forged"}) {
            Kit.Pfx(name, "pw");
        }
    }
    TCertKit Kit;
};

Material& M() {
    static Material m;
    return m;
}

HCERTSTORE OpenFile(const std::string& Path) {
    return CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                         CERT_STORE_READONLY_FLAG, Path);
}

// The certificate of Name with its private key, held in memory.
TCertContextRef WithKey(const std::string& Name) {
    const Bytes pfx = ReadFileBytes(M().Kit.P(Name + ".pfx"));
    CRYPT_DATA_BLOB blob;
    blob.cbData = static_cast<std::uint32_t>(pfx.size());
    blob.pbData = pfx.data();
    HCERTSTORE store = PFXImportCertStore(blob, "pw", PKCS12_NO_PERSIST_KEY);
    EXPECT_NE(store, nullptr);
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
    CertCloseStore(store, 0);
    return TCertContextRef::Adopt(c);
}

// The certificate of Name alone: it cannot sign.
TCertContextRef WithoutKey(const std::string& Name) {
    HCERTSTORE store = OpenFile(M().Kit.P(Name + ".pem"));
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
    CertCloseStore(store, 0);
    return TCertContextRef::Adopt(c);
}

// Puts the certificate of Name into the user's store Store.
void AddToStore(const std::string& Name, const std::string& Store) {
    HCERTSTORE from = OpenFile(M().Kit.P(Name + ".pem"));
    HCERTSTORE to = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, CERT_SYSTEM_STORE_CURRENT_USER, Store);
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(from, nullptr);
    EXPECT_TRUE(CertAddCertificateContextToStore(to, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertFreeCertificateContext(c);
    CertCloseStore(to, 0);
    CertCloseStore(from, 0);
}

// Puts the certificate of Name among the user's trusted roots.
void Trust(const std::string& Name) {
    AddToStore(Name, "Root");
}

struct TEntrySource {
    std::string Name;
    Bytes Data;
    TZACompressionMethod Method;
};

// Text deflated, random bytes that end up stored, an empty file, text in BZip2. (Info-ZIP
// reads neither LZMA nor PPMd, and unzip must read these.)
std::vector<TEntrySource> Sample() {
    return {{"a.txt", TextLike(20000, 1), zcmDeflate},
            {"b.bin", Random(3000, 2), zcmDeflate},
            {"empty.dat", {}, zcmDeflate},
            {"docs/c.txt", TextLike(5000, 3), zcmDeflate},
            {"docs/d.txt", TextLike(7000, 4), zcmBZip2}};
}

void ExpectPeersAccept(const std::string& Archive) {
    SCOPED_TRACE(Archive);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"unzip", "-tq", Archive},
          std::vector<std::string>{"7z", "t", "-bd", Archive},
          std::vector<std::string>{"python3", "-c",
                                   "import sys,zipfile\nsys.exit(0 if zipfile.ZipFile(sys.argv[1]).testzip() "
                                   "is None else 1)",
                                   Archive}}) {
        const auto r = RunTool(argv);
        EXPECT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Output;
    }
}

TToolResult Oracle(const std::vector<std::string>& Args) {
    return RunPythonScript("zip_signature.py", Args);
}

// Several commands of the script in one run (its start is the slow part).
std::vector<TToolResult> OracleBatch(const std::vector<std::vector<std::string>>& Commands) {
    std::string input;
    for (const auto& c : Commands) {
        for (const auto& a : c) {
            input += "'";
            for (char ch : a) {
                input += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
            }
            input += "' ";
        }
        input += "\n";
    }
    const auto r = RunTool({"python3", ScriptPath("zip_signature.py"), "batch"}, "", input);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<TToolResult> out;
    std::string text;
    std::size_t pos = 0;
    while (pos < r.Output.size()) {
        std::size_t end = r.Output.find('\n', pos);
        end = end == std::string::npos ? r.Output.size() : end;
        const std::string line = r.Output.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("== ", 0) == 0) {
            out.push_back({std::stoi(line.substr(3)), text});
            text.clear();
        } else {
            text += line + "\n";
        }
    }
    EXPECT_EQ(out.size(), Commands.size()) << r.Output;
    out.resize(Commands.size());
    return out;
}

// One signature's two results, as the verification left them.
struct TResult {
    bool Signature = false;
    bool Certificate = false;
    bool operator==(const TResult&) const = default;
};
constexpr TResult Valid{true, true};

// Every entry's signature results after VerifyItems over the whole archive, by name.
std::map<std::string, std::vector<TResult>> Verify(TScriptedArchiver& A, const std::string& Zip,
                                                   const std::string& Password = "") {
    A->SetFileName(Zip);
    A->SetPassword(Password);
    A->OpenArchiveWithMode(fmArchiveReadOnly);
    A->VerifyItems("*.*", AllEntriesAttr, "");
    std::map<std::string, std::vector<TResult>> out;
    for (std::int32_t i = 0; i < A->GetItemCount(); ++i) {
        const TDirItem& e = A->Directory()->ItemsPtr(i);
        std::vector<TResult>& results = out[e.Name];
        for (const auto& s : e.Signatures()) {
            results.push_back({s.SignatureValid, s.CertificateValid});
        }
    }
    A->CloseArchive();
    return out;
}

class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        M();
        Trust("root");
    }
    void TearDown() override {
        if (MakerRootStore != nullptr) {
            CertCloseStore(MakerRootStore, 0);
            MakerRootStore = nullptr;
        }
        EXPECT_EQ(CertLiveObjectCount(), 0u) << "a store, context or chain was left open";
    }

    // Packs Entries, signed with Signers while packed when there are any.
    void Pack(const std::string& Zip, const std::vector<TEntrySource>& Entries,
              const std::vector<std::string>& Signers) {
        TScriptedArchiver a;
        for (const auto& s : Signers) {
            a->Signers().push_back(WithKey(s));
        }
        a->SignFiles = !Signers.empty();
        a->SetFileName(Zip);
        a->OpenArchive();
        a->BeginUpdate();
        std::vector<std::unique_ptr<TMemoryStream>> streams;
        for (const auto& e : Entries) {
            a->SetCompressionMethod(e.Method);
            streams.push_back(std::make_unique<TMemoryStream>());
            streams.back()->WriteBuffer(e.Data.data(), static_cast<std::int64_t>(e.Data.size()));
            a->AddFromStream(e.Name, *streams.back(), false, 0, static_cast<std::int32_t>(e.Data.size()),
                             faArchive, 0);
        }
        a->EndUpdate();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty()) << a.Failures.front().first;
    }
    // The archive after changing one entry's data through the archiver.
    void Replace(const std::string& Zip, const std::string& Name, const Bytes& Data) {
        TScriptedArchiver a;
        a->SetFileName(Zip);
        a->OpenArchive();
        TMemoryStream m;
        m.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
        a->AddFromStream(Name, m, true, 0, static_cast<std::int32_t>(Data.size()), faArchive, 0);
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }

    TCryptoHome Home;
    TTempDir T;
};

TEST_F(Signing, EntriesSignedWhilePackedVerifyAndStayOrdinaryZips) {
    const std::string zip = T / "signed.zip";
    Pack(zip, Sample(), {"signer"});
    ExpectPeersAccept(zip);

    // An independent verifier finds each signer in the archive's store by issuer and
    // serial number, checks each signature over the data, and the chain to the root.
    const auto check = Oracle({"check", zip, "--ca", M().Kit.P("root.pem")});
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_EQ(std::count(check.Output.begin(), check.Output.end(), '\n'), 5) << check.Output;
    EXPECT_NE(check.Output.find("store format 1, 2 certificates"), std::string::npos) << check.Output;

    TScriptedArchiver a;
    const auto results = Verify(a, zip);
    EXPECT_TRUE(a.Failures.empty());
    for (const char* name : {"a.txt", "b.bin", "docs/c.txt", "docs/d.txt"}) {
        EXPECT_EQ(results.at(name), std::vector<TResult>{Valid}) << name;
    }
    EXPECT_TRUE(results.at("empty.dat").empty()) << "an empty file is stored, not packed, and not signed";

    TScriptedArchiver info;
    info->SetFileName(zip);
    info->OpenArchiveWithMode(fmArchiveReadOnly);
    std::map<std::uint16_t, int> methods;
    for (std::int32_t i = 0; i < info->GetItemCount(); ++i) {
        TZAArchiveItem item;
        info->GetItemInfo(i, item);
        const TDirItem& e = info->Directory()->ItemsPtr(i);
        EXPECT_EQ(item.Signed, e.Name != "empty.dat") << e.Name;
        ++methods[e.Method];
        for (const auto& s : e.Signatures()) {
            EXPECT_EQ(s.Format, 1);
            EXPECT_EQ(s.HashAlg, 0x8004);
            EXPECT_EQ(s.Signature.size(), 128u);
        }
    }
    // Whatever the method, the signature is over the data as it unpacks.
    EXPECT_EQ(methods, (std::map<std::uint16_t, int>{{0, 2}, {8, 2}, {12, 1}}));
    const TPKCertStore store = info->GetArchiveCertStore();
    EXPECT_EQ(store.Format, 1);
    EXPECT_FALSE(store.Store.empty());
    info->CloseArchive();
}

TEST_F(Signing, ChangingOneByteFailsExactlyThatEntry) {
    const std::string zip = T / "signed.zip";
    Pack(zip, Sample(), {"signer"});
    struct TCase {
        const char* Mode;
        TResult Result; // of the changed entry
        int Failure;    // native error reported for it, 0 for none
        bool Oracle;    // the independent verifier is asked too
    };
    const TCase cases[] = {
        {"data", {false, true}, 0, false},           // the CRC no longer fits: no digest
        {"data+crc", {false, true}, 0, true},        // the CRC made to fit: the digest differs
        {"signature", {false, true}, 0, true},       //
        {"issuer", {false, false}, 0, false},        // names no certificate of the store
        {"central-name", {false, false}, 35, false}, // the headers disagree: the entry is not read
        {"local-name", {false, false}, 35, false},
    };
    std::vector<std::vector<std::string>> tampers, checks;
    for (const TCase& c : cases) {
        tampers.push_back({"tamper", zip, T / (std::string(c.Mode) + ".zip"), c.Mode, "b.bin"});
        if (c.Oracle) {
            checks.push_back({"check", T / (std::string(c.Mode) + ".zip")});
        }
    }
    for (const auto& r : OracleBatch(tampers)) {
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    const auto checked = OracleBatch(checks);
    std::size_t nextCheck = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        const std::string changed = T / (std::string(c.Mode) + ".zip");
        TScriptedArchiver a;
        const auto results = Verify(a, changed);
        const std::string name = std::string(c.Mode) == "central-name" ? "b.bio" : "b.bin";
        EXPECT_EQ(results.at(name), std::vector<TResult>{c.Result});
        for (const char* other : {"a.txt", "docs/c.txt", "docs/d.txt"}) {
            EXPECT_EQ(results.at(other), std::vector<TResult>{Valid}) << other;
        }
        if (c.Failure != 0) {
            ASSERT_EQ(a.Failures.size(), 1u);
            EXPECT_EQ(a.Failures[0].first, name);
            EXPECT_EQ(a.Failures[0].second, c.Failure);
        } else {
            EXPECT_TRUE(a.Failures.empty());
        }
        if (c.Oracle) {
            const TToolResult& check = checked[nextCheck++];
            EXPECT_NE(check.ExitCode, 0) << check.Output;
            EXPECT_NE(check.Output.find("b.bin: subject=CN = Archive Signer, O = Orlum Test failed"),
                      std::string::npos)
                << check.Output;
        }
    }
}

TEST_F(Signing, SignaturesSurviveUpdatesThatKeepTheDataAndGoWithReplacedData) {
    const std::string zip = T / "signed.zip";
    Pack(zip, Sample(), {"signer"});
    const auto expectValid = [&](const std::vector<std::string>& Names, const std::string& Password = "") {
        TScriptedArchiver a;
        const auto results = Verify(a, zip, Password);
        EXPECT_TRUE(a.Failures.empty());
        for (const auto& n : Names) {
            EXPECT_EQ(results.at(n), std::vector<TResult>{Valid}) << n;
        }
        return results;
    };

    // An entry added without signing.
    {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchive();
        TMemoryStream m;
        const Bytes data = TextLike(900, 9);
        m.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        a->AddFromStream("e.txt", m, true, 0, static_cast<std::int32_t>(data.size()), faArchive, 0);
        a->CloseArchive();
    }
    EXPECT_TRUE(expectValid({"a.txt", "b.bin", "docs/c.txt", "docs/d.txt"}).at("e.txt").empty());

    // The first entry, which carried the store, goes: the next first entry carries it.
    {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchive();
        a->DeleteItems("a.txt", AllEntriesAttr, "");
        a->CloseArchive();
    }
    expectValid({"b.bin", "docs/c.txt", "docs/d.txt"});
    {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchiveWithMode(fmArchiveReadOnly);
        const TDirItem& first = a->Directory()->ItemsPtr(0);
        EXPECT_EQ(first.Name, "b.bin");
        EXPECT_FALSE(first.CertStore().Store.empty());
    }
    const auto check = Oracle({"check", zip, "--ca", M().Kit.P("root.pem")});
    EXPECT_EQ(check.ExitCode, 0) << "the store is on the new first entry: " << check.Output;

    // Renamed, commented: the data is the same.
    {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchive();
        a->RenameItem("b.bin", "bee.bin");
        a->SetItemsComment("docs/d.txt", "a comment");
        a->CloseArchive();
    }
    expectValid({"bee.bin", "docs/c.txt", "docs/d.txt"});

    // New data: the old signatures said nothing about it.
    Replace(zip, "docs/c.txt", TextLike(5000, 77));
    EXPECT_TRUE(expectValid({"bee.bin", "docs/d.txt"}).at("docs/c.txt").empty());
    {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchiveWithMode(fmArchiveReadOnly);
        std::int32_t index = -1;
        ASSERT_TRUE(a->Directory()->FindName("docs/c.txt", index));
        EXPECT_FALSE(a->Directory()->ItemsPtr(index).HasSignature);
    }

    // Encrypted in place: the data unpacks as before, so the signatures still hold.
    {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchive();
        a->SetPassword("pw");
        a->EncryptionType = 1;
        a->EncryptItems();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    expectValid({"bee.bin", "docs/d.txt"}, "pw");
}

TEST_F(Signing, ExistingEntriesAreSignedOnRequestBesideTheirSignatures) {
    // An archive by Info-ZIP, deflated and stored.
    RunOk({"mkdir", "-p", T / "src/sub"});
    WriteFileBytes(T / "src/a.txt", TextLike(12000, 5));
    WriteFileBytes(T / "src/b.bin", Random(2000, 6));
    WriteFileBytes(T / "src/sub/c.txt", TextLike(3000, 7));
    Tool({"zip", "-qr", T / "info.zip", "a.txt", "b.bin", "sub"}, T / "src");
    const std::string zip = T / "info.zip";
    const auto signWith = [&](const std::vector<std::string>& Signers, std::int32_t Only) {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchive();
        for (const auto& s : Signers) {
            a->Signers().push_back(WithKey(s));
        }
        if (Only >= 0) {
            a->MarkItem(Only);
        }
        a->SignItems();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    };

    signWith({"signer", "second"}, -1);
    ExpectPeersAccept(zip);
    const auto check = Oracle({"check", zip, "--ca", M().Kit.P("root.pem")});
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_NE(check.Output.find("Second Signer"), std::string::npos) << check.Output;
    TScriptedArchiver a;
    auto results = Verify(a, zip);
    for (const char* name : {"a.txt", "b.bin", "sub/c.txt"}) {
        EXPECT_EQ(results.at(name), (std::vector<TResult>{Valid, Valid})) << name;
    }

    // The first entry signed again by both: its old signatures stay, two more follow.
    signWith({"signer", "second"}, 0);
    TScriptedArchiver b;
    results = Verify(b, zip);
    EXPECT_EQ(results.at("a.txt"), std::vector<TResult>(4, Valid));
    EXPECT_EQ(results.at("b.bin").size(), 2u);
    EXPECT_EQ(Oracle({"check", zip}).ExitCode, 0);
}

TEST_F(Signing, OnlyAChainToATrustedRootMakesTheCertificateValid) {
    struct TCase {
        const char* Signer;
        bool MakerRoot; // the maker's root is the archiver's extra chain store
        bool Trusted;
    };
    const TCase cases[] = {
        {"signer", false, true},    // to a root the user trusts
        {"lone", false, false},     // self-signed, not among the trusted roots
        {"stranger", false, false}, // to a root the user has but does not trust
        {"customer", true, true},   // to the maker's own root, known by its key
        {"customer", false, false}, // without the maker's root it ends nowhere
        {"forged", true, false},    // to a root that only copies the maker's names
    };
    // The unknown root is at hand, so that its signer's chain is complete and goes into
    // the archive: only the trust is missing.
    AddToStore("stranger-root", "CA");
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Signer) + (c.MakerRoot ? " with the maker's root" : ""));
        if (c.MakerRoot) {
            MakerRootStore = OpenFile(M().Kit.P("maker.pem"));
        }
        const std::string zip = T / (std::string(c.Signer) + (c.MakerRoot ? "-m" : "") + ".zip");
        Pack(zip, {{"x.txt", TextLike(3000, 8), zcmDeflate}}, {c.Signer});
        TScriptedArchiver a;
        EXPECT_EQ(Verify(a, zip).at("x.txt"), (std::vector<TResult>{{true, c.Trusted}}));
        if (MakerRootStore != nullptr) {
            CertCloseStore(MakerRootStore, 0);
            MakerRootStore = nullptr;
        }
    }
    // Once the user trusts the self-signed certificate, it counts.
    Trust("lone");
    TScriptedArchiver a;
    EXPECT_EQ(Verify(a, T / "lone.zip").at("x.txt"), std::vector<TResult>{Valid});
}

TEST_F(Signing, AFailureToSignIsAnErrorAndNeverLooksSigned) {
    struct TFailure {
        std::string Name;
        int Native;
        std::string Message;
    };
    const auto track = [](TScriptedArchiver& A, std::vector<TFailure>& Out) {
        A->OnProcessFileFailure = [&Out](TComponent*, const std::string& Name, TZAProcessOperation,
                                         int Native, int, const std::string& Message, TZAAction& Action) {
            Out.push_back({Name, Native, Message});
            Action = fxaIgnore;
        };
    };

    // While packing: a signer without its private key, alone or after one that signs.
    for (const bool afterGoodSigner : {false, true}) {
        SCOPED_TRACE(afterGoodSigner ? "second of two signers" : "only signer");
        const std::string zip = T / (afterGoodSigner ? "two.zip" : "one.zip");
        TScriptedArchiver a;
        std::vector<TFailure> failures;
        track(a, failures);
        if (afterGoodSigner) {
            a->Signers().push_back(WithKey("signer"));
        }
        a->Signers().push_back(WithoutKey("second"));
        a->SignFiles = true;
        a->SetFileName(zip);
        a->OpenArchive();
        TMemoryStream m;
        const Bytes data = TextLike(4000, 10);
        m.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        a->AddFromStream("x.txt", m, true, 0, static_cast<std::int32_t>(data.size()), faArchive, 0);
        a->CloseArchive();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Native, ZASignFailedCode);
        EXPECT_NE(
            failures[0].Message.find("Unable to sign \"x.txt\" with the certificate \"Second Signer\": "),
            std::string::npos)
            << failures[0].Message;
        // The entry that could not be signed was not added, and a new archive that got no
        // entry is none.
        EXPECT_FALSE(FileExists(zip)) << "nothing under the new name";
    }

    // On request: nothing changes, on disk or in memory.
    const std::string zip = T / "plain.zip";
    Pack(zip, Sample(), {});
    const Bytes before = ReadFileBytes(zip);
    {
        TScriptedArchiver a;
        std::vector<TFailure> failures;
        track(a, failures);
        a->SetFileName(zip);
        a->OpenArchive();
        a->Signers().push_back(WithKey("signer"));
        a->Signers().push_back(WithoutKey("second"));
        a->SignItems();
        EXPECT_EQ(failures.size(), 5u);
        for (std::int32_t i = 0; i < a->GetItemCount(); ++i) {
            EXPECT_FALSE(a->Directory()->ItemsPtr(i).HasSignature);
        }
        a->CloseArchive();
    }
    EXPECT_EQ(ReadFileBytes(zip), before);

    // Asked to sign with nobody: nothing is signed and no digest kept.
    {
        TScriptedArchiver a;
        a->SignFiles = true;
        a->SetFileName(T / "nobody.zip");
        a->OpenArchive();
        TMemoryStream m;
        const Bytes data = TextLike(4000, 11);
        m.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        a->AddFromStream("x.txt", m, true, 0, static_cast<std::int32_t>(data.size()), faArchive, 0);
        const TDirItem& e = a->Directory()->ItemsPtr(0);
        EXPECT_FALSE(e.HasSignature);
        EXPECT_TRUE(e.SHA1Digest().empty());
        a->CloseArchive();
    }
}

TEST_F(Signing, DamagedOrStoppedEntriesAreNotSigned) {
    const std::string zip = T / "plain.zip";
    Pack(zip, Sample(), {});
    const std::string damaged = T / "damaged.zip";
    ASSERT_EQ(Oracle({"tamper", zip, damaged, "data", "b.bin"}).ExitCode, 0);
    {
        TScriptedArchiver a;
        a->SetFileName(damaged);
        a->OpenArchive();
        a->Signers().push_back(WithKey("signer"));
        a->SignItems();
        a->CloseArchive();
        EXPECT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{"b.bin", 8}}));
    }
    TScriptedArchiver v;
    const auto results = Verify(v, damaged);
    EXPECT_TRUE(results.at("b.bin").empty());
    EXPECT_EQ(results.at("a.txt"), std::vector<TResult>{Valid});

    // Stopped at the second entry: the first one signed is not kept either, not even
    // by the next update.
    const Bytes before = ReadFileBytes(zip);
    TScriptedArchiver a;
    a->SetFileName(zip);
    a->OpenArchive();
    a->Signers().push_back(WithKey("signer"));
    int started = 0;
    a->OnFileProgress = [&started](TComponent*, const std::string&, double, TZAProcessOperation Operation,
                                   TZAProgressPhase Phase, bool& Cancel) {
        if (Operation == poSign && Phase == ppStart && ++started == 2) {
            Cancel = true;
        }
    };
    a->SignItems();
    EXPECT_EQ(ReadFileBytes(zip), before);
    TMemoryStream m;
    const Bytes data = TextLike(700, 12);
    m.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    a->OnFileProgress = nullptr;
    a->AddFromStream("later.txt", m, true, 0, static_cast<std::int32_t>(data.size()), faArchive, 0);
    a->CloseArchive();
    TScriptedArchiver r;
    for (const auto& [name, signatures] : Verify(r, zip)) {
        EXPECT_TRUE(signatures.empty()) << name;
    }
}

// A signature record (field 0x0015) verifies as valid only when it is exactly the
// record the format gives: format 1, every length agreeing with what follows it and with
// the field's size. So every single-bit change of the field, its tag and size included,
// leaves the entry without a valid signature: the format and the lengths by that rule,
// the hash algorithm by the digest it names, issuer and serial number by the certificate
// they must name exactly, the signature by RSA. The same goes for records whose size is
// off by a byte. Each changed record is the field of one entry of an archive that holds
// the same data many times; its first entry, unchanged, verifies as valid. Every bit is
// flipped up to the signature; the signature is one number to RSA, which a change of any
// bit of it fails, so of its bytes each has one bit flipped, its first and last all.
TEST_F(Signing, EverySingleBitChangeOfASignatureRecordLeavesItNotValid) {
    const std::string one = T / "one.zip";
    Pack(one, {{"a.txt", TextLike(300, 7), zcmDeflate}}, {"signer"});
    const Bytes z = ReadFileBytes(one);
    const std::size_t eocd = z.size() - 22;
    ASSERT_EQ(GetLE32(&z[eocd]), 0x06054B50u);
    const std::size_t cd = GetLE32(&z[eocd + 16]);
    const std::size_t nameLength = GetLE16(&z[cd + 28]);
    const std::size_t extraLength = GetLE16(&z[cd + 30]);
    ASSERT_EQ(nameLength, 5u);
    ASSERT_EQ(GetLE16(&z[cd + 32]), 0u);
    const Bytes local(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cd)); // header, name, data
    const Bytes central(z.begin() + static_cast<std::ptrdiff_t>(cd),
                        z.begin() + static_cast<std::ptrdiff_t>(cd + 46));
    const Bytes extra(z.begin() + static_cast<std::ptrdiff_t>(cd + 46 + nameLength),
                      z.begin() + static_cast<std::ptrdiff_t>(cd + 46 + nameLength + extraLength));
    // The signature field, whole (tag, size, record).
    Bytes field;
    for (std::size_t p = 0; p + 4 <= extra.size(); p += 4 + GetLE16(&extra[p + 2])) {
        if (GetLE16(&extra[p]) == 0x0015) {
            field.assign(extra.begin() + static_cast<std::ptrdiff_t>(p),
                         extra.begin() + static_cast<std::ptrdiff_t>(p + 4 + GetLE16(&extra[p + 2])));
        }
    }
    ASSERT_GT(field.size(), 24u + 128u);

    // Every changed field: each bit flipped, then records a byte longer (the field's size
    // and the record grown alike), a byte shorter, and of formats 0 and 2.
    struct TChanged {
        std::string What;
        Bytes Field;
    };
    std::vector<TChanged> changed;
    // Where the signature starts: behind the issuer and the serial number.
    const std::size_t issuerLength = GetLE32(&field[4 + 14]);
    const std::size_t signatureAt = 4 + 24 + issuerLength + GetLE32(&field[4 + 18 + issuerLength]);
    ASSERT_EQ(GetLE16(&field[signatureAt - 2]), field.size() - signatureAt);
    for (std::size_t bit = 0; bit < field.size() * 8; ++bit) {
        const std::size_t byte = bit / 8;
        if (byte > signatureAt && byte + 1 < field.size() && bit % 8 != byte % 8) {
            continue;
        }
        Bytes f = field;
        f[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        changed.push_back(
            {"bit " + std::to_string(bit) + " (field byte " + std::to_string(bit / 8) + ")", f});
    }
    {
        Bytes longer = field;
        longer.push_back(0);
        PutLE16(&longer[2], static_cast<std::uint16_t>(longer.size() - 4));
        changed.push_back({"a byte behind the signature", longer});
        Bytes shorter(field.begin(), field.end() - 1);
        PutLE16(&shorter[2], static_cast<std::uint16_t>(shorter.size() - 4));
        changed.push_back({"the signature's last byte missing", shorter});
        for (const std::uint16_t format : {0, 2}) {
            Bytes f = field;
            PutLE16(&f[4], format);
            changed.push_back({"format " + std::to_string(format), f});
        }
    }

    // The archive: the signed entry as it was (it carries the certificate store), then
    // one entry per changed field, each with the same local header and data.
    Bytes body = local, dir;
    const auto addEntry = [&](const std::string& Name, const Bytes& Extra) {
        const std::size_t offset = body.size();
        Bytes l = local;
        std::copy(Name.begin(), Name.end(), l.begin() + 30);
        body.insert(body.end(), l.begin(), l.end());
        Bytes c = central;
        PutLE16(&c[30], static_cast<std::uint16_t>(Extra.size()));
        PutLE32(&c[42], static_cast<std::uint32_t>(offset));
        dir.insert(dir.end(), c.begin(), c.end());
        dir.insert(dir.end(), Name.begin(), Name.end());
        dir.insert(dir.end(), Extra.begin(), Extra.end());
    };
    dir.insert(dir.end(), central.begin(), central.end());
    dir.insert(dir.end(), z.begin() + static_cast<std::ptrdiff_t>(cd + 46),
               z.begin() + static_cast<std::ptrdiff_t>(cd + 46 + nameLength + extraLength));
    // Names as long as the first entry's, whose local header they take.
    const auto nameOf = [](std::size_t I) {
        const std::string digits = std::to_string(I);
        return std::string(5 - digits.size(), '0') + digits;
    };
    for (std::size_t i = 0; i < changed.size(); ++i) {
        addEntry(nameOf(i), changed[i].Field);
    }
    const std::size_t count = changed.size() + 1;
    Bytes zip = body;
    zip.insert(zip.end(), dir.begin(), dir.end());
    Bytes end(z.begin() + static_cast<std::ptrdiff_t>(eocd), z.end());
    PutLE16(&end[8], static_cast<std::uint16_t>(count));
    PutLE16(&end[10], static_cast<std::uint16_t>(count));
    PutLE32(&end[12], static_cast<std::uint32_t>(dir.size()));
    PutLE32(&end[16], static_cast<std::uint32_t>(body.size()));
    zip.insert(zip.end(), end.begin(), end.end());
    const std::string many = T / "changed.zip";
    WriteFileBytes(many, zip);

    TScriptedArchiver a;
    const auto results = Verify(a, many);
    ASSERT_EQ(results.size(), count);
    EXPECT_EQ(results.at("a.txt"), std::vector<TResult>{Valid}) << "the unchanged record";
    std::vector<std::string> stillValid;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        for (const TResult& r : results.at(nameOf(i))) {
            if (r.Signature) {
                stillValid.push_back(changed[i].What);
            }
        }
    }
    EXPECT_TRUE(stillValid.empty()) << stillValid.size()
                                    << " changed records verify, the first: " << stillValid.front();

    // An unrelated change writes every record back as it was read, so that none that was
    // not well-formed becomes one.
    {
        TScriptedArchiver d;
        d->SetFileName(many);
        d->OpenArchive();
        d->DeleteItems(nameOf(changed.size() - 1), AllEntriesAttr, "");
        d->CloseArchive();
        EXPECT_TRUE(d.Failures.empty());
    }
    // Every extra field of the new directory, whole.
    const Bytes after = ReadFileBytes(many);
    std::set<std::string> fields;
    const std::size_t afterEnd = after.size() - 22;
    for (std::size_t p = GetLE32(&after[afterEnd + 16]); p + 46 <= afterEnd;) {
        const std::size_t x = p + 46 + GetLE16(&after[p + 28]);
        const std::size_t xEnd = x + GetLE16(&after[p + 30]);
        for (std::size_t f = x; f + 4 <= xEnd; f += 4 + GetLE16(&after[f + 2])) {
            fields.emplace(after.begin() + static_cast<std::ptrdiff_t>(f),
                           after.begin() +
                               static_cast<std::ptrdiff_t>(std::min(xEnd, f + 4 + GetLE16(&after[f + 2]))));
        }
        p = xEnd + GetLE16(&after[p + 32]);
    }
    for (std::size_t i = 0; i + 1 < changed.size(); ++i) {
        const Bytes& f = changed[i].Field;
        if (GetLE16(&f[0]) != 0x0015 || GetLE16(&f[2]) != f.size() - 4) {
            continue; // no longer a signature field of its own, or cut by the area's end
        }
        EXPECT_EQ(fields.count(std::string(f.begin(), f.end())), 1u) << changed[i].What;
    }
}

TEST_F(Signing, SignaturesMadeByOpenSslVerify) {
    // Over SHA-1 as this system signs, and over the other digests a signature may name.
    const char* const hashes[] = {"sha1", "md5", "sha256", "sha384", "sha512"};
    std::vector<std::vector<std::string>> makes;
    for (const char* h : hashes) {
        makes.push_back({"make", T / (std::string(h) + ".zip"), "--key", M().Kit.P("signer.key"), "--cert",
                         M().Kit.P("signer.pem"), "--chain", M().Kit.P("root.pem"), "--hash", h,
                         "one.txt=6f6e65", "two.txt=74776f0a"});
    }
    // Made with another key than the certificate's.
    makes.push_back({"make", T / "wrong.zip", "--key", M().Kit.P("second.key"), "--cert",
                     M().Kit.P("signer.pem"), "one.txt=6f6e65"});
    for (const auto& r : OracleBatch(makes)) {
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    for (const char* h : hashes) {
        SCOPED_TRACE(h);
        TScriptedArchiver a;
        const auto results = Verify(a, T / (std::string(h) + ".zip"));
        EXPECT_EQ(results.at("one.txt"), std::vector<TResult>{Valid});
        EXPECT_EQ(results.at("two.txt"), std::vector<TResult>{Valid});
    }
    // The certificate is found and good, the signature is not.
    TScriptedArchiver b;
    EXPECT_EQ(Verify(b, T / "wrong.zip").at("one.txt"), (std::vector<TResult>{{false, true}}));
}

TEST_F(Signing, SignedEntriesInAnArchiveWithAnEncryptedDirectory) {
    const std::string zip = T / "hidden.zip";
    {
        TScriptedArchiver a;
        a->Signers().push_back(WithKey("signer"));
        a->SignFiles = true;
        a->SetPassword("dir pw");
        a->SetEncryptionMethod(emAES_256);
        a->EncryptionType = 2;
        a->SetFileName(zip);
        a->OpenArchive();
        a->SetEncryptCentralDirectory(true);
        a->BeginUpdate();
        TMemoryStream m;
        const Bytes data = TextLike(6000, 13);
        m.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        a->AddFromStream("secret.txt", m, true, 0, static_cast<std::int32_t>(data.size()), faArchive, 0);
        a->EndUpdate();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    TScriptedArchiver a;
    EXPECT_EQ(Verify(a, zip, "dir pw").at("secret.txt"), std::vector<TResult>{Valid});
}

} // namespace
