// The roads of typed names that the ZIP and the CAB add-files dialogs share, as tables
// run against either: "~" leading a typed name, and a folder whose names may not be
// read, typed or chosen. Each suite's file gives the dialog's own ways in.
#pragma once

#include "DialogTestSupport.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vesk::test {

// How a test reaches one add dialog.
template <class TForm> struct TAddDialogWays {
    std::string Folder;                                                  // where the dialog opens
    std::function<std::string(TForm&)> Listed;                           // the folder its list shows
    std::function<void(TForm&, const std::vector<std::string>&)> Select; // rows of its list
    std::function<void()> ClearMessages;
    std::function<std::vector<std::string>()> Messages;
};

// "~" leading a typed name is Home (made here with x.txt, y.txt and hsub), typed or
// quoted; files of the list whose names begin with "~" stay those files, typed or
// chosen.
template <class TForm>
void CheckTildeLeadsToHome(const TAddDialogWays<TForm>& Ways, const std::string& Home) {
    const std::string& root = Ways.Folder;
    ForceDirectories(Home + "/hsub");
    ForceDirectories(root + "/sub");
    for (const std::string& f :
         {Home + "/x.txt", Home + "/y.txt", root + "/~", root + "/~name", root + "/sub/~"}) {
        WriteFileText(f, f);
    }
    const TEnvScope scope("HOME", Home);
    struct TCase {
        std::string Typed;
        bool WithStar;
        std::vector<std::string> Added;
        std::string Listed;
    } const cases[] = {
        {"~", false, {}, Home},
        {"~/", false, {}, Home},
        {"~/hsub", false, {}, Home + "/hsub"},
        {"~/x.txt", false, {Home + "/x.txt"}, Home},
        {"~/*.txt", true, {Home + "/*.txt"}, root},
        {"~name", false, {root + "/~name"}, root},
        {"sub/~", false, {root + "/sub/~"}, root + "/sub"},
        // Each quoted name reads "~" as an unquoted one does (the form the dialog writes
        // for several files).
        {"\"~/x.txt\"", false, {Home + "/x.txt"}, Home},
        {"\"~/x.txt\" \"~/y.txt\"", false, {Home + "/x.txt", Home + "/y.txt"}, root},
        // Doubled "/"s after "~" fold; "." parts leave no "/." in the folder listed;
        // blanks before "~" go with it.
        {"~//x.txt", false, {Home + "/x.txt"}, Home},
        {"~/./x.txt", false, {Home + "/x.txt"}, Home},
        {"~/./hsub/.", false, {}, Home + "/hsub"},
        {" ~/x.txt", false, {Home + "/x.txt"}, Home},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        Ways.ClearMessages();
        TForm form;
        form.SetFolder(root);
        RunModal(form, [&] {
            form.FileNameEdt->setText(QString::fromStdString(c.Typed));
            (c.WithStar ? form.btnAddWildCards : form.btnAdd)->click();
            if (form.isVisible()) {
                form.btnCancel->click();
            }
        });
        EXPECT_EQ(form.GetFileList(), c.Added);
        EXPECT_EQ(Ways.Listed(form), c.Listed);
        EXPECT_EQ(Ways.Messages(), std::vector<std::string>{});
    }
    // A file of the list named "~", chosen there, is that file.
    TForm one;
    one.SetFolder(root);
    RunModal(one, [&] {
        Ways.Select(one, {"~"});
        ASSERT_EQ(one.FileNameEdt->text(), QStringLiteral("~"));
        one.btnAdd->click();
    });
    EXPECT_EQ(one.GetFileList(), std::vector<std::string>{root + "/~"});
    // Files of the list named "~" and "~name", chosen there, are written quoted and
    // stay those files.
    TForm two;
    two.SetFolder(root);
    RunModal(two, [&] {
        Ways.Select(two, {"~", "~name"});
        ASSERT_TRUE(two.FileNameEdt->text().contains(QLatin1Char('"')))
            << two.FileNameEdt->text().toStdString();
        two.btnAdd->click();
        if (two.isVisible()) {
            two.btnCancel->click();
        }
    });
    std::vector<std::string> added = two.GetFileList();
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{root + "/~", root + "/~name"}));
}

// A folder that is there but whose names the user may not read is never entered as an
// empty list: the dialog says so, on each road a folder is entered by, and the list
// stays at the folder it shows. A file named in it by its path is still chosen, as the
// user may open it (a 0711 folder), as zip adds it. Run as a user without rights to
// list it (another owner's 0711 folder when the suite can act as another user).
// Shown is what the dialog shows after its folder (its mask, or nothing), ShownAfter
// what that is at the end.
template <class TForm>
void CheckUnlistableFolderIsSaid(const TAddDialogWays<TForm>& Ways, const std::string& Top,
                                 const std::function<std::string(TForm&)>& Shown,
                                 const std::string& ShownAfter) {
    const std::string& root = Ways.Folder;
    const std::string locked = root + "/locked";
    ForceDirectories(locked);
    WriteFileText(locked + "/in.txt", "in");
    ::chmod((locked + "/in.txt").c_str(), 0644);
    OtherUserCanReach(root + "/one.txt", Top);
    ASSERT_EQ(::chmod(locked.c_str(), OtherUserIsAnotherUser() ? 0711 : 0111), 0);
    struct TCase {
        std::string What;
        std::function<void(TForm&)> Steps;
        bool Added = false; // the file is chosen, with no word
    };
    const TCase cases[] = {
        {"typed whole", [&](TForm& F) { F.FileNameEdt->setText(QString::fromStdString(locked)); }},
        {"typed relative", [](TForm& F) { F.FileNameEdt->setText(QStringLiteral("locked")); }},
        {"a file in it", [](TForm& F) { F.FileNameEdt->setText(QStringLiteral("locked/in.txt")); }, true},
        {"a file in it by its whole path",
         [&](TForm& F) { F.FileNameEdt->setText(QString::fromStdString(locked + "/in.txt")); }, true},
        {"a mask in it", [](TForm& F) { F.FileNameEdt->setText(QStringLiteral("locked/*.txt")); }},
        {"chosen in the list", [&](TForm& F) { Ways.Select(F, {"locked"}); }},
    };
    // The pool's idle threads end first: they would be missing in the child.
    QThreadPool::globalInstance()->waitForDone(2000);
    const std::string said = AsOtherUser([&] {
        std::string out;
        for (const TCase& c : cases) {
            Ways.ClearMessages();
            TForm form;
            form.SetFolder(root);
            bool open = false;
            RunModal(form, [&] {
                c.Steps(form);
                form.btnAdd->click();
                open = form.isVisible();
                if (open) {
                    form.btnCancel->click();
                }
            });
            out += c.What + ": " + Ways.Listed(form) + (open ? " open" : " closed") + Shown(form);
            for (const std::string& f : form.GetFileList()) {
                out += " + " + f;
            }
            for (const std::string& m : Ways.Messages()) {
                out += " | " + m;
            }
            out += "\n";
        }
        return out;
    });
    ::chmod(locked.c_str(), 0755);
    std::string expected;
    for (const TCase& c : cases) {
        expected +=
            c.Added
                ? c.What + ": " + root + " closed" + ShownAfter + " + " + locked + "/in.txt\n"
                : c.What + ": " + root + " open" + ShownAfter + " | The folder \"" + locked +
                      "\" cannot be listed (Permission denied).\n\nThe list stays at the folder it shows.\n";
    }
    EXPECT_EQ(said, expected);
}

// A folder that cannot be listed, double-clicked, is said once and is no longer the
// list's choice: the next Add takes what the box says. Run as a user without rights to
// list it (another owner's 0711 folder when the suite can act as another user).
template <class TForm>
void CheckRefusedFolderIsNotChosenAgain(const TAddDialogWays<TForm>& Ways, const std::string& Top) {
    const std::string& root = Ways.Folder;
    const std::string locked = root + "/locked";
    ForceDirectories(locked);
    OtherUserCanReach(root + "/one.txt", Top);
    ASSERT_EQ(::chmod(locked.c_str(), OtherUserIsAnotherUser() ? 0711 : 0111), 0);
    QThreadPool::globalInstance()->waitForDone(2000);
    const std::string said = AsOtherUser([&] {
        Ways.ClearMessages();
        TForm form;
        form.SetFolder(root);
        std::string out;
        RunModal(form, [&] {
            Ways.Select(form, {"locked"});
            const QModelIndexList rows = form.ShellList->selectionModel()->selectedRows();
            if (!rows.isEmpty()) {
                form.ShellListDblClickOpen(rows.first());
            }
            out +=
                "selected " + std::to_string(form.ShellList->selectionModel()->selectedRows().size()) + "\n";
            form.FileNameEdt->setText(QStringLiteral("one.txt"));
            form.btnAdd->click();
            if (form.isVisible()) {
                out += "still open\n";
                form.btnCancel->click();
            }
        });
        for (const std::string& f : form.GetFileList()) {
            out += "+ " + f + "\n";
        }
        for (const std::string& m : Ways.Messages()) {
            out += "| " + m + "\n";
        }
        return out;
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(said,
              "selected 0\n+ " + root + "/one.txt\n| The folder \"" + locked +
                  "\" cannot be listed (Permission denied).\n\nThe list stays at the folder it shows.\n");
}

} // namespace vesk::test
