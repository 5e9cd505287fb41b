// The archive view base over a view of items held in memory: what the list shows and
// how it sorts, the status bar, selection, the popup, progress, drag-out, double-click,
// the archive-file operations and printing.
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "qelArchiveViews.h"
#include "qelGlobal.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPdfWriter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>
#include <utime.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Each test gets a fresh TFakeView, 900 by 400, over default options with every column shown and
// with Main as the main window's services. TearDown undoes all of this in reverse order and clears
// BusyFlag, which the drag-out test sets.
class BaseZip : public TQtFirst, public ::testing::Test {
protected:
    void SetUp() override {
        TQtApp::Ensure();
        // Saved before SetDefaultOptions, so whatever a test changes in ProgramOptions (lower-case
        // names, icons, column widths and visibility) is put back in TearDown and does not reach
        // the next test.
        FSavedOptions = ProgramOptions;
        SetDefaultOptions(ProgramOptions);
        // Every column is made visible so that tests can read any column's text and width; the
        // column-settings test hides colCRC itself when it needs a hidden one.
        for (auto& c : ProgramOptions.Columns) {
            c.Visible = true;
        }
        // Registered before the view is made. Main records what the view reports (Verify, Play,
        // Actions, TempFiles), and tests read those records or set Main.Kind.
        SetMainWindowServices(&Main);
        View = std::make_unique<TFakeView>();
        View->resize(900, 400);
    }
    void TearDown() override {
        // The view goes first, while the services and options it was made with are still in place;
        // its destruction is also what removes its drag-out folders.
        View.reset();
        SetMainWindowServices(nullptr);
        ProgramOptions = FSavedOptions;
        BusyFlag = 0;
    }
    // Replaces the view's items and rebuilds the list, so the row count, FileCount and display
    // order all follow the new items; a test that changes Items without this call leaves the list
    // stale on purpose.
    void Fill(std::vector<TArchiveItem> Items) {
        View->Items = std::move(Items);
        View->RefreshList();
    }
    // The names in display order.
    std::vector<std::string> Names() const {
        // DisplayOrder gives node indices in the order of the rows, so after a sort this list
        // differs from archive order, while each node index keeps its archive place.
        std::vector<std::string> names;
        for (int node : View->DisplayOrder()) {
            names.push_back(View->GetNodeData(node).Name);
        }
        return names;
    }
    // Rows are display rows, not node indices, and the two differ after a sort. An empty Rows
    // leaves nothing selected, and each row is selected whole, across all columns.
    void SelectRows(const std::vector<int>& Rows) {
        View->ZipView->clearSelection();
        for (int r : Rows) {
            View->ZipView->selectionModel()->select(View->ZipView->model()->index(r, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Records message boxes, print dialogs, offered printers and started programs, and hands out
    // the answers a test puts into its Log.
    TScriptedDesktopScope Desktop;
    TFakeMainWindow Main;
    std::unique_ptr<TFakeView> View;
    TTempDir Dir;

private:
    TOptions FSavedOptions;
};

// The directory item gets no row and no share of the totals, so four items give three rows and
// three files. Panel 1 shows 3 × 1,048,576 = 3,145,728 bytes as 3,145,728 / 1024 = "3,072 KB".
// Panel 0 speaks of the selection, which is empty here.
TEST_F(BaseZip, TheListCountsFilesAndTotalsWhileDirectoriesStayOutOfIt) {
    Fill({Item("docs", 0, "", faDirectory), Item("a.txt", 1048576, "docs/"), Item("b.txt", 1048576, "docs/"),
          Item("c.bin", 1048576)});
    EXPECT_EQ(View->ZipView->model()->rowCount(), 3);
    EXPECT_EQ(View->FileCount, 3);
    EXPECT_EQ(View->TotalUnpacked(), 3 * 1048576);
    // The expectation counts 524288 packed bytes for each item of 1048576, half of its unpacked
    // size.
    EXPECT_EQ(View->TotalPacked(), 3 * 524288);
    View->UpdateStatusTotals();
    EXPECT_EQ(View->StatusPanelText(0), "0 files, 0 bytes");
    EXPECT_EQ(View->StatusPanelText(1), "3 Files 3,072 KB");

    struct TCase {
        std::vector<TArchiveItem> Items;
        const char* Panel1;
    };
    // Zero files read "0 File", the same as one, and only two or more take "Files". 1023 + 1 =
    // 1024 bytes make exactly "1 KB". Directories alone and an empty list both give "0 File 0 KB".
    const TCase cases[] = {
        {{Item("only", 0, "", faDirectory), Item("sub", 0, "only/", faDirectory)}, "0 File 0 KB"},
        {{Item("one.txt", 1024 * 1024)}, "1 File 1,024 KB"},
        {{Item("x", 1023), Item("y", 1)}, "2 Files 1 KB"},
        {{}, "0 File 0 KB"},
    };
    for (const TCase& c : cases) {
        Fill(c.Items);
        View->UpdateStatusTotals();
        EXPECT_EQ(View->StatusPanelText(1), c.Panel1);
    }
}

// Each cell's text comes from the item at the moment it is asked for, so changing LowerCaseNames
// changes the next text without a refresh.
TEST_F(BaseZip, CellTextsFollowTheItemAndTheOptions) {
    TArchiveItem a = Item("ReadMe.TXT", 1234567, "Docs/Sub/");
    a.PackedSize = 99999;
    a.Ratio = 91.9;
    a.CRC = 0xABCD;
    a.Encrypted = true;
    a.Signed = true;
    a.MethodIndex = 27;
    a.Attributes = faReadOnly | faArchive;
    TArchiveItem b = Item("small", 5);
    b.CRC = 5;
    b.MethodIndex = 200; // outside the table
    TArchiveItem c = Item("none", 0);
    c.CRC = 0;
    Fill({a, b, c});
    const auto text = [&](int Node, int Column) { return View->ZipViewGetText(Node, Column); };
    // An item that is both encrypted and signed shows two marks after its name.
    EXPECT_EQ(text(0, colName), "ReadMe.TXT*#");
    EXPECT_EQ(text(0, colModified), ListDateTimeText(43968.5));
    EXPECT_EQ(text(0, colSize), "1,234,567");
    // The ratio keeps its whole percent only: 91.9 reads "91%", not "92%".
    EXPECT_EQ(text(0, colRatio), "91%");
    EXPECT_EQ(text(0, colPacked), "99,999");
    // The CRC is lower-case hex of at least two digits: 0xABCD reads "abcd" and 5 reads "05",
    // while a CRC of 0 shows nothing.
    EXPECT_EQ(text(0, colCRC), "abcd");
    EXPECT_EQ(text(1, colCRC), "05");
    EXPECT_EQ(text(2, colCRC), "");
    EXPECT_EQ(text(0, colMethod), "JPEG");
    // A method index past the end of the name table reads "Unknown" rather than failing.
    EXPECT_EQ(text(1, colMethod), "Unknown");
    EXPECT_EQ(text(0, colAttributes), "RA");
    EXPECT_EQ(text(0, colPath), "Docs/Sub/");
    ProgramOptions.LowerCaseNames = true;
    EXPECT_EQ(text(0, colName), "readme.txt*#");
    // The model shows the same texts, right-aligned for the numbers.
    const QModelIndex size = View->ZipView->model()->index(0, colSize);
    EXPECT_EQ(size.data().toString().toStdString(), "1,234,567");
    // Only the horizontal flag is checked, since the role's value may carry a vertical flag as
    // well.
    EXPECT_EQ(size.data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, Qt::AlignRight);
    EXPECT_EQ(View->ZipView->model()->headerData(colType, Qt::Horizontal).toString(), "Filetype");
}

// Names that are not UTF-8 (an entry's name kept as the bytes a Linux name has) show
// escaped as names on disk do, in lower case too, so that two of them are told apart and
// the user sees the bytes extraction writes.
TEST_F(BaseZip, NamesThatAreNotUtf8ShowEscaped) {
    struct TCase {
        const char* Name;
        const char* Path;
        bool Lower;
        const char* ShownName;
        const char* ShownPath;
    };
    // A byte that is not part of valid UTF-8 shows as \x with two upper-case hex digits, and valid
    // sequences stay as they are. A lone lead byte at the end ("cut\xC3") is escaped too. Lower
    // case reaches letters and valid UTF-8 but not the hex digits of an escape. A backslash
    // already in the name reads \x5C, so the literal text "\x41" cannot be read as an escape.
    const TCase cases[] = {
        {"caf\xE9.txt", "", false, "caf\\xE9.txt", ""},
        {"caf\xE8.txt", "d\xFF/", false, "caf\\xE8.txt", "d\\xFF/"},
        {"CAF\xC9.TXT", "", true, "caf\\xC9.txt", ""},
        {"\xC3\x89T\xE9", "", true, "\xC3\xA9t\\xE9", ""},
        {"cut\xC3", "", true, "cut\\xC3", ""},
        {"lit\\x41.txt", "", false, "lit\\x5Cx41.txt", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ShownName);
        ProgramOptions.LowerCaseNames = c.Lower;
        Fill({Item(c.Name, 1, c.Path)});
        EXPECT_EQ(View->ZipViewGetText(0, colName), c.ShownName);
        EXPECT_EQ(View->ZipViewGetText(0, colPath), c.ShownPath);
        // The model's display role shows the same escaped text that ZipViewGetText gives.
        EXPECT_EQ(View->ZipView->model()->index(0, colName).data().toString().toStdString(), c.ShownName);
    }
}

TEST_F(BaseZip, DayNumbersBecomeTheSystemsShortDateAndTime) {
    const QLocale locale = QLocale::system();
    struct TCase {
        double Value;
        QDate Date;
        QTime Time;
    };
    // Day numbers count from 30 December 1899, with the fraction as the time of day: 2.75 is 1
    // January 1900 at 18:00. For -1.25 the whole part gives the day before day 0 and the fraction
    // still counts forward, giving 6:00, not 18:00. 45000.9999999999 is a hair before midnight
    // ending 15 March 2023 and reads as 16 March at 0:00, so rounding to the minute carries into
    // the next day.
    for (const TCase& c :
         {TCase{43968.5, QDate(2020, 5, 17), QTime(12, 0)}, TCase{2.75, QDate(1900, 1, 1), QTime(18, 0)},
          TCase{-1.25, QDate(1899, 12, 29), QTime(6, 0)},
          TCase{45000.9999999999, QDate(2023, 3, 16), QTime(0, 0)}}) {
        // Date and time are joined by two spaces, each in the system locale's short format.
        EXPECT_EQ(ListDateTimeText(c.Value), (locale.toString(c.Date, QLocale::ShortFormat) + "  " +
                                              locale.toString(c.Time, QLocale::ShortFormat))
                                                 .toStdString())
            << c.Value;
    }
}

// 100000 items become rows of one model. Painting the bottom page asks GetItem only for the rows
// in view, fewer than 2000 calls, and the table keeps fewer than 40 child widgets.
TEST_F(BaseZip, AHundredThousandItemsAreRowsOfAModelNotWidgets) {
    std::vector<TArchiveItem> items;
    items.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        items.push_back(Item("file" + std::to_string(i) + ".dat", i));
    }
    Fill(std::move(items));
    EXPECT_EQ(View->ZipView->model()->rowCount(), 100000);
    View->show();
    View->ZipView->scrollToBottom();
    View->GetItemCalls = 0;
    (void)View->ZipView->viewport()->grab(); // paints the visible rows only
    EXPECT_GT(View->GetItemCalls, 0);
    EXPECT_LT(View->GetItemCalls, 2000) << "cells are asked for only where they are painted";
    EXPECT_LT(View->ZipView->findChildren<QWidget*>().size(), 40);
    EXPECT_EQ(View->ZipView->model()->index(99999, colName).data().toString(), "file99999.dat");
    // Two sorts by size give descending order, so the largest item, file99999.dat at 99999 bytes,
    // comes first.
    View->SortByColumn(colSize);
    View->SortByColumn(colSize);
    EXPECT_EQ(Names().front(), "file99999.dat");
}

// Rows have one height, tall enough for the list's font, and the keys move as in a list
// of files: Home and End to the first and last row, Left and Right only scroll.
TEST_F(BaseZip, RowsHaveOneHeightAndHomeAndEndGoToTheEnds) {
    std::vector<TArchiveItem> items;
    for (int i = 0; i < 50; ++i) {
        items.push_back(Item("file" + std::to_string(i) + ".txt", i));
    }
    Fill(items);
    View->show();
    QTableView& list = *View->ZipView;
    EXPECT_EQ(list.rowHeight(0), list.rowHeight(49));
    EXPECT_GE(list.rowHeight(0), QFontMetrics(list.font()).height());
    list.setFocus();
    list.setCurrentIndex(list.model()->index(10, 0));
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_EQ(list.currentIndex().row(), 49);
    QTest::keyClick(&list, Qt::Key_Home);
    EXPECT_EQ(list.currentIndex().row(), 0);
    // Right keeps the current cell at row 0, column 0, since the list moves by rows only.
    QTest::keyClick(&list, Qt::Key_Right);
    EXPECT_EQ(list.currentIndex().row(), 0);
    EXPECT_EQ(list.currentIndex().column(), 0);
    // From row 0, Shift+Down reaches row 1, and both rows are selected whole.
    QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(View->SelectedNodes().size(), 2u) << "whole rows are selected";
    // A click on a column's title sorts by it and selects nothing more.
    QHeaderView& header = *View->ZipView->horizontalHeader();
    // A point halfway across the size column's title, in the header viewport's coordinates, and
    // halfway down the header.
    const QPoint title(header.sectionViewportPosition(colSize) + header.sectionSize(colSize) / 2,
                       header.height() / 2);
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, title);
    EXPECT_EQ(View->GetSortColumn(), colSize);
    EXPECT_EQ(View->SelectedNodes().size(), 2u);
}

TEST_F(BaseZip, EveryColumnSortsBothWaysWithTiesInArchiveOrder) {
    auto at = [](const std::string& Name, std::int64_t Size, double Modified, double Ratio,
                 const std::string& Ext) {
        TArchiveItem i = Item(Name + Ext, Size);
        i.Modified = Modified;
        i.Ratio = Ratio;
        // The packed size is twice the size, so the packed column sorts exactly as the size column
        // does.
        i.PackedSize = Size * 2;
        return i;
    };
    // Sizes, times and ratios repeat so that ties must fall back to archive order;
    // 6 GB goes past 32 bits.
    Fill({at("b", 6LL << 30, 100.0, 10.9, ".txt"), at("A", 10, 50.0, 10.1, ".txt"),
          at("c", 10, 100.0, 99, ".png"), at("a", 3, 50.0, 5, ".txt"), at("B", 10, 75.0, 10.0, ".png")});
    struct TCase {
        int Column;
        std::vector<std::string> Ascending;
        std::vector<std::string> Descending;
    };
    // Ties fall back to archive order in both directions, so descending is not ascending reversed.
    // By name, "A.txt" and "a.txt" compare equal, and A (place 1) stays before a (place 3) either
    // way. Ratios compare by whole percent, so 10.9, 10.1 and 10.0 all tie at 10 and keep the
    // order b, A, B. The size 6 << 30 = 6,442,450,944 still sorts above every 10-byte item.
    const TCase cases[] = {
        {colName,
         {"A.txt", "a.txt", "B.png", "b.txt", "c.png"},
         {"c.png", "b.txt", "B.png", "A.txt", "a.txt"}},
        {colModified,
         {"A.txt", "a.txt", "B.png", "b.txt", "c.png"},
         {"b.txt", "c.png", "B.png", "A.txt", "a.txt"}},
        {colSize,
         {"a.txt", "A.txt", "c.png", "B.png", "b.txt"},
         {"b.txt", "A.txt", "c.png", "B.png", "a.txt"}},
        {colRatio,
         {"a.txt", "b.txt", "A.txt", "B.png", "c.png"},
         {"c.png", "b.txt", "A.txt", "B.png", "a.txt"}},
        {colPacked,
         {"a.txt", "A.txt", "c.png", "B.png", "b.txt"},
         {"b.txt", "A.txt", "c.png", "B.png", "a.txt"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        // The first click on a column sorts ascending; a second click on the same column turns it
        // descending.
        View->SortByColumn(c.Column);
        EXPECT_EQ(View->GetSortColumn(), c.Column);
        EXPECT_EQ(View->GetSortDirection(), sdAscending);
        EXPECT_EQ(Names(), c.Ascending);
        View->SortByColumn(c.Column);
        EXPECT_EQ(View->GetSortDirection(), sdDescending);
        EXPECT_EQ(Names(), c.Descending);
    }
    // Types: the two ".png" items and the three ".txt" items keep archive order within.
    View->SortByColumn(colType);
    const std::vector<std::string> byType = Names();
    ASSERT_EQ(byType.size(), 5u);
    const std::vector<std::string> pngFirst{"c.png", "B.png", "b.txt", "A.txt", "a.txt"};
    const std::vector<std::string> textFirst{"b.txt", "A.txt", "a.txt", "c.png", "B.png"};
    // Type names come from the system, so either type may sort first; only archive order inside
    // each type is fixed.
    EXPECT_EQ(byType, byType.front() == "c.png" ? pngFirst : textFirst);
    // Archive order again, and columns that do not sort change nothing.
    View->SortByColumn(-1);
    // Column -1 restores archive order: b, A, c, a, B, as filled.
    EXPECT_EQ(Names(), (std::vector<std::string>{"b.txt", "A.txt", "c.png", "a.txt", "B.png"}));
    // Header clicks on the columns from colCRC through colPath leave the sort column at -1 and the
    // rows as they were.
    for (int column = colCRC; column <= colPath; ++column) {
        View->ZipViewHeaderClick(column);
        EXPECT_EQ(View->GetSortColumn(), -1);
        EXPECT_EQ(Names(), (std::vector<std::string>{"b.txt", "A.txt", "c.png", "a.txt", "B.png"}));
    }
    // Equal keys never compare unequal, and the comparison is antisymmetric.
    for (int column = -1; column <= colPacked; ++column) {
        for (int a = 0; a < 5; ++a) {
            for (int b = 0; b < 5; ++b) {
                // With a equal to b this also requires 0, so an item never compares unequal to
                // itself under any of these columns.
                EXPECT_EQ(View->ZipViewCompareNodes(a, b, column), -View->ZipViewCompareNodes(b, a, column));
            }
        }
    }
}

TEST_F(BaseZip, SortingKeepsTheSelectionOnItsItems) {
    Fill({Item("c", 3), Item("a", 1), Item("b", 2)});
    SelectRows({0}); // "c"
    // Sorting by name moves "c" from row 0 to row 2. The selection stays on node 0, the item "c",
    // rather than on row 0.
    View->SortByColumn(colName);
    const std::vector<int> nodes = View->SelectedNodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(View->GetNodeData(nodes[0]).Name, "c");
    EXPECT_EQ(View->ZipView->selectionModel()->selectedRows().front().row(), 2);
}

// The list reads the directory when it sorts: a directory that lost an item under the
// list (before the list is rebuilt) fails the sort, which then changes nothing, and the
// lost item's row shows empty.
TEST_F(BaseZip, ASortThatCannotReadTheDirectoryChangesNothing) {
    Fill({Item("c", 3), Item("a", 1), Item("b", 2)});
    SelectRows({1});
    // Removes "b", node 2, from Items without RefreshList, so the list still has three rows for
    // two items.
    View->Items.pop_back();
    // The sort throws. Afterwards the sort column, the display order and the selection are those
    // from before it.
    EXPECT_ANY_THROW(View->SortByColumn(colName));
    EXPECT_EQ(View->GetSortColumn(), -1);
    EXPECT_EQ(View->DisplayOrder(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(View->SelectedNodes(), std::vector<int>{1});
    EXPECT_EQ(View->ZipView->model()->index(1, colName).data().toString(), QStringLiteral("a"));
    // Row 2 still exists but its item is gone, so its name cell is empty.
    EXPECT_TRUE(View->ZipView->model()->index(2, colName).data().toString().isEmpty());
}

TEST_F(BaseZip, TheTotalsAfterAnOperationKeepCountingTheRowsStillSelected) {
    // The total is 10239 + 1 + 10239 = 20479 bytes. Since 20479 / 1024 is 19.99, panel 1 keeps "19
    // KB" for every selection.
    Fill({Item("a", 10239), Item("b", 1), Item("c", 10239)});
    View->UpdateStatusTotals();
    struct TCase {
        std::vector<int> Rows;
        const char* Selected;
    } cases[] = {{{0, 1}, "2 files, 10 KB"}, {{1}, "1 file, 1 bytes"}, {{}, "0 files, 0 bytes"}};
    // Panel 0 counts the rows still selected. Rows 0 and 1 make 10240 bytes, "10 KB"; row 1 alone
    // reads "1 bytes"; no selection reads "0 files, 0 bytes".
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Selected);
        SelectRows(c.Rows);
        // What the main window does once an extraction is over.
        View->UpdateStatusTotals();
        EXPECT_EQ(View->StatusPanelText(0), c.Selected);
        EXPECT_EQ(View->StatusPanelText(1), "3 Files 19 KB");
    }
}

TEST_F(BaseZip, TheSelectionSummaryAndTheVerifyAndPlayCommands) {
    TArchiveItem song = Item("song.wav", 10239);
    song.MethodIndex = 1;
    song.Signed = true;
    Fill({song, Item("b", 1), Item("c", 10239)});
    SelectRows({0});
    // One file of 10239 bytes is given in bytes, without a thousands separator, while two files of
    // 10240 bytes together read "10 KB".
    EXPECT_EQ(View->StatusPanelText(0), "1 file, 10239 bytes");
    EXPECT_EQ(View->SelectedCount, 1);
    // Main keeps one entry each time the view reports the Verify and Play commands; the last entry
    // is the state after this selection.
    ASSERT_GE(Main.Verify.size(), 2u);
    EXPECT_EQ(Main.Verify.back(), true) << "one signed item";
    // Method index 1 with a .wav name counts as playable, and the ZIP view kind allows it.
    EXPECT_EQ(Main.Play.back(), true) << "a stored .wav in a ZIP view";
    SelectRows({0, 1});
    EXPECT_EQ(View->StatusPanelText(0), "2 files, 10 KB");
    EXPECT_EQ(Main.Verify.back(), false);
    EXPECT_EQ(Main.Play.back(), false);
    SelectRows({});
    EXPECT_EQ(View->StatusPanelText(0), "0 files, 0 bytes");
    // The same selection in a 7-Zip view reports Play as off.
    View->SetViewKind(avkSevenZip);
    Main.Play.clear();
    SelectRows({0});
    ASSERT_FALSE(Main.Play.empty());
    EXPECT_EQ(Main.Play.back(), false) << "only ZIP and audio views play";
}

TEST_F(BaseZip, PlayableItems) {
    struct TCase {
        const char* Name;
        std::uint16_t Method;
        bool Playable;
    };
    // Audio packed by any method the engine unpacks plays, as the audio view plays it;
    // an entry of an unknown method does not.
    for (const TCase& c : {TCase{"song.wave", 1, true}, TCase{"a.WAV", 1, true}, TCase{"a.mp3", 1, true},
                           TCase{"a.wma", 1, true}, TCase{"a.flac", 1, true}, TCase{"a.wav", 2, true},
                           TCase{"a.wav", 5, true}, TCase{"a.wav", 10, true}, TCase{"a.wav", 25, true},
                           TCase{"a.wav", 0, false}, TCase{"a.txt", 2, false}, TCase{"a.ogg", 1, false},
                           TCase{"track01", 26, true}, TCase{"x.txt", 26, true}}) {
        TArchiveItem i = Item(c.Name, 1);
        i.MethodIndex = c.Method;
        // Playable names end in .wav, .wave, .mp3, .wma or .flac, in any case, for methods 1, 2,
        // 5, 10 and 25. Method 0 is not playable, and neither are other names, .ogg included.
        // Method 26 makes any name playable.
        EXPECT_EQ(TfrmBaseZip::IsPlayableAudioItem(i), c.Playable) << c.Name << " " << c.Method;
    }
}

TEST_F(BaseZip, SelectionCommands) {
    // Called before Fill, on a list with no rows.
    View->SelectAll(); // empty list: nothing happens
    Fill({Item("a", 1), Item("b", 2), Item("c", 3)});
    View->SelectAll();
    EXPECT_EQ(View->SelectedNodes().size(), 3u);
    View->UnselectAll();
    EXPECT_TRUE(View->SelectedNodes().empty());
    SelectRows({1});
    // Inverting a selection of row 1 selects rows 0 and 2. The nodes are sorted before comparing,
    // so the check does not rest on their order.
    View->InvertSelection();
    std::vector<int> nodes = View->SelectedNodes();
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<int>{0, 2}));
}

TEST_F(BaseZip, TheOperationPanelTakesThePlaceOfTheTotalsAndGivesItBack) {
    Fill({Item("a", 2048)});
    View->UpdateStatusTotals();
    View->ShowOperationPanel();
    EXPECT_FALSE(View->StatusPanelVisible(0));
    EXPECT_FALSE(View->StatusPanelVisible(1));
    EXPECT_TRUE(View->StatusPanelVisible(2));
    // While shown, the operation panel is 290 wide and the two totals panels are hidden.
    EXPECT_EQ(View->StatusPanelWidth(2), 290);
    View->SetOperationText("Extracting: a");
    EXPECT_EQ(View->StatusPanelText(2), "Extracting: a");
    View->HideOperationPanel();
    EXPECT_FALSE(View->StatusPanelVisible(2));
    // Once the operation panel is hidden, the totals panels come back at 140 and 150, and 2048
    // bytes read "2 KB" again.
    EXPECT_EQ(View->StatusPanelWidth(0), 140);
    EXPECT_EQ(View->StatusPanelWidth(1), 150);
    EXPECT_EQ(View->StatusPanelText(1), "1 File 2 KB");
}

TEST_F(BaseZip, ProgressIsShownAFewTimesASecondNotAtEveryReport) {
    View->show();
    View->ShowProgress();
    // A timer that fires whenever pending events run, and arms itself again.
    int eventRuns = 0;
    // A zero-interval timer fires each time pending events are processed, so eventRuns counts how
    // often SetProgress let the event loop run.
    QTimer pending;
    pending.setInterval(0);
    QObject::connect(&pending, &QTimer::timeout, [&] { ++eventRuns; });
    pending.start();
    QElapsedTimer clock;
    clock.start();
    // The first report after ShowProgress shows at once; then ten thousand reports,
    // as an engine sends for many small entries.
    View->SetProgress(3);
    // The first report after ShowProgress is shown at once and lets events run at least once.
    EXPECT_EQ(View->ProgressBar->value(), 3);
    EXPECT_GE(eventRuns, 1);
    for (int i = 0; i < 10000; ++i) {
        // The reports go from 3 up to 3 + 9999 × 0.009 ≈ 92.99, each one a small step forward.
        View->SetProgress(3 + i * 0.009);
    }
    const qint64 elapsed = clock.elapsed();
    // At most one event run per interval, plus two, is allowed: for instance, 300 ms over an
    // interval of 100 ms allows 5.
    EXPECT_LE(eventRuns, 2 + elapsed / TfrmBaseZip::ProgressIntervalMs) << elapsed << " ms";
    // The end and a step back show at once.
    View->SetProgress(100);
    EXPECT_EQ(View->ProgressBar->value(), 100);
    // A value below the one shown is a step back and is shown at once.
    View->SetProgress(7);
    EXPECT_EQ(View->ProgressBar->value(), 7);
    // A new ShowProgress starts over, so its first report again shows at once.
    View->ShowProgress();
    View->SetProgress(42);
    EXPECT_EQ(View->ProgressBar->value(), 42);
}

TEST_F(BaseZip, ProgressShowsOnTheStatusBar) {
    View->show();
    EXPECT_FALSE(View->ProgressBar->isVisible());
    View->ShowProgress();
    EXPECT_TRUE(View->ProgressBar->isVisible());
    EXPECT_EQ(View->ProgressBar->value(), 0);
    // The bar takes the whole part, so 42.9 reads 42, and values above 100 are held at 100.
    View->SetProgress(42.9);
    EXPECT_EQ(View->ProgressBar->value(), 42);
    View->SetProgress(250);
    EXPECT_EQ(View->ProgressBar->value(), 100);
    View->HideProgress();
    EXPECT_FALSE(View->ProgressBar->isVisible());
    // An operation's bar stays from its start to its end, whatever clears the status
    // bar in between (making a new archive, bringing the totals up to date).
    View->ShowProgress();
    // Neither clearing the status bar nor updating the totals hides a bar shown by ShowProgress.
    // Once HideProgress has run, ClearStatusBar leaves the bar hidden.
    View->ClearStatusBar();
    View->UpdateStatusTotals();
    EXPECT_TRUE(View->ProgressBar->isVisible());
    View->HideProgress();
    View->ClearStatusBar();
    EXPECT_FALSE(View->ProgressBar->isVisible());
    // With no task-bar object, these two calls must return without effect.
    SetTaskbarProgressState(2); // no task-bar object here: nothing happens
    SetTaskbarProgressValue(5, 100);
    View->HideStatusBar();
    EXPECT_FALSE(View->StatusBar->isVisible());
    View->ShowStatusBar();
    EXPECT_TRUE(View->StatusBar->isVisible());
}

TEST_F(BaseZip, ColumnsFollowTheirSettingsAndResizingIsRemembered) {
    ProgramOptions.Columns[colCRC].Visible = false;
    ProgramOptions.Columns[colPath].Width = 222;
    View->ApplyColumnSettings();
    EXPECT_TRUE(View->ZipView->isColumnHidden(colCRC));
    EXPECT_FALSE(View->ZipView->isColumnHidden(colPath));
    EXPECT_EQ(View->ZipView->columnWidth(colPath), 222);
    View->ZipView->horizontalHeader()->resizeSection(colName, 321);
    // Resizing a section writes the new width straight back into ProgramOptions.
    EXPECT_EQ(ProgramOptions.Columns[colName].Width, 321);
    EXPECT_EQ(ProgramOptions.Columns[colCRC].Width, DefaultColumn(colCRC).Width)
        << "hidden columns keep theirs";
}

TEST_F(BaseZip, DefaultColumnsShowDatesSizesAndMethodsInFull) {
    // Dates of every month late in the day, sizes from 3,000,000 bytes up to the
    // largest the width is made for, every method, the longest CRC and attributes.
    std::vector<TArchiveItem> items;
    // One item per method name, each 3,000,000 bytes larger than the last, so every method and a
    // spread of sizes appear.
    for (std::size_t m = 0; m < MethodNames.size(); ++m) {
        TArchiveItem i =
            Item(Numbered("f", static_cast<long long>(m)), 3'000'000LL * static_cast<std::int64_t>(m + 1));
        const QDate day(2026, static_cast<int>(m % 12) + 1, 28);
        // The day number is the count of days from 30 December 1899 to the 28th of month m % 12 +
        // 1 of 2026, plus 1438 / 1440 of a day for 23:58. This way dates of every month, late in
        // the day, are measured.
        i.Modified = QDate(1899, 12, 30).daysTo(day) + (23 * 60 + 58) / 1440.0;
        i.MethodIndex = static_cast<std::uint16_t>(m);
        i.CRC = 0xdbdbdbdb;
        i.Attributes = 0x3F;
        i.Ratio = 100;
        items.push_back(i);
    }
    // The last item's sizes are the largest the column widths are meant for.
    items.back().UnpackedSize = 9'999'999'999LL;
    items.back().PackedSize = 9'999'999'999LL;
    Fill(items);
    View->resize(1400, 1200); // every row in sight
    View->show();
    // Each cell's text must fit its column with the focus frame's margin plus one pixel on each
    // side.
    const int margin =
        View->ZipView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View->ZipView) + 1;
    const QFontMetrics metrics(View->ZipView->font());
    for (int c : {colModified, colSize, colRatio, colPacked, colCRC, colMethod, colAttributes}) {
        SCOPED_TRACE(c);
        const int width = View->ZipView->columnWidth(c);
        // The cast reaches QAbstractItemView's sizeHintForColumn; no cell of the column may need
        // more than the column's width.
        EXPECT_LE(static_cast<QAbstractItemView*>(View->ZipView)->sizeHintForColumn(c), width)
            << "no cell of the column is cut";
        for (int node = 0; node < View->GetNodeCount(); ++node) {
            const QString text = QString::fromStdString(View->ZipViewGetText(node, c));
            EXPECT_LE(metrics.horizontalAdvance(text) + 2 * margin, width) << text.toStdString();
        }
        EXPECT_LE(View->ZipView->horizontalHeader()->sectionSizeHint(c), width) << "nor its title";
    }
    // A width the user gave a column stays, even a narrow one; the default width comes
    // back as wide as the values need.
    ProgramOptions.Columns[colMethod].Width = 40;
    // A width the user set, even 40, is applied as it stands. The default width is instead widened
    // to ColumnContentWidth.
    View->ApplyColumnSettings();
    EXPECT_EQ(View->ZipView->columnWidth(colMethod), 40);
    ProgramOptions.Columns[colMethod].Width = DefaultColumn(colMethod).Width;
    View->ApplyColumnSettings();
    EXPECT_EQ(View->ZipView->columnWidth(colMethod), View->ColumnContentWidth(colMethod));
    // The widened width goes to the table only; ProgramOptions keeps the default.
    EXPECT_EQ(ProgramOptions.Columns[colMethod].Width, DefaultColumn(colMethod).Width)
        << "the widened default is not stored as the user's width";
    // Names, types and paths keep their default.
    EXPECT_EQ(View->ZipView->columnWidth(colName), DefaultColumn(colName).Width);
    EXPECT_EQ(View->ZipView->columnWidth(colPath), DefaultColumn(colPath).Width);
}

TEST_F(BaseZip, ThePopupLinksTheMainWindowsCommandsAndFollowsTheSelection) {
    // Entries are compared by their shown text, with "-" for separators.
    Fill({Item("a", 1), Item("b", 2)});
    QMenu menu;
    View->FillPopupMenu(menu);
    std::vector<std::string> entries;
    for (QAction* a : menu.actions()) {
        entries.push_back(a->isSeparator() ? "-" : Shown(a->text()).toStdString());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"Open", "Open With...", "-", "Delete...", "Extract...",
                                                 "Rename...", "-", "Select All", "Unselect All",
                                                 "Invert Selection", "-", "File Properties..."}));
    // PopupMenuPopup sets Main's actions by the selection, so with nothing selected all of them
    // are off.
    View->PopupMenuPopup(menu);
    for (const auto& a : Main.Actions) {
        EXPECT_FALSE(a->isEnabled()) << "nothing selected";
    }
    SelectRows({1});
    View->PopupMenuPopup(menu);
    for (const auto& a : Main.Actions) {
        EXPECT_TRUE(a->isEnabled());
    }
    // When the main window shows a view kind other than ZIP, actions 2 and 4 are off while action
    // 3 stays on.
    Main.Kind = avkOther;
    View->PopupMenuPopup(menu);
    EXPECT_FALSE(Main.Actions[2]->isEnabled()) << "Delete only in ZIP views";
    EXPECT_FALSE(Main.Actions[4]->isEnabled()) << "Rename only in ZIP views";
    EXPECT_TRUE(Main.Actions[3]->isEnabled());
    // The context menu starts off. Enable and Disable switch the table's policy between a custom
    // menu and none.
    EXPECT_FALSE(View->ContextMenuEnabled());
    View->EnableContextMenu();
    EXPECT_EQ(View->ZipView->contextMenuPolicy(), Qt::CustomContextMenu);
    View->DisableContextMenu();
    EXPECT_EQ(View->ZipView->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST_F(BaseZip, DragOutExtractsTheSelectionOnlyWhenTheDropAsksForIt) {
    Fill({Item("top.txt", 1), Item("deep.txt", 2, "dir/sub/"), Item("other", 3)});
    SelectRows({0, 1});
    // Making the drag data creates the folder but extracts nothing yet; extraction waits for the
    // drop target to ask for urls.
    std::unique_ptr<QMimeData> data = View->CreateDragOutData();
    ASSERT_TRUE(data);
    ASSERT_EQ(View->DragOutFolders().size(), 1u);
    const std::string folder = View->DragOutFolders().front();
    // The folder is VKS.TMP in the process's temporary folder, with mode 0700, so only its owner
    // has access.
    EXPECT_EQ(ExtractFileName(folder), "VKS.TMP");
    EXPECT_EQ(ExtractFilePath(folder), IncludeTrailingPathDelimiter(GetProcessTempFolder()))
        << "the folder is made in the process's private temporary folder";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing is extracted before the drop";
    EXPECT_EQ(data->formats(), QStringList{"text/uri-list"});

    // Asking for urls extracts the selection, with its paths, into the folder.
    const QList<QUrl> urls = data->urls(); // the drop target asks for the data
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), folder + "/top.txt");
    // The nested entry dir/sub/deep.txt shows as its top folder, dir, so the drop takes the whole
    // folder.
    EXPECT_EQ(urls[1].toLocalFile().toStdString(), folder + "/dir");
    EXPECT_EQ(ReadFileText(folder + "/dir/sub/deep.txt"), "data of dir/sub/deep.txt");
    // The view logs the items' indices just before the extraction by name list.
    EXPECT_EQ(View->Log.back(), "extract list top.txt,dir/sub/deep.txt to " + folder + " R D");
    // BusyDuringExtraction shows the busy flag was set during the extraction, and BusyFlag is back
    // to 0 once it ends.
    EXPECT_EQ(View->BusyDuringExtraction, 1);
    EXPECT_EQ(BusyFlag, 0);
    // Every view extracts a drag-out by the items' places in the archive.
    EXPECT_EQ(View->Log[View->Log.size() - 2], "extract indices 0,1");
    (void)data->urls();
    // A second urls call reuses what was already extracted, so the log holds one extraction by
    // name list.
    EXPECT_EQ(std::count_if(View->Log.begin(), View->Log.end(),
                            [](const std::string& s) { return s.rfind("extract list", 0) == 0; }),
              1)
        << "extracted once per drag";

    // A file in the folder's place moves the name on; a busy view drags nothing.
    data.reset();
    // With the folder gone and a file of the same name in its place, the next drag makes VKSF1.TMP
    // and leaves the file as it was.
    std::filesystem::remove_all(folder);
    WriteFileText(folder, "someone's file");
    std::unique_ptr<QMimeData> second = View->CreateDragOutData();
    ASSERT_TRUE(second);
    EXPECT_EQ(ExtractFileName(View->DragOutFolders().back()), "VKSF1.TMP");
    EXPECT_EQ(ReadFileText(folder), "someone's file");
    // A busy view gives no drag data, and neither does an empty selection.
    BusyFlag = 1;
    EXPECT_FALSE(View->CreateDragOutData());
    BusyFlag = 0;
    SelectRows({});
    EXPECT_FALSE(View->CreateDragOutData());

    // Kept before the view goes, since the view's list of folders goes with it.
    const std::vector<std::string> made = View->DragOutFolders();
    View.reset();
    for (const auto& f : made) {
        EXPECT_FALSE(DirectoryExists(f)) << f << " is removed with the view";
    }
    // The file planted at the old folder name is not the view's to remove.
    DeleteFile(folder);
}

TEST_F(BaseZip, SevenZipViewsExtractADragOutByItemIndex) {
    Fill({Item("a", 1), Item("b", 2), Item("c", 3)});
    View->SetViewKind(avkSevenZip);
    // Rows 2 and 0 are selected in that order, and the indices are logged in the same order, 2
    // then 0.
    SelectRows({2, 0});
    std::unique_ptr<QMimeData> data = View->CreateDragOutData();
    ASSERT_TRUE(data);
    (void)data->urls();
    ASSERT_GE(View->Log.size(), 2u);
    EXPECT_EQ(View->Log[View->Log.size() - 2], "extract indices 2,0");
}

TEST_F(BaseZip, DoubleClickExtractsTheItemAndOffersTheViewerWithoutAProgram) {
    // A desktop with the shared type database and no program registered for any type.
    TTempDir xdg;
    // The XDG variables point the desktop's type and program lookup into xdg, so no program
    // installed on the machine is found.
    std::filesystem::create_directories(xdg / "sys");
    // The shared MIME database is linked in when the machine has one, so notes.txt can still be
    // typed as text.
    if (DirectoryExists("/usr/share/mime")) {
        std::filesystem::create_directory_symlink("/usr/share/mime", xdg / "sys/mime");
    }
    const QByteArray oldDataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(xdg / "data"));
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(xdg / "sys"));
    qputenv("XDG_CONFIG_DIRS", QByteArray::fromStdString(xdg / "none"));
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(xdg / "config"));
    Fill({Item("notes.txt", 10, "docs/"), Item("b", 1)});
    SelectRows({0, 1});
    View->ZipViewDblClick();
    EXPECT_TRUE(View->Log.empty()) << "two selected: nothing to open";
    SelectRows({0});
    // The answer to the viewer offer is No, so no viewer opens and no program starts.
    Desktop.Log->Answers = {mrNo};
    View->ZipViewDblClick();
    const std::string temp = IncludeTrailingPathDelimiter(GetProcessTempFolder());
    ASSERT_FALSE(View->Log.empty());
    // By its exact name, not as a mask that could reach other entries.
    EXPECT_EQ(View->Log.back(), "extract list docs/notes.txt to " + temp + " R");
    // The extracted file is handed to Main as a temporary file.
    EXPECT_EQ(Main.TempFiles, std::vector<std::string>{temp + "notes.txt"});
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text, "There is no program associated with this file.\r\nWould you "
                                             "like to view the file using the internal "
                                             "file viewer?");
    EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
    EXPECT_TRUE(Desktop.Log->Starts.empty());

    // With a default program for text files the file opens with it.
    std::filesystem::create_directories(xdg / "data/applications");
    // A desktop entry whose Exec is /bin/true, declared for text/plain.
    WriteFileText(
        xdg / "data/applications/vesk-test-editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/true %f\nMimeType=text/plain;\n");
    std::filesystem::create_directories(xdg / "config");
    // mimeapps.list in XDG_CONFIG_HOME makes that entry the default program for text/plain.
    WriteFileText(xdg / "config/mimeapps.list",
                  "[Default Applications]\ntext/plain=vesk-test-editor.desktop;\n");
    // Now the file opens with that program and no second offer appears, so the message count stays
    // at 1.
    View->ZipViewDblClick();
    ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
    EXPECT_EQ(Desktop.Log->Starts[0].second, std::vector<std::string>{temp + "notes.txt"});
    EXPECT_EQ(Desktop.Log->Messages.size(), 1u);
    // Removes the extracted file, then puts the environment back.
    DeleteFile(temp + "notes.txt");
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qunsetenv("XDG_DATA_HOME");
    if (oldDataDirs.isEmpty()) {
        qunsetenv("XDG_DATA_DIRS");
    } else {
        qputenv("XDG_DATA_DIRS", oldDataDirs);
    }
    qunsetenv("XDG_CONFIG_DIRS");
}

TEST_F(BaseZip, TheArchiveFileCanBeCopiedMovedRenamedAndDeleted) {
    const std::string original = Dir / "one.zip";
    WriteFileText(original, "archive bytes");
    ::chmod(original.c_str(), 0640);
    // A fixed time and mode on the source, so the copy can be checked to carry both.
    struct utimbuf times {
        1000000000, 1000000000
    };
    ::utime(original.c_str(), &times);
    View->OpenArchive(original);

    // Copy: data, time and mode; the source stays open.
    ASSERT_TRUE(View->CopyArchiveTo(Dir / "copy.zip"));
    EXPECT_EQ(ReadFileText(Dir / "copy.zip"), "archive bytes");
    // The copy carries the modification time and permission bits along with the data.
    struct stat st {};
    ::stat((Dir / "copy.zip").c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(View->ArchiveFileName(), original);
    // During the copy the view logs "close keep" as the entry before its last, and it still names
    // the source as its archive.
    EXPECT_EQ(View->Log[View->Log.size() - 2], "close keep");
    // A copy onto itself is refused and destroys nothing.
    EXPECT_FALSE(View->CopyArchiveTo(original));
    EXPECT_EQ(ReadFileText(original), "archive bytes");
    // A destination in a folder that does not exist fails.
    EXPECT_FALSE(View->CopyArchiveTo(Dir / "no/such/folder/x.zip"));

    // Rename never replaces another file.
    WriteFileText(Dir / "taken.zip", "other");
    // The rename fails on an existing target. The target keeps its content, and the view keeps its
    // file name.
    EXPECT_FALSE(View->RenameArchiveFile(Dir / "taken.zip"));
    EXPECT_EQ(ReadFileText(Dir / "taken.zip"), "other");
    EXPECT_EQ(View->ArchiveFileName(), original);
    ASSERT_TRUE(View->RenameArchiveFile(Dir / "renamed.zip"));
    EXPECT_EQ(View->ArchiveFileName(), Dir / "renamed.zip");
    EXPECT_FALSE(FileExists(original));

    // Move: the destination is open afterwards, the source gone.
    ASSERT_TRUE(View->MoveArchiveTo(Dir / "moved.zip"));
    EXPECT_EQ(View->ArchiveFileName(), Dir / "moved.zip");
    EXPECT_FALSE(FileExists(Dir / "renamed.zip"));
    // A failed move leaves the view on the file it had.
    EXPECT_FALSE(View->MoveArchiveTo(Dir / "no/such/folder/x.zip"));
    EXPECT_EQ(View->ArchiveFileName(), Dir / "moved.zip");

    // Delete: into the desktop's trash (a home of its own, on the same file system).
    TTempDir trash;
    const QByteArray oldHome = qgetenv("HOME");
    // HOME and XDG_DATA_HOME point into trash, so the deleted file lands under
    // trash/data/Trash/files.
    qputenv("HOME", QByteArray::fromStdString(trash.Path()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(trash / "data"));
    ForceDirectories(trash / "data");
    ASSERT_TRUE(View->DeleteArchiveFile());
    EXPECT_FALSE(FileExists(Dir / "moved.zip"));
    EXPECT_TRUE(FileExists(trash / "data/Trash/files/moved.zip"));
    qputenv("HOME", oldHome);
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(BaseZip, ThePrintPipelineWalksTheListInDisplayOrder) {
    // The directory item gets no record, leaving two records, a.txt and b.txt once sorted by name.
    Fill({Item("b.txt", 20000), Item("dir", 0, "", faDirectory), Item("a.txt", 10)});
    View->SortByColumn(colName);
    EXPECT_EQ(TfrmBaseZip::ppJITPipelineGetDataSetName(), "ZipFile");
    View->ResetPrintCursor();
    // Field names match without regard to case, so both FILESIZE and filename work.
    EXPECT_EQ(View->ppJITPipelineGetFieldValue(0, "FileName"), "a.txt");
    EXPECT_EQ(View->ppJITPipelineGetFieldAsString(0, "FILESIZE"), "10");
    EXPECT_EQ(View->ppJITPipelineGetFieldValue(0, "FileRatio"), "50%");
    EXPECT_EQ(View->ppJITPipelineGetFieldValue(1, "filename"), "b.txt");
    EXPECT_EQ(View->ppJITPipelineGetFieldValue(1, "FileSize"), "20,000");
    EXPECT_EQ(View->ppJITPipelineGetFieldValue(1, "FileModified"), ListDateTimeText(43968.5));
    // Record 1 is b.txt, which is node 0 in archive order, so its type is node 0's.
    EXPECT_EQ(View->ppJITPipelineGetFieldValue(1, "FileType"), View->GetNodeData(0).TypeName);
    EXPECT_EQ(View->ppJITPipelineGetFieldValue(1, "Other"), "");
    // Record 2 is past the last one and gives empty text, as an unknown field name does.
    EXPECT_EQ(View->ppJITPipelineGetFieldValue(2, "FileName"), "") << "past the last record";
}

// Pages of a PDF written by Qt: its page objects are plain dictionaries.
int PdfPages(const std::string& File) {
    const std::string pdf = ReadFileText(File);
    int pages = 0;
    for (std::size_t p = pdf.find("/Type /Page"); p != std::string::npos;
         p = pdf.find("/Type /Page", p + 1)) {
        // "/Type /Pages" is 12 characters long. Each match of "/Type /Page" that is not the longer
        // "/Type /Pages" counts as one page, and the search restarts one character past each
        // match.
        pages += pdf.compare(p, 12, "/Type /Pages") != 0 ? 1 : 0;
    }
    return pages;
}

TEST_F(BaseZip, PrintingTheListWritesAPdfOfAsManyPagesAsItNeeds) {
    std::vector<TArchiveItem> items;
    for (int i = 0; i < 150; ++i) {
        items.push_back(Item("item" + std::to_string(i), i * 1000));
    }
    Fill(items);
    QPdfWriter writer(QString::fromStdString(Dir / "list.pdf"));
    View->PrintListTo(writer, "/archives/list.zip");
    EXPECT_EQ(ReadFileText(Dir / "list.pdf").substr(0, 5), "%PDF-");
    const int manyPages = PdfPages(Dir / "list.pdf");
    // 150 rows need more than one page; the test accepts anything from two to four.
    EXPECT_GE(manyPages, 2);
    EXPECT_LE(manyPages, 4);
}

TEST_F(BaseZip, PrintingAsksThePrintDialogForAPrinterOrAPdfFile) {
    Fill({Item("one", 1)});
    struct TCase {
        const char* Name;
        TDesktopLog::TPrintAnswer Answer;
        bool Raises;
        int PdfPages; // of chosen.pdf, 0 when none
    };
    // Each answer gives a printer name and a PDF file name; the cancelled case answers with both
    // empty.
    const TCase cases[] = {
        {"a PDF file", {"", Dir / "chosen.pdf"}, false, 1},
        {"cancelled", {"", ""}, false, 0},
        // The report goes to the printer chosen, never quietly into a file instead; a
        // printer that cannot take it says so.
        {"a printer that is not there", {"No Such Printer", ""}, true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Dir / "chosen.pdf");
        Desktop.Log->PrintDialogs.clear();
        Desktop.Log->PrintersOffered.clear();
        Desktop.Log->PrintAnswers = {c.Answer};
        if (c.Raises) {
            // A printer that cannot be found raises an Exception rather than writing a file.
            EXPECT_THROW(View->PrintList(Dir / "archives/one.zip"), Exception);
        } else {
            View->PrintList(Dir / "archives/one.zip");
        }
        ASSERT_EQ(Desktop.Log->PrintDialogs.size(), 1u) << "the print dialog, not a file dialog";
        EXPECT_TRUE(Desktop.Log->FileDialogs.empty());
        // The PDF name offered in the dialog is the archive's name with .pdf, in the archive's
        // folder.
        EXPECT_EQ(Desktop.Log->PrintDialogs[0].PdfFileName, Dir / "archives/one.pdf")
            << "a PDF beside the archive, named after it";
        EXPECT_EQ(Desktop.Log->PrintersOffered[0].first, "Vesk") << "the document's name";
        // A PDF exists only when a file was chosen, and a one-row list fills one page.
        EXPECT_EQ(FileExists(Dir / "chosen.pdf"), c.PdfPages > 0);
        if (c.PdfPages > 0) {
            EXPECT_EQ(PdfPages(Dir / "chosen.pdf"), c.PdfPages);
        }
    }
    // A PDF file whose name is not UTF-8 is written under that name, not under the one
    // its text form would give.
    const std::string latin1 = Dir / "caf\xE9.pdf";
    Desktop.Log->PrintDialogs.clear();
    // The chosen name holds the byte 0xE9, which is not valid UTF-8 on its own; the file must be
    // written under exactly those bytes.
    Desktop.Log->PrintAnswers = {{"", latin1}};
    View->PrintList(Dir / "archives/caf\xE9.zip");
    ASSERT_EQ(Desktop.Log->PrintDialogs.size(), 1u);
    EXPECT_EQ(Desktop.Log->PrintDialogs[0].PdfFileName, Dir / "archives/caf\xE9.pdf");
    ASSERT_TRUE(FileExists(latin1));
    EXPECT_EQ(PdfPages(latin1), 1);
    EXPECT_FALSE(FileExists(Dir / "caf\xEF\xBF\xBD.pdf"));
}

TEST_F(BaseZip, IconsAndTypeNamesAreCachedPerExtension) {
    ProgramOptions.ShowIcons = true;
    Fill({Item("a.txt", 1), Item("b.TXT", 1), Item("c.png", 1)});
    const TItemRec& a = View->GetNodeData(0);
    const TItemRec& b = View->GetNodeData(1);
    // The icon and type name are looked up once per extension, so .txt and .TXT share them while
    // .png has its own.
    EXPECT_EQ(a.IconIndex, b.IconIndex) << "one icon per extension, whatever its case";
    EXPECT_EQ(a.TypeName, b.TypeName);
    EXPECT_NE(a.TypeName, View->GetNodeData(2).TypeName);
    EXPECT_EQ(View->ZipViewGetImageIndex(0, colName), a.IconIndex);
    // Icons appear only in the name column and only while ShowIcons is on; otherwise the image
    // index is -1.
    EXPECT_EQ(View->ZipViewGetImageIndex(0, colSize), -1);
    ProgramOptions.ShowIcons = false;
    EXPECT_EQ(View->ZipViewGetImageIndex(0, colName), -1);
    // ClearList empties the nodes, FileCount and the model's rows.
    View->ClearList();
    EXPECT_EQ(View->GetNodeCount(), 0);
    EXPECT_EQ(View->FileCount, 0);
    EXPECT_EQ(View->ZipView->model()->rowCount(), 0);
}

TEST_F(BaseZip, ThePendingViewListsNothingAndOpensNothing) {
    TfrmPendingView pending;
    pending.RefreshList();
    EXPECT_EQ(pending.ZipView->model()->rowCount(), 0);
    try {
        // On the pending view, OpenArchive raises an Exception carrying the message checked below.
        pending.OpenArchive(Dir / "x.zip");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "This archive view is not available in this version of Vesk.");
    }
    pending.SetTempDir("/tmp/x/");
    EXPECT_EQ(pending.TempDir(), "/tmp/x/");
    // The pending view keeps the temporary folder it is given, but it has no installer and no
    // archive stream.
    EXPECT_FALSE(pending.HasInstaller());
    EXPECT_EQ(pending.GetArchiveStream(), nullptr);
}

} // namespace
