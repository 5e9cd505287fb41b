// The fixtures of the main window's tests: the window over the scripted desktop, the
// same over a real ZIP archive of two files made by Info-ZIP, environment variables set
// for the life of a test, and a desktop that really starts programs but records its
// message boxes.
#pragma once

#include "AppTestSupport.h"
#include "ViewTestSupport.h"
#include "qelArchiveViews.h"
#include "qelMain.h"
#include "qelZipForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace vesk::test {

// Sets environment variables for the life of the object and puts the old values back.
class TEnvironment {
public:
    void Set(const char* Name, const std::string& Value) {
        const char* old = std::getenv(Name);
        FSaved.emplace_back(Name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(Name, Value.c_str(), 1);
    }
    ~TEnvironment() {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// The desktop's real program starts with recorded message boxes.
class TRealStartsDesktop : public TDesktopServices {
public:
    explicit TRealStartsDesktop(std::shared_ptr<TDesktopLog> Log) : FLog(std::move(Log)) {}
    void ErrorBeep() override { ++FLog->Beeps; }
    TModalResult MessageBox(const TMessageRequest& Request) override {
        FLog->Messages.push_back(Request);
        return mrOk;
    }

private:
    std::shared_ptr<TDesktopLog> FLog;
};

// The main window of one test over the scripted desktop, with the default options
// except those that would ask or open something on their own. TWindow is the window, or
// one that answers some of its questions. Options and files that the window's creation
// reads belong in BeforeWindow.
template <class TWindow = TfrmMain> class MainWindowFixture : public TQtFirst, public TSettingsTest {
protected:
    void SetUp() override {
        TSettingsTest::SetUp();
        FSaved = ProgramOptions;
        SetDefaultOptions(ProgramOptions);
        ProgramOptions.ShowComment = false;
        ProgramOptions.CheckAssociations = false;
        ProgramOptions.StartupAction = 0;
        BeforeWindow();
        SetArchiveViewFactory({});
        Main = std::make_unique<TWindow>();
        Main->CommandLineArgs.clear();
    }
    void TearDown() override {
        Main.reset();
        ProgramOptions = FSaved;
        BusyFlag = 0;
        LastArchiveFolder.clear();
        TSettingsTest::TearDown();
    }
    virtual void BeforeWindow() {}

    QAction* Find(const char* Name) const {
        auto* a = Main->template findChild<QAction*>(QString::fromLatin1(Name));
        if (a == nullptr) {
            ADD_FAILURE() << "no action " << Name;
        }
        return a;
    }
    TfrmZip& Zip() const { return *dynamic_cast<TfrmZip*>(Main->ZipForm.get()); }
    // The texts of the message boxes shown so far.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const TMessageRequest& m : Desktop.Log->Messages) {
            texts.push_back(m.Text);
        }
        return texts;
    }

    std::unique_ptr<TWindow> Main;

private:
    TOptions FSaved;
};

// The window over a ZIP archive of two files made by Info-ZIP, not yet open.
class MainCommandsTest : public MainWindowFixture<> {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        RunTool({"mkdir", "-p", Dir / "src", Dir / "out"});
        WriteFileText(Dir / "src/notes.txt", "line one\nline two\n");
        WriteFileText(Dir / "src/more.txt", std::string(5000, 'm'));
        Archive = Dir / "a.zip";
        const auto r = RunTool({"zip", "-q", Archive, "notes.txt", "more.txt"}, Dir / "src");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        Original = ReadFileBytes(Archive);
    }
    // The archive is open in the view under Name and lists its two files.
    void ExpectOpen(const std::string& Name) const {
        ASSERT_NE(Main->CurrentView, nullptr);
        EXPECT_EQ(Main->ArchiveFileName, Name);
        EXPECT_EQ(Main->CurrentView->ArchiveFileName(), Name);
        EXPECT_EQ(Main->CurrentView->FileCount, 2);
    }
    // Selects the one row of the stored name Name.
    void Select(const std::string& Name) {
        TfrmBaseZip& v = *Main->CurrentView;
        v.UnselectAll();
        const std::vector<int>& order = v.DisplayOrder();
        for (std::size_t row = 0; row < order.size(); ++row) {
            const TItemRec& r = v.GetNodeData(order[row]);
            if (r.Path + r.Name == Name) {
                const QModelIndex i = v.ZipView->model()->index(static_cast<int>(row), 0);
                v.ZipView->selectionModel()->select(i,
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                v.ZipView->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
                return;
            }
        }
        ADD_FAILURE() << "no row " << Name;
    }
    static void Unzips(const std::string& File) {
        const auto r = RunTool({"unzip", "-tq", File});
        EXPECT_EQ(r.ExitCode, 0) << File << ": " << r.Output;
    }

    std::string Archive;
    Bytes Original;
};

// Lets events run until Done holds, at most a few seconds; whether it holds.
inline bool WaitUntil(const std::function<bool()>& Done, int Ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!Done() && t.elapsed() < Ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return Done();
}

// A program file with Text, runnable by its owner.
inline void WriteScript(const std::string& Path, const std::string& Text) {
    WriteFileText(Path, Text);
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all);
}

} // namespace vesk::test
