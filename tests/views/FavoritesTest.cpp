// The favourites dialog (filters, sorting, adding, deleting one or all), its delete
// question, and the View dialog's choice kept in the options.
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "qelDeleteFav.h"
#include "qelFavorites.h"
#include "qelView.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <ctime>
#include <utime.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Each test gets its own temporary folder Dir; Fav creates real files in it and registers them in
// ProgramOptions.Favorites before the dialog is built, so the dialog reads them when it starts.
class Favorites : public DialogTest {
protected:
    // A favourite that exists, modified Age minutes ago.
    std::string Fav(const std::string& Name, int Age) {
        const std::string path = Dir / Name;
        WriteFileText(path, Name);
        // Access and modification times are both set to Age minutes before now, so Fav("b.zip",
        // 30) is dated 1800 s back and sorts older than Fav("C.zip", 10) at 600 s.
        utimbuf t{};
        t.actime = t.modtime = std::time(nullptr) - Age * 60;
        ::utime(path.c_str(), &t);
        ProgramOptions.Favorites.Add(path);
        return path;
    }
    // Reduces the dialog's rows, in their shown order, to bare file names, so expectations need
    // not include the temporary folder.
    std::vector<std::string> Names(const TfrmFavorites& F) {
        std::vector<std::string> names;
        for (const auto& f : F.RowFiles()) {
            names.push_back(ExtractFileName(f));
        }
        return names;
    }
    TTempDir Dir;
};

TEST_F(Favorites, FiltersListOnlyExistingFilesOfTheirKind) {
    Fav("a.zip", 1);
    Fav("b.mzip", 2);
    Fav("c.uue", 3);
    Fav("d.rar", 4);
    Fav("e.zipx", 5);
    Fav("f.txt", 6);
    // Registered without creating the file, to show that a missing favourite is hidden from the
    // list.
    ProgramOptions.Favorites.Add(Dir / "gone.zip");
    TfrmFavorites f;
    RunModal(f, [&] {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Favorite Archives"));
        // Index 1 is the starting filter; its expected rows come from IsArchiveExtension rather
        // than a fixed list, so the test follows that function, and f.txt and gone.zip never
        // appear.
        EXPECT_EQ(f.cbFileType->currentIndex(), 1);
        std::vector<std::string> archives;
        for (const char* n : {"a.zip", "b.mzip", "c.uue", "d.rar", "e.zipx"}) {
            if (IsArchiveExtension(ExtractFileExt(n))) {
                archives.push_back(n);
            }
        }
        EXPECT_EQ(Names(f), archives);
        // cbFileTypeChange is called right after each index change to rebuild the rows; index 0
        // keeps a.zip and e.zipx but not b.mzip, and index 2 keeps only c.uue.
        f.cbFileType->setCurrentIndex(0);
        f.cbFileTypeChange();
        EXPECT_EQ(Names(f), (std::vector<std::string>{"a.zip", "e.zipx"}));
        f.cbFileType->setCurrentIndex(2);
        f.cbFileTypeChange();
        EXPECT_EQ(Names(f), (std::vector<std::string>{"c.uue"}));
        f.btnCancel->click();
    });
    // A missing favourite is hidden but stays.
    EXPECT_GE(ProgramOptions.Favorites.IndexOf(Dir / "gone.zip"), 0);
}

// A favourite whose name is not UTF-8 is listed, its name and folder shown escaped, and
// chosen as its bytes.
TEST_F(Favorites, ANameThatIsNotUtf8IsShownEscapedAndChosenAsItsBytes) {
    const std::string latin1 = Fav("caf\xE9.zip", 1);
    TfrmFavorites f;
    RunModal(f, [&] {
        ASSERT_EQ(f.ListView->topLevelItemCount(), 1);
        // The row and the label show the byte as the four characters backslash, x, E, 9, while
        // GetSelectedFile must still give back the original bytes.
        EXPECT_EQ(f.ListView->topLevelItem(0)->text(0).toStdString(), "caf\\xE9.zip");
        EXPECT_EQ(f.lblFilename->text().toStdString(), Dir / "caf\\xE9.zip");
        EXPECT_EQ(f.GetSelectedFile(), latin1);
        f.btnCancel->click();
    });
}

// Ages 10, 20 and 30 minutes give the starting order C, a, b, newest first, with the first row
// selected and its full path shown in lblFilename.
TEST_F(Favorites, FirstNewestFirstThenByNameDownAndUp) {
    Fav("b.zip", 30);
    Fav("C.zip", 10);
    Fav("a.zip", 20);
    TfrmFavorites f;
    RunModal(f, [&] {
        EXPECT_EQ(Names(f), (std::vector<std::string>{"C.zip", "a.zip", "b.zip"}));
        EXPECT_EQ(f.lblSortType->text(), QStringLiteral("date:"));
        EXPECT_EQ(f.GetSelectedFile(), Dir / "C.zip");
        EXPECT_TRUE(f.lblFilename->isVisible());
        EXPECT_EQ(f.lblFilename->text().toStdString(), Dir / "C.zip");
        EXPECT_TRUE(f.btnOpen->isEnabled());
        // One shared direction flag flips on every column click: the first name click sorts C, b,
        // a (descending, ignoring case), the second sorts a, b, C, and the date click that follows
        // gives oldest first: b (30), a (20), C (10).
        f.ListViewColumnClick(0);
        EXPECT_EQ(Names(f), (std::vector<std::string>{"C.zip", "b.zip", "a.zip"}));
        EXPECT_EQ(f.lblSortType->text(), QStringLiteral("name:"));
        f.ListViewColumnClick(0);
        EXPECT_EQ(Names(f), (std::vector<std::string>{"a.zip", "b.zip", "C.zip"}));
        f.ListViewColumnClick(1); // the one flag flips again: oldest first
        EXPECT_EQ(Names(f), (std::vector<std::string>{"b.zip", "a.zip", "C.zip"}));
        f.btnOpen->click();
    });
    // Open closes the dialog with mrOk.
    EXPECT_EQ(f.result(), mrOk);
    // CompareFavoriteNames ignores the extension and the letter case: a.zip equals a.rar and
    // A.ZIP, and a.zip sorts before b.rar on the name alone.
    EXPECT_EQ(CompareFavoriteNames("a.zip", "a.rar"), 0);
    EXPECT_EQ(CompareFavoriteNames("A.ZIP", "a.zip"), 0);
    EXPECT_LT(CompareFavoriteNames("a.zip", "b.rar"), 0);
}

TEST_F(Favorites, AddingTakesAChosenFileOnceWhateverItsCase) {
    const std::string first = Fav("first.zip", 5);
    const std::string added = Dir / "Added.zip";
    WriteFileText(added, "x");
    TfrmFavorites f;
    // The queued answer is what the faked file dialog returns when Add opens it.
    Desktop.Log->FileAnswers = {added};
    RunModal(f, [&] {
        f.btnAdd->click();
        EXPECT_EQ(f.GetSelectedFile(), added);
        f.btnCancel->click();
    });
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 1u);
    const auto& request = Desktop.Log->FileDialogs[0];
    EXPECT_EQ(request.Title, "Add to Favorites");
    EXPECT_EQ(request.DefaultExt, "zip");
    // FilterIndex counts from 1, so 11 picks entry 10 of the zero-based split filter list, the
    // "All archives" entry.
    EXPECT_EQ(request.FilterIndex, 11);
    EXPECT_EQ(DesktopFileFilters(request.Filter).at(10).substr(0, 12), "All archives");
    // Kept although the dialog was cancelled.
    EXPECT_EQ(ProgramOptions.Favorites.Count(), 2u);
    // The same path in other letter case changes nothing.
    ProgramOptions.Favorites.Add(Dir / "ADDED.ZIP");
    // Adding ADDED.ZIP leaves the count at 2, so Add treats paths that differ only in letter case
    // as one favourite.
    EXPECT_EQ(ProgramOptions.Favorites.Count(), 2u);
    EXPECT_GE(ProgramOptions.Favorites.IndexOf(first), 0);
}

// The sort line reads as a sentence, one blank between "sorted by" and the column, and
// Delete says that favourites go, not files.
TEST_F(Favorites, TheTextsSayWhatTheyDo) {
    TfrmFavorites f;
    RunModal(f, [&] {
        QLabel* caption = nullptr;
        for (QLabel* l : f.findChildren<QLabel*>()) {
            if (l->text() == QStringLiteral("Favorite Zip Files sorted by")) {
                caption = l;
            }
        }
        ASSERT_NE(caption, nullptr);
        // The caption's text ends at its left edge plus the width of its text; the sort label must
        // start between one blank and one blank plus a pixel after that point, so with a 4 px
        // blank the gap must be 4 or 5.
        const int captionEnd =
            caption->geometry().left() + caption->fontMetrics().horizontalAdvance(caption->text());
        const int gap = f.lblSortType->geometry().left() - captionEnd;
        const int blank = caption->fontMetrics().horizontalAdvance(QLatin1Char(' '));
        EXPECT_GE(gap, blank);
        EXPECT_LE(gap, blank + 1) << "a pixel of the label's own edge at most";
        f.btnCancel->click();
    });
    // The delete question is only built, not shown; both of its radio texts must name favourites,
    // and "file " with its blank must not appear.
    TfrmDeleteFav d;
    for (const QRadioButton* r : {d.rbSelected, d.rbAll}) {
        const std::string text = Shown(r->text()).toStdString();
        EXPECT_NE(text.find("favorite"), std::string::npos) << text;
        EXPECT_EQ(text.find("file "), std::string::npos) << text;
    }
}

TEST_F(Favorites, DeletingOneSelectsTheRowBeforeAndAllAsksFirst) {
    for (int i = 0; i < 5; ++i) {
        // Ages 10 down to 6 make f4 the newest, so the rows run f4 to f0 and row 2 is f2.
        Fav(Numbered("f", i) + ".zip", 10 - i); // f4 newest
    }
    TfrmFavorites f;
    RunModal(f, [&] {
        EXPECT_EQ(Names(f), (std::vector<std::string>{"f4.zip", "f3.zip", "f2.zip", "f1.zip", "f0.zip"}));
        f.ListView->setCurrentItem(f.ListView->topLevelItem(2));
        {
            // The script answers the next TfrmDeleteFav that opens modally; the braces end it
            // before the next script is set up.
            TModalScript script;
            script.Then<TfrmDeleteFav>([](TfrmDeleteFav& d) {
                EXPECT_TRUE(d.rbSelected->isChecked());
                d.btnDelete->click();
            });
            f.btnDelete->click();
        }
        // After f2 goes, the selection moves to the row before it, f3, and the lookup of F2.ZIP in
        // other case also finds nothing.
        EXPECT_EQ(Names(f), (std::vector<std::string>{"f4.zip", "f3.zip", "f1.zip", "f0.zip"}));
        EXPECT_EQ(f.GetSelectedFile(), Dir / "f3.zip");
        EXPECT_EQ(ProgramOptions.Favorites.IndexOf(Dir / "F2.ZIP"), -1);

        // All files: No keeps them, Yes clears the list.
        for (const TModalResult answer : {mrNo, mrYes}) {
            // Answers queues the reply to the confirmation box: mrNo leaves the list as it is and
            // mrYes clears it, so two messages are expected, both Yes/No questions.
            Desktop.Log->Answers = {answer};
            TModalScript all;
            all.Then<TfrmDeleteFav>([](TfrmDeleteFav& d) {
                d.rbAll->setChecked(true);
                d.btnDelete->click();
            });
            f.btnDelete->click();
        }
        ASSERT_EQ(Messages().size(), 2u);
        EXPECT_EQ(Messages()[0],
                  "You have chosen to remove all archives from your list of favorites (the files "
                  "themselves are not deleted). Do you want to proceed?");
        EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
        // With no rows left, Open and Delete are disabled.
        EXPECT_TRUE(f.RowFiles().empty());
        EXPECT_FALSE(f.btnOpen->isEnabled());
        EXPECT_FALSE(f.btnDelete->isEnabled());
        f.btnCancel->click();
    });
    // The clearing is kept in the options although the dialog was cancelled.
    EXPECT_EQ(ProgramOptions.Favorites.Count(), 0u);
}

TEST_F(Favorites, DeletingTheOnlyRowDisablesOpenAndDelete) {
    Fav("only.zip", 1);
    TfrmFavorites f;
    RunModal(f, [&] {
        TModalScript script;
        // The question opens with "selected" checked, so clicking Delete removes the only row.
        script.Then<TfrmDeleteFav>([](TfrmDeleteFav& d) { d.btnDelete->click(); });
        f.btnDelete->click();
        EXPECT_TRUE(f.RowFiles().empty());
        EXPECT_FALSE(f.btnOpen->isEnabled());
        EXPECT_FALSE(f.btnDelete->isEnabled());
        // With no rows, GetSelectedFile gives an empty string.
        EXPECT_EQ(f.GetSelectedFile(), "");
        f.btnCancel->click();
    });
    EXPECT_EQ(ProgramOptions.Favorites.Count(), 0u);
}

class ViewChoice : public DialogTest {};

TEST_F(ViewChoice, TheSpecifiedViewerShowsAUsualPathWhole) {
    // ViewOption 2 is the choice that uses the program named in Viewer, as the cases below map it.
    ProgramOptions.ViewOption = 2;
    ProgramOptions.Viewer = "/usr/bin/xdg-open";
    for (const double factor : {1.0, 1.5}) {
        SCOPED_TRACE(factor);
        // Runs once at normal font size and once at 1.5 times, since wider text must still fit.
        TScaledFont font(factor);
        TfrmView d;
        d.FileName = "/tmp/x.txt";
        d.show();
        // Layouts are settled before measuring so the edit has its final width.
        SettleLayouts();
        // The text with the edit's own frame and margins fits inside the edit.
        QStyleOptionFrame frame;
        frame.initFrom(d.edViewer);
        const QSize text(d.edViewer->fontMetrics().horizontalAdvance(d.edViewer->text()),
                         d.edViewer->fontMetrics().height());
        // The style adds the line edit's frame and inner margins to the bare text size, giving the
        // smallest width that shows the path whole.
        const int needed =
            d.edViewer->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, text, d.edViewer).width();
        EXPECT_GE(d.edViewer->width(), needed) << "the path needs " << needed;
    }
}

TEST_F(ViewChoice, TheChoiceAndTheProgramGoToTheOptions) {
    // Option is the starting ViewOption, Choose acts in the dialog, and Choice and Viewer are the
    // options expected after View; choosing the internal viewer stores 1 and the associated
    // program stores 0.
    struct Case {
        int Option;
        std::function<void(TfrmView&)> Choose;
        int Choice;
        std::string Viewer;
    } const cases[] = {
        {0, [](TfrmView& d) { d.rbInternalViewer->setChecked(true); }, 1, "/usr/bin/old"},
        {1, [](TfrmView& d) { d.rbAssociatedProg->setChecked(true); }, 0, "/usr/bin/old"},
        // Clicking into the edit chooses the specified viewer; a program that does not
        // exist is kept all the same.
        {0,
         [](TfrmView& d) {
             QTest::mouseClick(d.edViewer, Qt::LeftButton);
             d.edViewer->setText(QStringLiteral("/no/such/viewer"));
         },
         2, "/no/such/viewer"},
    };
    for (const auto& c : cases) {
        ProgramOptions.ViewOption = c.Option;
        ProgramOptions.Viewer = "/usr/bin/old";
        TfrmView d;
        d.FileName = "/tmp/x.txt";
        RunModal(d, [&] {
            // The dialog starts from ViewOption and shows the stored Viewer, whatever the option.
            EXPECT_EQ(d.GetViewerChoice(), c.Option);
            EXPECT_EQ(d.edViewer->text(), QStringLiteral("/usr/bin/old"));
            c.Choose(d);
            d.btnView->click();
        });
        EXPECT_EQ(d.result(), mrOk);
        EXPECT_EQ(d.GetViewerChoice(), c.Choice);
        // View closes with mrOk, and both the choice and the edit text are written back to the
        // options.
        EXPECT_EQ(ProgramOptions.ViewOption, c.Choice);
        EXPECT_EQ(ProgramOptions.Viewer, c.Viewer);
    }
}

TEST_F(ViewChoice, BrowsingChoosesTheSpecifiedViewerEvenWhenCancelled) {
    ProgramOptions.ViewOption = 0;
    ProgramOptions.Viewer = "/opt/tools/view";
    // The empty answer leaves FileAnswers empty, which the faked file dialog treats as a cancel.
    for (const std::string& answer : {std::string("/usr/bin/less"), std::string()}) {
        Desktop.Log->FileAnswers.clear();
        if (!answer.empty()) {
            Desktop.Log->FileAnswers.push_back(answer);
        }
        TfrmView d;
        RunModal(d, [&] {
            d.sbViewer->click();
            // Browsing checks the specified-viewer button either way; the edit takes the chosen
            // path, or keeps /opt/tools/view when the browse is cancelled.
            EXPECT_TRUE(d.rbViewer->isChecked());
            EXPECT_EQ(d.edViewer->text().toStdString(), answer.empty() ? "/opt/tools/view" : answer);
            d.btnCancel->click();
        });
    }
    // One file dialog per round; the first starts at the stored viewer path.
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 2u);
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Title, "Open");
    EXPECT_EQ(Desktop.Log->FileDialogs[0].FileName, "/opt/tools/view");
    // Linux programs have no extension: all files shown, none added to the name chosen.
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Filter, "Programs|*");
    EXPECT_EQ(Desktop.Log->FileDialogs[0].DefaultExt, "");
    // Cancel keeps the options as they were.
    EXPECT_EQ(ProgramOptions.ViewOption, 0);
}

} // namespace
