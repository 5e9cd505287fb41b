// The encrypt driver: entries encrypted in place as the peers read them, entries that
// were encrypted already left as they were, encrypted names, and the refusals (a
// self-extractor, nothing left to encrypt, another kind, Cancel), and Cancel during the
// work, which leaves the archive as it was.
#include "ActionTestSupport.h"
#include "qelActionEncrypt.h"
#include "qelEncrypt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

class EncryptDriver : public ActionTest {
protected:
    // Answers the Encrypt dialog: type by list position (0 traditional, 1 strong with a
    // password), the password, the names choice.
    static void Answer(TModalScript& Script, int Type, const std::string& Password, bool Names = false) {
        // Queues a handler for the next Encrypt dialog that the action shows modally. The handler
        // fills the controls, then presses OK.
        Script.Then<TfrmEncrypt>([=](TfrmEncrypt& d) {
            EXPECT_FALSE(d.btnHelp->isEnabled());
            // QCheckBox::setChecked does not emit clicked, so cbMaskClick is called by hand. The
            // dialog then updates the controls that depend on the mask, as it would after a user's
            // click.
            d.cbMask->setChecked(false);
            d.cbMaskClick();
            // The method handler is called right after the index is set so the dialog can change
            // its dependent controls, such as the names box, before the password and names are
            // filled in.
            d.cbEncryptionMethod->setCurrentIndex(Type);
            d.cbEncryptionMethodChange();
            d.edPassword->setText(QString::fromStdString(Password));
            // The names box is only touched while the dialog leaves it enabled. With Type 0 it may
            // be disabled, and then Names is ignored.
            if (d.cbEncryptFilenames->isEnabled()) {
                d.cbEncryptFilenames->setChecked(Names);
            }
            d.btnOK->click();
        });
    }
};

TEST_F(EncryptDriver, EveryEntryIsEncryptedAsThePeersRead) {
    const std::string archive = Work("plain.zip");
    // Two entries, one of them in a subfolder, so the check also covers a path with a separator
    // kept under encryption.
    MakeZip(archive, {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    TModalScript script;
    Answer(script, 0, "s3cret");
    DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
    // An empty message log means the run showed no box: no error, no question and no summary.
    EXPECT_TRUE(Messages().empty());
    ExpectPeersAccept(archive, "s3cret");
    // Python's zipfile must read back the same names and contents, so both data and names survived
    // the re-packing.
    EXPECT_EQ(PythonEntries(archive, "s3cret"),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));
    // A wrong password must fail unzip's test, which shows the entries really are encrypted and
    // not just flagged.
    EXPECT_NE(RunTool({"unzip", "-tq", "-P", "wrong", archive}).ExitCode, 0);
}

// An entry 7-Zip packed with LZMA and its end marker keeps the flag that says so and
// the version 6.3 it needs: 7zz tests it as before.
TEST_F(EncryptDriver, AnLzmaEntryOf7ZipKeepsItsEndMarkerFlagAndVersion) {
    const std::string archive = Work("lzma.zip");
    // 30000 repeated bytes give LZMA something to compress, so the entry is really packed and not
    // stored.
    WriteFileBytes(Work("notes.txt"), Bytes(30000, 'n'));
    // 7zz runs inside Work("") so the entry is named plain notes.txt, with no directory part.
    const auto made = RunTool({"7zz", "a", "-tzip", "-mm=LZMA", archive, "notes.txt"}, Work(""));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    TModalScript script;
    Answer(script, 0, "s3cret");
    DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
    EXPECT_TRUE(Messages().empty());
    const auto r = RunTool({"7zz", "t", "-ps3cret", archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // The exit code alone is not enough: the output is also searched, because a header warning may
    // be printed while the test still passes.
    EXPECT_EQ(r.Output.find("Headers Error"), std::string::npos) << r.Output;
    const auto py = RunTool({"python3", "-c",
                             "import sys, zipfile\n"
                             "i = zipfile.ZipFile(sys.argv[1]).infolist()[0]\n"
                             "print(hex(i.flag_bits), i.compress_type, i.extract_version)",
                             archive});
    // The line printed is flag bits, method and needed version. Bit 0 is the encryption flag added
    // by the run, bit 1 is the end-marker flag that must survive, 14 is the ZIP method number of
    // LZMA and 63 is version 6.3.
    EXPECT_EQ(py.Output, "0x3 14 63\n");
}

TEST_F(EncryptDriver, EntriesEncryptedAlreadyKeepTheirPassword) {
    const std::string archive = Work("mixed.zip");
    TTempDir src;
    MakeTree(src.Path(), {{"old.txt", "old secret"}, {"new.txt", "plain"}});
    // Info-ZIP first writes old.txt under the password "first". The next call appends new.txt in
    // the clear, so the archive mixes an encrypted and a plain entry.
    ASSERT_EQ(RunTool({"zip", "-q", "-P", "first", archive, "old.txt"}, src.Path()).ExitCode, 0);
    ASSERT_EQ(RunTool({"zip", "-q", archive, "new.txt"}, src.Path()).ExitCode, 0);
    TModalScript script;
    Answer(script, 0, "second");
    DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
    EXPECT_TRUE(Messages().empty());
    // Each entry opens with its own password, as unzip reads them one by one.
    EXPECT_EQ(RunTool({"unzip", "-p", "-P", "first", archive, "old.txt"}).Output, "old secret");
    // new.txt opens only with the password chosen in the dialog, while old.txt above still needs
    // its first password.
    EXPECT_EQ(RunTool({"unzip", "-p", "-P", "second", archive, "new.txt"}).Output, "plain");
}

TEST_F(EncryptDriver, AnArchiveWithNothingLeftToEncryptIsUnchanged) {
    const std::string archive = Work("done.zip");
    // Every entry of this archive is encrypted with "pw", so the run has nothing to do.
    MakeZip(archive, {{"a.txt", "alpha"}}, "pw");
    // The bytes are kept so the test can prove the file was not rewritten at all, not even with
    // equal content.
    const Bytes before = ReadFileBytes(archive);
    TModalScript script;
    Answer(script, 0, "other");
    DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"All the files in the archive have already been encrypted."});
    // The refusal is also signalled by exactly one beep.
    EXPECT_EQ(Desktop.Log->Beeps, 1);
    EXPECT_EQ(ReadFileBytes(archive), before);
}

TEST_F(EncryptDriver, EncryptedNamesLeaveNoNameInTheFile) {
    const std::string archive = Work("names.zip");
    MakeZip(archive, {{"very-visible-name.txt", "some text"}});
    TModalScript script;
    // Type 1 is strong encryption, the only one that is asked to hide names here, with a password
    // long enough to be accepted.
    Answer(script, 1, "long enough password", true);
    DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
    EXPECT_TRUE(Messages().empty());
    const Bytes bytes = ReadFileBytes(archive);
    const std::string text(bytes.begin(), bytes.end());
    // The name must appear nowhere in the raw bytes: not in a local header and not in the central
    // directory.
    EXPECT_EQ(text.find("very-visible-name"), std::string::npos);
    // Our engine reads it back with the password.
    TZipArchiverVesk engine;
    engine.SetFileName(archive);
    // If the engine asks for a password while opening, the handler supplies the same one. Either
    // way of getting the password is covered.
    engine.OnPassword = [](TComponent*, const std::string&, std::string& Password, bool&) {
        Password = "long enough password";
    };
    engine.SetPassword("long enough password");
    engine.OpenArchive();
    // The engine must report the central directory as encrypted. It can only return the plain name
    // below because it decrypted that directory.
    EXPECT_TRUE(engine.GetEncryptCentralDirectory());
    TZAArchiveItem item;
    ASSERT_TRUE(engine.GetItemInfo(0, item));
    EXPECT_EQ(item.FileName, "very-visible-name.txt");
    engine.CloseArchive();
}

TEST_F(EncryptDriver, RefusalsChangeNothing) {
    const std::string zip = Work("a.zip");
    MakeZip(zip, {{"a.txt", "alpha"}});
    const Bytes zipBytes = ReadFileBytes(zip);
    // A self-extractor, named in capitals: refused before anything is opened.
    const std::string sfx = Work("setup.EXE");
    // The copy has exactly the ZIP's bytes. The refusal can therefore only come from the
    // upper-case .EXE name, and it happens before the file is read.
    std::filesystem::copy_file(zip, sfx);
    DispatchAction("-vksEncryptArchive", MakeList({sfx}), "");
    EXPECT_EQ(Messages(), std::vector<std::string>{"Cannot encrypt a self-extracting (SFX) archive."});
    EXPECT_EQ(ReadFileBytes(sfx), zipBytes);

    // Cancel in the dialog.
    Desktop.Log->Messages.clear();
    {
        TModalScript script;
        // The dialog is left with Cancel. The run must end quietly, with no message and the
        // archive untouched.
        script.Then<TfrmEncrypt>([](TfrmEncrypt& d) { d.btnCancel->click(); });
        DispatchAction("-vksEncryptArchive", MakeList({zip}), "");
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(ReadFileBytes(zip), zipBytes);

    // Another kind of archive, which the extract commands read: not called invalid.
    const std::string sevenZip = Work("b.7z");
    // 7z stores a.zip inside b.7z. The result is a real archive of another kind, which the driver
    // must name as not ZIP rather than as invalid.
    ASSERT_EQ(RunTool({"7z", "a", "-bd", sevenZip, zip}).ExitCode, 0);
    DispatchAction("-vksEncryptArchive", MakeList({sevenZip}), "");
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"The archive \"b.7z\" is not a ZIP archive. Such an archive "
                                       "can be extracted, but not tested or encrypted."});
}

// Another program changes the archive while the Encrypt dialog is open (a second
// Encrypt run of the context menu, say): after OK that is said first and alone, before
// any entry is read, and the archive is left as the other program made it.
TEST_F(EncryptDriver, AnArchiveChangedWhileTheDialogWasOpenIsSaidFirstAndLeftAsItIs) {
    struct TCase {
        const char* What;
        // Runs inside the dialog handler, while the Encrypt dialog is still open, so the change
        // lands between opening the archive and pressing OK.
        std::function<void(const std::string&)> Change;
        // The expected message, where the single "%s" is replaced by the archive's full path
        // before comparing.
        std::string Said; // "%s" the archive
    };
    const TCase cases[] = {
        {"replaced",
         [](const std::string& Archive) {
             const std::string extra = ExtractFilePath(Archive) + "extra.txt";
             WriteFileText(extra, "written by another program");
             // zip -qj adds extra.txt without its directory. This rewrites the archive in place
             // with one more entry, so its bytes no longer match what was opened.
             ASSERT_EQ(RunTool({"zip", "-qj", Archive, extra}).ExitCode, 0);
         },
         "The archive \"%s\" was changed by another program after it was opened. Nothing was changed; open "
         "it "
         "again and repeat the change."},
        {"removed", [](const std::string& Archive) { std::filesystem::remove(Archive); },
         "The archive \"%s\" was moved or deleted by another program after it was opened: nothing was done."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string archive = Work("changed.zip");
        // The previous case leaves either a changed archive or none, so any leftover is removed
        // before a fresh one is made.
        std::filesystem::remove(archive);
        MakeZip(archive, {{"a.txt", "alpha"}, {"b.txt", "beta"}});
        Desktop.Log->Messages.clear();
        // Queued answers for any question box. If the driver asked one despite the change, Abort
        // would be the reply, and the message check below would still see it.
        Desktop.Log->Answers = {mrAbort, mrAbort, mrAbort};
        Bytes after;
        {
            TModalScript script;
            script.Then<TfrmEncrypt>([&](TfrmEncrypt& d) {
                c.Change(archive);
                // The archive is snapshotted right after the other program's change, or as empty
                // bytes if it was removed. This is what the archive must still be after the run.
                after = FileExists(archive) ? ReadFileBytes(archive) : Bytes{};
                d.cbMask->setChecked(false);
                d.cbMaskClick();
                d.cbEncryptionMethod->setCurrentIndex(0);
                d.cbEncryptionMethodChange();
                d.edPassword->setText(QStringLiteral("s3cret"));
                d.btnOK->click();
            });
            DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
        }
        std::string said = c.Said;
        // The full path, not the bare name, is put in. The messages of this test carry it.
        said.replace(said.find("%s"), 2, archive);
        EXPECT_EQ(Messages(), std::vector<std::string>{said});
        if (FileExists(archive)) {
            // The bytes must equal the other program's version, so the driver wrote nothing after
            // finding the change.
            EXPECT_EQ(ReadFileBytes(archive), after) << "left as the other program made it";
            // Testing without a password passes only if no entry was encrypted.
            EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0) << "nothing encrypted";
        } else {
            EXPECT_TRUE(after.empty());
        }
    }
}

TEST_F(EncryptDriver, YesToTheCancelQuestionLeavesTheArchiveAsItWasAndTheNextRunEncryptsAll) {
    const std::string archive = MakeBusyZip("busy.zip");
    const Bytes before = ReadFileBytes(archive);
    {
        TModalScript script;
        // Answers the dialog with traditional encryption. The queued mrYes then answers the
        // question that follows the Cancel press on the progress window.
        Answer(script, 0, "pw");
        Desktop.Log->Answers.push_back(mrYes);
        // The timer lives inside the block, so it stops polling for the progress form once the
        // dispatch returns.
        QTimer clicker;
        CancelWhenShown<TfrmEncryptArchive>(clicker);
        DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{"Do you want to cancel encrypting files in the archive?"});
    // Yes to the question must leave every byte as it was before the run, not a partly encrypted
    // archive.
    EXPECT_EQ(ReadFileBytes(archive), before);

    // Encrypted again without a cancel, every entry is encrypted, as Info-ZIP reads them.
    Desktop.Log->Messages.clear();
    {
        // A second run without any Cancel proves the archive the cancelled run left is still one
        // that can be fully encrypted.
        TModalScript again;
        Answer(again, 0, "pw");
        DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
    }
    // unzip -Z -v prints one "file security status:" line per entry, saying whether that entry is
    // encrypted.
    const auto listed = RunTool({"unzip", "-Z", "-v", archive});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
    std::size_t encrypted = 0;
    std::istringstream lines(listed.Output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("file security status:") != std::string::npos) {
            EXPECT_EQ(line.find("not encrypted"), std::string::npos) << line;
            ++encrypted;
        }
    }
    // The count of status lines must match the expected number of entries. A listing that lost
    // entries fails here, as well as one with a plain entry.
    EXPECT_EQ(encrypted, 40u);
    // Testing the whole archive with the password must pass, so every encrypted entry also
    // decrypts correctly.
    EXPECT_EQ(RunTool({"unzip", "-tq", "-P", "pw", archive}).ExitCode, 0);
}

// Strong encryption with the names: once the writing pass nears its end the encryption
// is committed, so Cancel pressed at the last entry's end, at the pass's end or as the
// local headers are rewritten asks nothing and stops nothing; the archive comes out
// wholly encrypted with its names hidden, and no box says otherwise.
TEST_F(EncryptDriver, CancelAfterTheCommitAsksNothingAndTheNamesAreHidden) {
    // The three moments at which Cancel is pressed, all after the point where the encryption is
    // committed.
    enum class TWhen { LastEntryWritten, WritingEnds, HeadersStart };
    const struct {
        const char* Label;
        TWhen When;
    } cases[] = {
        {"at the last entry's end in the writing pass", TWhen::LastEntryWritten},
        {"at the end of the writing pass", TWhen::WritingEnds},
        {"at the start of the rewrite of the local headers", TWhen::HeadersStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string archive = Work("late.zip");
        // The archive is deleted each round, so MakeZip starts from nothing and never meets the
        // last round's encrypted file.
        RunTool({"rm", "-f", archive});
        // Three entries of 30000 bytes each make the writing pass long enough to report progress
        // for every entry. The third entry's end is what LastEntryWritten waits for.
        MakeZip(archive, {{"first-name.txt", std::string(30'000, 'a')},
                          {"second-name.txt", std::string(30'000, 'b')},
                          {"third-name.txt", std::string(30'000, 'c')}});
        bool pressed = false;
        bool hooked = false;
        QTimer hook;
        // Polls the top-level widgets until the progress form shows with its engine, then wraps
        // the engine's two progress handlers once.
        QObject::connect(&hook, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* f = qobject_cast<TfrmEncryptArchive*>(w);
                // hooked keeps a second tick from wrapping handlers that are already wrapped. The
                // form must be visible and own an engine before its handlers exist to wrap.
                if (hooked || f == nullptr || !f->isVisible() || f->Engine() == nullptr) {
                    continue;
                }
                hooked = true;
                TZipArchiverVesk& e = *f->Engine();
                // The original handlers are copied first, so each wrapper can call them. The
                // form's own progress and cancel handling therefore still runs after the press.
                auto overall = e.OnOverallProgress;
                auto file = e.OnFileProgress;
                // Shared counters let both wrappers see the same pass count. They stay alive as
                // long as the lambdas that hold them, after this tick has returned.
                auto run = std::make_shared<int>(0);
                auto written = std::make_shared<int>(0);
                // The press happens at most once per case, even if the chosen moment's condition
                // holds on several callbacks.
                const auto press = [&pressed, f] {
                    if (!pressed) {
                        pressed = true;
                        f->btnCancel->click();
                    }
                };
                // run counts ppStart phases, so run 1 is the first pass, run 2 the writing pass
                // and run 3 the local header rewrite. The press goes first, then the original
                // handler runs with the same Cancel flag.
                e.OnOverallProgress = [=, &c](TComponent* Sender, double Progress, TZAProcessOperation Op,
                                              TZAProgressPhase Phase, bool& Cancel) {
                    *run += Phase == ppStart ? 1 : 0;
                    if ((c.When == TWhen::WritingEnds && *run == 2 && Phase == ppEnd) ||
                        (c.When == TWhen::HeadersStart && *run == 3 && Phase == ppStart)) {
                        press();
                    }
                    overall(Sender, Progress, Op, Phase, Cancel);
                };
                e.OnFileProgress = [=, &c](TComponent* Sender, const std::string& Name, double Progress,
                                           TZAProcessOperation Op, TZAProgressPhase Phase, bool& Cancel) {
                    // The counter is only increased on the writing pass's ppEnd, because &&
                    // short-circuits. Its third end is the last of the three entries.
                    if (c.When == TWhen::LastEntryWritten && *run == 2 && Phase == ppEnd && ++*written == 3) {
                        press();
                    }
                    file(Sender, Name, Progress, Op, Phase, Cancel);
                };
                hook.stop();
            }
        });
        hook.start(0);
        Desktop.Log->Messages.clear();
        // A single Yes is queued. If the driver wrongly asked the cancel question, the run would
        // proceed, but the empty message check below would still fail.
        Desktop.Log->Answers = {mrYes};
        {
            TModalScript script;
            Answer(script, 1, "long enough password", true);
            DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
        }
        hook.stop();
        // The test only means something if the press actually happened at the chosen moment.
        EXPECT_TRUE(pressed);
        EXPECT_EQ(Messages(), std::vector<std::string>{}) << "no question and no other box";
        const Bytes bytes = ReadFileBytes(archive);
        const std::string text(bytes.begin(), bytes.end());
        // "-name.txt" is part of all three names, so one search covers every name.
        EXPECT_EQ(text.find("-name.txt"), std::string::npos) << "a name is in the clear";
        const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", archive, "--password",
                                "long enough password", "--masked", "--require-encrypted"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_NE(r.Output.find("third-name.txt 30000"), std::string::npos) << r.Output;
    }
}

// An archive of good.txt and bad.txt made by Info-ZIP, whose bad.txt says another
// CRC than its data has, in the local and the central header.
void MakeDamagedZip(const std::string& Archive) {
    TTempDir src;
    WriteFileText(src / "good.txt", "good data");
    WriteFileText(src / "bad.txt", std::string(300, 'b'));
    // -X leaves out extra attributes, so the headers keep the fixed layout the script below
    // patches. bad.txt is added last.
    ASSERT_EQ(RunTool({"zip", "-q", "-X", Archive, "good.txt", "bad.txt"}, src.Path()).ExitCode, 0);
    // The script XORs bad.txt's CRC with a nonzero mask, which always gives a different value. It
    // writes the result at offset 14 of the local header and offset 16 of the last central record
    // before the end record. The assert confirms that record's name at offset 46 is bad.txt.
    const auto r = RunTool({"python3", "-c",
                            "import sys, struct, zipfile\n"
                            "p = sys.argv[1]\n"
                            "i = zipfile.ZipFile(p).getinfo('bad.txt')\n"
                            "b = bytearray(open(p, 'rb').read())\n"
                            "bad = struct.pack('<I', i.CRC ^ 0x5a5a5a5a)\n"
                            "b[i.header_offset + 14:i.header_offset + 18] = bad\n"
                            "c = b.rfind(b'PK\\x01\\x02', 0, b.rfind(b'PK\\x05\\x06'))\n"
                            "assert b[c + 46:c + 53] == b'bad.txt'\n"
                            "b[c + 16:c + 20] = bad\n"
                            "open(p, 'wb').write(b)\n",
                            Archive});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The setup must itself be checked: unzip's test has to fail before the driver ever sees the
    // archive.
    ASSERT_NE(RunTool({"unzip", "-tq", Archive}).ExitCode, 0) << "the damage is there";
}

// Whether Python's zipfile sees Name of Archive encrypted.
bool PythonSeesEncrypted(const std::string& Archive, const std::string& Name) {
    const auto r = RunTool({"python3", "-c",
                            "import sys, zipfile\n"
                            "print(zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).flag_bits & 1)\n",
                            Archive, Name});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // The script prints 1 or 0. The entry counts as encrypted only if the output starts with "1".
    return r.Output.rfind("1", 0) == 0;
}

// An entry whose data does not unpack to its CRC is checked as it is re-packed: it is
// never carried on under the new password. Ignore leaves it as it was and the rest
// encrypted, and the end says which were damaged; Abort leaves the whole archive as it
// was and claims nothing.
TEST_F(EncryptDriver, DamagedEntriesAreNamedAndNeverEncrypted) {
    for (const TModalResult answer : {mrIgnore, mrAbort}) {
        SCOPED_TRACE(answer == mrIgnore ? "Ignore" : "Abort");
        const std::string archive = Work(answer == mrIgnore ? "ignored.zip" : "aborted.zip");
        MakeDamagedZip(archive);
        const Bytes before = ReadFileBytes(archive);
        Desktop.Log->Messages.clear();
        // The first box, "could not be encrypted", is answered with the given choice.
        Desktop.Log->Answers = {answer};
        TModalScript script;
        Answer(script, 0, "pw");
        DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
        const std::vector<std::string> said = Messages();
        ASSERT_FALSE(said.empty());
        EXPECT_NE(said[0].find("File \"bad.txt\" could not be encrypted."), std::string::npos) << said[0];
        // The damaged-entry box offers Abort, Retry and Ignore, which is why mrIgnore and mrAbort
        // are valid answers to it.
        EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::AbortRetryIgnore);
        if (answer == mrAbort) {
            // Abort must show no second box, such as a damage summary, and must leave every byte
            // of the archive.
            EXPECT_EQ(said.size(), 1u);
            EXPECT_EQ(ReadFileBytes(archive), before);
            continue;
        }
        EXPECT_EQ(said,
                  (std::vector<std::string>{said[0], "These files of \"ignored.zip\" are damaged: their data "
                                                     "does not unpack to what the archive says. They were "
                                                     "left as they were, not encrypted:\r\nbad.txt"}));
        EXPECT_TRUE(PythonSeesEncrypted(archive, "good.txt"));
        EXPECT_FALSE(PythonSeesEncrypted(archive, "bad.txt"));
        EXPECT_EQ(RunTool({"unzip", "-p", "-P", "pw", archive, "good.txt"}).Output, "good data");
        // unzip takes good.txt with the password and finds bad.txt as damaged as before.
        const auto test = RunTool({"unzip", "-t", "-P", "pw", archive});
        std::map<std::string, std::string> verdicts;
        std::istringstream lines(test.Output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string testing, name, verdict;
            // Lines that do not start with "testing:", or have fewer than three words, are
            // skipped, so headers and summary lines never reach the map.
            if (words >> testing >> name >> verdict && testing == "testing:") {
                verdicts[name] = verdict;
            }
        }
        EXPECT_EQ(verdicts, (std::map<std::string, std::string>{{"good.txt", "OK"}, {"bad.txt", "bad"}}))
            << test.Output;
    }
}

// The damaged entry wherever it stands, stored or deflated, in an archive with Zip64
// records or without, under either kind of encryption: Ignore leaves it unencrypted
// with the data it had and the others encrypted; Abort leaves every byte as it was.
TEST_F(EncryptDriver, ADamagedEntryIsLeftAsItWasWhereverAndHoweverItIsStored) {
    struct TCase {
        const char* What;
        const char* Bad;     // the damaged entry's name
        // 400 repeated letters make zip choose deflate, while "tiny" is too short to gain from it
        // and is stored.
        std::string BadData; // repeated letters deflate, a short text is stored
        bool Zip64;
        int Type; // 0 traditional, 1 strong
    };
    const TCase cases[] = {
        {"deflated, first", "a.txt", std::string(400, 'a'), false, 0},
        {"stored, first", "a.txt", "tiny", false, 0},
        {"stored, last", "z.txt", "tiny", false, 0},
        {"deflated, last, Zip64", "z.txt", std::string(400, 'z'), true, 0},
        {"stored, first, Zip64", "a.txt", "tiny", true, 0},
        {"deflated, first, strong", "a.txt", std::string(400, 'a'), false, 1},
        {"stored, last, strong, Zip64", "z.txt", "tiny", true, 1},
    };
    for (const TCase& c : cases) {
        for (const TModalResult answer : {mrIgnore, mrAbort}) {
            SCOPED_TRACE(std::string(c.What) + (answer == mrIgnore ? ", Ignore" : ", Abort"));
            const std::string archive = Work("table.zip");
            std::filesystem::remove(archive);
            {
                TTempDir src;
                // The good entry is whichever of a.txt and z.txt is not damaged. zip adds them in
                // that fixed order, so the damaged one is first or last.
                const std::string good = std::string(c.Bad) == "a.txt" ? "z.txt" : "a.txt";
                WriteFileText(src / c.Bad, c.BadData);
                WriteFileText(src / good, "good data");
                std::vector<std::string> zip{"zip", "-q", "-X"};
                if (c.Zip64) {
                    // Info-ZIP's -fz forces Zip64 records, even for these small files.
                    zip.push_back("-fz");
                }
                zip.insert(zip.end(), {archive, "a.txt", "z.txt"});
                ASSERT_EQ(RunTool(zip, src.Path()).ExitCode, 0);
            }
            // This is the same CRC damage as in MakeDamagedZip. Here the central record is found
            // by walking the records until the name at offset 46 equals the damaged entry, so the
            // entry may stand first or last.
            const auto r = RunTool({"python3", "-c",
                                    "import sys, struct, zipfile\n"
                                    "p, n = sys.argv[1], sys.argv[2]\n"
                                    "i = zipfile.ZipFile(p).getinfo(n)\n"
                                    "b = bytearray(open(p, 'rb').read())\n"
                                    "bad = struct.pack('<I', i.CRC ^ 0x5a5a5a5a)\n"
                                    "b[i.header_offset + 14:i.header_offset + 18] = bad\n"
                                    "c = b.find(b'PK\\x01\\x02')\n"
                                    "while b[c + 46:c + 46 + len(n)] != n.encode():\n"
                                    "    c = b.find(b'PK\\x01\\x02', c + 4)\n"
                                    "b[c + 16:c + 20] = bad\n"
                                    "open(p, 'wb').write(b)\n",
                                    archive, c.Bad});
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
            ASSERT_NE(RunTool({"unzip", "-tq", archive}).ExitCode, 0) << "the damage is there";
            const Bytes before = ReadFileBytes(archive);
            // What unzip prints for the damaged entry before the run. Afterwards it must print the
            // same, so Ignore kept that entry's bytes and its wrong CRC.
            const std::string badBefore = RunTool({"unzip", "-p", archive, c.Bad}).Output;
            Desktop.Log->Messages.clear();
            Desktop.Log->Answers = {answer};
            TModalScript script;
            Answer(script, c.Type, "long enough password");
            DispatchAction("-vksEncryptArchive", MakeList({archive}), "");
            const std::vector<std::string> said = Messages();
            ASSERT_FALSE(said.empty());
            EXPECT_NE(said[0].find("File \"" + std::string(c.Bad) + "\" could not be encrypted."),
                      std::string::npos)
                << said[0];
            if (answer == mrAbort) {
                EXPECT_EQ(said.size(), 1u);
                EXPECT_EQ(ReadFileBytes(archive), before);
                continue;
            }
            // Ignore gives exactly two boxes: the per-entry error and the list of damaged entries.
            ASSERT_EQ(said.size(), 2u);
            EXPECT_NE(said[1].find("not encrypted:\r\n" + std::string(c.Bad)), std::string::npos) << said[1];
            EXPECT_FALSE(PythonSeesEncrypted(archive, c.Bad));
            EXPECT_TRUE(PythonSeesEncrypted(archive, std::string(c.Bad) == "a.txt" ? "z.txt" : "a.txt"));
            EXPECT_EQ(RunTool({"unzip", "-p", archive, c.Bad}).Output, badBefore) << "its data is as it was";
            const auto py = RunTool({"python3", "-c",
                                     "import sys, zipfile\n"
                                     "try:\n"
                                     "    zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])\n"
                                     "except zipfile.BadZipFile as e:\n"
                                     "    print(e)\n",
                                     archive, c.Bad});
            // Python must still fail on the CRC, so the damage was carried over, not repaired or
            // replaced.
            EXPECT_EQ(py.Output, "Bad CRC-32 for file '" + std::string(c.Bad) + "'\n")
                << "Python finds it as damaged as before";
        }
    }
}

// With several archives the summary names the damaged entries of each.
TEST_F(EncryptDriver, TheSummaryNamesTheDamagedEntriesOfEachArchive) {
    const std::string damaged = Work("damaged.zip");
    const std::string clean = Work("clean.zip");
    MakeDamagedZip(damaged);
    MakeZip(clean, {{"one.txt", "1"}});
    // The single Ignore answers the box for bad.txt. The clean archive raises no question.
    Desktop.Log->Answers = {mrIgnore};
    TModalScript script;
    Answer(script, 0, "pw");
    DispatchAction("-vksEncryptArchive", MakeList({damaged, clean}), "");
    const std::vector<std::string> said = Messages();
    // The boxes are the bad.txt error, the damage list for damaged.zip and the summary of both
    // archives.
    ASSERT_EQ(said.size(), 3u);
    // With several archives the damage list is followed by the archive's full path on its own
    // line.
    EXPECT_EQ(said[1],
              "These files of \"damaged.zip\" are damaged: their data does not unpack to what the archive "
              "says. They were left as they were, not encrypted:\r\nbad.txt\r\n" +
                  damaged);
    // The summary lists each archive by bare name in the order it was given, with its damaged
    // entries under its line.
    EXPECT_EQ(said[2],
              "What became of the archives:\r\n\r\n"
              "damaged.zip: encrypted, except these files, whose data is damaged and which were left as "
              "they were:\r\nbad.txt\r\n"
              "clean.zip: encrypted");
    ExpectPeersAccept(clean, "pw");
}

// Every archive chosen is encrypted with what was chosen once, one after another; one
// that cannot be is named, and the summary says what became of each.
TEST_F(EncryptDriver, EveryListedArchiveIsEncryptedAndEachIsReported) {
    const std::string first = Work("first.zip");
    const std::string second = Work("second.zip");
    const std::string done = Work("done.zip");
    const std::string gone = Work("gone.zip");
    MakeZip(first, {{"one.txt", "1"}});
    MakeZip(second, {{"two.txt", "2"}, {"sub/three.txt", "3"}});
    // done.zip is fully encrypted under another password, so it must be reported and left byte for
    // byte.
    MakeZip(done, {{"d.txt", "d"}}, "other");
    const Bytes doneBytes = ReadFileBytes(done);
    TModalScript script;
    Answer(script, 0, "pw");
    // gone.zip is never created. It sits between the others to show that a failure does not stop
    // the archives after it.
    DispatchAction("-vksEncryptArchive", MakeList({first, gone, second, done}), "");
    for (const std::string& archive : {first, second}) {
        SCOPED_TRACE(archive);
        ExpectPeersAccept(archive, "pw");
        // Testing with no working password must fail, so no entry of either archive was left in
        // the clear.
        EXPECT_NE(RunTool({"unzip", "-tq", "-P", "", archive}).ExitCode, 0) << "nothing is left in clear";
    }
    EXPECT_EQ(PythonEntries(second, "pw"),
              (std::map<std::string, std::string>{{"two.txt", "2"}, {"sub/three.txt", "3"}}));
    EXPECT_EQ(ReadFileBytes(done), doneBytes);
    // Only the archives that could not be encrypted get a box of their own, each followed by its
    // path. The summary then reports every archive in the order given.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "Could not open the archive. The file does not exist.\r\n" + gone,
                  "All the files in the archive have already been encrypted.\r\n" + done,
                  "What became of the archives:\r\n\r\n"
                  "first.zip: encrypted\r\n"
                  "gone.zip: not encrypted (Could not open the archive. The file does not exist.)\r\n"
                  "second.zip: encrypted\r\n"
                  "done.zip: every file was encrypted already",
              }));
}

} // namespace
