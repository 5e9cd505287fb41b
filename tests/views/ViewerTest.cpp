// The internal viewer: the binary test that picks hex mode, loading (caption, status,
// commands of an empty file), find and find-next with their options and the miss
// message, selection and copy in both modes, the About box, a file of 4 GiB shown and
// searched through the page cache without reading it whole, and files opened by their
// names' bytes.
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "OvcFileViewer.h"
#include "WindowChecks.h"
#include "qelDialogSupport.h"
#include "qelInternalViewer.h"
#include "qelInternalViewerAbout.h"
#include "qelInternalViewerFind.h"
#include "qelView.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Fixture for the viewer tests: each test gets its own temporary folder `Dir`, and `File` writes
// the given bytes there and returns the full path.
class Viewer : public DialogTest {
protected:
    // Writing the same `Name` again replaces the earlier contents, so the hex-mode test can reuse
    // one file, "f", for every case.
    std::string File(const std::string& Name, const Bytes& Data) {
        WriteFileBytes(Dir / Name, Data);
        return Dir / Name;
    }
    // Text overload: the characters are written unchanged as bytes, with no encoding step.
    std::string File(const std::string& Name, const std::string& Text) {
        return File(Name, Bytes(Text.begin(), Text.end()));
    }
    TTempDir Dir;
};

// The base buffer is 5000 'a' bytes with a control byte every 50 bytes, cycling tab, LF, CR, VT.
// For example, i=50 gives 50/50%4=1, so '\n', and i=150 gives 3, so VT. Byte 100 would be CR but
// is overwritten with 127 next, so DEL is shown to count as text.
TEST_F(Viewer, HexModeIsChosenByTheFirst4096Bytes) {
    Bytes text(5000, 'a');
    for (std::size_t i = 0; i < text.size(); i += 50) {
        text[i] = static_cast<std::uint8_t>("\t\n\r\x0b"[i / 50 % 4]);
    }
    text[100] = 127;
    // `with` copies the base buffer and changes one byte, so each case differs from the text case
    // at just one position. A zero written at index 4096 lies past the bytes that are checked, so
    // that case stays text.
    auto with = [&](std::size_t At, std::uint8_t Byte) {
        Bytes b = text;
        b[At] = Byte;
        return b;
    };
    struct Case {
        const char* Name;
        Bytes Data;
        bool Binary;
    } const cases[] = {
        {"ASCII with tabs, line ends and 127", text, false},
        {"form feed", with(10, 12), true},
        {"byte 200", with(4095, 200), true},
        {"NUL", with(0, 0), true},
        {"UTF-8", with(7, 0xC3), true},
        {"difference after 4096 bytes", with(4096, 0), false},
        {"empty", {}, false},
    };
    // Every case rewrites the same file "f" and checks the verdict; the case name is printed when
    // a check fails.
    for (const auto& c : cases) {
        EXPECT_EQ(TfrmViewer::IsBinaryFile(File("f", c.Data)), c.Binary) << c.Name;
    }
    // A file that cannot be opened throws instead of being reported as text or binary.
    EXPECT_THROW(TfrmViewer::IsBinaryFile(Dir / "missing"), std::exception);
}

TEST_F(Viewer, LoadingSetsCaptionModeAndStatus) {
    TfrmViewer viewer;
    // The status expected below is 23 bytes: "first line\n" is 11 bytes and "second line\n" is 12.
    viewer.SetFileName(File("readme.txt", "first line\nsecond line\n"));
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("View - readme.txt"));
    EXPECT_FALSE(viewer.OvcFileViewer->HexMode());
    EXPECT_FALSE(viewer.mnuViewHexMode->isChecked());
    // `RunModal` runs the lambda while the viewer is shown modally. The lambda must close the
    // viewer, here through File > Exit, to end the modal loop.
    RunModal(viewer, [&] {
        EXPECT_EQ(viewer.StatusPanels[0]->text(), QStringLiteral("23 bytes"));
        EXPECT_EQ(viewer.OvcFileViewer->VisibleText().at(1), QStringLiteral("second line"));
        EXPECT_FALSE(viewer.mnuEditFindNext->isEnabled());
        EXPECT_EQ(Shown(viewer.mnuViewHexMode->text()), QStringLiteral("Hex Mode  "));
        EXPECT_EQ(Shown(viewer.mnuEditFindNext->text()), QStringLiteral("Find Next    "));
        // The check mark and the mode follow the menu item.
        viewer.mnuViewHexMode->trigger();
        EXPECT_TRUE(viewer.OvcFileViewer->HexMode());
        EXPECT_TRUE(viewer.mnuViewHexMode->isChecked());
        // The first 40 characters of a dump line are the 8-digit offset, two spaces, "66 69 72 73
        // 74 20 6C 69" (the bytes of "first li"), a double space, then "6E 65".
        EXPECT_EQ(viewer.OvcFileViewer->VisibleText().at(0).left(40).toStdString(),
                  "00000000  66 69 72 73 74 20 6C 69  6E 65");
        viewer.mnuFileExit->trigger();
    });

    // A NUL among the first bytes makes the viewer open in hex mode at load, with the menu item
    // checked to match.
    TfrmViewer binary;
    binary.SetFileName(File("data.bin", Bytes{0x00, 0xff, 0x41}));
    EXPECT_TRUE(binary.OvcFileViewer->HexMode());
    EXPECT_TRUE(binary.mnuViewHexMode->isChecked());

    TfrmViewer empty;
    empty.SetFileName(File("empty.txt", Bytes{}));
    // For an empty file, Find, Select All, Copy and Hex Mode are all disabled, and the mode stays
    // text.
    RunModal(empty, [&] {
        EXPECT_EQ(empty.StatusPanels[0]->text(), QStringLiteral("0 bytes"));
        for (QAction* a :
             {empty.mnuEditFind, empty.mnuEditSelectAll, empty.mnuEditCopy, empty.mnuViewHexMode}) {
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        }
        EXPECT_FALSE(empty.OvcFileViewer->HexMode());
        empty.close();
    });
}

// The viewer opens a file by its name's bytes, in a folder of any name: a name that is not
// UTF-8 shows escaped in the caption, and the file beside it whose name is the text form
// of those bytes (each replaced by U+FFFD) is not the one opened. One that is not there
// says so with its own name.
TEST_F(Viewer, AFileIsOpenedByItsNamesBytes) {
    // A byte that is not UTF-8 is shown as \xNN in the caption. A literal backslash is shown as
    // \x5C, so "lit\x41" cannot be read back as "litA". In the folder cases the caption holds only
    // the file name.
    const struct {
        std::string Folder, Name, Caption;
    } cases[] = {
        {"", "caf\xE9.txt", "View - caf\\xE9.txt"},
        {"", "bad\xFF\xFE.txt", "View - bad\\xFF\\xFE.txt"},
        {"", "lit\\x41.txt", "View - lit\\x5Cx41.txt"},
        {"d\xE9/", "inner.txt", "View - inner.txt"},
        {"d\\x41/", "inner.txt", "View - inner.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PathToShown(c.Folder + c.Name));
        // `mkdir -p` makes the folder from its raw bytes, including the non-UTF-8 folder "d\xE9".
        RunTool({"mkdir", "-p", Dir / c.Folder});
        const std::string file = File(c.Folder + c.Name, "the bytes' own file\n");
        // The name each byte that is not UTF-8 would become as text.
        const std::string decoy = FromQt(ToQt(c.Folder + c.Name));
        // A decoy is written only when the round trip changes the name, that is, for the \xE9 and
        // \xFF\xFE cases. It holds different text, so seeing "the bytes' own file" proves the
        // byte-exact file was opened.
        if (decoy != c.Folder + c.Name) {
            RunTool({"mkdir", "-p", Dir / ExtractFilePath(decoy)});
            File(decoy, "another file\n");
        }
        TfrmViewer viewer;
        viewer.SetFileName(file);
        EXPECT_EQ(viewer.windowTitle().toStdString(), c.Caption);
        RunModal(viewer, [&] {
            // "the bytes' own file\n" is 20 bytes.
            EXPECT_EQ(viewer.StatusPanels[0]->text().toStdString(), "20 bytes");
            EXPECT_EQ(viewer.OvcFileViewer->VisibleText().at(0).toStdString(), "the bytes' own file");
            viewer.close();
        });
    }
    TfrmViewer viewer;
    // The missing name's decoy does exist, so opening must fail rather than fall back to the
    // decoy.
    const std::string missing = Dir / "gone\xE9.txt";
    File(FromQt(ToQt("gone\xE9.txt")), "another file\n");
    try {
        // The viewer component is called directly, so the open failure arrives as an `EFOpenError`
        // exception instead of being handled by the form.
        viewer.OvcFileViewer->SetFileName(missing);
        viewer.OvcFileViewer->Open();
        ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
    }
}

TEST_F(Viewer, FindAndFindNextKeepTheSearchAndItsOptions) {
    //                      0         1         2         3         4
    //                      0123456789012345678901234567890123456789012345
    const std::string text = "alpha beta Alpha alphabet\nthe ALPHA end alpha";
    // With "alpha" ignoring case, matches start at 0, 11 ("Alpha"), 17 (inside "alphabet"), 30
    // ("ALPHA", since the second line starts at 26) and 40. Whole word drops 17; case-sensitive
    // "Alpha" keeps only 11; both options keep 0 and 40.
    TfrmViewer viewer;
    viewer.SetFileName(File("words.txt", text));
    struct Step {
        std::string Text;
        bool WholeWord, CaseSensitive;
        std::vector<std::int64_t> Finds; // Find, then Find Next for the rest; -1 a miss
    } const steps[] = {
        {"alpha", false, false, {0, 11, 17, 30, 40, -1}},
        {"alpha", true, false, {0, 11, 30, 40, -1}},
        {"Alpha", false, true, {11, -1}},
        {"alpha", true, true, {0, 40, -1}},
        {"zzz", false, false, {-1}},
    };
    RunModal(viewer, [&] {
        // F3 before any Find does nothing: the item is disabled.
        EXPECT_EQ(viewer.mnuEditFindNext->shortcut(), QKeySequence(Qt::Key_F3));
        // Before any Find, the disabled F3 item does nothing, so no miss message appears.
        viewer.mnuEditFindNext->trigger();
        EXPECT_TRUE(Messages().empty());
        std::string lastText;
        std::uint8_t lastOptions = 0;
        for (const auto& s : steps) {
            SCOPED_TRACE(s.Text);
            // Each step starts from a cleared selection at the top of the file, so its first Find
            // lands on the earliest match.
            viewer.OvcFileViewer->SetSelection(0, 0);
            viewer.OvcFileViewer->ScrollToOffset(0);
            Desktop.Log->Messages.clear();
            // The script runs its handler when the Find dialog comes up modally; `Done` confirms
            // that it ran.
            TModalScript script;
            script.Then<TfrmFindText>([&](TfrmFindText& f) {
                // The dialog opens with the last search.
                EXPECT_EQ(f.GetSearchText(), lastText);
                EXPECT_EQ(f.GetOptions(), lastOptions);
                // Find is enabled only while the search box holds text; the first step opens with
                // an empty box.
                EXPECT_EQ(f.btnFind->isEnabled(), !lastText.empty());
                f.edFindText->clear();
                EXPECT_FALSE(f.btnFind->isEnabled());
                QTest::keyClicks(f.edFindText, QString::fromStdString(s.Text));
                EXPECT_TRUE(f.btnFind->isEnabled());
                f.cbMatchWholeWord->setChecked(s.WholeWord);
                f.cbCaseSensitive->setChecked(s.CaseSensitive);
                f.btnFind->click();
            });
            viewer.mnuEditFindClick();
            EXPECT_TRUE(script.Done());
            EXPECT_TRUE(viewer.mnuEditFindNext->isEnabled());
            lastText = s.Text;
            // Option bits: 0x40 is whole word and 0x04 is case sensitive. For example, step four
            // stores 0x44, and the next dialog must open with it.
            lastOptions = static_cast<std::uint8_t>((s.WholeWord ? 0x40 : 0) | (s.CaseSensitive ? 0x04 : 0));
            EXPECT_EQ(viewer.SearchOptions, lastOptions);
            // Entry 0 is the result of Find itself; each later entry follows one Find Next.
            for (std::size_t i = 0; i < s.Finds.size(); ++i) {
                if (i > 0) {
                    viewer.mnuEditFindNext->trigger();
                }
                // A miss gives exactly one Information message naming the search text; the
                // selection is not checked then.
                if (s.Finds[i] < 0) {
                    ASSERT_EQ(Messages().size(), 1u) << i;
                    EXPECT_EQ(Messages()[0], "Search string '" + s.Text + "' not found");
                    EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Information);
                } else {
                    EXPECT_TRUE(Messages().empty()) << i;
                    EXPECT_EQ(viewer.OvcFileViewer->SelStart(), s.Finds[i]) << i;
                    EXPECT_EQ(viewer.OvcFileViewer->SelLength(), static_cast<std::int64_t>(s.Text.size()));
                }
            }
        }
        viewer.close();
    });
}

TEST_F(Viewer, TheFindDialogsOptionBits) {
    TfrmFindText f;
    EXPECT_FALSE(f.btnFind->isEnabled());
    // All four combinations of the two option bits round-trip through the check boxes.
    for (const std::uint8_t bits : {0x00, 0x04, 0x40, 0x44}) {
        f.SetOptions(bits);
        EXPECT_EQ(f.cbCaseSensitive->isChecked(), (bits & 0x04) != 0);
        EXPECT_EQ(f.cbMatchWholeWord->isChecked(), (bits & 0x40) != 0);
        EXPECT_EQ(f.GetOptions(), bits);
    }
    f.SetSearchText("again");
    EXPECT_TRUE(f.btnFind->isEnabled());
}

TEST_F(Viewer, SelectionIsCopiedAsTextOrAsDumpLines) {
    TfrmViewer viewer;
    viewer.SetFileName(File("t.txt", "0123456789abcdefghij\nxyz"));
    RunModal(viewer, [&] {
        // Offset 10 for 5 bytes in text mode copies "abcde" as plain text.
        viewer.OvcFileViewer->SetSelection(10, 5);
        viewer.mnuEditCopy->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abcde"));
        viewer.mnuEditSelectAll->trigger();
        EXPECT_EQ(viewer.OvcFileViewer->SelLength(), 24);
        viewer.mnuEditCopy->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("0123456789abcdefghij\nxyz"));
        viewer.mnuViewHexMode->trigger();
        // In hex mode, selecting 2 bytes at offset 17 copies the whole dump line that holds them:
        // the line at 0x10 with its 8 bytes "ghij\nxyz", where the LF shows as '.' in the
        // character column.
        viewer.OvcFileViewer->SetSelection(17, 2);
        viewer.mnuEditCopy->trigger();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                  "00000010  67 68 69 6A 0A 78 79 7A                           ghij.xyz");
        viewer.close();
    });
}

TEST_F(Viewer, TheAboutBox) {
    TfrmViewer viewer;
    viewer.SetFileName(File("a.txt", "x"));
    TModalScript script;
    // The handler collects every label's text, since the two expected lines may be in any of the
    // box's labels.
    script.Then<TfrmViewerAbout>([](TfrmViewerAbout& a) {
        const auto labels = a.findChildren<QLabel*>();
        QStringList texts;
        for (const QLabel* l : labels) {
            texts << l->text();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("File Viewer")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Vesk Internal File Viewer")));
        a.btnOK->click();
    });
    viewer.mnuHelpAbout->trigger();
    EXPECT_TRUE(script.Done());
}

// A sparse file of 4 GiB with text near its end: it opens, its end shows and a search
// from near the end finds the text, all through a cache of at most 32 pages.
// The View choice names the program the desktop opens the type with by its file name as
// it is: names are case-sensitive here.
TEST_F(Viewer, TheViewChoiceNamesTheAssociatedProgramAsItIs) {
    // The two XDG variables are saved, with "unset" kept apart from empty, and are restored or
    // unset again before the final check.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
    // mimeapps.list maps text/plain to myedit.desktop, whose Exec line quotes a path containing a
    // space. The expected "(TextEdit)" is that path's last part, with its case kept.
    RunTool({"mkdir", "-p", Dir / "config", Dir / "data/applications"});
    WriteFileText(Dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=myedit.desktop;\n");
    WriteFileText(Dir / "data/applications/myedit.desktop",
                  "[Desktop Entry]\nType=Application\nName=My Edit\nExec=\"/opt/My Tools/TextEdit\" %f\n");
    const std::string text = AssociatedProgramText(File("notes.txt", "some text"));
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    EXPECT_EQ(text, "(TextEdit)");
}

TEST_F(Viewer, AFileOfFourGiBIsPagedNotRead) {
    const std::string file = Dir / "big.log";
    // 4 << 30 is 4294967296 bytes, more than 32 bits can hold.
    const std::int64_t size = std::int64_t{4} << 30;
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Text in the first 4096 bytes, so that it opens as text.
        const std::string start(4095, 's');
        ASSERT_EQ(::pwrite(fd, (start + "\n").data(), 4096, 0), 4096);
        // The 17 bytes end the file exactly. "needle" starts 1+4 bytes in, at size-12, the offset
        // the search below expects.
        ASSERT_EQ(::pwrite(fd, "\nthe needle here\n", 17, size - 17), 17);
        ASSERT_EQ(::close(fd), 0);
    }
    TfrmViewer viewer;
    viewer.SetFileName(file);
    EXPECT_FALSE(viewer.OvcFileViewer->HexMode());
    RunModal(viewer, [&] {
        EXPECT_EQ(viewer.StatusPanels[0]->text(), QStringLiteral("4294967296 bytes"));
        TOvcFileViewer& v = *viewer.OvcFileViewer;
        // Ctrl+End shows the end of the file; the last visible line is the text before the final
        // LF.
        QTest::keyClick(&v, Qt::Key_End, Qt::ControlModifier);
        const auto lines = v.VisibleText();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().toStdString(), "the needle here");
        // The search starts from an empty selection 1000 bytes before the end. With options 0 it
        // ignores case, so "NEEDLE" matches.
        v.SetSelection(size - 1000, 0);
        EXPECT_TRUE(v.Search("NEEDLE", 0));
        EXPECT_EQ(v.SelStart(), size - 12);
        v.SetHexMode(true);
        // Scrolling to the last byte puts the last 16-byte row at the top: size-16 is 0xFFFFFFF0,
        // which the dump shows as ten hex digits here.
        v.ScrollToOffset(size - 1);
        EXPECT_EQ(v.TopOffset(), size - 16);
        EXPECT_EQ(v.VisibleText().at(0).left(12).toStdString(), "00FFFFFFF0  ");
        // However far the view jumped, the page cache holds no more than `BufferPages` pages.
        EXPECT_LE(v.CachedPages(), static_cast<std::size_t>(TOvcFileViewer::BufferPages));
        viewer.close();
    });
}

} // namespace

// File text is drawn in the desktop's fixed-width font at the interface's size, with a
// margin: the first character sits off the window's edge.
TEST_F(Viewer, TextIsDrawnInTheFixedWidthFontOfTheInterfacesSizeWithAMargin) {
    TfrmViewer viewer;
    viewer.SetFileName(File("t.txt", "Wide text\nnext\n"));
    const QFont font = viewer.OvcFileViewer->FixedFont();
    EXPECT_TRUE(DrawsInFixedWidth(font)) << QFontInfo(font).family().toStdString();
    EXPECT_EQ(QFontInfo(font).pointSizeF(), QFontInfo(QApplication::font()).pointSizeF());
    viewer.OvcFileViewer->resize(300, 200);
    // The viewport is rendered off screen at 300x200, and pixel (0,0) is taken as the background.
    QImage image(viewer.OvcFileViewer->viewport()->size(), QImage::Format_RGB32);
    viewer.OvcFileViewer->viewport()->render(&image);
    const QRgb base = image.pixel(0, 0);
    bool inked = false;
    // Columns 0 to 2 of every row must match the background. Any ink there means text touches the
    // edge.
    for (int y = 0; y < image.height() && !inked; ++y) {
        for (int x = 0; x < 3 && !inked; ++x) {
            inked = image.pixel(x, y) != base;
        }
    }
    EXPECT_FALSE(inked) << "nothing is drawn in the margin at the left edge";
    bool text = false;
    // Some pixel must differ from the background, or the margin check would pass on a blank view.
    for (int y = 0; y < image.height() && !text; ++y) {
        for (int x = 0; x < image.width() && !text; ++x) {
            text = image.pixel(x, y) != base;
        }
    }
    EXPECT_TRUE(text);
}
