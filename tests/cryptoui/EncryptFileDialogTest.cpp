// The single-file encryption dialogs: their checks before any work, a file encrypted
// and decrypted back through them, the source deleted only when asked and only after
// the new file is in place, a declined overwrite question that keeps the source, and
// the messages of the decryption's outcomes.
#include "DialogTestSupport.h"
#include "qelEncryptFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace vesk;
using namespace vesk::test;

namespace {

// Runs the encryption dialog on Input with Password; true when it closed with OK.
bool Encrypt(const std::string& Input, const QString& Password, const QString& Confirm, bool DeleteSource,
             int Algorithm = 0) {
    // With the mask on, Confirm is typed separately and compared with Password. Compression is
    // always on here. If a check fails the dialog stays visible and Cancel closes it as Rejected.
    TfrmEncryptFile d;
    const int result = RunModal(d, [&] {
        d.cbMask->setChecked(true);
        d.cbMaskClick();
        d.edInputFile->setText(QString::fromStdString(Input));
        d.edPassword->setText(Password);
        d.edConfirmPassword->setText(Confirm);
        d.cbAlgorithm->setCurrentIndex(Algorithm);
        d.cbCompress->setChecked(true);
        d.cbDeleteSource->setChecked(DeleteSource);
        d.btnEncrypt->click();
        if (d.isVisible()) {
            d.btnCancel->click();
        }
    });
    return result == QDialog::Accepted;
}

// With Overwrite off, an existing output file brings a question whose answer comes from
// Desktop.Log->Answers. DeleteSource asks for the .vkc to be removed after success.
bool Decrypt(const std::string& Input, const QString& Password, bool DeleteSource, bool Overwrite) {
    TfrmDecryptFile d;
    const int result = RunModal(d, [&] {
        d.edInputFile->setText(QString::fromStdString(Input));
        d.edPassword->setText(Password);
        d.cbDeleteSource->setChecked(DeleteSource);
        d.cbOverwrite->setChecked(Overwrite);
        d.btnDecrypt->click();
        if (d.isVisible()) {
            d.btnCancel->click();
        }
    });
    return result == QDialog::Accepted;
}

// Each case must fail before any work: a missing file, a seven-character password and a mismatched
// confirmation each log exactly one message, and no plain.txt.vkc appears.
TEST_F(DialogTest, EncryptFileChecksTheFileAndThePasswordFirst) {
    WriteFileText(Dir / "plain.txt", "some text");
    struct {
        std::string Input;
        const char* Password;
        const char* Confirm;
        const char* Message;
    } const cases[] = {
        {Dir / "missing.txt", "12345678", "12345678",
         "Could not encrypt file. The specified file does not exist."},
        {Dir / "plain.txt", "1234567", "1234567",
         "The minimum password length for strong encryption is eight characters."},
        {Dir / "plain.txt", "12345678", "12345679", "The passwords do not match. Please retype them."},
    };
    for (const auto& c : cases) {
        Desktop.Log->Messages.clear();
        EXPECT_FALSE(
            Encrypt(c.Input, QString::fromLatin1(c.Password), QString::fromLatin1(c.Confirm), false));
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
        EXPECT_FALSE(FileExists(Dir / "plain.txt.vkc"));
    }
}

TEST_F(DialogTest, FilesGoThroughBothDialogsAndTheSourceGoesOnlyWhenAsked) {
    // 100000 bytes of 'x' plus the algorithm number make each round's content different, so output
    // left from an earlier round would fail the comparison.
    const std::string text(100000, 'x');
    // Algorithms 0 to 4 each go through both dialogs. Even ones (0, 2, 4) ask for the source to be
    // deleted and odd ones keep it, so both branches run.
    for (int algorithm = 0; algorithm < 5; ++algorithm) {
        SCOPED_TRACE(algorithm);
        WriteFileText(Dir / "plain.txt", text + std::to_string(algorithm));
        ASSERT_TRUE(
            Encrypt(Dir / "plain.txt", "a-long-password", "a-long-password", algorithm % 2 == 0, algorithm));
        EXPECT_TRUE(FileExists(Dir / "plain.txt.vkc"));
        EXPECT_EQ(FileExists(Dir / "plain.txt"), algorithm % 2 != 0) << "deleted only when asked";
        // The plain file is removed whether or not encryption deleted it, so decryption with
        // Overwrite off writes a new file without any question.
        RunTool({"rm", "-f", Dir / "plain.txt"});
        ASSERT_TRUE(Decrypt(Dir / "plain.txt.vkc", "a-long-password", true, false));
        EXPECT_EQ(ReadFileText(Dir / "plain.txt"), text + std::to_string(algorithm));
        // Decrypt's DeleteSource removes the .vkc, leaving the folder as the next round expects.
        EXPECT_FALSE(FileExists(Dir / "plain.txt.vkc"));
    }
    EXPECT_TRUE(Messages().empty());
}

// "~" alone or before a "/" leading the typed file is the home folder in both dialogs;
// "~name" is a name like any other.
TEST_F(DialogTest, TildeLeadingTheTypedFileIsTheHomeFolder) {
    // HOME points at a folder inside the test folder for the scope's lifetime, so "~/" resolves
    // there.
    const std::string home = Dir / "home";
    RunTool({"mkdir", "-p", home});
    WriteFileText(home + "/plain.txt", "at home");
    const TEnvScope scope("HOME", home);
    ASSERT_TRUE(Encrypt("~/plain.txt", "a-long-password", "a-long-password", true));
    EXPECT_TRUE(FileExists(home + "/plain.txt.vkc"));
    EXPECT_FALSE(FileExists(home + "/plain.txt"));
    ASSERT_TRUE(Decrypt("~/plain.txt.vkc", "a-long-password", true, false));
    EXPECT_EQ(ReadFileText(home + "/plain.txt"), "at home");
    EXPECT_TRUE(Messages().empty());
    // "~plain.txt" is taken as an ordinary name, finds no such file and fails the existence check.
    EXPECT_FALSE(Encrypt("~plain.txt", "a-long-password", "a-long-password", false));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Could not encrypt file. The specified file does not exist."});
}

TEST_F(DialogTest, DecryptKeepsTheSourceWhenTheOverwriteIsDeclined) {
    WriteFileText(Dir / "plain.txt", "the secret");
    ASSERT_TRUE(Encrypt(Dir / "plain.txt", "a-long-password", "a-long-password", false));
    // The output name is taken by different content, and Overwrite is off, so decryption must ask
    // first.
    WriteFileText(Dir / "plain.txt", "changed since");

    // The answer mrNo stops the decryption: the changed text survives, and the .vkc is kept
    // although DeleteSource was asked.
    Desktop.Log->Answers = {mrNo};
    Decrypt(Dir / "plain.txt.vkc", "a-long-password", true, false);
    ASSERT_EQ(Messages().size(), 1u) << "the overwrite question";
    EXPECT_TRUE(FileExists(Dir / "plain.txt.vkc")) << "declined: the source stays";
    EXPECT_EQ(ReadFileText(Dir / "plain.txt"), "changed since");

    Desktop.Log->Messages.clear();
    // Answering mrYes replaces the file with the decrypted text and only then lets DeleteSource
    // remove the .vkc.
    Desktop.Log->Answers = {mrYes};
    EXPECT_TRUE(Decrypt(Dir / "plain.txt.vkc", "a-long-password", true, false));
    EXPECT_EQ(ReadFileText(Dir / "plain.txt"), "the secret");
    EXPECT_FALSE(FileExists(Dir / "plain.txt.vkc"));
}

TEST_F(DialogTest, DecryptSaysWhatWentWrongAndStaysOpen) {
    WriteFileText(Dir / "plain.txt", "the secret");
    ASSERT_TRUE(Encrypt(Dir / "plain.txt", "a-long-password", "a-long-password", true));
    // Two invalid inputs of different shape, one short text file and 200 bytes of 0x41, must both
    // give the invalid-file message.
    WriteFileText(Dir / "short.vkc", "Vesk\r\n too short to be one");
    WriteFileBytes(Dir / "other.vkc", Bytes(200, 0x41));
    struct {
        std::string Input;
        const char* Password;
        const char* Message;
    } const cases[] = {
        {Dir / "missing.vkc", "x", "Could not decrypt file. The specified file does not exist."},
        {Dir / "plain.txt.vkc", "", "You must enter something for the password."},
        {Dir / "short.vkc", "x", "Could not decrypt file. The file is not a valid encryption file."},
        {Dir / "other.vkc", "x", "Could not decrypt file. The file is not a valid encryption file."},
        {Dir / "plain.txt.vkc", "wrong-password",
         "Could not decrypt file. The password entered is not valid."},
    };
    for (const auto& c : cases) {
        Desktop.Log->Messages.clear();
        // DeleteSource and Overwrite are both on, so a failure path that deleted or wrote anything
        // would show in the checks after the loop.
        EXPECT_FALSE(Decrypt(c.Input, QString::fromLatin1(c.Password), true, true));
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
    }
    EXPECT_TRUE(FileExists(Dir / "plain.txt.vkc")) << "a failed decryption deletes nothing";
    // The first encryption deleted plain.txt, and no failed decryption recreated it.
    EXPECT_FALSE(FileExists(Dir / "plain.txt"));
}

} // namespace
