// The Split Archive dialog and the ZIP view's split: the proposed name, the size list
// and the custom size with its range, the browse dialog's refusals and question, and
// a split of the open archive with its question and messages.
#include "DialogTestSupport.h"
#include "qelZipForm.h"
#include "qelZipSplit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace vesk;
using namespace vesk::test;

namespace {

// Fixture that builds one stored ZIP of three 70000-byte files, then opens it in a ZIP view that
// each test can split or hand to the dialog as its ZipView.
class SplitDialog : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The source folder must exist before the files are written into it.
        RunTool({"mkdir", "-p", Dir / "src"});
        // Each file gets its own seed (77, 78, 79), so no two files share bytes. Their contents
        // are pseudo-random, so the archive stays near 210000 bytes even if compression were used.
        for (int i = 0; i < 3; ++i) {
            Bytes b(70000);
            std::uint32_t x = 77u + static_cast<std::uint32_t>(i);
            for (auto& c : b) {
                x = x * 1103515245u + 12345u;
                c = static_cast<std::uint8_t>(x >> 16);
            }
            WriteFileBytes(Dir / ("src/f" + std::to_string(i)), b);
        }
        // "-0" stores the files without compression, and running in src keeps the entry names bare
        // ("f0", not "src/f0"). The archive then takes a little over 210000 bytes, which the split
        // sizes below depend on.
        const auto r = RunTool({"zip", "-q", "-0", Archive(), "f0", "f1", "f2"}, Dir / "src");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        View = std::make_unique<TfrmZip>();
        View->OpenArchive(Archive());
    }
    void TearDown() override {
        // The archive is closed, and the view cleared, before the view is destroyed and the base
        // fixture removes the folder.
        View->CloseArchive(true);
        View.reset();
        DialogTest::TearDown();
    }
    std::string Archive() const { return Dir / "b.zip"; }
    std::unique_ptr<TfrmZip> View;
};

TEST_F(SplitDialog, ShowingProposesANameBesideTheArchiveAndTheDefaultSize) {
    TfrmZipSplit form;
    form.ZipView = View.get();
    EXPECT_EQ(form.windowTitle().toStdString(), "Split Archive");
    RunModal(form, [&] {
        // The proposal puts ".split" before the extension in the archive's own folder: b.zip
        // becomes b.split.zip.
        EXPECT_EQ(form.GetSplitName(), Dir / "b.split.zip");
        // While a listed size is chosen, the custom size, its unit and its label are all disabled.
        EXPECT_FALSE(form.edCustomSize->isEnabled());
        EXPECT_FALSE(form.cbSizeType->isEnabled());
        EXPECT_FALSE(form.lblCustom->isEnabled());
        EXPECT_EQ(form.cbSplitSize->currentText().toStdString(), "1.44 MB");
        EXPECT_EQ(form.GetSplitSize(), 1457664.0);
        form.btnSplit->click();
    });
    // The proposed name does not exist yet, so no overwrite question was asked and nothing was
    // confirmed.
    EXPECT_EQ(form.result(), mrOk);
    EXPECT_FALSE(form.OverwriteConfirmed);
}

TEST_F(SplitDialog, EachPositionStandsForItsBytes) {
    TfrmZipSplit form;
    const double bytes[] = {362496,    730112,    1213440,   1457664,   2915328,  104857600,
                            209715200, 262144000, 629145600, 681574400, 734003200};
    // Eleven listed sizes plus a twelfth, last entry that switches to the custom size.
    ASSERT_EQ(form.cbSplitSize->count(), 12);
    for (int i = 0; i < 11; ++i) {
        form.cbSplitSize->setCurrentIndex(i);
        EXPECT_EQ(form.GetSplitSize(), bytes[i]) << i;
        EXPECT_FALSE(form.edCustomSize->isEnabled());
    }
    // Choosing the last entry enables the custom fields, with 5 MB as their default: 5 × 1048576 =
    // 5242880 bytes.
    form.cbSplitSize->setCurrentIndex(11);
    EXPECT_TRUE(form.edCustomSize->isEnabled());
    EXPECT_TRUE(form.cbSizeType->isEnabled());
    EXPECT_EQ(form.edCustomSize->text().toStdString(), "5");
    EXPECT_EQ(form.cbSizeType->currentText().toStdString(), "MB");
    EXPECT_EQ(form.GetSplitSize(), 5.0 * 1048576);
}

TEST_F(SplitDialog, TheCustomSizeMustLieBetween64KAnd4GB) {
    const struct {
        const char* Size;
        int Unit;
        bool Accepted;
    } cases[] = {{"64", 1, true},       {"4294967295", 2, true}, {"4,294,967,295", 2, true}, {"63", 1, false},
                 {"4194304", 1, false}, {"", 0, false},          {"abc", 2, false}};
    for (const auto& c : cases) {
        // Messages are cleared per case, so the single-message check below counts only this case's
        // refusal.
        Desktop.Log->Messages.clear();
        TfrmZipSplit form;
        form.ZipView = View.get();
        bool open = false;
        const int result = RunModal(form, [&] {
            form.cbSplitSize->setCurrentIndex(11);
            form.edCustomSize->setText(QString::fromUtf8(c.Size));
            form.cbSizeType->setCurrentIndex(c.Unit);
            form.btnSplit->click();
            // A refused size leaves the dialog open. The test then rejects it itself, so RunModal
            // returns with a result other than mrOk.
            open = form.isVisible();
            if (open) {
                form.reject();
            }
        });
        EXPECT_EQ(result == mrOk, c.Accepted) << c.Size;
        EXPECT_EQ(open, !c.Accepted) << c.Size;
        if (!c.Accepted) {
            ASSERT_EQ(Messages().size(), 1u) << c.Size;
            EXPECT_EQ(Messages()[0],
                      "The size of the split volume cannot be smaller than 64K or larger than 4GB.");
        }
    }
}

TEST_F(SplitDialog, BrowsingRefusesTheArchiveAndAsksBeforeAnExistingFile) {
    WriteFileText(Dir / "taken.zip", "x");
    TfrmZipSplit form;
    form.ZipView = View.get();
    // The archive itself, then an existing file refused, then agreed.
    Desktop.Log->FileAnswers = {Archive(), Dir / "taken.zip", Dir / "taken.zip"};
    // The answers are used in order: mrOk dismisses the refusal, mrNo declines the first overwrite
    // question, and mrYes accepts the second.
    Desktop.Log->Answers = {mrOk, mrNo, mrYes};
    RunModal(form, [&] {
        form.edSplitNameButton->click();
        form.reject();
    });
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 3u);
    const TFileDialogRequest& d = Desktop.Log->FileDialogs[0];
    EXPECT_EQ(d.Title, "Split name");
    EXPECT_EQ(d.Filter, "Zip files|*.zip;*.zipx|All files (*.*)|*.*");
    EXPECT_EQ(d.DefaultExt, "zip");
    EXPECT_EQ(d.FilterIndex, 1);
    // The initial folder is the archive's folder with a trailing delimiter.
    EXPECT_EQ(d.InitialDir, Dir.Path() + "/");
    ASSERT_EQ(Messages().size(), 3u);
    EXPECT_EQ(Messages()[0],
              "The name for the split volume cannot be the same as that of the active archive.");
    // The refusal is preceded by exactly one beep.
    EXPECT_EQ(Desktop.Log->BeepsBeforeMessage[0], 1);
    const std::string question =
        "The file \"" + Dir / "taken.zip" + "\" already exists.\r\n\r\nDo you want to overwrite it?";
    EXPECT_EQ(Messages()[1], question);
    EXPECT_EQ(Desktop.Log->Messages[1].Caption, "Split Archive");
    EXPECT_EQ(Messages()[2], question);
    // The dialog keeps the confirmation, so a later SplitArchive call can skip asking again.
    EXPECT_TRUE(form.OverwriteConfirmed);
    EXPECT_EQ(form.GetSplitName(), Dir / "taken.zip");
}

// "~" alone or before a "/" leading the typed name is the home folder; "~name" and a "~"
// further on are names. A split to "~/..." lands in the home folder.
TEST_F(SplitDialog, TildeLeadingTheTypedNameIsTheHomeFolder) {
    const std::string home = Dir / "home";
    RunTool({"mkdir", "-p", home});
    const TEnvScope scope("HOME", home);
    const struct {
        const char* Typed;
        std::string Name;
    } cases[] = {
        {"~/set.zip", home + "/set.zip"},
        {"~", home},
        {"~name/set.zip", "~name/set.zip"},
        {"a/~", "a/~"},
        {"a/~/set.zip", "a/~/set.zip"},
    };
    for (const auto& c : cases) {
        TfrmZipSplit form;
        form.ZipView = View.get();
        RunModal(form, [&] {
            form.edSplitName->setText(QString::fromLatin1(c.Typed));
            form.btnSplit->click();
        });
        EXPECT_EQ(form.GetSplitName(), c.Name) << c.Typed;
        // Only the "~/set.zip" case is split. The other cases check only the name the dialog
        // resolves.
        if (c.Name == home + "/set.zip") {
            // At 65536 bytes per part, the roughly 210000-byte archive needs several volumes, so
            // set.z01 must appear in the home folder.
            View->SplitArchive(form.GetSplitName(), 65536, form.OverwriteConfirmed);
        }
    }
    EXPECT_TRUE(Messages().empty());
    ASSERT_TRUE(FileExists(home + "/set.z01"));
    // "-s 0" with "--out" joins the split set back into one archive, and unzip then tests that
    // joined copy.
    const auto r = RunTool({"zip", "-q", "-s", "0", home + "/set.zip", "--out", Dir / "joined.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(RunTool({"unzip", "-tq", Dir / "joined.zip"}).ExitCode, 0);
}

TEST_F(SplitDialog, TheViewSplitsItsArchiveAndAsksBeforeReplacing) {
    // At 65536 bytes, the archive of a little over 210000 bytes spans four volumes: set.z01 to
    // set.z03 and set.zip.
    View->SplitArchive(Dir / "set.zip", 65536, false);
    EXPECT_TRUE(Messages().empty());
    ASSERT_TRUE(FileExists(Dir / "set.z01"));
    auto r = RunTool({"zip", "-q", "-s", "0", Dir / "set.zip", "--out", Dir / "joined.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    r = RunTool({"unzip", "-t", "-q", Dir / "joined.zip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;

    // The bytes are kept to prove that declining the question leaves the earlier set untouched.
    const Bytes before = ReadFileBytes(Dir / "set.zip");
    Desktop.Log->Answers = {mrNo};
    View->SplitArchive(Dir / "set.zip", 100000, false);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0],
              "The file \"" + Dir / "set.zip" + "\" already exists.\r\n\r\nDo you want to overwrite it?");
    EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Split Archive");
    EXPECT_EQ(ReadFileBytes(Dir / "set.zip"), before);

    // Confirmed in the dialog: no question; a part size as large as the archive is
    // refused with the splitter's message.
    Desktop.Log->Messages.clear();
    // At 100000 bytes only three volumes are needed (set.z01, set.z02, set.zip), so a set.z03 left
    // over from the 65536 split must have been removed.
    View->SplitArchive(Dir / "set.zip", 100000, true);
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(FileExists(Dir / "set.z03")) << "volumes of the longer split are gone";
    // 10000000 bytes exceeds the whole archive, so the splitter refuses and no other.zip is
    // written.
    View->SplitArchive(Dir / "other.zip", 10000000, false);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Nothing to do: The archive takes " + std::to_string(FileSizeOf(Archive())) +
                                 " bytes, which fit in one part of 10000000 bytes, so there is nothing to split");
    EXPECT_FALSE(FileExists(Dir / "other.zip"));
}

// An archive whose name is not UTF-8: the proposed name is shown escaped and the set is
// written under the archive's own bytes, not under a name with a replacement character.
TEST_F(SplitDialog, AnArchiveNameThatIsNotUtf8IsProposedEscapedAndSplitUnderItsBytes) {
    // The fixture's archive is closed first, so the view can reopen under the copied name.
    View->CloseArchive(true);
    const std::string latin1 = Dir / "caf\xE9.zip";
    RunTool({"cp", Archive(), latin1});
    View->OpenArchive(latin1);
    TfrmZipSplit form;
    form.ZipView = View.get();
    std::string shown, name;
    RunModal(form, [&] {
        shown = form.edSplitName->text().toStdString();
        name = form.GetSplitName();
        form.btnSplit->click();
    });
    // The dialog shows the 0xE9 byte as the four characters "\xE9". GetSplitName still returns the
    // raw byte.
    EXPECT_EQ(shown, Dir / "caf\\xE9.split.zip");
    ASSERT_EQ(name, Dir / "caf\xE9.split.zip");
    View->SplitArchive(name, 65536, form.OverwriteConfirmed);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(FileExists(Dir / "caf\xE9.split.z01"));
    // 7z tests the set through its last volume, which checks that the parts written under the raw
    // name form one readable archive.
    const auto r = RunTool({"7z", "t", Dir / "caf\xE9.split.zip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

} // namespace
