// The program's exit status, as the context menu starts it (the program block with the
// user's answers scripted): 0 when the command did all it was asked, 1 when anything of
// it failed or the user cancelled it, on every road of each command and for every
// engine behind it. A file the user chose to keep (an overwrite question answered No) is
// no failure.
#include "ActionTestSupport.h"
#include "qel7ZipError.h"
#include "qelActionExtract.h"
#include "qelActionProgress.h"
#include "qelActionTest.h"
#include "qelEncrypt.h"
#include "qelExtractFile.h"
#include "qelPassword.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::string ExitRarFixture(const std::string& Name) {
    return std::string(VESK_RAR_FIXTURES_DIR) + "/" + Name;
}

// One run of the program: the command (its option) and the paths of its list file, the answers to
// the desktop's message boxes and to the program's own dialogs, and the status it must
// end with.
struct TExitCase {
    const char* Engine;
    const char* Fault;
    std::string Option;
    std::vector<std::string> Paths;
    std::vector<TModalResult> Answers;
    std::function<void(TModalScript&)> Dialogs;
    int Code;
    // Files put in the target folder before the run (name, text).
    std::map<std::string, std::string> Before = {};
    // The names the file dialogs are answered with, in order.
    std::vector<std::string> Chosen = {};
    // How each run of the mail program ends.
    std::vector<int> Mail = {};
    // The options say that added files are encrypted.
    bool EncryptAdds = false;
    // Cancel of the progress window is pressed as soon as it shows.
    bool PressCancel = false;
};

class ActionExitStatus : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        FConfig = std::make_unique<TEnvScope>("XDG_CONFIG_HOME", Dir / "config");
    }
    void TearDown() override {
        FConfig.reset();
        ActionTest::TearDown();
    }

    // Runs every case through the program block, each into a target folder of its own
    // (the extra value of Extract here and Extract to); results windows of the test
    // command are closed with OK.
    void RunCases(const std::vector<TExitCase>& Cases) {
        int n = 0;
        for (const TExitCase& c : Cases) {
            SCOPED_TRACE(c.Option + " / " + c.Engine + " / " + c.Fault);
            const std::string target = Dir / ("target" + std::to_string(n++));
            std::filesystem::create_directories(target);
            MakeTree(target, c.Before);
            // The installation's options, the add's encryption as the case says.
            SetDefaultOptions(ProgramOptions);
            ProgramOptions.UseEncryption = c.EncryptAdds;
            SaveOptions(ProgramOptions);
            Desktop.Log->Messages.clear();
            Desktop.Log->Answers = {c.Answers.begin(), c.Answers.end()};
            Desktop.Log->FileAnswers = {c.Chosen.begin(), c.Chosen.end()};
            Desktop.Log->ExitStatuses = {c.Mail.begin(), c.Mail.end()};
            const std::string list = MakeList(c.Paths);
            int code = -1;
            {
                QTimer clicker;
                if (c.PressCancel) {
                    CancelWhenShown<TfrmActionProgress>(clicker);
                }
                TModalScript script(20000);
                TTestResultsAnswer results(script, [](TfrmTestArchive& d) { d.btnOK->click(); });
                if (c.Dialogs) {
                    c.Dialogs(script);
                }
                code = RunActionProgram({c.Option, list, target});
                // The program's globals point where the fixture's do.
                SettingsFolder = Dir / "config/Vesk";
                EXPECT_TRUE(script.Done());
            }
            EXPECT_EQ(code, c.Code) << ::testing::PrintToString(Messages());
            EXPECT_TRUE(Desktop.Log->Answers.empty()) << "fewer message boxes than answers";
            for (const auto& [name, text] : c.Before) {
                EXPECT_EQ(ReadFileText(target + "/" + name), text) << "a file kept by the user changed";
            }
        }
    }

    // Answers the next password prompts of TPrompt's kind with each of Typed, then, with
    // CancelLast, one more with Cancel.
    template <typename TPrompt>
    static std::function<void(TModalScript&)> Passwords(std::vector<std::string> Typed, bool CancelLast) {
        return [Typed, CancelLast](TModalScript& Script) {
            for (const std::string& p : Typed) {
                Script.Then<TPrompt>([p](TPrompt& d) {
                    d.edPassword->setText(QString::fromStdString(p));
                    d.btnOK->click();
                });
            }
            if (CancelLast) {
                Script.Then<TPrompt>([](TPrompt& d) { d.btnAbort->click(); });
            }
        };
    }
    // Answers the next dialog of class T by clicking the button Button gives.
    template <typename T> static std::function<void(TModalScript&)> Click(QPushButton* T::*Button) {
        return [Button](TModalScript& Script) { Script.Then<T>([Button](T& d) { (d.*Button)->click(); }); };
    }
    // The overwrite question of any engine, answered No.
    static void KeepExisting(TModalScript& Script) {
        Script.Then<QMessageBox>(
            [](QMessageBox& b) { b.findChild<QPushButton*>(QStringLiteral("btnNo"))->click(); });
    }
    // Answers the Encrypt dialog with traditional encryption and a password.
    static void EncryptWith(TModalScript& Script) {
        Script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
            d.cbMask->setChecked(false);
            d.cbMaskClick();
            d.cbEncryptionMethod->setCurrentIndex(0);
            d.cbEncryptionMethodChange();
            d.edPassword->setText(QStringLiteral("s3cret"));
            d.btnOK->click();
        });
    }

    // --- Archives, made by the peers' tools --------------------------------------------------
    std::string GoodZip() {
        const std::string a = Work("good.zip");
        if (!FileExists(a)) {
            MakeZip(a, {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
        }
        return a;
    }
    // Stored entries; the data of b.txt changed after writing, so its CRC fails.
    std::string CrcZip() {
        const std::string a = Work("crc.zip");
        if (!FileExists(a)) {
            const auto r = RunTool({"python3", "-c",
                                    "import sys, zipfile\n"
                                    "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                                    "for n in ('a.txt', 'b.txt'): z.writestr(n, 'DATA-' + n)\n"
                                    "z.close()\n"
                                    "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                                    "d[d.index(b'DATA-b.txt')] ^= 0xFF\n"
                                    "open(sys.argv[1], 'wb').write(d)\n",
                                    a});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        return a;
    }
    std::string AesZip() {
        const std::string a = Work("aes.zip");
        if (!FileExists(a)) {
            MakeAesZip(a, {{"locked.txt", "under lock"}}, "right-pw");
        }
        return a;
    }
    // A ZIP archive whose central directory is damaged: the entries are found by their
    // own headers.
    std::string DamagedDirectoryZip() {
        const std::string a = Work("nodir.zip");
        if (!FileExists(a)) {
            Bytes b = ReadFileBytes(GoodZip());
            const std::string sig("PK\x01\x02", 4);
            const auto at = std::search(b.begin(), b.end(), sig.begin(), sig.end());
            EXPECT_NE(at, b.end());
            std::fill(at, at + 8, std::uint8_t{0xEE});
            WriteFileBytes(a, b);
        }
        return a;
    }
    // A split ZIP archive (zip -s) whose first volume is gone.
    std::string ZipMissingVolume() {
        const std::string a = Work("split/set.zip");
        if (!FileExists(a)) {
            std::filesystem::create_directories(Work("split"));
            TTempDir src;
            std::string noise(200000, '\0');
            for (std::size_t i = 0; i < noise.size(); ++i) {
                noise[i] = static_cast<char>((i * 2654435761u) >> 13);
            }
            WriteFileText(src / "noise.bin", noise);
            const auto r = RunTool({"zip", "-q", "-0", "-s", "64k", a, "noise.bin"}, src.Path());
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            std::filesystem::remove(Work("split/set.z01"));
        }
        return a;
    }
    // A 7z archive of a.txt (text that compresses, so that damage to its stream is
    // found by the decoder or the CRC) and, unless Alone, sub/b.txt.
    std::string SevenZip(const std::string& Name, const std::vector<std::string>& Extra = {},
                         bool Alone = false) {
        const std::string a = Work(Name);
        if (!FileExists(a)) {
            TTempDir src;
            std::string text;
            for (int i = 0; i < 3000; ++i) {
                text += "line " + std::to_string(i) + " of the file\n";
            }
            MakeTree(src.Path(), {{"a.txt", text}, {"sub/b.txt", "beta"}});
            std::vector<std::string> argv{"7z", "a", "-bd", "-mx=1", a};
            argv.insert(argv.end(), Extra.begin(), Extra.end());
            argv.push_back("a.txt");
            if (!Alone) {
                argv.push_back("sub");
            }
            const auto r = RunTool(argv, src.Path());
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        return a;
    }
    // A 7z archive of one file with a byte of its packed stream changed: one item fails.
    std::string DamagedSevenZip() {
        const std::string a = Work("damaged.7z");
        if (!FileExists(a)) {
            Bytes b = ReadFileBytes(SevenZip("for-damage.7z", {}, true));
            b[32 + 200] ^= 0x55; // behind the signature header, inside the packed stream
            WriteFileBytes(a, b);
        }
        return a;
    }
    // The 7z archive with its header at the end damaged.
    std::string DamagedHeaderSevenZip() {
        const std::string a = Work("badheader.7z");
        if (!FileExists(a)) {
            Bytes b = ReadFileBytes(SevenZip("for-header.7z"));
            for (std::size_t i = b.size() - 20; i < b.size(); ++i) {
                b[i] ^= 0xA5;
            }
            WriteFileBytes(a, b);
        }
        return a;
    }
    // A 7z archive in volumes of 4 KiB whose second volume is gone.
    std::string SevenZipMissingVolume() {
        const std::string first = Work("vol/set.7z.001");
        if (!FileExists(first)) {
            std::filesystem::create_directories(Work("vol"));
            TTempDir src;
            std::string noise(20000, '\0');
            for (std::size_t i = 0; i < noise.size(); ++i) {
                noise[i] = static_cast<char>((i * 2654435761u) >> 13);
            }
            WriteFileText(src / "noise.bin", noise);
            const auto r =
                RunTool({"7z", "a", "-bd", "-mx=0", "-v4k", Work("vol/set.7z"), "noise.bin"}, src.Path());
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            std::filesystem::remove(Work("vol/set.7z.002"));
        }
        return first;
    }
    // A RAR 5 archive of stored files.
    std::string GoodRar() {
        const std::string a = Work("hello.rar");
        if (!FileExists(a)) {
            const auto r = RunPythonScript("make_rar5.py", {a, "h.txt=hello", "ok.txt=fine"});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        return a;
    }
    // The same whose data no longer matches its CRC-32.
    std::string DamagedRar() {
        const std::string a = Work("jello.rar");
        if (!FileExists(a)) {
            Bytes b = ReadFileBytes(GoodRar());
            const std::string text(b.begin(), b.end());
            b[text.find("hello")] = 'J';
            WriteFileBytes(a, b);
        }
        return a;
    }
    // The RAR 5 archive cut inside its second file header.
    std::string CutRar() {
        const std::string a = Work("cut.rar");
        if (!FileExists(a)) {
            const auto r = RunPythonScript("make_rar5.py",
                                           {Work("three.rar"), "a.txt=aaaa", "b.txt=bbbb", "c.txt=cccc"});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            Bytes b = ReadFileBytes(Work("three.rar"));
            b.resize(52);
            WriteFileBytes(a, b);
        }
        return a;
    }
    // The first volume of a RAR set without the others.
    std::string RarMissingVolume() {
        const std::string a = Work("rarvol/test.part01.rar");
        if (!FileExists(a)) {
            std::filesystem::create_directories(Work("rarvol"));
            std::filesystem::copy_file(ExitRarFixture("test_read_format_rar5_multiarchive.part01.rar"), a);
        }
        return a;
    }
    // A file the outside library takes for an ACE archive, a kind it refuses.
    std::string AceFile() {
        const std::string a = Work("old.ace");
        if (!FileExists(a)) {
            WriteFileText(a, std::string("\x01\x02\x03\x04\x05\x06\x07**ACE**", 14) + std::string(100, 'x'));
        }
        return a;
    }
    // A copy of Archive of its own, for a command that changes it.
    std::string CopyOf(const std::string& Archive) {
        const std::string copy = Work("copy" + std::to_string(++FCopies) + "-" + ExtractFileName(Archive));
        std::filesystem::copy_file(Archive, copy);
        return copy;
    }
    // A 7z archive of 40 files of random bytes, as MakeBusyZip's: its extraction takes
    // many progress steps.
    std::string BusySevenZip() {
        const std::string a = Work("busy.7z");
        if (!FileExists(a)) {
            TTempDir src;
            const auto r = RunTool({"unzip", "-q", MakeBusyZip("for-busy.zip"), "-d", src.Path()});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            const auto z = RunTool({"7z", "a", "-bd", "-mx=1", a, "."}, src.Path());
            EXPECT_EQ(z.ExitCode, 0) << z.Output;
        }
        return a;
    }
    // A folder of the same 40 files, for an add that takes many progress steps.
    std::string BusyFolder() {
        const std::string folder = Work("busy");
        if (!std::filesystem::exists(folder)) {
            const auto r = RunTool({"unzip", "-q", MakeBusyZip("for-busy.zip"), "-d", folder});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        return folder;
    }
    std::string TextFile() {
        const std::string a = Work("notes.txt");
        WriteFileText(a, "just text");
        return a;
    }
    // A file the fixture scripts write (the UUE streams, the LHA archives).
    std::string Scripted(const std::string& Script, const std::string& Name) {
        const std::string a = Work(Name);
        if (!FileExists(a)) {
            const auto r = RunPythonScript(Script, {Dir / "work"});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        return a;
    }
    // The second volume of a pax multi-volume tar set: the rest of a file first.
    std::string PaxSecondVolume() {
        const std::string a = Work("pax-vol2.tar");
        if (!FileExists(a)) {
            TTempDir src;
            WriteFileText(src / "big.bin", std::string(30000, 'b'));
            WriteFileText(src / "after.txt", "after");
            const auto r = RunTool({"tar", "--format=posix", "-c", "-M", "-L", "20", "--file",
                                    Work("pax-vol1.tar"), "--file", a, "big.bin", "after.txt"},
                                   src.Path());
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        return a;
    }

private:
    std::unique_ptr<TEnvScope> FConfig;
    int FCopies = 0;
};

TEST_F(ActionExitStatus, ExtractEndsWithOneWhenAnythingWasNotExtracted) {
    const std::string here = "-vksExtractHere", to = "-vksExtractTo";
    const std::string good = GoodZip(), crc = CrcZip(), aes = AesZip(), seven = SevenZip("good.7z");
    const std::string locked = SevenZip("locked.7z", {"-pseven-pw"}), damaged7 = DamagedSevenZip();
    const std::string rar = GoodRar(), lockedRar = ExitRarFixture("test_read_format_rar_encryption_data.rar");
    const auto keep = &KeepExisting;
    const auto ok7 = Click<Tfrm7ZipError>(&Tfrm7ZipError::btnOK);
    const auto ignoreAll7 = Click<Tfrm7ZipError>(&Tfrm7ZipError::btnIgnore);
    const auto wrong = Passwords<TfrmPassword>({"wrong-pw"}, false);
    const auto skip = Click<TfrmPassword>(&TfrmPassword::btnCancel);
    const auto wrongThenSkip = [=](TModalScript& S) {
        wrong(S);
        skip(S);
    };
    const auto wrongThenIgnoreAll = [=](TModalScript& S) {
        wrong(S);
        ignoreAll7(S);
    };
    const auto cancelPassword = Passwords<TfrmPassword>({}, true);
    const auto rightZip = Passwords<TfrmPassword>({"right-pw"}, false);
    const auto rightSeven = Passwords<TfrmPassword>({"seven-pw"}, false);
    const auto cancelDialog = [](TModalScript& S) {
        S.Then<TfrmExtract>([](TfrmExtract& d) { d.reject(); });
    };
    const std::vector<TExitCase> cases = {
        // The ZIP engine.
        {"ZIP engine", "none", here, {good}, {}, {}, 0},
        {"ZIP engine", "CRC error, Ignore", here, {crc}, {mrIgnore}, {}, 1},
        {"ZIP engine", "CRC error, Abort", here, {crc}, {mrAbort}, {}, 1},
        {"ZIP engine", "CRC error, Retry then Ignore", here, {crc}, {mrRetry, mrIgnore}, {}, 1},
        {"ZIP engine", "wrong password, then Skip", here, {aes}, {}, wrongThenSkip, 1},
        {"ZIP engine", "password prompt cancelled", here, {aes}, {}, cancelPassword, 1},
        {"ZIP engine", "right password", here, {aes}, {}, rightZip, 0},
        {"ZIP engine", "damaged central directory", here, {DamagedDirectoryZip()}, {mrIgnore}, {}, 1},
        {"ZIP engine", "a volume missing", here, {ZipMissingVolume()}, {}, {}, 1},
        {"ZIP engine", "an existing file kept", here, {good}, {}, keep, 0, {{"a.txt", "mine"}}},
        {"ZIP engine", "cancelled", here, {MakeBusyZip("busy.zip")}, {mrYes}, {}, 1, {}, {}, {}, false, true},
        // The 7-Zip library.
        {"7-Zip", "none", here, {seven}, {}, {}, 0},
        {"7-Zip", "data error, OK", here, {damaged7}, {}, ok7, 1},
        {"7-Zip", "data error, Ignore All", here, {damaged7}, {}, ignoreAll7, 1},
        {"7-Zip", "wrong password", here, {locked}, {}, wrongThenIgnoreAll, 1},
        {"7-Zip", "password prompt cancelled", here, {locked}, {}, cancelPassword, 1},
        {"7-Zip", "right password", here, {locked}, {}, rightSeven, 0},
        {"7-Zip", "a volume missing", here, {SevenZipMissingVolume()}, {}, {}, 1},
        {"7-Zip", "damaged header", here, {DamagedHeaderSevenZip()}, {}, {}, 1},
        {"7-Zip", "an existing file kept", here, {seven}, {}, keep, 0, {{"a.txt", "mine"}}},
        {"7-Zip", "cancelled", here, {BusySevenZip()}, {mrYes}, {}, 1, {}, {}, {}, false, true},
        // The RAR component.
        {"RAR", "none", here, {rar}, {}, {}, 0},
        {"RAR", "CRC error", here, {DamagedRar()}, {}, {}, 1},
        {"RAR", "damaged header", here, {CutRar()}, {}, {}, 1},
        {"RAR", "a volume missing", here, {RarMissingVolume()}, {}, {}, 1},
        {"RAR", "encrypted data it cannot read", here, {lockedRar}, {}, {}, 1},
        {"RAR", "an existing file kept", here, {rar}, {}, keep, 0, {{"h.txt", "mine"}}},
        {"7-Zip", "the rest of a file from the volume before (pax)", here, {PaxSecondVolume()}, {}, {}, 1},
        // The outside library.
        {"veskarc", "a kind it refuses", here, {AceFile()}, {}, {}, 1},
        {"veskarc", "none (UUE)", to, {Scripted("make_uue_cases.py", "backtick.uue")}, {}, {}, 0},
        {"veskarc",
         "later files of a UUE stream",
         to,
         {Scripted("make_uue_cases.py", "several.uue")},
         {},
         {},
         1},
        {"veskarc", "none (LHA with a link)", here, {Scripted("make_lha_links.py", "links2.lzh")}, {}, {}, 0},
        {"veskarc", "LHA header CRC", here, {Scripted("make_lha_links.py", "flipped2.lzh")}, {}, {}, 1},
        // Several archives, each into a folder of its own, one of them failing.
        {"several", "the second no archive", to, {good, TextFile()}, {}, {}, 1},
        {"several", "the second damaged", to, {good, damaged7}, {}, ok7, 1},
        {"several", "none", to, {good, seven}, {}, {}, 0},
        // The Extract dialog.
        {"any", "the dialog cancelled", "-vksExtract", {good}, {}, cancelDialog, 1},
    };
    RunCases(cases);
}

TEST_F(ActionExitStatus, TestEndsWithOneUnlessEveryEntryWasCheckedWhole) {
    const std::string test = "-vksTestArchive";
    const std::string good = GoodZip(), crc = CrcZip(), aes = AesZip();
    const auto skip = Click<TfrmPassword>(&TfrmPassword::btnCancel);
    const auto cancel = Passwords<TfrmPassword>({}, true);
    const auto wrongThenRight = Passwords<TfrmPassword>({"wrong-pw", "right-pw"}, false);
    const std::vector<TExitCase> cases = {
        {"ZIP engine", "none", test, {good}, {}, {}, 0},
        {"ZIP engine", "CRC error", test, {crc}, {}, {}, 1},
        {"ZIP engine", "damaged central directory", test, {DamagedDirectoryZip()}, {}, {}, 1},
        {"ZIP engine", "password skipped", test, {aes}, {}, skip, 1},
        {"ZIP engine", "password prompt cancelled", test, {aes}, {}, cancel, 1},
        {"ZIP engine", "wrong password, then the right one", test, {aes}, {}, wrongThenRight, 0},
        {"ZIP engine", "no archive", test, {TextFile()}, {}, {}, 1},
        {"several", "the second damaged", test, {good, crc}, {}, {}, 1},
    };
    RunCases(cases);
}

TEST_F(ActionExitStatus, EncryptAndAddEndWithOneWhenAnythingWasNotDone) {
    const std::string encrypt = "-vksEncryptArchive", add = "-vksAddToNew", mail = "-vksZipAndEmail";
    const auto encryptWith = &EncryptWith;
    const auto cancelEncrypt = [](TModalScript& S) {
        S.Then<TfrmEncrypt>([](TfrmEncrypt& d) { d.reject(); });
    };
    const std::string file = Work("report.txt");
    WriteFileText(file, "a report");
    int made = 0;
    const auto fresh = [&] { return Work("made" + std::to_string(++made) + ".zip"); };
    const std::vector<TExitCase> cases = {
        {"ZIP engine", "none", encrypt, {CopyOf(GoodZip())}, {}, encryptWith, 0},
        {"ZIP engine", "the dialog cancelled", encrypt, {CopyOf(GoodZip())}, {}, cancelEncrypt, 1},
        {"ZIP engine", "every entry encrypted already", encrypt, {CopyOf(AesZip())}, {}, encryptWith, 1},
        {"ZIP engine", "a damaged entry, Ignore", encrypt, {CopyOf(CrcZip())}, {mrIgnore}, encryptWith, 1},
        {"ZIP engine", "no archive", encrypt, {TextFile()}, {}, {}, 1},
        {"ZIP engine",
         "cancelled",
         encrypt,
         {CopyOf(MakeBusyZip("busy.zip"))},
         {mrYes},
         encryptWith,
         1,
         {},
         {},
         {},
         false,
         true},
        {"ZIP engine", "none", add, {file}, {}, {}, 0, {}, {fresh()}},
        {"ZIP engine", "the name dialog cancelled", add, {file}, {}, {}, 1},
        {"ZIP engine",
         "the Encrypt dialog cancelled",
         add,
         {file},
         {},
         cancelEncrypt,
         1,
         {},
         {fresh()},
         {},
         true},
        {"ZIP engine", "encrypted", add, {file}, {}, encryptWith, 0, {}, {fresh()}, {}, true},
        {"ZIP engine", "a chosen file gone", add, {file, Work("gone.txt")}, {mrOk}, {}, 1, {}, {fresh()}},
        {"ZIP engine", "cancelled", add, {BusyFolder()}, {mrYes}, {}, 1, {}, {fresh()}, {}, false, true},
        {"ZIP engine", "none", "-vksAddToExisting", {file}, {}, {}, 0, {}, {CopyOf(GoodZip())}},
        {"ZIP engine", "none", mail, {file}, {}, {}, 0, {}, {fresh()}, {0}},
        {"ZIP engine", "no mail program", mail, {file}, {}, {}, 1, {}, {fresh()}, {3}},
    };
    RunCases(cases);
}

} // namespace
