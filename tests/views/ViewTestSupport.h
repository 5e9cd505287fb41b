// Helpers of the views suite: a view over a list of items held in memory that records
// what is asked of it, and stand-in main-window services.
#pragma once

#include "AppTestSupport.h"
#include "qelBaseZipFrm.h"
#include "qelMainServices.h"

#include <QAction>
#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {

// Builds a list item with fixed packed size, date, method and attributes. The packed size is half
// the unpacked size in whole bytes (1001 gives 500). The ratio is 50 except for a size of 0, which
// gives 0.
inline TArchiveItem Item(const std::string& Name, std::int64_t Size, const std::string& Path = "",
                         std::uint32_t Attributes = faArchive) {
    TArchiveItem i;
    i.FileName = Name;
    i.Path = Path;
    i.UnpackedSize = Size;
    i.PackedSize = Size / 2;
    i.Ratio = Size == 0 ? 0 : 50.0;
    i.Modified = 43968.5; // 2020-05-17 12:00
    i.Attributes = Attributes;
    i.MethodIndex = 2;
    return i;
}

// Entry names and the archive comment as Python's zipfile reads them (its own test
// of the archive must pass).
// Entry names and the archive comment as Python's zipfile reads them.
inline std::set<std::string> PythonNames(const std::string& Archive, std::string* Comment = nullptr) {
    // The script prints the comment first and then one name per line. If the archive's own test
    // finds a bad member, the assert exits nonzero and the check below fails.
    const auto r = RunTool({"python3", "-c",
                            "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                            "assert z.testzip() is None\n"
                            "print(z.comment.decode('utf-8'))\n"
                            "[print(n) for n in z.namelist()]",
                            Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream lines(r.Output);
    std::string line;
    // The first line is always consumed as the comment, even when Comment is null, so it never
    // lands among the names.
    std::getline(lines, line);
    if (Comment != nullptr) {
        *Comment = line;
    }
    // A set sorts the names and drops repeats, so callers compare names without regard to order.
    std::set<std::string> names;
    while (std::getline(lines, line)) {
        names.insert(line);
    }
    return names;
}

// A view whose "archive" is a list of items; extraction writes small files.
class TFakeView : public TfrmBaseZip {
public:
    explicit TFakeView(QWidget* Host = nullptr) : TfrmBaseZip(nullptr, Host) {}

    TStream* GetArchiveStream() override { return nullptr; }
    // Counts every call so tests can see how often items are read. at() throws on an index outside
    // Items.
    void GetItem(int Index, TArchiveItem& Out) override {
        ++GetItemCalls;
        Out = Items.at(static_cast<std::size_t>(Index));
    }
    bool HasInstaller() override { return Installer; }
    int GetItemCount() override { return static_cast<int>(Items.size()); }
    void SetTempDir(const std::string& Folder) override { TempDirSet = Folder; }
    void SetPassword(const std::string&) override {}
    void ShowProperties() override {}
    void OpenArchive(const std::string& FileName) override {
        // The request is logged before the existence check, so a failed open still appears in Log.
        Log.push_back("open " + FileName);
        if (!FileExists(FileName)) {
            // A missing file throws and leaves the current archive name as it was.
            throw Exception("cannot open " + FileName);
        }
        SetArchiveFileName(FileName);
    }
    // Both kinds of close are logged, but only a clearing close forgets the name and empties the
    // list and status bar.
    void CloseArchive(bool ClearView) override {
        Log.push_back(ClearView ? "close clear" : "close keep");
        if (ClearView) {
            SetArchiveFileName("");
            ClearList();
            ClearStatusBar();
        }
    }
    void ExtractFiles(const std::string& Mask, const std::string& TargetDir, bool Recurse,
                      bool CreateDirs) override {
        // Recurse and CreateDirs only add " R" and " D" to the log. The file is always written
        // flat under the last part of Mask.
        Log.push_back("extract " + Mask + " to " + TargetDir + (Recurse ? " R" : "") +
                      (CreateDirs ? " D" : ""));
        WriteFileText(IncludeTrailingPathDelimiter(TargetDir) + ExtractFileName(Mask), "data of " + Mask);
    }
    void ExtractFileList(const std::vector<std::string>& List, const std::string& TargetDir, bool Recurse,
                         bool CreateDirs) override {
        std::string names;
        for (const auto& n : List) {
            names += (names.empty() ? "" : ",") + n;
            // With CreateDirs the item keeps its relative path under TargetDir (for example,
            // "sub/a.txt" goes to TargetDir/sub/a.txt). Otherwise only its file name is kept.
            const std::string target =
                IncludeTrailingPathDelimiter(TargetDir) + (CreateDirs ? n : ExtractFileName(n));
            std::filesystem::create_directories(ExtractFilePath(target));
            WriteFileText(target, "data of " + n);
        }
        // Copies BusyFlag while still inside the extraction, so tests can see what it held at that
        // moment.
        BusyDuringExtraction = BusyFlag;
        Log.push_back("extract list " + names + " to " + TargetDir + (Recurse ? " R" : "") +
                      (CreateDirs ? " D" : ""));
    }
    void ExtractAll(const std::string& TargetDir, bool) override {
        Log.push_back("extract all " + TargetDir);
    }
    void SuspendDropTarget() override { Log.push_back("suspend drop"); }
    void ResumeDropTarget() override { Log.push_back("resume drop"); }

    // Logs the indices comma-joined, for example "extract indices 0,2", then lets TfrmBaseZip do
    // its own drag extraction.
    void ExtractItemsForDrag(const std::vector<int>& ItemIndices, const std::string& Folder) override {
        std::string list;
        for (int i : ItemIndices) {
            if (!list.empty()) {
                list += ',';
            }
            list += std::to_string(i);
        }
        Log.push_back("extract indices " + list);
        TfrmBaseZip::ExtractItemsForDrag(ItemIndices, Folder);
    }

    std::vector<TArchiveItem> Items;
    std::vector<std::string> Log;
    std::string TempDirSet;
    bool Installer = false;
    int GetItemCalls = 0;
    // The BusyFlag value seen during the last ExtractFileList call, and 0 if none has run.
    std::uint8_t BusyDuringExtraction = 0;
};

// What a view asks of the main window, recorded.
class TFakeMainWindow : public TMainWindowServices {
public:
    // Nine actions, in a fixed order, make up what PopupCommands returns.
    TFakeMainWindow() {
        for (const char* caption : {"Open", "Open With...", "Delete...", "Extract...", "Rename...",
                                    "Select All", "Unselect All", "Invert Selection", "File Properties..."}) {
            Actions.push_back(std::make_unique<QAction>(QString::fromLatin1(caption)));
        }
    }
    // Each call appends its flag, so tests can read the whole sequence of enable and disable
    // requests.
    void EnableVerifyCommand(bool Enabled) override { Verify.push_back(Enabled); }
    void EnablePlayCommand(bool Enabled) override { Play.push_back(Enabled); }
    // Tests set Kind to choose which view kind the main window reports, with avkZip as the
    // default.
    std::uint8_t CurrentViewKind() const override { return Kind; }
    // Returns raw pointers to the owned actions, which stay valid while this object lives.
    std::vector<QAction*> PopupCommands() const override {
        std::vector<QAction*> list;
        for (const auto& a : Actions) {
            list.push_back(a.get());
        }
        return list;
    }
    void AddTempFile(const std::string& FileName) override { TempFiles.push_back(FileName); }
    QWidget* MainWindow() override { return &Window; }

    std::vector<bool> Verify, Play;
    std::uint8_t Kind = avkZip;
    std::vector<std::unique_ptr<QAction>> Actions;
    std::vector<std::string> TempFiles;
    // The window widget is owned here and returned by MainWindow.
    QWidget Window;
};

} // namespace vesk::test
