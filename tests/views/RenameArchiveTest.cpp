// The Rename Archive dialog: the new path it makes and the checks of the new name, in
// their order.
#include "DialogTestSupport.h"
#include "qelRenameArchive.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Name is the last path part without its last extension only. "b.tar.gz" keeps ".tar" in the name,
// so the new name "c" loses it and becomes "c.gz". The folder keeps its trailing slash, a dot in a
// folder name is no extension, and a bare name has an empty folder.
TEST_F(DialogTest, TheNewNameKeepsTheFolderAndTheExtension) {
    struct {
        std::string Path, Name, Ext, Folder, NewName, Result;
    } const cases[] = {
        {"/a/b.zip", "b", ".zip", "/a/", "c", "/a/c.zip"},
        {"/a/b.tar.gz", "b.tar", ".gz", "/a/", "c", "/a/c.gz"},
        {"/a.d/noext", "noext", "", "/a.d/", "c", "/a.d/c"},
        {"/b.zip", "b", ".zip", "/", "c", "/c.zip"},
        {"b.zip", "b", ".zip", "", "c", "c.zip"},
    };
    for (const auto& c : cases) {
        TfrmRenameArchive form;
        form.SetFileName(c.Path);
        EXPECT_EQ(form.ArchiveName, c.Name) << c.Path;
        EXPECT_EQ(form.ArchiveExt, c.Ext) << c.Path;
        EXPECT_EQ(form.ArchiveFolder, c.Folder) << c.Path;
        EXPECT_EQ(form.edOldName->text().toStdString(), c.Name);
        // The old name is for display only; GetNewFileName reads only edNewName.
        EXPECT_TRUE(form.edOldName->isReadOnly());
        form.edNewName->setText(QString::fromStdString(c.NewName));
        EXPECT_EQ(form.GetNewFileName(), c.Result) << c.Path;
    }
}

// A name that is not UTF-8 is shown escaped, and an escaped name typed is its bytes: the
// old name typed back as shown is the same name.
TEST_F(DialogTest, ANameThatIsNotUtf8IsShownEscapedAndTypedBackAsItsBytes) {
    TfrmRenameArchive form;
    form.SetFileName("/a/caf\xE9.zip");
    EXPECT_EQ(form.edOldName->text().toStdString(), "caf\\xE9");
    form.edNewName->setText(QStringLiteral("th\\xE9"));
    EXPECT_EQ(form.GetNewFileName(), "/a/th\xE9.zip");
    Desktop.Log->Answers.clear();
    RunModal(form, [&] {
        // Typing back the shown escape gives the old bytes, so the rename is refused as the same
        // name. The dialog then stays open, and reject ends the modal run.
        form.edNewName->setText(form.edOldName->text());
        form.btnRename->click();
        if (form.isVisible()) {
            form.reject();
        }
    });
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Cannot rename archive. The source and destination file names are the same.");
}

TEST_F(DialogTest, PathsAndExtensionsAreNoNames) {
    // Any dot, slash or backslash counts, so ".", ".." and "c." are refused too. The empty name
    // has none of these and is left to the blank check.
    for (const char* name : {"c.zip", "x/c", "x\\c", "/c", ".", "..", "c."}) {
        EXPECT_TRUE(TfrmRenameArchive::HasPathOrExtension(name)) << name;
    }
    for (const char* name : {"c", "my archive", "c-2020", ""}) {
        EXPECT_FALSE(TfrmRenameArchive::HasPathOrExtension(name)) << name;
    }
}

// Each typed name gets exactly one message, even "../c", which has both a dot and slashes. Each
// refusal beeps once and leaves the dialog open.
TEST_F(DialogTest, RenameRefusesBadNamesInOrderAndStaysOpen) {
    const std::string archive = Dir / "b.zip";
    WriteFileText(archive, "PK");
    struct {
        const char* Typed;
        const char* Message;
    } const cases[] = {
        {"b", "Cannot rename archive. The source and destination file names are the same."},
        {"", "Cannot rename archive. File name cannot be blank."},
        {"c.zip", "Cannot rename archive. File name cannot include a file path or a file extension."},
        {"x/c", "Cannot rename archive. File name cannot include a file path or a file extension."},
        {"x\\c", "Cannot rename archive. File name cannot include a file path or a file extension."},
        {"../c", "Cannot rename archive. File name cannot include a file path or a file extension."},
    };
    for (const auto& c : cases) {
        // Messages and beeps are cleared per case, so each count belongs to this case alone.
        Desktop.Log->Messages.clear();
        Desktop.Log->Beeps = 0;
        TfrmRenameArchive form;
        form.SetFileName(archive);
        bool open = false;
        RunModal(form, [&] {
            form.edNewName->setText(QString::fromUtf8(c.Typed));
            form.btnRename->click();
            open = form.isVisible();
            form.reject();
        });
        EXPECT_TRUE(open) << c.Typed;
        ASSERT_EQ(Messages().size(), 1u) << c.Typed;
        EXPECT_EQ(Messages()[0], c.Message) << c.Typed;
        EXPECT_EQ(Desktop.Log->Beeps, 1);
    }
}

TEST_F(DialogTest, ATakenNameClosesTheDialogWithCancel) {
    const std::string archive = Dir / "b.zip";
    WriteFileText(archive, "PK");
    struct {
        const char* What;
        std::function<void()> Make;
    } const taken[] = {
        {"a file", [&] { WriteFileText(Dir / "c.zip", "other"); }},
        {"a folder", [&] { std::filesystem::create_directory(Dir / "c.zip"); }},
        {"a dangling link", [&] { ASSERT_EQ(::symlink("/nonexistent/x", (Dir / "c.zip").c_str()), 0); }},
    };
    for (const auto& t : taken) {
        // Clears whatever the previous case left under the name.
        std::filesystem::remove_all(Dir / "c.zip");
        t.Make();
        Desktop.Log->Messages.clear();
        TfrmRenameArchive form;
        form.SetFileName(archive);
        const int result = RunModal(form, [&] {
            form.edNewName->setText(QStringLiteral("c"));
            form.btnRename->click();
        });
        // A taken name ends the dialog with Cancel and a message instead of keeping it open.
        EXPECT_EQ(result, mrCancel) << t.What;
        ASSERT_EQ(Messages().size(), 1u) << t.What;
        EXPECT_EQ(Messages()[0], "Cannot rename archive. A file with the same name already exists.");
    }
    EXPECT_EQ(ReadFileText(archive), "PK") << "the dialog renames nothing itself";
}

TEST_F(DialogTest, AGoodNameClosesWithOK) {
    const std::string archive = Dir / "b.zip";
    WriteFileText(archive, "PK");
    TfrmRenameArchive form;
    form.SetFileName(archive);
    const int result = RunModal(form, [&] {
        // Return presses Rename. A space and a non-ASCII letter are accepted, and ".zip" is added
        // back.
        TypeText(form.edNewName, QString::fromUtf8("c ü"));
        QTest::keyClick(form.edNewName, Qt::Key_Return);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(form.GetNewFileName(), Dir / "c ü.zip");
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Rename Archive"));
}

} // namespace
