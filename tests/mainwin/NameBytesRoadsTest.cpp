// Entry names that are not UTF-8 reach the system as their bytes on every road a path
// leaves the main window by: View with each viewer choice (the internal viewer, the
// program associated with the type, the specified viewer), a double-click with no
// program for the type, and a drag out. The archives are made by Info-ZIP and 7-Zip from
// files of those names on disk, a folder of such a name among them; recording scripts
// stand in for the programs and say which file they were given and what it holds.
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "OvcFileViewer.h"
#include "qelDialogSupport.h"
#include "qelInternalViewer.h"
#include "qelMain.h"
#include "qelView.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

using namespace vesk;
using namespace vesk::test;

namespace {

// The scripted desktop, but programs are started for real.
class TNameRoadsDesktop : public TScriptedDesktop {
public:
    using TScriptedDesktop::TScriptedDesktop;
    TProcessHandle StartProgram(const std::string& Program,
                                const std::vector<std::string>& Arguments) override {
        TScriptedDesktop::StartProgram(Program, Arguments);
        return TDesktopServices::StartProgram(Program, Arguments);
    }
};

struct TNamedEntry {
    std::string Stored;  // the entry's name in the archive
    std::string OnDisk;  // what the extraction makes at the top of the folder
    std::string Content; // first line of the file
};

// The names: a Latin-1 byte, an invalid UTF-8 sequence, a real backslash before text
// that reads as an escape, and a file in a folder whose name is not UTF-8.
const TNamedEntry NameRoadsEntries[] = {
    {"caf\xE9.txt", "caf\xE9.txt", "Latin-1 name"},
    {"bad\xFF\xFE.txt", "bad\xFF\xFE.txt", "invalid sequence"},
    {"lit\\x41.txt", "lit\\x41.txt", "literal backslash"},
    {"d\xE9/inner.txt", "inner.txt", "in the folder"},
};

class NameBytesRoads : public MainCommandsTest {
protected:
    void SetUp() override {
        MainCommandsTest::SetUp();
        const std::string src = Dir / "names";
        RunTool({"mkdir", "-p", src + "/d\xE9"});
        for (const TNamedEntry& e : NameRoadsEntries) {
            WriteFileText(src + "/" + e.Stored, e.Content + "\n");
        }
        ASSERT_EQ(RunTool({"zip", "-qr", Dir / "names.zip", "."}, src).ExitCode, 0);
        ASSERT_EQ(RunTool({"7z", "a", "-bd", "-bso0", Dir / "names.7z", "."}, src).ExitCode, 0);
        // A file of the name each byte that is not UTF-8 would become as text waits
        // where the extraction goes: the roads must not take it for the entry.
        for (const TNamedEntry& e : NameRoadsEntries) {
            const std::string decoy = FromQt(ToQt(e.OnDisk));
            if (decoy != e.OnDisk) {
                WriteFileText(IncludeTrailingPathDelimiter(GetProcessTempFolder()) + decoy, "a decoy\n");
            }
        }
        Log = Dir / "program.log";
        // Its arguments one a line, then the first line of the file it was given.
        WriteScript(Dir / "program", "#!/bin/sh\n{ printf '%s\\n' \"$@\"; head -n 1 \"$1\"; } > \"" + Log +
                                         ".part\"\nmv \"" + Log + ".part\" \"" + Log + "\"\n");
        // No program knows the text type but the one this test names; the types
        // themselves are the system's.
        RunTool({"mkdir", "-p", Dir / "shared"});
        std::filesystem::create_directory_symlink("/usr/share/mime", Dir / "shared/mime");
        Env.Set("XDG_CONFIG_HOME", Dir / "config");
        Env.Set("XDG_CONFIG_DIRS", Dir / "none");
        Env.Set("XDG_DATA_HOME", Dir / "data");
        Env.Set("XDG_DATA_DIRS", Dir / "shared");
        SetDesktopServices(std::make_unique<TNameRoadsDesktop>(Desktop.Log));
        FSavedOpener = XdgOpenProgram();
    }
    void TearDown() override {
        XdgOpenProgram() = FSavedOpener;
        MainCommandsTest::TearDown();
    }
    // Makes the script the program of plain text, opened through the desktop's opener.
    void AssociateText() {
        RunTool({"mkdir", "-p", Dir / "config", Dir / "data/applications"});
        WriteFileText(Dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=recorder.desktop;\n");
        WriteFileText(Dir / "data/applications/recorder.desktop",
                      "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + Dir / "program" + " %f\n");
        XdgOpenProgram() = Dir / "program";
    }
    // The lines the script wrote, once it has written them.
    std::vector<std::string> Recorded() {
        std::vector<std::string> lines;
        if (!WaitUntil([&] { return FileExists(Log); })) {
            return lines;
        }
        std::string text = ReadFileText(Log);
        std::filesystem::remove(Log);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
    // Runs View with the choice Choice on the selected entry; with the internal viewer
    // its caption and first line.
    void View(int Choice, std::string* Caption = nullptr, std::string* FirstLine = nullptr) {
        TModalScript script;
        script.Then<TfrmView>([Choice](TfrmView& d) {
            (Choice == 0   ? d.rbAssociatedProg
             : Choice == 1 ? d.rbInternalViewer
                           : d.rbViewer)
                ->setChecked(true);
            d.btnView->click();
        });
        if (Choice == 1) {
            script.Then<TfrmViewer>([&](TfrmViewer& v) {
                *Caption = v.windowTitle().toStdString();
                *FirstLine = v.OvcFileViewer->VisibleText().at(0).toStdString();
                v.close();
            });
        }
        Find("mnuEditView")->trigger();
        EXPECT_TRUE(script.Done());
    }

    TEnvironment Env;
    std::string Log;

private:
    std::string FSavedOpener;
};

TEST_F(NameBytesRoads, EveryRoadGivesTheSystemTheNamesBytes) {
    for (const char* archive : {"names.zip", "names.7z"}) {
        Main->OpenArchiveFile(Dir / archive);
        ASSERT_NE(Main->CurrentView, nullptr) << archive;
        for (const TNamedEntry& e : NameRoadsEntries) {
            SCOPED_TRACE(std::string(archive) + " " + PathToShown(e.Stored));
            const std::string extracted = IncludeTrailingPathDelimiter(GetProcessTempFolder()) + e.OnDisk;
            Select(e.Stored);

            // The internal viewer shows the file of those bytes, its name escaped.
            std::string caption, firstLine;
            View(1, &caption, &firstLine);
            EXPECT_EQ(caption, "View - " + PathToShown(e.OnDisk));
            EXPECT_EQ(firstLine, e.Content);

            // The program associated with the type, and the specified viewer, get the
            // bytes as their one argument.
            AssociateText();
            View(0);
            EXPECT_EQ(Recorded(), (std::vector<std::string>{extracted, e.Content})) << "associated program";
            ProgramOptions.Viewer = Dir / "program";
            View(2);
            EXPECT_EQ(Recorded(), (std::vector<std::string>{extracted, e.Content})) << "specified viewer";

            // A double-click with no program for the type offers the internal viewer.
            std::filesystem::remove_all(Dir / "config");
            Desktop.Log->Messages.clear();
            Desktop.Log->Answers = {mrYes};
            {
                TModalScript script;
                script.Then<TfrmViewer>([&](TfrmViewer& v) {
                    firstLine = v.OvcFileViewer->VisibleText().at(0).toStdString();
                    v.close();
                });
                Main->CurrentView->ZipViewDblClick();
                EXPECT_TRUE(script.Done());
            }
            EXPECT_EQ(firstLine, e.Content);
            ASSERT_EQ(Desktop.Log->Messages.size(), 1u) << "the question, and no error";

            // A drag out names the extracted copy by its bytes, percent-encoded.
            std::unique_ptr<QMimeData> data = Main->CurrentView->CreateDragOutData();
            ASSERT_TRUE(data);
            const QList<QUrl> urls = data->urls();
            ASSERT_EQ(urls.size(), 1);
            const std::string dropped = LocalPathOfUrl(urls[0]);
            const std::string top = e.Stored.substr(0, e.Stored.find('/'));
            EXPECT_EQ(ExtractFileName(dropped), top);
            EXPECT_EQ(ReadFileText(dropped + e.Stored.substr(top.size())), e.Content + "\n");
        }
        Main->mnuFileCloseClick();
    }
}

} // namespace
