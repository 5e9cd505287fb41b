// The Signature page of File Properties: the signers found in the archive's certificate
// store listed by name and sorted, each signer's own results after Verify (good and bad
// images), the page shown alone for Verify Signature, absent for unsigned items.
#include "CertTestSupport.h"
#include "DialogTestSupport.h"
#include "ZipArchiverVesk.h"
#include "qelZipFileProperties.h"
#include "qelZipForm.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

using namespace vesk;
using namespace vesk::test;

namespace {

// Fixture with two certificate chains, of which only the first root is made trusted, so one
// signer's certificate validates and the other's does not.
class SignatureProperties : public DialogTest {
protected:
    // Creates a root with its signer and a separate unknown root with its signer, then exports
    // both leaf signers as PFX files protected by "pw", which WithKey reads back.
    void SetUp() override {
        DialogTest::SetUp();
        Kit.SelfSigned("root", "/CN=Signing Test Root/O=Orlum Test");
        Kit.Issued("signer", "/CN=Archive Signer/O=Orlum Test", "root");
        Kit.SelfSigned("stranger-root", "/CN=Unknown Root");
        Kit.Issued("stranger", "/CN=Signer Under Unknown Root", "stranger-root");
        for (const char* name : {"signer", "stranger"}) {
            Kit.Pfx(name, "pw");
        }
        // The user trusts the first root only.
        HCERTSTORE from = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        CERT_STORE_READONLY_FLAG, Kit.P("root.pem"));
        // Opens the current user's Root store. The replace flag keeps a repeated run from failing
        // on a certificate that is already there.
        HCERTSTORE to = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
        // Only the first certificate in root.pem is copied; the unknown root is never added, which
        // is what makes the stranger's chain fail later.
        PCCERT_CONTEXT c = CertEnumCertificatesInStore(from, nullptr);
        EXPECT_TRUE(CertAddCertificateContextToStore(to, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CertFreeCertificateContext(c);
        CertCloseStore(to, 0);
        CertCloseStore(from, 0);
    }
    // Loads a signer's PFX with PKCS12_NO_PERSIST_KEY, so the private key is not persisted, and
    // returns the first enumerated certificate. Closing the store without a force flag leaves that
    // enumerated context alive for Adopt to hold.
    TCertContextRef WithKey(const std::string& Name) {
        const Bytes pfx = ReadFileBytes(Kit.P(Name + ".pfx"));
        CRYPT_DATA_BLOB blob;
        blob.cbData = static_cast<std::uint32_t>(pfx.size());
        blob.pbData = const_cast<std::uint8_t*>(pfx.data());
        HCERTSTORE store = PFXImportCertStore(blob, "pw", PKCS12_NO_PERSIST_KEY);
        EXPECT_NE(store, nullptr);
        PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
        CertCloseStore(store, 0);
        return TCertContextRef::Adopt(c);
    }
    // The tree as lines "depth text image".
    static std::vector<std::string> Tree(const QTreeWidget& T) {
        std::vector<std::string> lines;
        // Preorder walk, so each child line follows its parent with depth plus one; an item with
        // no UserRole data prints image 0.
        std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* I, int Depth) {
            lines.push_back(std::to_string(Depth) + " " + I->text(0).toStdString() + " " +
                            std::to_string(I->data(0, Qt::UserRole).toInt()));
            for (int i = 0; i < I->childCount(); ++i) {
                walk(I->child(i), Depth + 1);
            }
        };
        for (int i = 0; i < T.topLevelItemCount(); ++i) {
            walk(T.topLevelItem(i), 0);
        }
        return lines;
    }

    TCryptoHome Home;
    TCertKit Kit;
};

TEST_F(SignatureProperties, EachSignerGetsItsOwnResults) {
    const std::string zip = Dir / "signed.zip";
    // Item 0 is docs/a.txt (deflated) and item 1 is plain.txt; the later checks depend on this
    // order.
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                       "z.writestr('docs/a.txt','signed text '*300,zipfile.ZIP_DEFLATED)\n"
                       "z.writestr('plain.txt','unsigned')\nz.close()",
                       zip})
                  .ExitCode,
              0);
    {
        // Signed by the stranger first, so that the list's sorting reverses the order.
        TZipArchiverVesk a;
        a.SetFileName(zip);
        a.OpenArchive();
        // The stranger is added before the signer, so the expected alphabetical listing proves the
        // page sorts rather than keeping signing order.
        a.Signers().push_back(WithKey("stranger"));
        a.Signers().push_back(WithKey("signer"));
        // Only item 0 is signed, leaving plain.txt unsigned for the last check.
        a.MarkItem(0);
        a.SignItems();
        a.CloseArchive();
    }
    // The signed archive must still pass a standard integrity test.
    EXPECT_EQ(RunTool({"unzip", "-tq", zip}).ExitCode, 0);
    TfrmZip view;
    view.OpenArchive(zip);
    TZipArchiverVesk& engine = view.ZipArchive();

    TFilePropDlg d;
    d.Archiver = &engine;
    d.ItemIndex = 0;
    RunModal(d, [&] {
        ASSERT_TRUE(d.PageShown(d.tabSignature));
        EXPECT_TRUE(d.PageShown(d.tabDetails));
        // The item's name and its folder path are shown separately.
        EXPECT_EQ(d.lblNameSig->text(), QStringLiteral("a.txt"));
        EXPECT_EQ(d.lblPathSig->text(), QStringLiteral("docs/"));
        // Before Verify, the signers have no result rows and all images are 0.
        EXPECT_EQ(Tree(*d.SigTree), (std::vector<std::string>{"0 Signatures 0", "1 Archive Signer 0",
                                                              "1 Signer Under Unknown Root 0"}));
        EXPECT_TRUE(d.btnVerifySignature->isEnabled());
        d.btnVerifySignature->click();
        // After Verify each signer gets its own rows: image 1 for a passing check and 2 for a
        // failing one. The stranger's signature is valid, but its certificate is not, because its
        // root is untrusted.
        EXPECT_EQ(Tree(*d.SigTree),
                  (std::vector<std::string>{
                      "0 Signatures 0", "1 Archive Signer 0", "2 The signature is valid 1",
                      "2 The signing certificate is valid 1", "1 Signer Under Unknown Root 0",
                      "2 The signature is valid 1", "2 The signing certificate is not valid 2"}));
        // Verify is disabled once results have been shown.
        EXPECT_FALSE(d.btnVerifySignature->isEnabled());
        d.btnOK->click();
    });

    // Verify Signature: the Signature page alone.
    TFilePropDlg only;
    only.Archiver = &engine;
    only.ItemIndex = 0;
    // SignatureOnly hides the other pages and selects the Signature page.
    only.SignatureOnly = true;
    RunModal(only, [&] {
        EXPECT_FALSE(only.PageShown(only.tabDetails));
        EXPECT_FALSE(only.PageShown(only.tabComment));
        EXPECT_EQ(only.PageControl->currentWidget(), only.tabSignature);
        only.btnOK->click();
    });

    // An unsigned item has no Signature page.
    TFilePropDlg plain;
    plain.Archiver = &engine;
    // Index 1 is plain.txt, which was never marked for signing.
    plain.ItemIndex = 1;
    RunModal(plain, [&] {
        EXPECT_FALSE(plain.PageShown(plain.tabSignature));
        plain.btnOK->click();
    });
    view.CloseArchive(true);
}

} // namespace
