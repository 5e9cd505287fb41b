// The encryption dialog and the certificate picker: the checks of the password, the
// controls for each type, the options kept and put back, the stores and certificates
// the picker lists and the status it tells, and recipients chosen for an archive that
// the layout reader opens with the recipient's key.
#include "CertPickerSupport.h"
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "ZipArchiverVesk.h"
#include "qelCertificates.h"
#include "qelCryptoAPI.h"
#include "qelEncrypt.h"
#include "qelPKEncrypt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

using namespace vesk;
using namespace vesk::test;

namespace {

// Each case opens a fresh modal dialog. The script sets the mask first, then the type, then the
// password, because the mask handler decides whether the confirmation field is typed into or
// follows the password. If OK leaves the dialog up, Cancel ends the modal run, so a failed check
// returns Rejected instead of hanging.
TEST_F(DialogTest, EncryptOkChecksThePasswordForEachType) {
    struct {
        int Type; // list index: 0 traditional, 1 strong password, 2 certificates, 3 both
        bool Mask;
        const char* Password;
        const char* Confirm;
        const char* Message; // empty: the dialog closes with OK
    } const cases[] = {
        {0, true, "abc", "abd", "The passwords do not match. Please retype them."},
        {0, true, "", "", "You must enter something for the password."},
        {0, true, "abc", "abc", ""},
        {0, false, "abc", "", ""}, // no mask: the confirmation follows the password
        {1, true, "1234567", "1234567",
         "The minimum password length for strong encryption is eight characters."},
        {1, true, "12345678", "12345678", ""},
        {3, true, "1234567", "1234567",
         "The minimum password length for strong encryption is eight characters."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Type) + " " + c.Password);
        // Messages are cleared per case, so each expectation sees only what this case's OK click
        // logged.
        Desktop.Log->Messages.clear();
        TfrmEncrypt d;
        const int result = RunModal(d, [&] {
            d.cbMask->setChecked(c.Mask);
            d.cbMaskClick();
            d.cbEncryptionMethod->setCurrentIndex(c.Type);
            d.cbEncryptionMethodChange();
            d.edPassword->setText(QString::fromLatin1(c.Password));
            if (c.Mask) {
                d.edConfirmPassword->setText(QString::fromLatin1(c.Confirm));
            }
            d.btnOK->click();
            // A failed check leaves the dialog visible and Cancel closes it. On success the dialog
            // is already hidden, so Cancel is skipped.
            if (d.isVisible()) {
                d.btnCancel->click();
            }
        });
        if (*c.Message) {
            EXPECT_EQ(result, QDialog::Rejected);
            EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
        } else {
            EXPECT_EQ(result, QDialog::Accepted);
            EXPECT_TRUE(Messages().empty());
            EXPECT_EQ(d.Password(), c.Password);
            // The kept type is the list index plus one: index 0 gives type 1 and emPKTraditional,
            // and index 1 gives type 2 and emAES_256. No accepted case here uses index 2 or 3.
            EXPECT_EQ(d.EncryptionType(), c.Type + 1);
            EXPECT_EQ(d.EncryptionMethod(), c.Type == 0 ? emPKTraditional : emAES_256);
        }
    }
}

TEST_F(DialogTest, EncryptControlsFollowTheTypeAndTheMask) {
    // Options set before construction show how the dialog reads them back. Kept type 3 selects
    // list index 2 (certificates), and kept method 4 selects strong option index 3, so the method
    // number is the option index plus one.
    ProgramOptions.PasswordMask = true;
    ProgramOptions.EncryptionType = 3;
    ProgramOptions.EncryptionMethod = 4;
    TfrmEncrypt d;
    d.show();
    EXPECT_EQ(d.cbEncryptionMethod->currentIndex(), 2);
    EXPECT_EQ(d.cbStrongEncryptionOption->currentIndex(), 3);
    EXPECT_EQ(d.cbStrongEncryptionOption->currentText(), "3DES (168-bit)");
    EXPECT_FALSE(d.grpPassword->isEnabled()) << "certificates only: no password";
    EXPECT_FALSE(d.edPassword->isEnabled());
    EXPECT_TRUE(d.cbEncryptFilenames->isEnabled());
    EXPECT_FALSE(d.cbMasterkeyEnabled->isEnabled()) << "no master-key certificate was loaded";

    // Choosing the traditional type turns both password fields on and the strong option list and
    // filename box off. It writes ProgramOptions before OK, which is why Cancel must restore it
    // later.
    d.cbEncryptionMethod->setCurrentIndex(0);
    d.cbEncryptionMethodChange();
    EXPECT_EQ(ProgramOptions.EncryptionType, 1) << "the type is kept at once";
    EXPECT_TRUE(d.edPassword->isEnabled());
    EXPECT_TRUE(d.edConfirmPassword->isEnabled());
    EXPECT_FALSE(d.cbStrongEncryptionOption->isEnabled());
    EXPECT_FALSE(d.cbEncryptFilenames->isEnabled());
    d.cbEncryptFilenames->setChecked(true);
    EXPECT_FALSE(d.EncryptFilenames()) << "a disabled box counts as unchecked";
    EXPECT_EQ(d.edPassword->echoMode(), QLineEdit::Password);

    // Unmasking is written to ProgramOptions at once, shows the password as plain text and
    // disables the confirmation field, which then mirrors what is typed into the password.
    d.cbMask->setChecked(false);
    d.cbMaskClick();
    EXPECT_FALSE(ProgramOptions.PasswordMask);
    EXPECT_FALSE(d.edConfirmPassword->isEnabled());
    EXPECT_EQ(d.edPassword->echoMode(), QLineEdit::Normal);
    d.edPassword->setText(QStringLiteral("typed"));
    EXPECT_EQ(d.edConfirmPassword->text(), "typed");

    // Strong option index 9 is kept as method 10, the same index-plus-one rule as above. reject()
    // then puts back both the type and the method that were in force when the dialog opened.
    d.cbStrongEncryptionOption->setCurrentIndex(9);
    d.cbStrongEncryptionOptionChange();
    EXPECT_EQ(ProgramOptions.EncryptionMethod, 10);
    d.reject();
    EXPECT_EQ(ProgramOptions.EncryptionType, 3) << "Cancel puts the type back";
    EXPECT_EQ(ProgramOptions.EncryptionMethod, 4);
}

// The default load gives three store nodes in a fixed order, one of them empty, with children
// sorted by display name. Dave's CA store appears only after SetShowAllStores, which refreshes the
// tree without another LoadCertificates call.
TEST_F(CertificatePicker, StoresAreChosenByTheSwitchesAndCertificatesSortedByName) {
    TfrmCertificates d;
    d.LoadCertificates();
    EXPECT_EQ(Tree(d),
              (std::vector<std::string>{"Personal: Alice, Bob", "Other People: Carol", "Trusted People:"}));
    d.SetShowAllStores(true);
    const auto all = Tree(d);
    EXPECT_NE(std::find(all.begin(), all.end(), "Intermediate Certification Authorities: Dave"), all.end());
    ASSERT_EQ(d.Items().size(), 4u);

    // PrivateKeyOnly is set before loading and keeps only Alice, the one certificate installed
    // with its key.
    TfrmCertificates signing;
    signing.PrivateKeyOnly = true;
    signing.LoadCertificates();
    EXPECT_EQ(Tree(signing), std::vector<std::string>{"Personal: Alice"})
        << "only certificates with their key";
    // Self-signed certificates nobody trusts: not valid.
    EXPECT_EQ(TfrmCertificates::NodeImage(Row(signing, "Alice")), 2);
}

// The first OK, with nothing checked, logs the refusal and keeps the dialog open. Clicking a row
// only fills the status labels; SelectedCount and CheckedCertificates read the check state, not
// the click.
TEST_F(CertificatePicker, OkNeedsACheckedCertificateAndAClickTellsItsStatus) {
    TfrmCertificates d;
    const int result = RunModal(d, [&] {
        EXPECT_TRUE(d.lblStatus->text().isEmpty()) << "empty until the first click";
        d.btnOK->click();
        EXPECT_TRUE(d.isVisible());
        // Carol is self-signed and sits in AddressBook: the labels read neither valid nor trusted,
        // but also neither revoked nor expired.
        d.CertListTreeClick(Row(d, "Carol"));
        EXPECT_EQ(d.lblStatus->text(), "Certificate is not valid");
        EXPECT_EQ(d.lblTrust->text(), "Certificate is not trusted");
        EXPECT_EQ(d.lblRevoked->text(), "Certificate has not been revoked");
        EXPECT_EQ(d.lblExpiry->text(), "Certificate has not expired");
        Row(d, "Carol")->setCheckState(0, Qt::Checked);
        EXPECT_EQ(d.SelectedCount(), 1);
        d.btnOK->click();
    });
    // Accepted comes from the second OK, and the one logged message is the first OK's refusal.
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "No certificates are selected. You must select at least one certificate."});
    auto chosen = d.CheckedCertificates();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(CertDisplayName(chosen[0].Get()), "Carol");

    // The status table, including the personal certificate's exception.
    struct {
        // Status word and store name go straight to ShowCertStatus. The same 0x20 status gives
        // valid and trusted for the store named "Vesk Personal Certificate" but not for
        // "Personal", so the store name alone changes the outcome.
        std::uint32_t Status;
        const char* Store;
        const char* Valid;
        const char* Trust;
    } const cases[] = {
        {0, "MY", "Certificate is valid", "Certificate is trusted"},
        {0x20, "Vesk Personal Certificate", "Certificate is valid", "Certificate is trusted"},
        {0x20, "Personal", "Certificate is not valid", "Certificate is not trusted"},
        {0x10000, "Personal", "Not enough information to verify certificate", "Certificate is not trusted"},
        {0x5, "Personal", "Certificate is not valid", "Certificate is trusted"},
    };
    for (const auto& c : cases) {
        d.ShowCertStatus(c.Status, c.Store);
        EXPECT_EQ(d.lblStatus->text(), c.Valid) << c.Status;
        EXPECT_EQ(d.lblTrust->text(), c.Trust) << c.Status;
    }
    // The last table case is repeated, because its status also sets the revoked and expiry labels,
    // which the loop does not check.
    d.ShowCertStatus(0x5, "Personal");
    EXPECT_EQ(d.lblRevoked->text(), "Certificate has been revoked");
    EXPECT_EQ(d.lblExpiry->text(), "Certificate has expired");
}

// Certificates picked for "Strong Encryption (Certificate)" become the archive's
// recipients: the layout reader opens the entries with Alice's key.
TEST_F(CertificatePicker, PickedRecipientsEncryptAnArchiveForTheirKeys) {
    // The dialog is given the engine so that picked certificates land in engine.Recipients(). The
    // script answers the encryption dialog first and then the picker it opens.
    TZipArchiverVesk engine;
    TfrmEncrypt d;
    d.Archiver = &engine;
    TModalScript script;
    script
        .Then<TfrmEncrypt>([](TfrmEncrypt& E) {
            E.cbEncryptionMethod->setCurrentIndex(2);
            E.cbEncryptionMethodChange();
            // OK is clicked from a zero-delay timer, so it runs from the event loop after this
            // step returns. With the certificate type chosen, that OK opens the picker handled by
            // the next step.
            QTimer::singleShot(0, &E, [&E] { E.btnOK->click(); });
        })
        .Then<TfrmCertificates>([&](TfrmCertificates& C) {
            EXPECT_EQ(C.windowTitle(), "Select Encryption Certificates");
            // Checking Alice makes her the single recipient checked below.
            Row(C, "Alice")->setCheckState(0, Qt::Checked);
            C.btnOK->click();
        });
    ASSERT_EQ(d.exec(), QDialog::Accepted);
    ASSERT_EQ(engine.Recipients().size(), 1u);
    EXPECT_EQ(engine.Recipients()[0]->Name, "Alice");

    // The archive is created with the dialog's type and method. The file is added between
    // BeginUpdate and EndUpdate with Dir as base folder, so its stored name is plain.txt.
    WriteFileText(Dir / "plain.txt", "for alice only");
    engine.SetFileName(Dir / "cert.zip");
    engine.OpenArchiveWithMode(fmArchiveCreate);
    engine.EncryptMode() = d.EncryptionType();
    engine.SetEncryptionMethod(d.EncryptionMethod());
    engine.BeginUpdate();
    engine.SetBaseDir(Dir.Path() + "/");
    engine.AddFilesByMask("plain.txt", AllEntriesAttr, "");
    engine.EndUpdate();
    engine.CloseArchive();
    // The Python script opens the archive with Alice's private key. "plain.txt 14" is the entry
    // name with the length of "for alice only", 14 bytes.
    const auto r =
        RunPythonScript("strongenc_zip.py", {"read", Dir / "cert.zip", "--key", Kit.P("alice.key")});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("plain.txt 14"), std::string::npos) << r.Output;
}

} // namespace
