// An archive whose names are encrypted, opened in the main window with its password,
// then changed by each command of the window that writes it: the names stay encrypted
// with their own password, whatever the command gives its new entries. Each result is
// read by Info-ZIP, which must see no name, by the file's bytes, which must hold none,
// and by the layout reader of tests/scripts, which lists the names with the password.
// Making a self-extractor of it is refused, saying why, before anything is asked.
#include "HiddenNamesSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "qelAddDragged.h"
#include "qelAddFiles.h"
#include "qelEncrypt.h"
#include "qelMain.h"
#include "qelPassword.h"
#include "qelViewStrings.h"
#include "qelZipForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

const char* const HiddenNamesPassword = "password1";

class HiddenNames : public MainWindowFixture<> {
protected:
    void BeforeWindow() override {
        ProgramOptions.StoreFiles = false;
        ProgramOptions.TempDir = Dir / "temp";
        RunTool({"mkdir", "-p", Dir / "src", Dir / "more", Dir / "fresh", Dir / "temp", Dir / "moved"});
        WriteFileText(Dir / "src/secret-plan.txt", std::string(3000, 's'));
        WriteFileText(Dir / "src/payroll.txt", std::string(2000, 'p'));
        WriteFileText(Dir / "more/added-plain.txt", std::string(700, 'a'));
        WriteFileText(Dir / "fresh/payroll.txt", std::string(1234, 'q'));
        // Newer by far than the entry, whatever the stamps' precision.
        std::filesystem::last_write_time(Dir / "fresh/payroll.txt",
                                         std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
        // payroll.txt in clear, then secret-plan.txt added with AES-256 and the names
        // encrypted, as Encrypt with "Encrypt filenames" leaves an archive.
        Made = Dir / "made.zip";
        const auto r = RunTool({"zip", "-q", Made, "payroll.txt"}, Dir / "src");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        TZipArchiverVesk e;
        e.SetFileName(Made);
        e.OpenArchive();
        e.SetPassword(HiddenNamesPassword);
        e.SetEncryptionMethod(emAES_256);
        e.EncryptionType = 2;
        e.SetEncryptCentralDirectory(true);
        e.SetBaseDir(Dir / "src");
        e.AddFilesByMask(Dir / "src/secret-plan.txt", AllEntriesAttr, "");
        e.RewriteLocalHeaders("*.*");
        e.SetPassword("");
        e.CloseArchive();
    }
    // Opens Archive in the window, answering its password prompt.
    void OpenWithPassword(const std::string& Archive) {
        TModalScript script;
        script.Then<TfrmPassword>(AnswerPassword);
        Main->OpenArchiveFile(Archive);
        EXPECT_TRUE(script.Done());
    }
    static void AnswerPassword(TfrmPassword& D) {
        D.edPassword->setText(QString::fromLatin1(HiddenNamesPassword));
        D.btnOK->click();
    }
    // Add Files with the files of Folder, the action at Action of the dialog's list.
    void AddFolder(const std::string& Folder, int Action) {
        ProgramOptions.AddDir = Folder;
        TModalScript script;
        script.Then<TfrmAddZipFiles>([Action](TfrmAddZipFiles& D) {
            D.cbAction->setCurrentIndex(Action);
            D.FileNameEdt->setText(QStringLiteral("*.*"));
            D.btnAddWildCards->click();
        });
        Find("mnuActionsAdd")->trigger();
        EXPECT_TRUE(script.Done());
    }

    std::string Made;
};

// Every road of the window that writes the archive, each on a copy of it: what the
// reader with the names' password must list afterwards.
TEST_F(HiddenNames, EveryCommandThatWritesTheArchiveKeepsTheNamesEncrypted) {
    struct TRoad {
        const char* Name;
        std::function<void(std::string& Archive)> Run;
        std::vector<std::string> Listed;
    };
    const std::vector<TRoad> roads = {
        {"Add Files", [&](std::string&) { AddFolder(Dir / "more", 0); },
         {"added-plain.txt 700", "secret-plan.txt 3000", "payroll.txt 2000"}},
        {"Add Files, freshen only", [&](std::string&) { AddFolder(Dir / "fresh", 2); },
         {"secret-plan.txt 3000", "payroll.txt 1234"}},
        {"drop",
         [&](std::string&) {
             TModalScript script;
             // The window opens the archive again afterwards, with its password.
             script.Then<TfrmAddDragged>([](TfrmAddDragged& D) { D.btnAdd->click(); })
                 .Then<TfrmPassword>(AnswerPassword);
             Zip().StDropFilesDropFiles({Dir / "more/added-plain.txt"});
             EXPECT_TRUE(script.Done());
         },
         {"added-plain.txt 700", "secret-plan.txt 3000"}},
        {"Encrypt of the entries left plain, traditionally",
         [&](std::string&) {
             TModalScript script;
             script.Then<TfrmEncrypt>([](TfrmEncrypt& D) {
                 D.cbEncryptionMethod->setCurrentIndex(0);
                 D.cbEncryptionMethodChange();
                 D.edPassword->setText(QStringLiteral("another-password"));
                 D.edConfirmPassword->setText(QStringLiteral("another-password"));
                 D.btnOK->click();
             });
             Find("mnuActionsEncrypt")->trigger();
             EXPECT_TRUE(script.Done());
         },
         {"secret-plan.txt 3000", "payroll.txt 2000"}},
        {"archive comment", [&](std::string&) { Zip().SetArchiveComment("a comment"); },
         {"secret-plan.txt 3000", "payroll.txt 2000"}},
        {"rename", [&](std::string&) { Zip().RenameItem("payroll.txt", "renamed-pay.txt"); },
         {"secret-plan.txt 3000", "renamed-pay.txt 2000"}},
        {"delete", [&](std::string&) { Zip().DeleteItemList({"payroll.txt"}); }, {"secret-plan.txt 3000"}},
        {"Move Archive, then Add Files",
         [&](std::string& Archive) {
             const std::string moved = Dir / "moved/moved.zip";
             std::filesystem::remove(moved);
             {
                 TModalScript script;
                 script.Then<TfrmPassword>(AnswerPassword);
                 ASSERT_TRUE(Main->CurrentView->MoveArchiveTo(moved));
                 EXPECT_TRUE(script.Done());
             }
             Main->ArchiveFileName = moved;
             Archive = moved;
             AddFolder(Dir / "more", 0);
         },
         {"added-plain.txt 700", "secret-plan.txt 3000"}},
    };
    std::vector<THiddenNamesRead> reads;
    int n = 0;
    for (const TRoad& road : roads) {
        SCOPED_TRACE(road.Name);
        std::string archive = Dir / ("road" + std::to_string(++n) + ".zip");
        std::filesystem::copy_file(Made, archive);
        OpenWithPassword(archive);
        road.Run(archive);
        Main->mnuFileCloseClick();
        EXPECT_EQ(BusyFlag, 0);
        EXPECT_TRUE(Texts().empty()) << Texts().front();
        Desktop.Log->Messages.clear();
        ExpectNoNameInTheClear(archive, {"secret-plan", "payroll", "added-plain", "renamed-pay"});
        reads.push_back({road.Name, archive, road.Listed});
    }
    ExpectHiddenNamesRead(reads, HiddenNamesPassword);
}

// A new archive split into volumes with its names encrypted is written whole in one
// update, every local header masked as it is written: the add ends without a message, the
// window lists the set, and the layout reader finds every volume's headers masked and
// every entry strongly encrypted. With the size left to the disk the set has one volume.
TEST_F(HiddenNames, ANewSplitSetWithEncryptedNamesIsMadeInOneUpdate) {
    RunTool({"mkdir", "-p", Dir / "big"});
    Bytes noise(900000);
    std::uint32_t x = 5;
    for (auto& b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    WriteFileBytes(Dir / "big/noise-of-the-plan.bin", noise);
    WriteFileText(Dir / "big/secret-plan.txt", std::string(3000, 's'));
    const auto encryptNames = [](TfrmEncrypt& E) {
        E.cbEncryptionMethod->setCurrentIndex(1);
        E.cbEncryptionMethodChange();
        E.cbStrongEncryptionOption->setCurrentIndex(0);
        E.edPassword->setText(QString::fromLatin1(HiddenNamesPassword));
        E.edConfirmPassword->setText(QString::fromLatin1(HiddenNamesPassword));
        ASSERT_TRUE(E.cbEncryptFilenames->isEnabled());
        E.cbEncryptFilenames->setChecked(true);
        E.btnOK->click();
    };
    struct TSplit {
        const char* Name;
        int Position; // of the dialog's split sizes
        std::vector<std::string> Volumes;
    };
    const TSplit splits[] = {
        {"360 KB", 2, {"split360.z01", "split360.z02", "split360.zip"}},
        {"as the disk allows", 1, {"splitauto.zip"}},
    };
    std::vector<THiddenNamesRead> reads;
    for (const TSplit& split : splits) {
        SCOPED_TRACE(split.Name);
        const std::string archive = Dir / split.Volumes.back();
        ProgramOptions.AddDir = Dir / "big";
        Desktop.Log->FileAnswers = {archive};
        {
            TModalScript script;
            script
                .Then<TfrmAddZipFiles>([&split](TfrmAddZipFiles& D) {
                    D.cbSpanning->setCurrentIndex(split.Position);
                    D.cbUseEncryption->setChecked(true);
                    QTimer::singleShot(0, &D, [&D] {
                        D.FileNameEdt->setText(QStringLiteral("*.*"));
                        D.btnAddWildCards->click();
                    });
                })
                .Then<TfrmEncrypt>(encryptNames);
            Find("mnuNewZipFile")->trigger();
            EXPECT_TRUE(script.Done());
        }
        EXPECT_EQ(BusyFlag, 0);
        EXPECT_TRUE(Texts().empty()) << Texts().front();
        Desktop.Log->Messages.clear();
        EXPECT_EQ(Zip().ZipArchive().GetItemCount(), 2) << "the window lists the set";
        Main->mnuFileCloseClick();
        for (const std::string& volume : split.Volumes) {
            EXPECT_TRUE(std::filesystem::exists(Dir / volume)) << volume;
            ExpectNoNameInTheClear(Dir / volume, {"secret-plan", "noise-of-the-plan"});
        }
        // No other volume: a set that ends where it says.
        const std::string stem = split.Volumes.back().substr(0, split.Volumes.back().size() - 3);
        std::size_t files = 0;
        for (const auto& f : std::filesystem::directory_iterator(Dir.Path())) {
            files += f.path().filename().string().rfind(stem, 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(files, split.Volumes.size());
        reads.push_back({split.Name, archive, {"secret-plan.txt 3000", "noise-of-the-plan.bin 900000"}});
    }
    ExpectHiddenNamesRead(reads, HiddenNamesPassword);
    for (const THiddenNamesRead& read : reads) {
        const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", read.Archive, "--password",
                                HiddenNamesPassword, "--masked", "--require-encrypted"});
        EXPECT_EQ(r.ExitCode, 0) << read.Road << ": " << r.Output;
    }
}

// Making a self-extractor of it would need the names in clear: refused at once, saying
// why, with no password asked and no file made.
TEST_F(HiddenNames, MakingASelfExtractorIsRefusedSayingWhy) {
    const std::string archive = Dir / "sfx.zip";
    std::filesystem::copy_file(Made, archive);
    OpenWithPassword(archive);
    const Bytes before = ReadFileBytes(archive);
    {
        TModalScript script;
        Find("mnuActionsMakeEXE")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(Texts(), std::vector<std::string>{std::string(SSfxNamesEncrypted)});
    EXPECT_FALSE(std::filesystem::exists(Dir / "sfx.exe"));
    Main->mnuFileCloseClick();
    EXPECT_TRUE(ReadFileBytes(archive) == before);
}

} // namespace
