// The Archive Properties dialog over each view kind, compared with what Python's zipfile,
// unzip -Z, 7z l -slt and bsdtar report; the ratio bar's level rule; and the File
// Properties dialog of ZIP items (live from the engine, editable) and of other views'
// items (read-only).
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "RarBar.h"
#include "SevenZipTestSupport.h"
#include "ViewTestSupport.h"
#include "qel7ZipForm.h"
#include "qelArchiveForm.h"
#include "qelZipFileProperties.h"
#include "qelZipForm.h"
#include "qelZipProperties.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <sstream>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// What the General page shows.
struct TShown {
    std::string Name, Path, Type, ArcType, Files, Size, Unpacked, Compressed, Encrypted, Perc, Modified;
    int Bar = -1;
    bool ReadOnly = false, Hidden = false, Archive = false, System = false, BoxesEnabled = true;
};

// Reads the General page as text. The enabled state of cbReadOnly alone stands for all four
// attribute boxes.
TShown Capture(TfrmZipProperties& D) {
    TShown s;
    s.Name = D.edFilename->text().toStdString();
    s.Path = D.edFilepath->text().toStdString();
    s.Type = D.lblType->text().toStdString();
    s.ArcType = D.lblArcType->text().toStdString();
    s.Files = D.lblFiles->text().toStdString();
    s.Size = D.lblSize->text().toStdString();
    s.Unpacked = D.lblUnpackedSize->text().toStdString();
    s.Compressed = D.lblCompressedSize->text().toStdString();
    s.Encrypted = D.lblIsEncrypted->text().toStdString();
    s.Perc = D.lblPerc->text().toStdString();
    s.Modified = D.lblModified->text().toStdString();
    s.Bar = D.RarBar->Progress();
    s.ReadOnly = D.cbReadOnly->isChecked();
    s.Hidden = D.cbHidden->isChecked();
    s.Archive = D.cbArchive->isChecked();
    s.System = D.cbSystem->isChecked();
    s.BoxesEnabled = D.cbReadOnly->isEnabled();
    return s;
}

// Shows the view's properties and reads the dialog.
TShown ShowProperties(TfrmBaseZip& View) {
    TShown shown;
    TModalScript script;
    // The handler is queued before ShowProperties because that call blocks in the modal dialog.
    // The handler runs while the dialog is up, records what it shows and presses OK so the call
    // can return.
    script.Then<TfrmZipProperties>([&](TfrmZipProperties& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Archive Properties"));
        shown = Capture(d);
        d.btnOK->click();
    });
    View.ShowProperties();
    // Fails the test if no Archive Properties dialog ever reached the handler.
    EXPECT_TRUE(script.Done());
    return shown;
}

// Formats a count the way the dialog does: a comma every three digits counted from the right, then
// " bytes". For 1234567 the length is 7, so commas go in at 4 and then at 1, giving "1,234,567
// bytes". The loop stops before position 0, so 123456 gets only "123,456".
std::string Thousands(std::int64_t V) {
    std::string s = std::to_string(V);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) {
        s.insert(static_cast<std::size_t>(i), 1, ',');
    }
    return s + " bytes";
}

// The expected Modified text is the file's last-modified time in local time, written with the
// system locale's short date, a comma and the locale's long time format.
std::string ModifiedText(const std::string& File) {
    const QLocale l = QLocale::system();
    const QString format =
        l.dateFormat(QLocale::ShortFormat) + QStringLiteral(", ") + l.timeFormat(QLocale::LongFormat);
    return l.toString(QFileInfo(QString::fromStdString(File)).lastModified().toLocalTime(), format)
        .toStdString();
}

// Numbers a tool prints as "key = value" or "key: value" lines, summed per key.
std::map<std::string, std::int64_t> SumFields(const std::string& Output,
                                              const std::vector<std::string>& Keys) {
    // A key that never matched is absent from the map, so sums["X"] then reads 0 through
    // operator[].
    std::map<std::string, std::int64_t> sums;
    std::istringstream lines(Output);
    std::string line;
    while (std::getline(lines, line)) {
        for (const auto& k : Keys) {
            // Only lines that start with the key followed by " = " and have text after it count.
            // So "Packed Size = 10" adds to "Packed Size" but not to "Size". The number of
            // matching lines is kept as well, under key + "#".
            if (line.rfind(k + " = ", 0) == 0 && line.size() > k.size() + 3) {
                sums[k] += std::stoll(line.substr(k.size() + 3));
                sums[k + "#"] += 1;
            }
        }
    }
    return sums;
}

// Each case is Min, Max, Progress, the height H, then the expected level and percent. The levels
// fit a scale of H - 10, rounded half to even: H 170 gives 160 at full and 80 at half. H 14 at 25
// % gives 4 * 0.25 = 1.0 exactly. H 12 gives 2 * 0.25 = 0.5, which rounds to the even 0. The level
// is clamped and the percent is not.
TEST(RatioBar, LevelAndPercentFollowTheRule) {
    struct Case {
        int Min, Max, Progress, H, Level, Percent;
    } const cases[] = {
        {0, 100, 0, 170, 0, 0},       {0, 100, 50, 170, 80, 50},
        {0, 100, 100, 170, 160, 100}, {50, 50, 70, 170, 0, 0}, // Min = Max
        {0, 100, 150, 170, 160, 150},                          // above Max: level clamped, text not
        {0, 100, -20, 170, 0, -20},                            // below Min
        {0, 100, 60, 0, 0, 0},                                 // a control 10 pixels high
        {0, 100, 25, 14, 1, 25},                               // x = 1.0: exact
        {0, 100, 25, 12, 0, 25},                               // x = 0.5: halves go to even
    };
    for (const auto& c : cases) {
        int level = -1, percent = -1;
        RarBarLevel(c.Min, c.Max, c.Progress, c.H, level, percent);
        EXPECT_EQ(level, c.Level) << c.Progress << " of " << c.Min << ".." << c.Max << " H " << c.H;
        EXPECT_EQ(percent, c.Percent) << c.Progress << " of " << c.Min << ".." << c.Max << " H " << c.H;
    }
    // RoundedProgress takes 100 minus the ratio, rounds half to even and clamps to 0..100. So 75
    // gives 25, 54.5 gives 45.5 and so 46, and -12 gives 112, clamped to 100. TruncatedProgress
    // cuts instead: 100 - 45.7 = 54.3 gives 54.
    EXPECT_EQ(TRatioDisplay::RoundedProgress(75.0), 25);
    EXPECT_EQ(TRatioDisplay::RoundedProgress(54.5), 46);   // 45.5 goes to even
    EXPECT_EQ(TRatioDisplay::RoundedProgress(-12.0), 100); // grown data: clamped
    EXPECT_EQ(TRatioDisplay::TruncatedProgress(45.7), 54);
    // ComputedRatio(250, 1000) is 75, the same as (1 - 250 / 1000) * 100. A zero in either
    // argument gives 0 rather than following that sum.
    EXPECT_DOUBLE_EQ(ComputedRatio(250, 1000), 75.0);
    EXPECT_DOUBLE_EQ(ComputedRatio(0, 1000), 0.0);
    EXPECT_DOUBLE_EQ(ComputedRatio(10, 0), 0.0);
}

class RatioBarPaint : public DialogTest {};

TEST_F(RatioBarPaint, TheColumnFillsToItsLevel) {
    TRarBar bar;
    bar.resize(60, 180);
    const QRgb filledSide = ColorOf(bar.FilledSideColor1).rgb();
    const QRgb emptySide = ColorOf(bar.SideColor1).rgb();
    const QRgb emptyBottom = ColorOf(bar.EmptyColor1).rgb();
    // Level 80 of 160: just above the bottom the left face is filled, well above the
    // level it is still glass.
    bar.SetProgress(50);
    QImage image = bar.Render();
    // The bottom of the column as these checks place it: 5 pixels down plus a height of 170, the H
    // whose full level is 160.
    const int bottom = 5 + 170;
    EXPECT_EQ(image.pixel(3, bottom - 40), filledSide);
    EXPECT_EQ(image.pixel(3, bottom - 130), emptySide);
    EXPECT_EQ(bar.PercentText(), QStringLiteral("50 %"));
    // Empty: the bottom takes the empty colour and nothing is filled.
    bar.SetProgress(0);
    image = bar.Render();
    EXPECT_EQ(image.pixel(7, bottom - 5), emptyBottom);
    EXPECT_EQ(image.pixel(3, bottom - 40), emptySide);
    bar.SetMax(0);
    EXPECT_EQ(bar.PercentText(), QStringLiteral("0 %"));
}

class Properties : public DialogTest {
protected:
    // A fresh temporary folder per test, holding the archives that test writes.
    TTempDir Dir;
};

TEST_F(Properties, ZipArchiveLinesEqualPythonAndUnzip) {
    const std::string zip = Dir / "sample.zip";
    // Writes a folder entry with the directory attribute bit 0x10 and three files, two deflated
    // and one stored. It then prints the count of non-folder entries and their summed file and
    // compressed sizes, which the dialog must show. The folder must not count as a file.
    auto r = RunTool({"python3", "-c",
                      "import sys,zipfile\n"
                      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                      "d=zipfile.ZipInfo('docs/')\nd.external_attr=0x10\n"
                      "z.writestr(d,'')\n"
                      "z.writestr('docs/a.txt','hello '*4000,zipfile.ZIP_DEFLATED)\n"
                      "z.writestr('b.bin',bytes(range(256))*3,zipfile.ZIP_STORED)\n"
                      "z.writestr('c.txt','x'*1000,zipfile.ZIP_DEFLATED)\n"
                      "z.close()\n"
                      "z=zipfile.ZipFile(sys.argv[1])\n"
                      "f=[i for i in z.infolist() if not i.is_dir()]\n"
                      "print(len(f),sum(i.file_size for i in f),sum(i.compress_size for i in f))",
                      zip});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::int64_t files = 0, unpacked = 0, packed = 0;
    std::istringstream(r.Output) >> files >> unpacked >> packed;
    // unzip -Z's last line: "4 files, <unpacked> bytes uncompressed, <packed> bytes compressed".
    const auto z = RunTool({"unzip", "-Z", zip});
    ASSERT_EQ(z.ExitCode, 0) << z.Output;
    // unzip reports the same unpacked total, so two readers agree on the expected number.
    EXPECT_NE(z.Output.find(std::to_string(unpacked) + " bytes uncompressed"), std::string::npos) << z.Output;
    ::chmod(zip.c_str(), 0444);

    TfrmZip view;
    view.OpenArchive(zip);
    view.RefreshList();
    const TShown s = ShowProperties(view);
    EXPECT_EQ(s.Name, "sample.zip");
    // Path is the containing folder with no trailing delimiter.
    EXPECT_EQ(s.Path, Dir.Path());
    EXPECT_EQ(s.ArcType, "ZIP");
    EXPECT_EQ(s.Files, std::to_string(files));
    // Size is the archive file's own length on disk, not a sum over its entries.
    EXPECT_EQ(s.Size, Thousands(static_cast<std::int64_t>(ReadFileBytes(zip).size())));
    EXPECT_EQ(s.Unpacked, Thousands(unpacked));
    EXPECT_EQ(s.Compressed, Thousands(packed));
    EXPECT_EQ(s.Encrypted, "No");
    // The bar shows packed as a percent of unpacked, rounded to nearest with halves to even under
    // the default rounding mode. The % label carries the same number.
    const int bar =
        static_cast<int>(std::nearbyint(100.0 * static_cast<double>(packed) / static_cast<double>(unpacked)));
    EXPECT_EQ(s.Bar, bar);
    EXPECT_EQ(s.Perc, std::to_string(bar) + " %");
    EXPECT_EQ(s.Modified, ModifiedText(zip));
    // Ticked because of the 0444 mode set above. Archive is ticked and Hidden and System are not,
    // and all boxes stay disabled for an archive.
    EXPECT_TRUE(s.ReadOnly);
    EXPECT_TRUE(s.Archive);
    EXPECT_FALSE(s.Hidden);
    EXPECT_FALSE(s.System);
    EXPECT_FALSE(s.BoxesEnabled);
    ::chmod(zip.c_str(), 0644);
}

// "Encrypted" is Yes when any entry is, wherever it stands: archives made by Info-ZIP,
// plain entries added first and encrypted ones after, or the other way round.
TEST_F(Properties, AZipArchiveIsEncryptedWhenAnyOfItsEntriesIs) {
    // Seven small files, each 200 copies of its own letter.
    for (const char* f : {"a", "b", "c", "d", "e", "f", "g"}) {
        WriteFileText(Dir / (std::string(f) + ".txt"), std::string(200, f[0]));
    }
    struct TCase {
        const char* Name;
        std::vector<std::string> Plain, Encrypted; // added in this order
        const char* Shown;
    } const cases[] = {
        {"last.zip", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}, {"f.txt", "g.txt"}, "Yes"},
        {"first.zip", {}, {"a.txt"}, "Yes"},
        {"none.zip", {"a.txt", "b.txt"}, {}, "No"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string zip = Dir / c.Name;
        // Each archive is built by two zip runs into the same file: first the plain entries, then
        // the encrypted ones with -P. The order of the lists therefore decides where the encrypted
        // entries stand.
        for (const bool encrypt : {false, true}) {
            const std::vector<std::string>& files = encrypt ? c.Encrypted : c.Plain;
            std::vector<std::string> argv{"zip", "-q"};
            if (encrypt) {
                argv.insert(argv.end(), {"-P", "pw"});
            }
            argv.push_back(zip);
            argv.insert(argv.end(), files.begin(), files.end());
            // An empty list gets no run, so "first.zip" holds only its encrypted entry and
            // "none.zip" only plain ones.
            if (!files.empty()) {
                ASSERT_EQ(RunTool(argv, Dir.Path()).ExitCode, 0);
            }
        }
        // The peer agrees on which entries are encrypted.
        const auto listed =
            RunTool({"python3", "-c",
                     "import sys,zipfile\n"
                     "print(sum(i.flag_bits & 1 for i in zipfile.ZipFile(sys.argv[1]).infolist()))",
                     zip});
        ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
        // Bit 0 of the general purpose flags marks an encrypted entry, so the sum counts the
        // encrypted entries.
        EXPECT_EQ(std::stoi(listed.Output), static_cast<int>(c.Encrypted.size()));
        TfrmZip view;
        view.OpenArchive(zip);
        view.RefreshList();
        EXPECT_EQ(ShowProperties(view).Encrypted, c.Shown);
        view.CloseArchive(true);
    }
}

TEST_F(Properties, AnEmptyZipArchiveShowsNoFilesAndAFullBar) {
    const std::string zip = Dir / ".empty.zip";
    ASSERT_EQ(RunTool({"python3", "-c", "import sys,zipfile\nzipfile.ZipFile(sys.argv[1],'w').close()", zip})
                  .ExitCode,
              0);
    TfrmZip view;
    view.OpenArchive(zip);
    const TShown s = ShowProperties(view);
    EXPECT_EQ(s.Files, "0");
    EXPECT_EQ(s.Unpacked, "0 bytes");
    // An empty ZIP is only its 22-byte end of central directory record, since Python writes it
    // without a comment.
    EXPECT_EQ(s.Size, "22 bytes");
    // With nothing unpacked the bar is expected to be full, at 100.
    EXPECT_EQ(s.Bar, 100);
    EXPECT_EQ(s.Perc, "100 %");
    EXPECT_TRUE(s.Hidden); // a name starting with "."
}

TEST_F(Properties, SevenZipArchiveTotalsEqualSevenZipsListAndLongFoldersAreCut) {
    // A 60-character folder name makes the full path longer than the 48 characters the dialog
    // keeps of it.
    const std::string folder = Dir / std::string(60, 'f');
    ASSERT_EQ(RunTool({"mkdir", "-p", folder}).ExitCode, 0);
    WriteFileText(Dir / "one.txt", std::string(30000, 'a'));
    WriteFileBytes(Dir / "two.bin", MarkedZeros(50000));
    const std::string archive = folder + "/set.7z";
    // -ms=off makes each file its own stream, so 7z lists a packed size for every entry.
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-ms=off", archive, Dir / "one.txt", Dir / "two.bin"}).ExitCode, 0);
    const auto list = RunTool({"7z", "l", "-slt", archive});
    ASSERT_EQ(list.ExitCode, 0);
    // The totals come from 7z's own technical listing, one "Size" and one "Packed Size" line per
    // entry.
    auto sums = SumFields(list.Output, {"Size", "Packed Size"});

    // Prepares the fixture cache before the view checks that the library loaded.
    SevenZipArchives(VESK_7ZIP_FIXTURE_CACHE);
    Tfrm7Zip view;
    view.SetViewKind(avkSevenZip);
    ASSERT_TRUE(view.LibraryLoaded());
    view.OpenArchive(archive);
    view.RefreshList();
    const TShown s = ShowProperties(view);
    EXPECT_EQ(s.Name, "set.7z");
    // Only the first 48 characters of the folder path are shown.
    EXPECT_EQ(s.Path, folder.substr(0, 48));
    EXPECT_EQ(s.ArcType, "7zip");
    EXPECT_EQ(s.Files, "2");
    EXPECT_EQ(s.Unpacked, Thousands(sums["Size"]));
    EXPECT_EQ(s.Compressed, Thousands(sums["Packed Size"]));
    EXPECT_EQ(s.Size, Thousands(static_cast<std::int64_t>(ReadFileBytes(archive).size())));
    // The saved percentage from 7z's totals. RoundedProgress turns it into the bar's filled share.
    const double ratio =
        (1.0 - static_cast<double>(sums["Packed Size"]) / static_cast<double>(sums["Size"])) * 100;
    EXPECT_EQ(s.Bar, TRatioDisplay::RoundedProgress(ratio));
    view.CloseArchive(true);
}

TEST_F(Properties, GenericViewShowsTheLibrarysAndTheRarComponentsLines) {
    // A tar through the outside library: its folder is cut, its type named by the library.
    const std::string folder = Dir / std::string(50, 'g');
    ASSERT_EQ(RunTool({"mkdir", "-p", folder}).ExitCode, 0);
    WriteFileText(Dir / "x.txt", "hello");
    WriteFileText(Dir / "y.txt", "world!");
    // tar runs inside Dir, so the members are stored under their plain names.
    ASSERT_EQ(RunTool({"tar", "-cf", folder + "/t.tar", "x.txt", "y.txt"}, Dir.Path()).ExitCode, 0);
    const auto tv = RunTool({"bsdtar", "-tf", folder + "/t.tar"});
    ASSERT_EQ(tv.ExitCode, 0);
    TfrmArchive view;
    view.OpenArchive(folder + "/t.tar");
    TShown s = ShowProperties(view);
    EXPECT_EQ(s.Name, "t.tar");
    EXPECT_EQ(s.Path, folder.substr(0, 48));
    EXPECT_EQ(s.ArcType, GetXarcArcTypeName(view.LibraryHandle()));
    // bsdtar prints one member per line, so the newline count is the file count.
    EXPECT_EQ(s.Files, std::to_string(std::count(tv.Output.begin(), tv.Output.end(), '\n')));
    // "hello" and "world!" are 5 and 6 bytes, 11 together.
    EXPECT_EQ(s.Unpacked, "11 bytes");
    view.CloseArchive(true);

    // A RAR archive through the component: its folder in full.
    const std::string rar =
        std::string(VESK_RAR_FIXTURES_DIR) + "/test_read_format_rar5_multiple_files_solid.rar";
    view.OpenArchive(rar);
    view.RefreshList();
    s = ShowProperties(view);
    EXPECT_EQ(s.ArcType, "RAR5");
    // Unlike the tar's, the RAR's folder is expected whole, without a trailing delimiter.
    EXPECT_EQ(s.Path, ExcludeTrailingPathDelimiter(ExtractFilePath(rar)));
    EXPECT_EQ(s.Size, Thousands(static_cast<std::int64_t>(ReadFileBytes(rar).size())));
    // Files and Unpacked are checked against the view's own totals.
    EXPECT_EQ(s.Files, std::to_string(view.FileCount));
    EXPECT_EQ(s.Unpacked, Thousands(view.TotalUnpacked()));
}

// --- File Properties ----------------------------------------------------------------------

TEST_F(Properties, ZipItemShowsTheEngineRateCutAndEditsOnlyItsWorkingCopy) {
    const std::string zip = Dir / "items.zip";
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import sys,zipfile\n"
                       "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                       "i=zipfile.ZipInfo('sub/t.txt',(2021,3,4,5,6,8))\n"
                       "i.external_attr=0x21\ni.comment=b'the comment'\n"
                       "z.writestr(i,'abcdefgh'*500,zipfile.ZIP_DEFLATED)\n"
                       "z.writestr('s.bin',b'\\x00\\x01'*100,zipfile.ZIP_STORED)\n"
                       "z.close()",
                       zip})
                  .ExitCode,
              0);
    TfrmZip view;
    view.OpenArchive(zip);
    TZAArchiveItem engineItem;
    // The engine's own record of entry 0 supplies the compression rate the dialog must echo.
    ASSERT_TRUE(view.ZipArchive().GetItemInfo(0, engineItem));

    struct Case {
        int Index;
        std::string Name, Path, Ratio, Comment;
        int Bar;
        bool ReadOnly;
    } const cases[] = {
        {0, "t.txt", "sub/",
         QLocale::system().toString(std::trunc(engineItem.CompressionRate), 'f', 1).toStdString() + "%",
         "the comment", static_cast<int>(std::trunc(100 - engineItem.CompressionRate)), true},
        {1, "s.bin", "", QLocale::system().toString(0.0, 'f', 1).toStdString() + "%", "", 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFilePropDlg d;
        d.Archiver = &view.ZipArchive();
        d.ItemIndex = c.Index;
        RunModal(d, [&] {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("File Properties"));
            EXPECT_EQ(d.edFilename->text().toStdString(), c.Name);
            EXPECT_EQ(d.edFilepath->text().toStdString(), c.Path);
            EXPECT_EQ(d.lblRatio->text().toStdString(), c.Ratio);
            EXPECT_EQ(d.RarBar->Progress(), c.Bar);
            EXPECT_EQ(d.memComment->toPlainText().toStdString(), c.Comment);
            EXPECT_EQ(d.cbReadOnly->isChecked(), c.ReadOnly);
            EXPECT_TRUE(d.cbReadOnly->isEnabled());
            EXPECT_FALSE(d.PageShown(d.tabSignature)); // unsigned
            EXPECT_TRUE(d.PageShown(d.tabDetails));
            // Unticking Read-only changes the working copy only.
            if (c.ReadOnly) {
                d.cbReadOnly->click();
                EXPECT_TRUE(d.AttributesChanged());
                EXPECT_FALSE(d.CommentChanged());
                EXPECT_EQ(d.Attributes, 0x20u);
                EXPECT_EQ(d.GetFileName(), "sub/t.txt");
            }
            d.btnCancel->click();
        });
    }
    const QLocale l = QLocale::system();
    // ItemIndex is left at its default here, and the checks expect entry 0's time and size.
    TFilePropDlg d;
    d.Archiver = &view.ZipArchive();
    RunModal(d, [&] {
        // The item's time uses the long date format, where the archive page used the short one.
        EXPECT_EQ(d.lblModified->text(), l.toString(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8)),
                                                    l.dateFormat(QLocale::LongFormat) + QStringLiteral(", ") +
                                                        l.timeFormat(QLocale::LongFormat)));
        // "abcdefgh" repeated 500 times is 4,000 bytes.
        EXPECT_EQ(d.lblSize->text(), QStringLiteral("4,000 bytes"));
        d.btnOK->click();
    });
}

TEST_F(Properties, OtherViewsItemsAreShownReadOnlyWithTheirRatioRounded) {
    // Only Item and Comment are filled and no Archiver is set, and every box and the comment are
    // expected to be disabled.
    TFilePropDlg d;
    d.Item = Item("report.txt", 1000, "docs/", faArchive | faHidden);
    d.Item.PackedSize = 543;
    d.Item.Ratio = 45.7;
    d.Item.Encrypted = true;
    d.Comment = "from the library";
    RunModal(d, [&] {
        // The ratio label keeps 45.7 with its decimal, while the bar cuts 100 - 45.7 = 54.3 to 54,
        // as TruncatedProgress does.
        EXPECT_EQ(d.lblRatio->text(), QLocale::system().toString(45.7, 'f', 1) + QStringLiteral("%"));
        EXPECT_EQ(d.RarBar->Progress(), 54);
        EXPECT_EQ(d.lblEncrypted->text(), QStringLiteral("Yes"));
        EXPECT_EQ(d.lblCompressedSize->text(), QStringLiteral("543 bytes"));
        EXPECT_EQ(d.memComment->toPlainText(), QStringLiteral("from the library"));
        EXPECT_TRUE(d.cbHidden->isChecked());
        EXPECT_TRUE(d.cbArchive->isChecked());
        EXPECT_FALSE(d.cbReadOnly->isChecked());
        for (QWidget* w : std::initializer_list<QWidget*>{d.cbReadOnly, d.cbHidden, d.cbArchive, d.cbSystem,
                                                          d.memComment}) {
            EXPECT_FALSE(w->isEnabled());
        }
        EXPECT_FALSE(d.PageShown(d.tabSignature));
        d.btnOK->click();
    });
}

} // namespace
