// The main block of veskmain run in the test process, and the About box it shows as a
// splash: the codec check, the title, the options read and written around the message
// loop, and the box's texts.
#include "AppTestSupport.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "qelAbout.h"
#include "qelCryptoAPI.h"
#include "qelFileAssociations.h"
#include "qelMain.h"
#include "qelStartup.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Sets an environment variable for the life of the object.
class TEnv {
public:
    TEnv(const char* Name, const std::string& Value) : FName(Name) {
        const char* old = std::getenv(Name);
        FHad = old != nullptr;
        FOld = old ? old : "";
        ::setenv(Name, Value.c_str(), 1);
    }
    ~TEnv() {
        if (FHad) {
            ::setenv(FName, FOld.c_str(), 1);
        } else {
            ::unsetenv(FName);
        }
    }

private:
    const char* FName;
    bool FHad;
    std::string FOld;
};

// Notes every About box that is shown, and whether its OK button was there.
class TShowWatcher : public QObject {
public:
    std::vector<bool> AboutBoxesWithButton;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Show) {
            if (auto* about = qobject_cast<TfrmAboutVesk*>(Watched)) {
                AboutBoxesWithButton.push_back(!about->btnOK->isHidden());
            }
        }
        return false;
    }
};

class MainProgram : public TQtFirst, public ::testing::Test {
protected:
    void SetUp() override {
        FSavedOptions = ProgramOptions;
        FSavedSettings = SettingsFolder;
        FSavedProgram = ProgramFolder;
    }
    void TearDown() override {
        ProgramOptions = FSavedOptions;
        SettingsFolder = FSavedSettings;
        ProgramFolder = FSavedProgram;
    }
    // Runs the main block; the main window is closed as soon as it is on the screen.
    // The association question of a first start is answered No and counted.
    int RunAndClose(const std::vector<std::string>& Args = {}) {
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [this, &closer] {
            if (auto* question = qobject_cast<TfrmFileAssociations*>(QApplication::activeModalWidget())) {
                ++AssociationQuestions;
                question->btnCancel->click();
                return;
            }
            // Closed once the message loop runs: an archive opened while the window is
            // shown lets events through before the loop starts, and a window closed then
            // would leave the loop waiting for ever.
            if (MainWindowHandle != nullptr && MainWindowHandle->isVisible() &&
                QThread::currentThread()->loopLevel() > 0) {
                WindowTitle = MainWindowHandle->windowTitle().toStdString();
                MainWindowHandle->close();
                closer.stop();
            }
        });
        closer.start();
        return RunMainProgram(Args);
    }

    TTempDir Dir;
    TScriptedDesktopScope Desktop;
    static inline std::string WindowTitle;
    int AssociationQuestions = 0;

private:
    TOptions FSavedOptions;
    std::string FSavedSettings, FSavedProgram;
};

TEST_F(MainProgram, WithoutTheCodecComponentItStopsBeforeAnythingIsMadeOrWritten) {
    TEnv config("XDG_CONFIG_HOME", Dir / "config");
    TEnv forced("VESK_TEST_CODEC_UNAVAILABLE", "1");
    EXPECT_EQ(RunMainProgram({}), 1);
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    const TMessageRequest& m = Desktop.Log->Messages[0];
    EXPECT_EQ(m.Text, "Vesk could not load a required component. Program will terminate.");
    EXPECT_EQ(m.Caption, "Vesk");
    EXPECT_EQ(m.Icon, TMsgIcon::None);
    EXPECT_EQ(m.Buttons, TMsgButtons::OK);
    EXPECT_FALSE(DirectoryExists(Dir / "config/Vesk")) << "the settings folder is not created";
    EXPECT_EQ(MainWindowHandle, nullptr);
}

TEST_F(MainProgram, TheCodecCheckPassesWhenTheComponentIsThere) {
    TEnv off("VESK_TEST_CODEC_UNAVAILABLE", "0");
    EXPECT_TRUE(CheckCodecComponent());
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

TEST_F(MainProgram, ARunLoadsTheOptionsShowsTheWindowAndSavesAtTheEnd) {
    TEnv config("XDG_CONFIG_HOME", Dir / "config");
    TEnv data("XDG_DATA_HOME", Dir / "data");
    TEnv codec("VESK_TEST_CODEC_UNAVAILABLE", "");
    ForceDirectories(Dir / "config/Vesk");
    WriteFileText(Dir / "config/Vesk/Vesk.ini",
                  "[Vesk]\r\nStartupAction=0\r\n[MRUFiles]\r\nItem0=/kept.zip\r\n");
    EXPECT_EQ(RunAndClose(), 0);
    EXPECT_EQ(WindowTitle, "Vesk");
    // The product's name on this platform, in titles and for the task bar.
    EXPECT_EQ(QCoreApplication::applicationName(), "Vesk");
    EXPECT_EQ(ApplicationTitle, "Vesk");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "veskmain");
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    const std::string ini = ReadFileText(Dir / "config/Vesk/Vesk.ini");
    EXPECT_NE(ini.find("[MainForm]"), std::string::npos) << "the placement is saved at close";
    EXPECT_NE(ini.find("Item0=/kept.zip"), std::string::npos) << "the recent list goes back to the file";
    EXPECT_NE(ini.find("[ListView]"), std::string::npos) << "the options are written at exit";
    EXPECT_EQ(AssociationQuestions, 1) << "nothing is associated yet, and the check is on by default";
    EXPECT_NE(ini.find("CheckAssociations=1"), std::string::npos) << "No alone asks again next time";
    EXPECT_EQ(MainWindowHandle, nullptr);
    // The first start made the key container, beside the settings and not inside them.
    EXPECT_TRUE(KeyContainerReady);
    EXPECT_TRUE(FileExists(Dir / "config/VeskCrypto/Keys/VeskKeySet/exchange.key"));
    EXPECT_TRUE(FileExists(Dir / "config/VeskCrypto/Keys/VeskKeySet/signature.key"));
}

// The arguments reach the window as their bytes: an archive whose name is not UTF-8
// opens, its name shown escaped, and goes to the recent list in the options file as
// text that reads back as those bytes.
TEST_F(MainProgram, AnArchiveNamedInBytesThatAreNotUtf8Opens) {
    TEnv config("XDG_CONFIG_HOME", Dir / "config");
    TEnv data("XDG_DATA_HOME", Dir / "data");
    TEnv codec("VESK_TEST_CODEC_UNAVAILABLE", "");
    ForceDirectories(Dir / "config/Vesk");
    WriteFileText(Dir / "config/Vesk/Vesk.ini", "[Vesk]\r\nStartupAction=0\r\nCheckAssociations=0\r\n");
    WriteFileText(Dir / "a.txt", "alpha");
    const std::string latin1 = Dir / "caf\xE9.zip";
    ASSERT_EQ(RunTool({"zip", "-qj", latin1, Dir / "a.txt"}).ExitCode, 0);
    EXPECT_EQ(RunAndClose({latin1}), 0);
    EXPECT_EQ(WindowTitle, "Vesk - caf\\xE9.zip");
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    const std::string ini = ReadFileText(Dir / "config/Vesk/Vesk.ini");
    EXPECT_NE(ini.find("Item0=" + Dir / "caf\\xE9.zip"), std::string::npos) << ini;
}

TEST_F(MainProgram, TheSplashIsTheAboutBoxWithoutItsButtonAndOnlyWhenAsked) {
    TEnv config("XDG_CONFIG_HOME", Dir / "config");
    TEnv data("XDG_DATA_HOME", Dir / "data");
    TEnv codec("VESK_TEST_CODEC_UNAVAILABLE", "");
    ForceDirectories(Dir / "config/Vesk");
    TShowWatcher watcher;
    qApp->installEventFilter(&watcher);
    WriteFileText(Dir / "config/Vesk/Vesk.ini", "[Vesk]\r\nSplashScreen=0\r\n");
    EXPECT_EQ(RunAndClose(), 0);
    EXPECT_TRUE(watcher.AboutBoxesWithButton.empty());
    WriteFileText(Dir / "config/Vesk/Vesk.ini", "[Vesk]\r\nSplashScreen=1\r\n");
    EXPECT_EQ(RunAndClose(), 0);
    qApp->removeEventFilter(&watcher);
    EXPECT_EQ(watcher.AboutBoxesWithButton, std::vector<bool>{false});
}

TEST_F(MainProgram, ASettingsFileThatCannotBeWrittenIsReportedAndTheRunEndsNormally) {
    TEnv config("XDG_CONFIG_HOME", Dir / "config");
    TEnv data("XDG_DATA_HOME", Dir / "data");
    TEnv codec("VESK_TEST_CODEC_UNAVAILABLE", "");
    // A folder in the settings file's place: it cannot be read as a file nor replaced.
    ForceDirectories(Dir / "config/Vesk/Vesk.ini");
    EXPECT_EQ(RunAndClose(), 0);
    ASSERT_FALSE(Desktop.Log->Messages.empty());
    EXPECT_EQ(Desktop.Log->Messages.back().Text, "Settings access denied. Could not access Vesk settings.");
}

TEST(AboutBox, VersionTextsSplitIntoMainAndBuild) {
    struct TCase {
        const char* Version;
        const char* Main;
        const char* Build;
    };
    for (const TCase& c : {TCase{"2.1.4.300", "2.14", "300"}, TCase{"0.1.0.0", "0.10", "0"},
                           TCase{"", "", ""}, TCase{"3.2", "3.2", ""}, TCase{"7", "7.", ""}}) {
        std::string main, build;
        TfrmAboutVesk::VersionText(c.Version, main, build);
        EXPECT_EQ(main, c.Main) << c.Version;
        EXPECT_EQ(build, c.Build) << c.Version;
    }
    EXPECT_EQ(TfrmAboutVesk::MemoryText(4294967296ULL), "4,194,304 KB");
    EXPECT_EQ(TfrmAboutVesk::MemoryText(1023), "0 KB");
}

class AboutBoxForm : public TQtFirst, public ::testing::Test {};

TEST_F(AboutBoxForm, TheBoxShowsItsTextsAndTheSplashCannotBeClosed) {
    TfrmAboutVesk about;
    EXPECT_EQ(about.windowTitle(), "About Vesk");
    EXPECT_EQ(about.size(), QSize(450, 250));
    EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
    std::string main, build;
    TfrmAboutVesk::VersionText(TfrmAboutVesk::FileVersion(), main, build);
    EXPECT_EQ(about.ProductVersion->text().toStdString(), "Version " + main + " (Build " + build + ")");
    EXPECT_FALSE(about.OS->text().isEmpty());
    EXPECT_TRUE(about.PhysMem->text().endsWith(" KB"));
    EXPECT_NE(about.findChild<QLabel*>("lblMaker"), nullptr);
    EXPECT_EQ(about.findChild<QLabel*>("lblMaker")->text(), "ORLUM  SOFTWARE");
    EXPECT_EQ(about.findChild<QLabel*>("lblMemory")->text(), " Memory Available:");
    EXPECT_EQ(Shown(about.btnOK->text()), "OK");

    about.SetSplashMode();
    about.show();
    EXPECT_TRUE(about.btnOK->isHidden());
    about.reject(); // Esc
    EXPECT_TRUE(about.isVisible());
    EXPECT_FALSE(about.close());
    EXPECT_TRUE(about.isVisible());

    TfrmAboutVesk normal;
    normal.SetNormalStyle();
    EXPECT_FALSE(normal.windowFlags() & Qt::WindowStaysOnTopHint);
    normal.show();
    normal.reject(); // Esc is the OK button's key
    EXPECT_EQ(normal.result(), QDialog::Accepted);
}

} // namespace

// SIGTERM ends the program by that signal whenever it comes: while the window is made,
// the splash shown or the association question asked, and once the window waits for
// the user. A signal taken while no event loop ran used to leave the window waiting.
TEST(MainProgramSignals, SigtermAtAnyMomentOfTheStartEndsTheProgramBySigterm) {
    TTempDir dir;
    ForceDirectories(dir / "config/Vesk");
    WriteFileText(dir / "config/Vesk/Vesk.ini", "[Vesk]\r\nSplashScreen=1\r\n");
    const std::string zip = dir / "a.zip";
    WriteFileText(dir / "a.txt", "alpha");
    ASSERT_EQ(RunTool({"zip", "-qj", zip, dir / "a.txt"}).ExitCode, 0);
    TEnv config("XDG_CONFIG_HOME", dir / "config");
    TEnv data("XDG_DATA_HOME", dir / "data");
    TEnv state("XDG_STATE_HOME", dir / "state");
    TEnv platform("QT_QPA_PLATFORM", "offscreen");
    std::string program = VESKMAIN_PATH;
    std::string archive = zip;
    char* argv[] = {program.data(), archive.data(), nullptr};
    for (const int delay : {0, 2, 10, 30, 60, 120, 250, 500, 1000}) {
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
        ::usleep(static_cast<useconds_t>(delay) * 1000);
        ::kill(pid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 3000 && !ended; ++i) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) {
                ::usleep(10000);
            }
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << "still running 30 s after SIGTERM sent " << delay << " ms after the start";
        EXPECT_TRUE(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << "status " << status << " after SIGTERM sent " << delay << " ms after the start";
    }
}
