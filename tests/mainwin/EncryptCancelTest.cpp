// Cancel pressed during Actions > Encrypt: the question names the encryption, Yes leaves
// the archive byte for byte as it was, and the next Encrypt of the same open archive
// encrypts every entry, as Info-ZIP and 7z read the flags back.
#include "CertTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "ZipSFX.h"
#include "qelAddFiles.h"
#include "qelCertificates.h"
#include "qelComment.h"
#include "qelCryptoAPI.h"
#include "qelDeleteFile.h"
#include "qelEncrypt.h"
#include "qelZipForm.h"
#include "qelZipSplit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// Where Cancel is pressed: in the pass that reads every entry through or in the commit
// that writes them, inside the first entry or as the second starts; or as the reading
// ends, before the commit starts.
enum class TEncCxWhen { ReadFirst, ReadSecondStarts, ReadEnds, WriteFirst, WriteSecondStarts };

// One row of the cancel table. Label goes to SCOPED_TRACE so a failing row names itself, and When
// picks the callback, run and entry at which Cancel is pressed.
struct TEncCxCase {
    const char* Label;
    int Method; // the dialog's method row: 0 traditional, 1 strong
    // When true, the dialog's encrypt-file-names box is checked. In the case table, only rows with
    // Method 1 set it.
    bool Names;
    TEncCxWhen When;
};

// The fixture builds big.zip before each test from one multi-megabyte text file and one 2 MiB
// binary file, so progress reports arrive inside each entry. Encrypt then drives the encryption
// dialog through a modal script and the Actions menu.
class EncryptCancel : public MainCommandsTest {
protected:
    void SetUp() override {
        MainCommandsTest::SetUp();
        // The source folder for zip. Its two files are written below and packed from inside it.
        RunTool({"mkdir", "-p", Dir / "big"});
        // Large enough that each entry reports progress inside it.
        std::string text;
        // Appends lines until the text reaches at least 3u << 20 = 3145728 bytes. The step i *
        // 7919 % 100003 makes the numbers vary, so the lines are not all alike.
        for (int i = 0; text.size() < (3u << 20); ++i) {
            text += "line " + std::to_string(i * 7919 % 100003) + " of the first file\n";
        }
        WriteFileText(Dir / "big/first.txt", text);
        // 2 << 20 = 2097152 bytes of linear-congruential noise seeded with 99, keeping bits 16 to
        // 23 of each state. The bytes are the same on every run, and this size is the "second.bin
        // 2097152" that the names test looks for.
        Bytes noise(2 << 20);
        std::uint32_t x = 99;
        for (auto& b : noise) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 16);
        }
        WriteFileBytes(Dir / "big/second.bin", noise);
        Big = Dir / "big.zip";
        // zip runs inside big/, so the entries are stored under the bare names first.txt and
        // second.bin. A failing zip stops the test in SetUp.
        const auto r = RunTool({"zip", "-q", Big, "first.txt", "second.bin"}, Dir / "big");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // Queues the dialog step before the menu is triggered. The step runs when TfrmEncrypt is shown
    // modally, fills it from the case and clicks OK. script.Done() then confirms the dialog came
    // and was handled. Only Method and Names are read from the case.
    void Encrypt(const TEncCxCase& C) {
        TModalScript script;
        script.Then<TfrmEncrypt>([&C](TfrmEncrypt& d) {
            d.cbEncryptionMethod->setCurrentIndex(C.Method);
            d.cbEncryptionMethodChange();
            if (C.Method == 1) {
                // With strong encryption, the option combo is set to its first row, and its change
                // handler is called like the method's.
                d.cbStrongEncryptionOption->setCurrentIndex(0);
                d.cbStrongEncryptionOptionChange();
            }
            // The same password in both fields so the confirmation matches. The later unzip and 7z
            // checks use this password.
            d.edPassword->setText(QStringLiteral("password1"));
            d.edConfirmPassword->setText(QStringLiteral("password1"));
            d.cbEncryptFilenames->setChecked(C.Names);
            d.btnOK->click();
        });
        Find("mnuActionsEncrypt")->trigger();
        EXPECT_TRUE(script.Done());
    }
    // Path of the untouched two-entry archive. Each case copies it, so every case starts from
    // plain entries.
    std::string Big;
};

TEST_F(EncryptCancel, CancelAsksAboutEncryptingAndTheNextEncryptEncryptsEveryEntry) {
    const TEncCxCase cases[] = {
        {"traditional, inside the first entry read", 0, false, TEncCxWhen::ReadFirst},
        {"traditional, as the second entry is read", 0, false, TEncCxWhen::ReadSecondStarts},
        {"traditional, as the reading ends", 0, false, TEncCxWhen::ReadEnds},
        {"traditional, inside the first entry written", 0, false, TEncCxWhen::WriteFirst},
        {"traditional, as the second entry is written", 0, false, TEncCxWhen::WriteSecondStarts},
        {"strong, inside the first entry read", 1, false, TEncCxWhen::ReadFirst},
        {"strong, as the second entry is written", 1, false, TEncCxWhen::WriteSecondStarts},
        {"strong with names, inside the first entry read", 1, true, TEncCxWhen::ReadFirst},
        {"strong with names, as the second entry is read", 1, true, TEncCxWhen::ReadSecondStarts},
        {"strong with names, as the reading ends", 1, true, TEncCxWhen::ReadEnds},
        {"strong with names, inside the first entry written", 1, true, TEncCxWhen::WriteFirst},
    };
    // Each case opens a fresh copy and wraps the archiver's progress callbacks so Cancel is
    // pressed at the chosen point, with Yes answered. It checks that the file is unchanged. It
    // then encrypts again without a press and checks both entries with unzip and 7z.
    for (const TEncCxCase& c : cases) {
        SCOPED_TRACE(c.Label);
        RunTool({"cp", Big, Dir / "two.zip"});
        const std::string zip = Dir / "two.zip";
        // Kept for the byte-for-byte comparison after the cancelled run.
        const Bytes before = ReadFileBytes(zip);
        Main->OpenArchiveFile(zip);
        auto* view = dynamic_cast<TfrmZip*>(Main->CurrentView);
        ASSERT_NE(view, nullptr);
        TZipArchiverVesk& e = view->ZipArchive();
        // The view's own handlers are kept so the wrappers can pass every report on to them. They
        // are put back after the first Encrypt, so the second encryption runs unwrapped.
        const auto viewOverall = e.OnOverallProgress;
        const auto viewFile = e.OnFileProgress;
        // run counts overall ppStart reports, with 1 for the reading pass and 2 for the writing
        // commit. entry counts file starts within a run and is reset at each overall start.
        int run = 0;
        int entry = 0;
        // Guards against a second press, since the callbacks keep firing after the first one.
        bool pressed = false;
        // Triggers the main window's Cancel action, the same path a user's click takes.
        const auto press = [&] {
            pressed = true;
            Find("sbCancel")->trigger();
        };
        e.OnOverallProgress = [&](TComponent* Sender, double Progress, TZAProcessOperation Operation,
                                  TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == ppStart) {
                ++run;
                entry = 0;
            } else if (Phase == ppEnd && !pressed && run == 1 && c.When == TEncCxWhen::ReadEnds) {
                press();
            } else if (Phase == ppProcess && !pressed && entry == 1 &&
                       ((c.When == TEncCxWhen::ReadFirst && run == 1) ||
                        (c.When == TEncCxWhen::WriteFirst && run == 2))) {
                press();
            }
            // Called after any press, so the view's handler sees the press within the same report.
            // Cancel is passed by reference, so the view can set it.
            viewOverall(Sender, Progress, Operation, Phase, Cancel);
        };
        e.OnFileProgress = [&](TComponent* Sender, const std::string& Name, double Progress,
                               TZAProcessOperation Operation, TZAProgressPhase Phase, bool& Cancel) {
            // ++entry runs only on ppStart because of the short-circuit, so entry counts starts
            // only. The second file's start makes it 2, which is the moment for ReadSecondStarts
            // and WriteSecondStarts.
            if (Phase == ppStart && ++entry == 2 && !pressed &&
                ((c.When == TEncCxWhen::ReadSecondStarts && run == 1) ||
                 (c.When == TEncCxWhen::WriteSecondStarts && run == 2))) {
                press();
            }
            viewFile(Sender, Name, Progress, Operation, Phase, Cancel);
        };
        // Answers queues the Yes given to the cancel question. Clearing the messages first makes
        // Texts() hold only this run's boxes.
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        Encrypt(c);
        e.OnOverallProgress = viewOverall;
        e.OnFileProgress = viewFile;
        EXPECT_TRUE(pressed);
        // Exactly one box, the question naming the encryption, and no error after Yes.
        EXPECT_EQ(Texts(), std::vector<std::string>{"Do you want to cancel encrypting files in the archive?"});
        EXPECT_TRUE(ReadFileBytes(zip) == before) << "a cancelled encryption changes nothing";
        // The window's busy count is back to zero once the cancelled operation returns.
        EXPECT_EQ(BusyFlag, 0);

        Desktop.Log->Messages.clear();
        // The same open archive, encrypted again with names left plain and no cancel.
        Encrypt({"", c.Method, false, c.When});
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        // Closed before the outside tools read the file.
        Main->mnuFileCloseClick();
        // unzip -Z -v prints one "file security status:" line per entry. None may say "not
        // encrypted", so every " encrypted" match counts one encrypted entry, and 2 means both.
        const auto zi = RunTool({"unzip", "-Z", "-v", zip});
        ASSERT_EQ(zi.ExitCode, 0) << zi.Output;
        std::istringstream lines(zi.Output);
        std::string line;
        int encrypted = 0;
        while (std::getline(lines, line)) {
            if (line.find("file security status:") != std::string::npos) {
                EXPECT_EQ(line.find("not encrypted"), std::string::npos) << zi.Output;
                encrypted += line.find(" encrypted") != std::string::npos ? 1 : 0;
            }
        }
        EXPECT_EQ(encrypted, 2) << zi.Output;
        // 7z -slt prints "Encrypted = +" for each encrypted item. Counting from the newline avoids
        // matching inside other lines, and 2 means both entries.
        const auto sz = RunTool({"7z", "l", "-slt", "-ppassword1", zip});
        ASSERT_EQ(sz.ExitCode, 0) << sz.Output;
        int plusses = 0;
        for (auto at = sz.Output.find("\nEncrypted = +"); at != std::string::npos;
             at = sz.Output.find("\nEncrypted = +", at + 1)) {
            ++plusses;
        }
        EXPECT_EQ(plusses, 2) << sz.Output;
        // unzip -t runs only for traditional rows. Strong rows are checked by the two listings
        // alone.
        if (c.Method == 0) {
            const auto t = RunTool({"unzip", "-tq", "-P", "password1", zip});
            EXPECT_EQ(t.ExitCode, 0) << t.Output;
        }
    }
}

// Names encrypted: Cancel pressed as the writing ends or as the local headers are
// rewritten comes after the commit; nothing asks about it and the names end up hidden in
// every local header.
TEST_F(EncryptCancel, CancelAfterTheCommitOfHiddenNamesAsksNothing) {
    // false presses at the end of the writing pass and true presses in the third run, which the
    // trace names the local-header rewrite.
    for (const bool atHeaders : {false, true}) {
        SCOPED_TRACE(atHeaders ? "as the local headers are rewritten" : "as the writing ends");
        const std::string zip = Dir / "late.zip";
        RunTool({"cp", Big, zip});
        Main->OpenArchiveFile(zip);
        TZipArchiverVesk& e = Zip().ZipArchive();
        const auto viewOverall = e.OnOverallProgress;
        int run = 0;
        bool pressed = false;
        e.OnOverallProgress = [&](TComponent* Sender, double Progress, TZAProcessOperation Operation,
                                  TZAProgressPhase Phase, bool& Cancel) {
            // Counts overall starts. run becomes 3 on the third run's ppStart, so the atHeaders
            // press comes in that very callback.
            run += Phase == ppStart ? 1 : 0;
            if (!pressed && ((!atHeaders && run == 2 && Phase == ppEnd) || (atHeaders && run == 3))) {
                pressed = true;
                Find("sbCancel")->trigger();
            }
            viewOverall(Sender, Progress, Operation, Phase, Cancel);
        };
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        // Strong method with names hidden. The label and When are not read by Encrypt.
        Encrypt({"", 1, true, TEncCxWhen::ReadFirst});
        e.OnOverallProgress = viewOverall;
        EXPECT_TRUE(pressed);
        // No box at all: a press after the commit is not asked about.
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        Main->mnuFileCloseClick();
        // The Python layout reader runs with the password and its masked and require-encrypted
        // flags. Exit status 0 counts as the pass.
        const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", zip, "--password", "password1",
                                "--masked", "--require-encrypted"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
}

// Names encrypted with AES and, without reopening, a deletion and a comment: the window
// still holds the password it encrypted with, so both write the directory encrypted
// again, with no error; the layout reader reads what is left with that password.
TEST_F(EncryptCancel, AfterEncryptingNamesTheOpenArchiveTakesDeleteAndComment) {
    const std::string zip = Dir / "names.zip";
    RunTool({"cp", Big, zip});
    Main->OpenArchiveFile(zip);
    Desktop.Log->Messages.clear();
    // Encrypts the names with the strong method, and the window keeps the archive open afterwards.
    Encrypt({"strong with names", 1, true, TEncCxWhen::ReadFirst});
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    // The list is refreshed before Select, so the row for first.txt is found in the rewritten
    // archive.
    Main->CurrentView->RefreshList();
    Select("first.txt");
    {
        TModalScript script;
        script.Then<TfrmDelete>([](TfrmDelete& d) { d.btnDelete->click(); });
        Find("mnuActionsDelete")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(Texts(), std::vector<std::string>{}) << "the deletion needs no password and shows no error";
    // Only second.bin is left.
    EXPECT_EQ(Main->CurrentView->FileCount, 1);
    // A Yes for any question the comment command asks.
    Desktop.Log->Answers = {mrYes};
    {
        TModalScript script;
        script.Then<TfrmZipComment>([](TfrmZipComment& d) {
            d.Memo->setPlainText(QStringLiteral("kept under encrypted names"));
            d.btnDone->click();
        });
        Find("mnuActionsComment")->trigger();
        EXPECT_TRUE(script.Done());
    }
    // The comment may show boxes, and none of them may be an error.
    for (const TMessageRequest& m : Desktop.Log->Messages) {
        EXPECT_NE(m.Icon, TMsgIcon::Error) << m.Text;
    }
    Main->mnuFileCloseClick();
    const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", zip, "--password", "password1",
                            "--masked", "--require-encrypted"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // first.txt must be gone from the reader's listing, and second.bin must keep its 2097152-byte
    // size.
    EXPECT_EQ(r.Output.find("first.txt"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("second.bin 2097152"), std::string::npos) << r.Output;
    const Bytes data = ReadFileBytes(zip);
    const std::string comment = "kept under encrypted names";
    // The comment text must appear as plain bytes somewhere in the file.
    EXPECT_TRUE(std::search(data.begin(), data.end(), comment.begin(), comment.end()) != data.end());
}

// Cancel clicked as a dialog's OK closes it (the click waits in the event queue): once
// the main window's Cancel is enabled, the press belongs to the operation and is asked
// about at its first point that can stop, whatever runs between.
enum class TCaoOp { Encrypt, Sign, Add, Delete, Split, Convert };

// Adds the crypto unit and a self-signed certificate, "Archive Signer", installed with its key
// into the MY store. The Sign case can then tick a certificate in the dialog.
class CancelRightAfterOk : public EncryptCancel {
protected:
    void SetUp() override {
        EncryptCancel::SetUp();
        InitializeCryptoAPIUnit();
        Kit.SelfSigned("signer", "/CN=Archive Signer");
        Kit.Pfx("signer", "pw");
        Kit.Install("signer", "pw", "MY", true);
    }
    void TearDown() override {
        // Finalizes the crypto unit after the base teardown, the reverse of SetUp's order.
        EncryptCancel::TearDown();
        FinalizeCryptoAPIUnit();
    }
    // The files of a folder, by name.
    static std::vector<std::string> CaoFiles(const std::string& Folder) {
        // Sorted, so the comparison does not depend on the order in which directory entries are
        // listed.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Folder)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    TCryptoHome Home;
    TCertKit Kit;
};

TEST_F(CancelRightAfterOk, IsAskedOnceByNameAndYesLeavesTheArchiveAsItWas) {
    struct TCase {
        TCaoOp Op;
        const char* Label;
        const char* Question;
    };
    const TCase cases[] = {
        {TCaoOp::Encrypt, "encrypt", "Do you want to cancel encrypting files in the archive?"},
        {TCaoOp::Sign, "sign", "Do you want to cancel signing files in the archive?"},
        {TCaoOp::Add, "add", "Do you want to cancel adding files to the archive?"},
        {TCaoOp::Delete, "delete",
         "Do you want to cancel deleting files from the archive? The archive stays as it was."},
        {TCaoOp::Split, "split", "Do you want to cancel splitting the archive?"},
        {TCaoOp::Convert, "convert", "Do you want to cancel converting the self-extracting archive?"},
    };
    // A 300000-byte file of the byte value 5 for the Add case, written beside the fixture's files
    // in big/.
    WriteFileBytes(Dir / "big/more.bin", Bytes(300000, 5));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // A separate folder for each operation, so CaoFiles sees only this case's files and any
        // file an operation leaves behind shows up.
        const std::string folder = Dir / (std::string("cao-") + c.Label);
        RunTool({"mkdir", "-p", folder});
        std::string archive = folder + "/two.zip";
        RunTool({"cp", Big, archive});
        // For Convert, a self-extracting program is built from the same archive and two.zip is
        // removed, so the folder holds only program.exe.
        if (c.Op == TCaoOp::Convert) {
            TZipSFX sfx;
            sfx.SFXPath = VESK_SFX_PACKED;
            sfx.SourceFile = Big;
            sfx.TargetFile = folder + "/program.exe";
            sfx.CreateSFX();
            RunTool({"rm", archive});
            archive = folder + "/program.exe";
        }
        const Bytes before = ReadFileBytes(archive);
        const std::vector<std::string> filesBefore = CaoFiles(folder);
        Main->OpenArchiveFile(archive);
        Main->CurrentView->RefreshList();
        bool enabledAtPress = false;
        // A single-shot 0 ms timer posts its timeout to the event loop. The press therefore comes
        // at the first point where events run after the OK click, not inside it. enabledAtPress
        // records whether Cancel was enabled at that moment.
        QTimer click;
        click.setSingleShot(true);
        QObject::connect(&click, &QTimer::timeout, [&] {
            enabledAtPress = Main->sbCancel->isEnabled();
            Find("sbCancel")->trigger();
        });
        const auto clickSoon = [&click] { click.start(0); };
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        TModalScript script;
        switch (c.Op) {
        case TCaoOp::Encrypt:
            script.Then<TfrmEncrypt>([&](TfrmEncrypt& d) {
                d.cbEncryptionMethod->setCurrentIndex(0);
                d.cbEncryptionMethodChange();
                d.edPassword->setText(QStringLiteral("password1"));
                d.edConfirmPassword->setText(QStringLiteral("password1"));
                // Connected before the click, so clicking OK starts the timer. The dialog then
                // closes and the operation begins before the timer fires.
                QObject::connect(d.btnOK, &QPushButton::clicked, clickSoon);
                d.btnOK->click();
            });
            Find("mnuActionsEncrypt")->trigger();
            break;
        case TCaoOp::Sign:
            script.Then<TfrmCertificates>([&](TfrmCertificates& d) {
                // Exact, recursive search of the certificate tree. The ASSERT inside the lambda
                // returns only from the lambda.
                const auto rows = d.CertListTree->findItems(QStringLiteral("Archive Signer"),
                                                            Qt::MatchExactly | Qt::MatchRecursive);
                ASSERT_EQ(rows.size(), 1);
                rows.front()->setCheckState(0, Qt::Checked);
                QObject::connect(d.btnOK, &QPushButton::clicked, clickSoon);
                d.btnOK->click();
            });
            Find("mnuActionsSign")->trigger();
            break;
        case TCaoOp::Add:
            // Points the add dialog at big/, the folder that holds more.bin, which is typed below
            // by bare name.
            ProgramOptions.AddDir = Dir / "big";
            script.Then<TfrmAddZipFiles>([&](TfrmAddZipFiles& d) {
                d.FileNameEdt->setText(QStringLiteral("more.bin"));
                QObject::connect(d.btnAdd, &QPushButton::clicked, clickSoon);
                d.btnAdd->click();
            });
            Find("mnuActionsAdd")->trigger();
            break;
        case TCaoOp::Delete:
            // The row to delete is selected before the command.
            Select("first.txt");
            script.Then<TfrmDelete>([&](TfrmDelete& d) {
                QObject::connect(d.btnDelete, &QPushButton::clicked, clickSoon);
                d.btnDelete->click();
            });
            Find("mnuActionsDelete")->trigger();
            break;
        case TCaoOp::Split:
            script.Then<TfrmZipSplit>([&](TfrmZipSplit& d) {
                d.cbSplitSize->setCurrentIndex(11);
                d.edCustomSize->setText(QStringLiteral("64"));
                d.cbSizeType->setCurrentIndex(1);
                QObject::connect(d.btnSplit, &QPushButton::clicked, clickSoon);
                d.btnSplit->click();
            });
            Find("mnuActionsSplit")->trigger();
            break;
        case TCaoOp::Convert:
            // No dialog: the click waits for the first events the conversion lets run.
            clickSoon();
            Find("mnuToolsConvertEXE")->trigger();
            break;
        }
        // Convert shows no dialog, so its script is not required to be done.
        EXPECT_TRUE(c.Op == TCaoOp::Convert || script.Done());
        EXPECT_TRUE(enabledAtPress) << "the click came while Cancel was enabled";
        EXPECT_EQ(Texts(), std::vector<std::string>{c.Question}) << "one question, and no other box";
        // Closed before the file's bytes and the folder are compared.
        Main->mnuFileCloseClick();
        EXPECT_TRUE(ReadFileBytes(archive) == before) << "a cancelled operation changes nothing";
        EXPECT_EQ(CaoFiles(folder), filesBefore) << "and leaves no file behind";
        EXPECT_EQ(BusyFlag, 0);
    }
}

} // namespace
