// The Preferences dialog and its context-menu items dialog, offscreen and scripted, with
// the settings file, the desktop's association lists and the shortcut folders private to
// the test: what each page shows, what OK writes to the settings file through the main
// window's command, what Cancel takes back, the associations and shortcuts of the System
// page, and the association question at start-up.
#include "AppTestSupport.h"
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "inifile/IniFiles.h"
#include "qelArchiveViews.h"
#include "qelContextMenuItems.h"
#include "qelFileAssociations.h"
#include "qelMain.h"
#include "qelPreferences.h"
#include "qelUtil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Drives the Preferences dialog through the real main window, inside an environment rebuilt for
// each test. SetUp points HOME and every XDG folder into the test folder, unsets the
// desktop-session variables, installs a fake archive-view factory and an executable veskmain, and
// only then builds the window. TearDown undoes these steps in reverse. RunPreferences triggers the
// window's menu action while a TModalScript answers the modal dialog, so each test's lambda runs
// while the dialog is open. Afterwards, tests check ProgramOptions in memory, read the settings
// file back through Ini, and ask xdg-mime through XdgDefault which program the desktop now uses
// for a type.
class TPrefsMain : public TfrmMain {};

class Preferences : public TQtFirst, public TSettingsTest {
protected:
    void SetUp() override {
        TSettingsTest::SetUp();
        // These variables are unset so that desktop detection does not depend on the session the
        // tests happen to run in.
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "XDG_MENU_PREFIX"}) {
            Env(name, std::nullopt);
        }
        // HOME and the XDG folders all point into the test folder, so shortcuts, association lists
        // and xdg-mime queries touch only files the test owns. The tilde test relies on HOME being
        // Dir/user.
        Env("HOME", Dir / "user");
        Env("XDG_CONFIG_HOME", Dir / "config");
        Env("XDG_CONFIG_DIRS", Dir / "etc");
        Env("XDG_DATA_HOME", Dir / "data");
        Env("XDG_DATA_DIRS", Dir / "sys");
        std::filesystem::create_directories(Dir / "user");
        // The options and the program folder are global. They are saved here and restored in
        // TearDown so that one test's changes do not leak into the next.
        FSaved = ProgramOptions;
        FOldProgramFolder = ProgramFolder;
        // The trailing separator matters: the executable path is built by plain concatenation,
        // giving Dir/bin/veskmain.
        ProgramFolder = Dir / "bin/";
        Executable(ProgramFolder + "veskmain");
        // Each test starts from default options, not from whatever the global held. Tests then
        // change single fields before opening the dialog.
        SetDefaultOptions(ProgramOptions);
        // With this off, building and showing the main window never asks the start-up association
        // question. The last test turns it on on purpose.
        ProgramOptions.CheckAssociations = false;
        // The factory returned by the call is kept, so that TearDown can put it back. Each archive
        // view the window asks for becomes a TFakeView inside the given host.
        FPreviousFactory =
            SetArchiveViewFactory([](TViewSlot, QWidget* Host) -> std::unique_ptr<TfrmBaseZip> {
                return std::make_unique<TFakeView>(Host);
            });
        // The window is built last, after the environment, options and factory are in place.
        Main = std::make_unique<TPrefsMain>();
    }
    void TearDown() override {
        // The window is destroyed first, while the fake factory and the test's options it was
        // built with are still installed.
        Main.reset();
        SetArchiveViewFactory(std::move(FPreviousFactory));
        ProgramOptions = FSaved;
        ProgramFolder = FOldProgramFolder;
        LastArchiveFolder.clear();
        // Entries are restored newest first. A variable changed twice, such as XDG_CONFIG_HOME in
        // the write-failure test, is then set back to its test value and finally to the value it
        // had before the test.
        for (auto it = FEnv.rbegin(); it != FEnv.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
        TSettingsTest::TearDown();
    }
    // Each call records the variable's current value, with nullopt meaning unset, before changing
    // it. This holds even when the variable was already changed by an earlier call. A nullopt
    // Value unsets the variable.
    void Env(const std::string& Name, const std::optional<std::string>& Value) {
        const char* old = std::getenv(Name.c_str());
        FEnv.emplace_back(Name, old ? std::optional<std::string>(old) : std::nullopt);
        if (Value) {
            ::setenv(Name.c_str(), Value->c_str(), 1);
        } else {
            ::unsetenv(Name.c_str());
        }
    }
    static void Executable(const std::string& Path) {
        // The parent folder is created first. The file is a minimal shell script, and mode 0755
        // makes it executable.
        std::filesystem::create_directories(ExtractFilePath(Path));
        WriteFileText(Path, "#!/bin/sh\n");
        ::chmod(Path.c_str(), 0755);
    }
    // Runs the main window's "Preferences..." command with Script answering the dialog.
    void RunPreferences(const std::function<void(TfrmPreferences&)>& Script) {
        // The script must be registered before the trigger. Its scope ends when this method
        // returns, after the modal dialog has closed.
        TModalScript script;
        script.Then<TfrmPreferences>(Script);
        Main->findChild<QAction*>(QStringLiteral("mnuOptionsPreferences"))->trigger();
    }
    std::string Ini(const std::string& Section, const std::string& Key) {
        // The file is opened anew on each call, so it reads what is on disk now, not a cached
        // copy.
        TIniFile ini(IniPath());
        // "<missing>" tells an absent key apart from a key stored with an empty value.
        return ini.ValueExists(Section, Key) ? ini.ReadString(Section, Key, "") : std::string("<missing>");
    }
    static std::string XdgDefault(const std::string& MimeType) {
        // xdg-mime finds the test's association lists through the XDG variables set in SetUp.
        const TToolResult r = RunTool({"xdg-mime", "query", "default", MimeType});
        std::string out = r.Output;
        // Trailing newlines and spaces are stripped so the result compares equal to a bare
        // desktop-file name. With no default, the result is empty.
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
            out.pop_back();
        }
        return out;
    }
    static QCheckBox* Box(TfrmPreferences& D, const char* Name) {
        auto* b = D.findChild<QCheckBox*>(QString::fromLatin1(Name));
        // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions that return
        // void. A missing box is still reported with its name.
        EXPECT_NE(b, nullptr) << Name;
        return b;
    }

    std::unique_ptr<TPrefsMain> Main;

private:
    // Snapshot of the global options taken in SetUp and written back in TearDown.
    TOptions FSaved;
    std::string FOldProgramFolder;
    TArchiveViewFactory FPreviousFactory;
    // One entry for each Env call, in call order: a variable name and its value before the change,
    // with nullopt meaning it was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> FEnv;
};

TEST_F(Preferences, EveryPageShowsItsOptionsAndOKWritesThemToTheSettingsFile) {
    ProgramOptions.StartupAction = 7; // unknown: "None"
    ProgramOptions.ShowComment = true;
    ProgramOptions.CompMethod = 0;
    ProgramOptions.CompLevel = 1; // "Fast"
    ProgramOptions.ScannerType = 4;
    ProgramOptions.VirusScanner.clear();
    ProgramOptions.VirusParams.clear();
    ProgramOptions.AddMode = fldSpecified;
    ProgramOptions.AddDir = Dir / "adds";
    ProgramOptions.OpenMode = fldMostRecent;
    const std::string docs = Dir / "user/Documents";
    RunPreferences([&](TfrmPreferences& d) {
        EXPECT_EQ(d.windowTitle(), "Preferences");
        // Tab order: General, View, Paths, System, Program Locations, Compression Options. Other
        // tests reach the System page as index 3.
        ASSERT_EQ(d.PageControl->count(), 6);
        const char* pages[] = {
            "General", "View", "Paths", "System", "Program Locations", "Compression Options"};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(Shown(d.PageControl->tabText(i)).toStdString(), pages[i]);
        }
        // What the pages show.
        EXPECT_TRUE(d.rbStartupNone->isChecked());
        EXPECT_TRUE(d.cbShowComment->isChecked());
        EXPECT_TRUE(d.cbColumns[0]->isChecked());
        // Column 0 is ticked but cannot be unticked.
        EXPECT_FALSE(d.cbColumns[0]->isEnabled()) << "the Name column always shows";
        EXPECT_TRUE(d.cbColumns[1]->isChecked());
        EXPECT_FALSE(d.cbColumns[5]->isChecked()) << "Packed is off by default";
        EXPECT_EQ(d.ceSelBar->Selected(), clActiveCaption);
        EXPECT_EQ(d.ceSortCol->Selected(), SortColumnColour);
        EXPECT_EQ(d.ceSortCol->currentText().toStdString(), "Custom Colors") << "no named colour";
        EXPECT_EQ(d.cbCompMethod->currentText().toStdString(), "Fast");
        // An empty scanner program with ScannerType 4 shows that type's preset program and
        // parameters, not blank boxes.
        EXPECT_EQ(d.edProgName->text().toStdString(), "N32SCANW.EXE") << "the preset of an empty program";
        EXPECT_EQ(d.edParams->text().toStdString(), "%d /s");
        EXPECT_TRUE(d.edAddDir->isEnabled());
        EXPECT_EQ(d.edAddDir->text().toStdString(), Dir / "adds");
        // With the most-recent open mode the folder box is disabled and empty, while the specified
        // add mode keeps its folder editable.
        EXPECT_FALSE(d.edOpenDir->isEnabled());
        EXPECT_TRUE(d.edOpenDir->text().isEmpty());
        // Fourteen spanning sizes, so the last index is 13. It is stored as Spanning=13 below.
        EXPECT_EQ(d.cbSpanning->count(), 14);
        EXPECT_EQ(d.cbSpanning->itemText(13).toStdString(), "4700 MB");

        // General.
        d.rbStartupLastArchive->setChecked(true);
        // Each box is flipped from its current state, so the expected values below are the
        // opposites of what the dialog showed. For example, ShowComment started true and is stored
        // as 0.
        for (QCheckBox* b : {d.cbShowComment, d.cbStayOnTop, d.cbOEMConversion, d.cbExtractCorrupt,
                             d.cbSplashScreen, d.cbRecycleBin, d.cbOldLimits, d.cbStoreFiles}) {
            b->toggle();
        }
        // View.
        d.cbColumns[5]->setChecked(true);
        // Column visibility ends in the last field of each Col_n entry: column 5 turned on gives
        // T, column 9 turned off gives F, and column 0 stays T.
        d.cbColumns[9]->setChecked(false);
        d.cbFullRowSelect->setChecked(true);
        d.cbShowIcons->setChecked(true);
        d.cbShowGridLines->setChecked(true);
        d.cbLowerCase->setChecked(true);
        // Colours are stored as decimal integers, so 0x0000FF is written as ColourSelBar=255.
        d.ceSelBar->SetSelected(0x0000FF); // Red
        // The colour picker is replaced by a hook that returns 0x123456 without opening a dialog.
        // The result is stored as 1193046.
        d.ceText->PickColour = [](TColor& C) {
            C = 0x123456;
            return true;
        };
        d.ceText->setCurrentIndex(0);
        emit d.ceText->activated(0); // "Custom Colors" asks for a colour
        d.cbMenuStyle->setCurrentIndex(2);
        // Paths.
        d.edTempDir->setText(QString::fromStdString(Dir / "temp"));
        // The combo index is the mode value itself. fldSpecified is stored as OpenMode=4 and
        // fldDocuments as ExtractMode=1, and the folder box becomes enabled as soon as the
        // specified mode is chosen.
        d.cbOpenMode->setCurrentIndex(fldSpecified);
        EXPECT_TRUE(d.edOpenDir->isEnabled());
        d.edOpenDir->setText(QString::fromStdString(Dir / "opens"));
        d.cbExtractMode->setCurrentIndex(fldDocuments);
        // Program Locations.
        d.edViewer->setText(QStringLiteral("/usr/bin/less"));
        // Choosing a scanner fills in its preset program and parameters at once. OK then stores
        // ScannerType=7 with those texts.
        d.cbVirusProg->setCurrentIndex(7);
        EXPECT_EQ(d.edProgName->text().toStdString(), "TBSCAN.EXE");
        EXPECT_EQ(d.edParams->text().toStdString(), "*.* ln=%d lo nb nm");
        d.cbRunMinimized->setChecked(true);
        // Compression Options.
        d.cbCompMethod->setCurrentIndex(5); // Maximum (PPMd)
        d.cbAction->setCurrentIndex(2);
        d.cbSpanning->setCurrentIndex(13);
        for (QCheckBox* b : {d.cbUseEncryption, d.cbSignFiles, d.cbUseUTF8, d.cbWavCompression,
                             d.cbJpegCompression, d.cbIncludeSubfolders, d.cbIncludeSystem, d.cbSaveFullPath,
                             d.cbIncludeArchiveSet, d.cbStoreDOSName, d.cbResetArchiveBit}) {
            b->toggle();
        }
        d.btnOK->click();
    });
    ASSERT_TRUE(FileExists(IniPath())) << "OK saves the options";
    const struct {
        const char* Section;
        const char* Key;
        std::string Value;
    } expected[] = {
        {"Vesk", "StartupAction", "2"},
        {"Vesk", "ShowComment", "0"},
        {"Vesk", "StayOnTop", "1"},
        {"Vesk", "UseOEMConversion", "0"},
        {"Vesk", "ExtractCorruptFiles", "1"},
        {"Vesk", "SplashScreen", "0"},
        {"Vesk", "UseRecBin", "1"},
        {"Vesk", "UseOldLimits", "1"},
        {"Vesk", "StoreFiles", "0"},
        {"ListView", "Col_5", "5,R,50,T"},
        {"ListView", "Col_9", "9,L,100,F"},
        {"ListView", "Col_0", "0,L,150,T"},
        {"ListView", "FullRowSelect", "1"},
        {"ListView", "ShowIcons", "1"},
        {"ListView", "ShowGridLines", "1"},
        {"ListView", "LowerCaseNames", "1"},
        {"ListView", "MenuStyle", "2"},
        {"ListView", "ColourSelBar", "255"},
        {"ListView", "ColourText", std::to_string(0x123456)},
        {"ListView", "ColourSortCol", std::to_string(SortColumnColour)},
        {"Directories", "TempDir", Dir / "temp"},
        {"Directories", "OpenMode", "4"},
        {"Directories", "ZipDir", Dir / "opens"},
        {"Directories", "ExtractMode", "1"},
        {"Directories", "AddMode", "4"},
        {"Directories", "AddDir", Dir / "adds"},
        {"Programs", "Viewer", "/usr/bin/less"},
        {"Programs", "ScannerType", "7"},
        {"Programs", "VirusScanner", "TBSCAN.EXE"},
        {"Programs", "VirusParams", "*.* ln=%d lo nb nm"},
        {"Programs", "VirusRunMinimized", "1"},
        {"Vesk", "CompMethod", "3"},
        {"Vesk", "CompLevel", "2"},
        {"Vesk", "Action", "2"},
        {"Vesk", "Spanning", "13"},
        {"Vesk", "UseEncryption", "1"},
        {"Vesk", "SignFiles", "1"},
        {"Vesk", "UseUTF8", "0"},
        {"Vesk", "WavCompression", "0"},
        {"Vesk", "JpegCompression", "0"},
        {"Vesk", "IncludeSubfolders", "1"},
        {"Vesk", "IncludeSystemFiles", "1"},
        {"Vesk", "SaveFullPath", "1"},
        {"Vesk", "IncludeArchiveSet", "1"},
        {"Vesk", "StoreDOSName", "1"},
        {"Vesk", "ResetArchiveBit", "1"},
    };
    // Keys are checked one at a time, so that a failure names its section and key.
    for (const auto& e : expected) {
        EXPECT_EQ(Ini(e.Section, e.Key), e.Value) << e.Section << "/" << e.Key;
    }
    // ExtractDir is not compared in the file. In memory, the documents mode resolves to Documents
    // under the test's HOME.
    EXPECT_EQ(ProgramOptions.ExtractDir, docs) << "the documents folder of the mode";
    // And it all reads back.
    TOptions loaded;
    // Loading the file written by OK into a fresh TOptions shows that the keys read back into the
    // same fields.
    ASSERT_TRUE(LoadOptions(loaded));
    EXPECT_EQ(loaded.StartupAction, 2);
    EXPECT_EQ(loaded.CompMethod, 3);
    EXPECT_EQ(loaded.ColourText, 0x123456);
    EXPECT_TRUE(loaded.Columns[5].Visible);
}

// "~" alone or before a "/" leading a folder or program typed on the Paths and Program
// Locations pages is the home folder; "~name" and a "~" further on stay as typed.
TEST_F(Preferences, TildeLeadingATypedFolderOrProgramIsTheHomeFolder) {
    const std::string home = Dir / "user";
    RunPreferences([&](TfrmPreferences& d) {
        d.edTempDir->setText(QStringLiteral("~/temp"));
        d.cbAddMode->setCurrentIndex(fldSpecified);
        d.edAddDir->setText(QStringLiteral("~"));
        d.cbOpenMode->setCurrentIndex(fldSpecified);
        d.edOpenDir->setText(QStringLiteral("~name/zips"));
        d.cbExtractMode->setCurrentIndex(fldSpecified);
        d.edExtractDir->setText(QStringLiteral("out/~"));
        d.edViewer->setText(QStringLiteral("~/bin/viewer"));
        d.edProgName->setText(QStringLiteral("~/bin/scan"));
        d.btnOK->click();
    });
    // "~/temp" becomes HOME plus "/temp", and "~" alone becomes HOME itself.
    EXPECT_EQ(ProgramOptions.TempDir, home + "/temp");
    EXPECT_EQ(ProgramOptions.AddDir, home);
    // "~name" stays as typed, and so does a "~" that is not at the start, as in "out/~".
    EXPECT_EQ(ProgramOptions.ZipDir, "~name/zips");
    EXPECT_EQ(ProgramOptions.ExtractDir, "out/~");
    EXPECT_EQ(ProgramOptions.Viewer, home + "/bin/viewer");
    // The scanner program typed over a preset is expanded in the same way as the folders.
    EXPECT_EQ(ProgramOptions.VirusScanner, home + "/bin/scan");
}

// Folders and programs whose names are not UTF-8 show escaped on the Paths and Program
// Locations pages, as in every box of paths, and come back as their bytes, untouched or
// typed; the settings file keeps them escaped.
TEST_F(Preferences, FoldersAndProgramsNotInUtf8ShowEscapedAndKeepTheirBytes) {
    const std::string temp = Dir / "t\xE9mp";
    const std::string add = Dir / "add\xFF";
    ForceDirectories(temp);
    ForceDirectories(add);
    ProgramOptions.TempDir = temp;
    ProgramOptions.AddMode = fldSpecified;
    ProgramOptions.AddDir = add;
    ProgramOptions.Viewer = "/opt/v\xE9w";
    RunPreferences([&](TfrmPreferences& d) {
        // A byte that is not valid UTF-8, such as 0xE9, shows as the four characters \xE9.
        EXPECT_EQ(d.edTempDir->text().toStdString(), Dir / "t\\xE9mp");
        EXPECT_EQ(d.edAddDir->text().toStdString(), Dir / "add\\xFF");
        EXPECT_EQ(d.edViewer->text().toStdString(), "/opt/v\\xE9w");
        d.cbExtractMode->setCurrentIndex(fldSpecified);
        d.edExtractDir->setText(QString::fromStdString(Dir / "ex\\xE9"));
        // Typed as \x5Cx41, the escaped backslash comes back as the literal text \x41, not as a
        // further decoded byte. The settings file re-escapes it as \x5Cx41.
        d.edProgName->setText(QStringLiteral("/opt/scan\\x5Cx41"));
        d.btnOK->click();
    });
    // Folders left untouched come back with their original bytes, not with the escaped text the
    // boxes showed.
    EXPECT_EQ(ProgramOptions.TempDir, temp);
    EXPECT_EQ(ProgramOptions.AddDir, add);
    EXPECT_EQ(ProgramOptions.ExtractDir, Dir / "ex\xE9");
    EXPECT_EQ(ProgramOptions.Viewer, "/opt/v\xE9w");
    EXPECT_EQ(ProgramOptions.VirusScanner, "/opt/scan\\x41");
    EXPECT_EQ(Ini("Directories", "TempDir"), Dir / "t\\xE9mp");
    EXPECT_EQ(Ini("Directories", "ExtractDir"), Dir / "ex\\xE9");
    EXPECT_EQ(Ini("Programs", "Viewer"), "/opt/v\\xE9w");
    EXPECT_EQ(Ini("Programs", "VirusScanner"), "/opt/scan\\x5Cx41");
}

TEST_F(Preferences, CancelTakesBackEvenTheChangesMadeAtOnce) {
    // Non-default values are set so that each reset button makes a visible change, and `before`
    // can later prove it was undone.
    ProgramOptions.Columns[1].Visible = false;
    ProgramOptions.ColourListView = 0x00FF00;
    ProgramOptions.ExtractMode = fldMostRecent;
    ProgramOptions.ExtractDir = Dir / "before";
    const TOptions before = ProgramOptions;
    RunPreferences([&](TfrmPreferences& d) {
        // The defaults buttons write ProgramOptions at once. Cancel must therefore restore the
        // options from a copy, not merely skip saving.
        d.btnDefaultColumns->click();
        EXPECT_TRUE(ProgramOptions.Columns[1].Visible) << "column defaults apply at once";
        EXPECT_TRUE(d.cbColumns[1]->isChecked());
        d.btnDefaultColours->click();
        EXPECT_EQ(ProgramOptions.ColourListView, clWindow);
        EXPECT_EQ(d.ceListView->Selected(), clWindow);
        // Text typed while the folder box is disabled does not matter: the later steps replace it.
        d.edExtractDir->setText(QStringLiteral("ignored"));
        d.cbExtractMode->setCurrentIndex(fldSpecified);
        d.edExtractDir->setText(QString::fromStdString(Dir / "typed"));
        // Choosing the same index again leaves the box enabled and keeps the typed text.
        d.cbExtractMode->setCurrentIndex(fldSpecified);
        EXPECT_TRUE(d.edExtractDir->isEnabled());
        // Switching to the documents mode disables and clears the folder box.
        d.cbExtractMode->setCurrentIndex(fldDocuments);
        EXPECT_FALSE(d.edExtractDir->isEnabled());
        EXPECT_TRUE(d.edExtractDir->text().isEmpty());
        d.cbShowIcons->toggle();
        {
            TModalScript menus;
            menus.Then<TfrmContextMenus>([](TfrmContextMenus& m) {
                m.cbZipEmail->setChecked(false);
                m.btnOK->click();
            });
            d.btnContextMenus->click();
        }
        EXPECT_FALSE(ProgramOptions.ZipEmail) << "the menu switches apply at once";
        d.btnCancel->click();
    });
    // The whole option set is compared, covering columns, colours, the extract mode and the menu
    // switches changed at once above.
    EXPECT_TRUE(ProgramOptions == before);
    EXPECT_FALSE(FileExists(IniPath())) << "Cancel saves nothing";
    // Esc counts as Cancel too.
    RunPreferences([&](TfrmPreferences& d) {
        d.btnDefaultColumns->click();
        // reject() is what Esc triggers on a QDialog. It must undo the immediate column change
        // just as Cancel does.
        d.reject();
    });
    EXPECT_TRUE(ProgramOptions == before);
}

TEST_F(Preferences, TheContextMenuItemsGoToTheShellExtsSectionForTheExtension) {
    // The context-menus button starts disabled because shell integration is off.
    ProgramOptions.UseShellExts = false;
    RunPreferences([&](TfrmPreferences& d) {
        d.PageControl->setCurrentIndex(3);
        EXPECT_FALSE(d.btnContextMenus->isEnabled()) << "only while the integration is on";
        // Ticking integration on the System page enables the button at once. OK then stores
        // UseShellExts=1.
        d.cbShellIntegrate->click();
        EXPECT_TRUE(d.btnContextMenus->isEnabled());
        TModalScript menus;
        menus.Then<TfrmContextMenus>([](TfrmContextMenus& m) {
            EXPECT_EQ(m.windowTitle(), "Context menu items");
            EXPECT_EQ(Shown(m.cbExtractTo->text()).toStdString(), "Extract to \"folder\"");
            // All items start ticked with default options. Each one is checked and then unticked,
            // so every ShellExts key below must be 0.
            for (QCheckBox* b : m.findChildren<QCheckBox*>()) {
                EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
                b->setChecked(false);
            }
            // OK in the small dialog only changes ProgramOptions. The outer OK writes the
            // ShellExts section.
            m.btnOK->click();
        });
        d.btnContextMenus->click();
        d.btnOK->click();
    });
    for (const char* key : {"OpenVesk", "TestArchive", "EncryptArchive", "ExtractFiles", "ExtractHere",
                            "ExtractTo", "AddExisting", "AddNew", "ZipEmail", "Options"}) {
        EXPECT_EQ(Ini("ShellExts", key), "0") << key;
    }
    EXPECT_EQ(Ini("ShellExts", "UseShellExts"), "1");
    // Cancel in the small dialog stores nothing.
    RunPreferences([&](TfrmPreferences& d) {
        TModalScript menus;
        menus.Then<TfrmContextMenus>([](TfrmContextMenus& m) {
            // The box shows OpenVesk as stored by the previous run.
            EXPECT_FALSE(m.cbOpen->isChecked());
            m.cbOpen->setChecked(true);
            // Cancel leaves OpenVesk false, so the outer OK still writes 0.
            m.btnCancel->click();
        });
        d.btnContextMenus->click();
        EXPECT_FALSE(ProgramOptions.OpenVesk);
        d.btnOK->click();
    });
    EXPECT_EQ(Ini("ShellExts", "OpenVesk"), "0");
}

TEST_F(Preferences, TheSystemPageAssociatesAndMakesShortcutsOnlyWhenChanged) {
    Executable(Dir / "bin/other");
    // A second application is installed in the system data folder, and the user's list makes it
    // the default for ZIP. This lets the test check that Vesk hands the type back to it.
    std::filesystem::create_directories(Dir / "sys/applications");
    WriteFileText(Dir / "sys/applications/other.desktop",
                  "[Desktop Entry]\nType=Application\nName=O\nExec=" + Dir / "bin/other" + " %f\n");
    const std::string usersList = "[Default Applications]\napplication/zip=other.desktop;\n";
    WriteFileText(Dir / "config/mimeapps.list", usersList);
    const std::string desktopShortcut = Dir / "user/Desktop/Vesk.desktop";
    const std::string menuShortcut = Dir / "data/applications/Vesk.desktop";
    // A shortcut an earlier version named after Windows is recognised and replaced.
    const std::string legacyShortcut = Dir / "user/Desktop/Vesk for Windows.desktop";
    std::filesystem::create_directories(Dir / "user/Desktop");
    WriteFileText(legacyShortcut, "[Desktop Entry]\nType=Application\nName=Vesk for Windows\n");

    RunPreferences([&](TfrmPreferences& d) {
        // ZIP is unticked because the desktop's default for it is other.desktop, not Vesk.
        EXPECT_FALSE(Box(d, "cbZIP")->isChecked());
        // The legacy file alone makes the desktop box ticked.
        EXPECT_TRUE(d.cbDesktop->isChecked()) << "the earlier version's shortcut";
        EXPECT_TRUE(d.cbStartMenu->isEnabled()) << "the user's own menu";
        EXPECT_FALSE(d.cbXPDialogs->isEnabled());
        // Only a View option changes. The association list must stay byte-for-byte as the user
        // wrote it, and no menu shortcut is created.
        d.cbShowIcons->toggle(); // another page only
        d.btnOK->click();
    });
    EXPECT_EQ(ReadFileText(Dir / "config/mimeapps.list"), usersList) << "an untouched page changes nothing";
    EXPECT_FALSE(FileExists(Dir / "data/applications/vesk.desktop"));

    RunPreferences([&](TfrmPreferences& d) {
        Box(d, "cbZIP")->setChecked(true);
        // ZIP and ZIPX share one MIME type, so ticking one ticks the other, while LZH stays
        // unticked.
        EXPECT_TRUE(Box(d, "cbZIPX")->isChecked()) << "one type, one association";
        EXPECT_FALSE(Box(d, "cbLZH")->isChecked());
        Box(d, "cb7Z")->setChecked(true);
        d.cbStartMenu->setChecked(true);
        d.cbDesktop->setChecked(true);
        d.cbCheckAssociations->setChecked(true);
        d.btnOK->click();
    });
    // Both ticked types now open with vesk.desktop, while RAR, never ticked, is not associated.
    EXPECT_EQ(XdgDefault("application/zip"), "vesk.desktop");
    EXPECT_EQ(XdgDefault("application/x-7z-compressed"), "vesk.desktop");
    EXPECT_FALSE(IsExtensionAssociated(".rar"));
    EXPECT_TRUE(FileExists(desktopShortcut));
    EXPECT_TRUE(FileExists(menuShortcut));
    // The new desktop shortcut carries the name Vesk, and the legacy file is removed rather than
    // kept alongside it.
    EXPECT_NE(ReadFileText(desktopShortcut).find("Name=Vesk\n"), std::string::npos);
    EXPECT_FALSE(FileExists(legacyShortcut));
    EXPECT_EQ(Ini("Vesk", "CheckAssociations"), "1");

    RunPreferences([&](TfrmPreferences& d) {
        // On reopening, the boxes reflect the state now on disk: associations from the desktop,
        // shortcuts from their files.
        EXPECT_TRUE(Box(d, "cbZIP")->isChecked());
        EXPECT_TRUE(Box(d, "cbZIPX")->isChecked()) << "same type as ZIP";
        EXPECT_TRUE(Box(d, "cb7Z")->isChecked());
        EXPECT_TRUE(d.cbStartMenu->isChecked());
        EXPECT_TRUE(d.cbDesktop->isChecked());
        // Unticking ZIP unticks ZIPX with it, since they share a type.
        Box(d, "cbZIP")->setChecked(false);
        EXPECT_FALSE(Box(d, "cbZIPX")->isChecked());
        d.cbDesktop->setChecked(false);
        d.btnOK->click();
    });
    // Releasing ZIP restores the user's earlier default, other.desktop, in the list. The 7z entry
    // stays with Vesk.
    EXPECT_EQ(ReadFileText(Dir / "config/mimeapps.list"),
              "[Default "
              "Applications]\napplication/zip=other.desktop;\napplication/x-7z-compressed=vesk.desktop;\n");
    EXPECT_EQ(XdgDefault("application/zip"), "other.desktop");
    EXPECT_FALSE(FileExists(desktopShortcut));
    // The menu shortcut stays because its box was not changed.
    EXPECT_TRUE(FileExists(menuShortcut));
}

// ACE, ARC and ZOO files, which Vesk cannot open, are never offered: their boxes are
// unticked and disabled with the reason, even when an older version took the type,
// and OK gives such a type back.
TEST_F(Preferences, TypesVeskCannotOpenAreNotTickedAndCannotBeChosen) {
    // .ace is first made Vesk's, so the dialog has to deal with a type already held by Vesk.
    ASSERT_TRUE(RegisterFileType(".ace", AssociationCommand(), "Vesk", true, ""));
    ASSERT_EQ(XdgDefault("application/x-ace"), "vesk.desktop");
    RunPreferences([&](TfrmPreferences& d) {
        for (const char* name : {"cbACE", "cbARC", "cbZOO"}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(Box(d, name)->isChecked());
            EXPECT_FALSE(Box(d, name)->isEnabled());
            // The tooltip of each such box gives the reason.
            EXPECT_NE(Box(d, name)->toolTip().indexOf(QStringLiteral("Vesk cannot open")), -1);
        }
        // ARJ, which is not in this group, stays selectable.
        EXPECT_TRUE(Box(d, "cbARJ")->isEnabled());
        auto* note = d.findChild<QLabel*>(QStringLiteral("lblNotOpenable"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(), QStringLiteral("ACE, ARC and ZOO cannot be chosen: Vesk cannot open these archives."));
        d.btnOK->click();
    });
    // OK gives up the ACE association even though its box was never touched.
    EXPECT_FALSE(IsExtensionAssociated(".ace"));
    EXPECT_EQ(XdgDefault("application/x-ace"), "");
}

TEST_F(Preferences, AShortcutThatCannotBeMadeSaysSoAndTheDialogGoesOn) {
    // A plain file named Desktop makes the desktop folder impossible to create.
    WriteFileText(Dir / "user/Desktop", "a file where the desktop folder should be");
    RunPreferences([&](TfrmPreferences& d) {
        d.cbDesktop->setChecked(true);
        d.cbStartMenu->setChecked(true);
        d.btnOK->click();
    });
    // Exactly one message, preceded by one beep, reports the failure. The menu shortcut and the
    // settings file are still written.
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text,
              "Could not add program shortcut to Desktop. An error was encountered while trying to create "
              "shortcut.");
    EXPECT_EQ(Desktop.Log->BeepsBeforeMessage[0], 1);
    EXPECT_TRUE(FileExists(Dir / "data/applications/Vesk.desktop"));
    EXPECT_TRUE(FileExists(IniPath())) << "the options are saved all the same";
}

TEST_F(Preferences, AnAssociationListThatCannotBeWrittenStopsOKWithTheErrorBox) {
    // A file in the place of the config folder makes every path under it impossible to create.
    WriteFileText(Dir / "blocker", "a file where the config folder should be");
    // Env records the test's earlier XDG_CONFIG_HOME, so TearDown restores this change before the
    // original value.
    Env("XDG_CONFIG_HOME", Dir / "blocker/config");
    bool stillOpen = false;
    RunPreferences([&](TfrmPreferences& d) {
        Box(d, "cbRAR")->setChecked(true);
        d.btnOK->click();
        // Visibility is read right after OK, before Cancel closes the dialog.
        stillOpen = d.isVisible();
        d.btnCancel->click();
    });
    EXPECT_TRUE(stillOpen) << "the dialog stays open";
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text,
              "Failed to write '" + Dir / "blocker/config/Vesk/associations.list" + "'");
    EXPECT_FALSE(FileExists(IniPath())) << "nothing saved";
}

TEST_F(Preferences, ListsFollowTheirTablesAndTheBrowseButtonsFillTheEdits) {
    // Compression list by method and level.
    const struct {
        int Method, Level, Index;
    } shown[] = {{1, 0, 7}, {2, 3, 6}, {3, 9, 5}, {4, 1, 8},  {5, 0, 3}, {0, 0, 1},
                 {0, 1, 2}, {0, 2, 4}, {0, 3, 0}, {0, 4, -1}, {6, 0, 1}, {200, 2, 1}};
    for (const auto& s : shown) {
        EXPECT_EQ(TfrmPreferences::MethodIndexFor(static_cast<std::uint8_t>(s.Method),
                                                  static_cast<std::uint8_t>(s.Level)),
                  s.Index)
            << s.Method << "/" << s.Level;
    }
    EXPECT_EQ(TfrmPreferences::MethodFromIndex(-1), 0);
    // An empty selection stores method 0 at level 2.
    EXPECT_EQ(TfrmPreferences::LevelFromIndex(-1), 2) << "nothing selected stores Maximum Deflate";
    EXPECT_EQ(TfrmPreferences::ScannerProgramPreset(8), "NOD32.EXE");
    EXPECT_EQ(TfrmPreferences::ScannerParamsPreset(8), "//shext %d /all");

    // Custom settings with nothing filled in show empty boxes, not a preset.
    ProgramOptions.ScannerType = 1; // Custom Settings with nothing filled in
    ProgramOptions.VirusScanner.clear();
    ProgramOptions.VirusParams.clear();
    ProgramOptions.AddMode = fldActiveArchive;
    ProgramOptions.CompMethod = 0;
    // Method 0 at level 4 has no entry in the table, so nothing is selected and OK stores level 2.
    ProgramOptions.CompLevel = 4;
    Executable(Dir / "tools/viewer");
    ProgramOptions.Viewer = Dir / "tools/viewer";
    std::filesystem::create_directories(Dir / "picked");
    // Answers queued here are handed out in order by the file dialogs the browse buttons open.
    Desktop.Log->FileAnswers.push_back(Dir / "tools/scanner");
    RunPreferences([&](TfrmPreferences& d) {
        EXPECT_TRUE(d.edProgName->text().isEmpty());
        EXPECT_TRUE(d.edParams->text().isEmpty());
        EXPECT_EQ(d.cbCompMethod->currentIndex(), -1);
        std::string start;
        // The folder picker is replaced by a hook that records the start folder and always chooses
        // Dir/picked.
        d.BrowseFolder = [&](const std::string& Start, std::string& Chosen) {
            start = Start;
            Chosen = Dir / "picked";
            return true;
        };
        d.edTempDir->setText(QString::fromStdString(Dir / "temp/"));
        d.sbTempDir->click();
        // The typed Dir/temp/ reaches the picker as Dir/temp.
        EXPECT_EQ(start, Dir / "temp") << "no trailing separator";
        EXPECT_EQ(d.edTempDir->text().toStdString(), Dir / "picked");
        d.sbViewerPath->click(); // cancelled by the script: no second answer
        d.sbViewerPath->click();
        // A program that does not exist gives the file dialog no start folder.
        d.edProgName->setText(QStringLiteral("/missing/scanner"));
        Desktop.Log->FileAnswers.push_back(Dir / "tools/scanner");
        d.sbProgNamePath->click();
        EXPECT_EQ(d.edProgName->text().toStdString(), Dir / "tools/scanner");
        // Help shows the single message checked below.
        d.btnHelp->click();
        d.btnOK->click();
    });
    ASSERT_GE(Desktop.Log->FileDialogs.size(), 2u);
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Title, "Browse");
    // The first file dialog starts in the viewer's own folder, with its file name filled in.
    EXPECT_EQ(Desktop.Log->FileDialogs[0].InitialDir, Dir / "tools/") << "the viewer's own folder";
    EXPECT_EQ(Desktop.Log->FileDialogs[0].FileName, "viewer");
    EXPECT_TRUE(Desktop.Log->FileDialogs.back().InitialDir.empty()) << "a missing program gives no start";
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text, "This command is not available in this version of Vesk.");
    EXPECT_EQ(ProgramOptions.AddMode, fldActiveArchive);
    // With the active-archive add mode and no archive opened in this run, the add folder is stored
    // empty.
    EXPECT_EQ(ProgramOptions.AddDir, "") << "no archive was opened in this run";
    EXPECT_EQ(ProgramOptions.CompMethod, 0);
    EXPECT_EQ(ProgramOptions.CompLevel, 2);
    EXPECT_EQ(ProgramOptions.TempDir, Dir / "picked");
}

TEST_F(Preferences, TheStartUpQuestionAssociatesEverythingAndRecordsItsAnswer) {
    // With this on, FormShow asks the start-up question. The script answers Yes.
    ProgramOptions.CheckAssociations = true;
    {
        TModalScript script;
        script.Then<TfrmFileAssociations>([](TfrmFileAssociations& d) { d.btnYes->click(); });
        Main->FormShow();
    }
    // Every type Vesk opens; the ones it refuses stay with no program.
    for (const auto ext : CheckedExtensions) {
        EXPECT_EQ(IsExtensionAssociated(std::string(ext)), IsExtensionOpenable(std::string(ext))) << ext;
    }
    EXPECT_EQ(XdgDefault("application/x-ace"), "");
    EXPECT_EQ(XdgDefault("application/zip"), "vesk.desktop");
    // Vesk's own audio zip too, declared to the desktop as what it is.
    EXPECT_TRUE(IsExtensionAssociated(".mzip"));
    EXPECT_EQ(XdgDefault("application/x-mzip"), "vesk.desktop");
    // The MIME package goes to the test's data home, and it must declare the audio ZIP type with
    // this comment.
    const std::string package = ReadFileText(Dir / "data/mime/packages/vesk.xml");
    EXPECT_NE(package.find("<comment>Vesk audio ZIP archive</comment>"), std::string::npos) << package;
    EXPECT_EQ(package.find("multi-volume"), std::string::npos) << package;
    // The in-memory options still ask at start-up after Yes, and saving writes 1.
    ASSERT_TRUE(SaveOptions(ProgramOptions));
    EXPECT_EQ(Ini("Vesk", "CheckAssociations"), "1");
    {
        TModalScript none; // everything is associated: no question
        Main->FormShow();
    }
    // Another user's start: nothing associated, No with "Do not show again".
    UnassociateExtension(".zip");
    {
        TModalScript script;
        script.Then<TfrmFileAssociations>([](TfrmFileAssociations& d) {
            // Cancel with "Do not show again" ticked answers No and leaves .zip unassociated.
            d.cbDoNotShowAgain->setChecked(true);
            d.btnCancel->click();
        });
        Main->FormShow();
    }
    EXPECT_FALSE(IsExtensionAssociated(".zip"));
    // On disk at once, not only when this window's options are saved at exit: a second
    // veskmain started meanwhile reads it and does not ask.
    EXPECT_EQ(Ini("Vesk", "CheckAssociations"), "0");
    // Saving the in-memory options keeps 0, which shows the window's own copy was changed too.
    ASSERT_TRUE(SaveOptions(ProgramOptions));
    EXPECT_EQ(Ini("Vesk", "CheckAssociations"), "0");
}

} // namespace
