// The main window on the offscreen platform, with views over items held in memory and a
// scripted desktop: its commands and their texts, the command states per view kind, the
// modal bracket, the busy and cancel protocol, the audio messages, sorting, the bars,
// placement, closing and the recent list.
#include "AppTestSupport.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "qelAbout.h"
#include "qelArchiveViews.h"
#include "qelMain.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <map>

using namespace vesk;
using namespace vesk::test;

namespace {

// The window with the four calls of the ZIP view scripted.
class TTestMain : public TfrmMain {
public:
    // Scripted answers to whether the ZIP view's archive is a self-extractor or spanned. The
    // command-state test sets both before Open, because EnableZipCommands asks through the
    // overrides below, so the enabled states it checks follow these flags.
    bool SelfExtractor = false;
    bool Spanned = false;
    // Counts ZipViewStopAudio calls. The audio test expects no call after a No answer to the stop
    // question and exactly one after Yes.
    int StopAudioCalls = 0;
    // One (OEM, Corrupt) pair is appended per ZipViewApplyFileOptions call. The view-options test
    // reads its length to see that the options reach the ZIP view once and are not sent again for
    // a 7-Zip view.
    std::vector<std::pair<bool, bool>> FileOptions;

    // The static_cast only holds because the fixture's factory makes every view, in every slot, a
    // TFakeView. Tests that need the fake's Items, Log, Installer or TempDirSet reach them through
    // Zip() or View().
    TFakeView& Zip() const { return static_cast<TFakeView&>(*ZipForm); }
    TFakeView& View(TfrmBaseZip* V) const { return static_cast<TFakeView&>(*V); }

protected:
    // Answers from the flag rather than from any archive, so a case can pick the self-extractor
    // command set without a real file.
    bool ZipViewIsSelfExtractor() override { return SelfExtractor; }
    bool ZipViewIsSpanned() override { return Spanned; }
    // Besides counting, it clears AudioPlaying on the view it is given. ConfirmStopAudio after a
    // Yes therefore leaves that view no longer marked as playing.
    void ZipViewStopAudio(TfrmBaseZip& View) override {
        ++StopAudioCalls;
        View.AudioPlaying = false;
    }
    // Records the two values and applies nothing, so the test sees exactly which pairs the window
    // sent and how often.
    void ZipViewApplyFileOptions(TfrmBaseZip&, bool OEM, bool Corrupt) override {
        FileOptions.emplace_back(OEM, Corrupt);
    }
};

// The window over four fake views holding items in memory. Global state that tests change
// (options, the view factory, BusyFlag, MasterKeyCertLoaded) is saved or reset around each test,
// so nothing leaks into the next one.
class MainWindow : public TQtFirst, public TSettingsTest {
protected:
    void SetUp() override {
        // The settings store is set up first and the options are copied before the defaults
        // overwrite them, so TearDown can put back what was there before the test.
        TSettingsTest::SetUp();
        FSaved = ProgramOptions;
        SetDefaultOptions(ProgramOptions);
        ProgramOptions.CheckAssociations = false; // the start-up question has tests of its own
        // The factory must be replaced before the window exists, because the window builds its
        // four views while it is created. The lambda ignores the slot, so the ZIP, audio, other
        // and 7-Zip views are all TFakeView, each parented to the host it is given. The returned
        // factory is kept for TearDown.
        FPreviousFactory =
            SetArchiveViewFactory([](TViewSlot, QWidget* Host) -> std::unique_ptr<TfrmBaseZip> {
                return std::make_unique<TFakeView>(Host);
            });
        // Made last because its creation reads the options and the factory set just above. The
        // bar-style test shows that options read at creation are not re-read later.
        Main = std::make_unique<TTestMain>();
    }
    void TearDown() override {
        // The window goes first, while the fake factory and the test's options are still in place.
        // Only then are the saved factory and options restored and the two globals cleared.
        Main.reset();
        SetArchiveViewFactory(std::move(FPreviousFactory));
        ProgramOptions = FSaved;
        BusyFlag = 0;
        MasterKeyCertLoaded = false;
        TSettingsTest::TearDown();
    }
    // Looks the action up by object name among the window's children. A missing name records a
    // non-fatal failure and returns null, so a caller that uses the result must assert first, as
    // the caption test does.
    QAction* Find(const char* Name) const {
        auto* a = Main->findChild<QAction*>(QString::fromLatin1(Name));
        if (a == nullptr) {
            ADD_FAILURE() << "no action " << Name;
        }
        return a;
    }
    // Makes View current as OpenArchiveFile does for a successful open of Kind.
    void Open(TfrmBaseZip* View, std::uint8_t Kind) {
        // Closing first clears whatever view was current, so the fields set below describe exactly
        // one open archive. No file is read; the name is always Dir/archive.zip, which the
        // favourites test expects back.
        Main->CloseCurrentArchive();
        Main->CurrentView = View;
        Main->ViewKind = Kind;
        // The view is told its kind too, not only the window, since the view's own behaviour and
        // the enabled commands both depend on it.
        View->SetViewKind(static_cast<TArchiveViewKind>(Kind));
        Main->ArchiveFileName = Dir / "archive.zip";
        // Only avkZip gets the full ZIP command set. Every other kind, including the audio ZIP,
        // gets the read-only set, as the command-state cases show.
        if (Kind == avkZip) {
            Main->EnableZipCommands();
        } else {
            Main->EnableReadOnlyArchiveCommands();
        }
    }
    // Maps each name to whether its action is enabled. Comparing it with an AllBut map checks
    // every listed command at once, independent of the order of the names.
    std::map<std::string, bool> States(const std::vector<const char*>& Names) const {
        std::map<std::string, bool> states;
        for (const char* n : Names) {
            states[n] = Find(n)->isEnabled();
        }
        return states;
    }
    // The texts of the message boxes shown so far, oldest first.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& m : Desktop.Log->Messages) {
            texts.push_back(m.Text);
        }
        return texts;
    }

    std::unique_ptr<TTestMain> Main;

private:
    // Copy of the options as they were before SetUp applied the defaults.
    TOptions FSaved;
    // The factory in place before this fixture's, given back in TearDown.
    TArchiveViewFactory FPreviousFactory;
};

// Every archive command, the groups and the tool buttons that follow them.
const std::vector<const char*> ArchiveCommands = {"mnuFileClose",
                                                  "mnuFileCopy",
                                                  "mnuFileMove",
                                                  "mnuFileDelete",
                                                  "mnuFileRename",
                                                  "mnuFileMail",
                                                  "mnuFileFTP",
                                                  "mnuFileProperties",
                                                  "mnuFileCreateShortcut",
                                                  "mnuPrint",
                                                  "mnuEditSelectAll",
                                                  "mnuEditDeselectAll",
                                                  "mnuEditInvertSelection",
                                                  "mnuEditView",
                                                  "mnuEditOpen",
                                                  "mnuEditOpenWith",
                                                  "mnuEditFileProps",
                                                  "mnuActionsExtract",
                                                  "mnuActionsExtractMasterkey",
                                                  "mnuActionsAdd",
                                                  "mnuActionsAddCamera",
                                                  "mnuActionsDelete",
                                                  "mnuActionsRename",
                                                  "mnuActionsMakeEXE",
                                                  "mnuActionsEncrypt",
                                                  "mnuActionsVirusScan",
                                                  "mnuActionsComment",
                                                  "mnuActionsSplit",
                                                  "mnuActionsInstall",
                                                  "mnuActionsChecksum",
                                                  "mnuActionsSign",
                                                  "mnuActionsVerify",
                                                  "mnuFavoritesAdd",
                                                  "mnuOptionsNormalView",
                                                  "mnuOptionsAudioView",
                                                  "mnuToolsConvertEXE",
                                                  "mnuToolsZipTest",
                                                  "mnuToolsUUEncode",
                                                  "sbAdd",
                                                  "sbExtract",
                                                  "sbEncrypt",
                                                  "sbSign",
                                                  "sbView",
                                                  "sbMail"};

// Starts with all 44 names of ArchiveCommands set to Value, then lets Exceptions override. For
// example, AllBut(false, {{"sbAdd", true}}) has 44 entries with only sbAdd true. An exception
// whose name is not in the list adds a 45th key that States never produces, so the comparison
// fails.
std::map<std::string, bool> AllBut(bool Value, const std::map<std::string, bool>& Exceptions) {
    std::map<std::string, bool> m;
    for (const char* n : ArchiveCommands) {
        m[n] = Value;
    }
    for (const auto& [k, v] : Exceptions) {
        m[k] = v;
    }
    return m;
}

// Pins, per action, the caption without its mnemonic, the shortcut and the object name; then the
// order of the top-level menus and of the tool bar.
TEST_F(MainWindow, EveryCommandHasItsCaptionKeyAndName) {
    struct TEntry {
        const char* Name;
        const char* Caption;
        const char* Key;
    };
    const TEntry entries[] = {
        {"mnuNewZipFile", "New Zip Archive", "Ctrl+N"},
        {"mnuNewCabFile", "New Cab Archive", "Ctrl+C"},
        {"mnuNewZipFileCamera", "New Zip Archive From Camera", ""},
        {"mnuNewZipFileAudioCD", "New Zip Archive From Audio CD", ""},
        {"mnuOpenZip", "Open...", "Ctrl+O"},
        {"MRUClearHistory", "Clear History", ""},
        {"mnuFileClose", "Close", "Shift+L"},
        {"mnuFileCopy", "Copy Archive...", "F8"},
        {"mnuFileMove", "Move Archive...", "F7"},
        {"mnuFileDelete", "Delete Archive...", ""},
        {"mnuFileRename", "Rename Archive...", "Shift+R"},
        {"mnuFileMail", "Mail Archive...", "Shift+M"},
        {"mnuFileFTP", "FTP Archive...", ""},
        {"mnuFileProperties", "Properties...", ""},
        {"mnuFileCreateShortcut", "Create Shortcut", ""},
        {"mnuPrint", "Print...", "Ctrl+P"},
        {"mnuPrintSetup", "Print setup...", ""},
        {"mnuExitApp", "Exit", "Alt+F4"},
        {"mnuEditSelectAll", "Select All", "Ctrl+A"},
        {"mnuEditDeselectAll", "Unselect All", "Ctrl+U"},
        {"mnuEditInvertSelection", "Invert Selection", "Ctrl+I"},
        {"mnuEditOpen", "Open", ""},
        {"mnuEditOpenWith", "Open With...", ""},
        {"mnuEditView", "View...", "Shift+V"},
        {"mnuEditFileProps", "File Properties...", ""},
        {"mnuActionsAdd", "Add Files...", "Shift+A"},
        {"mnuActionsAddCamera", "Add Files from Camera...", ""},
        {"mnuActionsExtract", "Extract Files...", "Shift+E"},
        {"mnuActionsExtractMasterkey", "Extract using Masterkey...", ""},
        {"mnuActionsDelete", "Delete Files...", "Del"},
        {"mnuActionsRename", "Rename File...", "Ctrl+R"},
        {"mnuActionsEncrypt", "Encrypt Archive...", "Shift+Y"},
        {"mnuActionsSign", "Sign files...", ""},
        {"mnuActionsVerify", "Verify Signature...", ""},
        {"mnuActionsPlay", "Play Audio", ""},
        {"mnuActionsStopPlaying", "Stop Playing", ""},
        {"mnuActionsSplit", "Split Archive...", "Ctrl+H"},
        {"mnuActionsInstall", "Install...", "Shift+I"},
        {"mnuActionsMakeEXE", "Make .EXE File", "Shift+K"},
        {"mnuActionsVirusScan", "Virus Scan", "Shift+S"},
        {"mnuActionsChecksum", "Archive Checksum", ""},
        {"mnuActionsMD5Checksum", "MD5 Checksum...", ""},
        {"mnuActionsSHA1Checksum", "SHA1 Checksum...", ""},
        {"mnuActionsCRC32Checksum", "CRC32 Checksum...", ""},
        {"mnuActionsComment", "Comment...", "Shift+G"},
        {"mnuFavoritesAdd", "Add To Favorites", ""},
        {"mnuFavoritesOrganise", "Organise Favorites...", "Shift+F"},
        {"mnuOptionsPreferences", "Preferences...", ""},
        {"mnuOptionsSort", "Sort", ""},
        {"mnuSortName", "by Name", ""},
        {"mnuSortType", "by Type", ""},
        {"mnuSortDate", "by Date", ""},
        {"mnuSortSize", "by Size", ""},
        {"mnuSortRatio", "by Compression Ratio", ""},
        {"mnuSortPacked", "by Packed Size", ""},
        {"mnuSortOriginal", "by Original Order", ""},
        {"mnuOptionsNormalView", "Normal View", ""},
        {"mnuOptionsAudioView", "Audio View", ""},
        {"mnuOptionsToolBar", "Tool Bar", ""},
        {"mnuOptionsStatusBar", "Status Bar", ""},
        {"mnuOptionsSetDefaults", "Set Installation Defaults...", ""},
        {"mnuToolsWizard", "Wizard...", "Shift+W"},
        {"mnuToolsEncryptFile", "Encrypt File...", ""},
        {"mnuToolsDecryptFile", "Decrypt File...", ""},
        {"mnuToolsCertificates", "Certificates", ""},
        {"mnuToolsConvertEXE", "Convert .EXE to Zip File", ""},
        {"mnuToolsUUEncode", "UUEncode Archive", "Shift+U"},
        {"mnuToolsZipTest", "Check Zip File Integrity", "Shift+T"},
        {"mnuHelpContents", "Help Contents and Index", "F1"},
        {"mnuHelpQuickTutorial", "Vesk Quick Tutorial", ""},
        {"mnuHelpFAQ", "Frequently Asked Questions", ""},
        {"mnuHelpLicense", "License Agreement", ""},
        {"mnuHelpCheckUpdate", "Check for Update", ""},
        {"mnuHelpHomePage", "Vesk Home Page", ""},
        {"mnuHelpAbout", "About Vesk...", ""},
        {"sbNewArchive", "New", ""},
        {"sbOpen", "Open", ""},
        {"sbFavorites", "Favorites", ""},
        {"sbAdd", "Add", ""},
        {"sbExtract", "Extract", ""},
        {"sbEncrypt", "Encrypt", ""},
        {"sbSign", "Sign", ""},
        {"sbView", "View", ""},
        {"sbMail", "Mail", ""},
        {"sbWizard", "Wizard", ""},
        {"sbCancel", "Cancel", ""},
        {"popupOpen", "Open", ""},
        {"popupOpenWith", "Open With...", ""},
        {"popupDelete", "Delete...", ""},
        {"popupExtract", "Extract...", ""},
        {"popupRename", "Rename...", ""},
        {"popupSelectAll", "Select All", ""},
        {"popupUnselectAll", "Unselect All", ""},
        {"popupInvertSelection", "Invert Selection", ""},
        {"popupFileProps", "File Properties...", ""},
    };
    // The trace names the action, so a failure inside the loop says which entry broke.
    for (const TEntry& e : entries) {
        SCOPED_TRACE(e.Name);
        QAction* a = Find(e.Name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Shown(a->text()).toStdString(), e.Caption) << "the design's text, its key aside";
        // An empty Key means no shortcut, since an empty QKeySequence converts to an empty string.
        EXPECT_EQ(a->shortcut().toString().toStdString(), e.Key);
    }
    // The seven top-level menus in order, and the tool bar's buttons in order.
    std::vector<std::string> menus;
    for (QAction* a : Main->MainMenu->actions()) {
        menus.push_back(Shown(a->text()).toStdString());
    }
    EXPECT_EQ(menus,
              (std::vector<std::string>{"File", "Edit", "Actions", "Favorites", "Options", "Tools", "Help"}));
    std::vector<std::string> buttons;
    for (QAction* a : Main->MainToolBar->actions()) {
        // Separators are recorded as "|", so the expected list also pins where the button groups
        // split: 13 entries, of which 11 are buttons.
        buttons.push_back(a->isSeparator() ? "|" : a->objectName().toStdString());
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"sbNewArchive", "sbOpen", "sbFavorites", "|", "sbAdd",
                                                 "sbExtract", "sbEncrypt", "sbSign", "sbView", "|", "sbMail",
                                                 "sbWizard", "sbCancel"}));
    EXPECT_EQ(Main->MainToolBar->objectName(), "MainToolBar");
    // Searches the tool bar's child widgets, checking that the QToolButton made for the action
    // carries the action's name as well.
    EXPECT_NE(Main->MainToolBar->findChild<QToolButton*>("sbCancel"), nullptr)
        << "buttons carry their names too";
    EXPECT_EQ(Find("sbNewArchive")->toolTip(), "Create a new archive");
    EXPECT_EQ(Find("sbCancel")->toolTip(), "Cancel the current operation");
    EXPECT_EQ(Find("mnuToolsCertificates")->toolTip(), "Display certificate list");
    // The two popup open commands carry data values 1 and 0 respectively, checked as they stand.
    EXPECT_EQ(Find("popupOpen")->data().toInt(), 1);
    EXPECT_EQ(Find("popupOpenWith")->data().toInt(), 0);
    // QAction::isVisible reports the action's own visible property, so these two exist with their
    // texts but are hidden.
    EXPECT_FALSE(Find("mnuPrintSetup")->isVisible());
    EXPECT_FALSE(Find("mnuHelpQuickTutorial")->isVisible());
}

// The freshly made window, never shown: registered as MainWindowHandle, no current view, no saved
// sort column, and every archive command off.
TEST_F(MainWindow, ItStartsWithNoArchiveAndItsFourViewsEmbedded) {
    EXPECT_EQ(MainWindowHandle, Main.get());
    EXPECT_EQ(Main->CurrentView, nullptr);
    EXPECT_EQ(Main->SavedSortColumn, -1);
    EXPECT_TRUE(Main->AskArchiveName);
    EXPECT_EQ(States(ArchiveCommands), AllBut(false, {}));
    for (const char* n :
         {"mnuNewZipFile", "mnuOpenZip", "mnuExitApp", "mnuFavoritesOrganise", "mnuOptionsPreferences",
          "mnuToolsWizard", "mnuHelpAbout", "sbNewArchive", "sbOpen", "sbFavorites", "sbWizard"}) {
        EXPECT_TRUE(Find(n)->isEnabled()) << n;
    }
    // Cancel, Play and Stop Playing also start disabled, although they are not in ArchiveCommands.
    EXPECT_FALSE(Find("sbCancel")->isEnabled());
    EXPECT_FALSE(Find("mnuActionsPlay")->isEnabled());
    EXPECT_FALSE(Find("mnuActionsStopPlaying")->isEnabled());
    EXPECT_TRUE(Find("mnuSortOriginal")->isChecked());
    EXPECT_TRUE(Find("mnuOptionsToolBar")->isChecked());
    EXPECT_TRUE(Find("mnuOptionsStatusBar")->isChecked());
    // The default size applies at creation, before any show or stored placement.
    EXPECT_EQ(Main->geometry().size(), QSize(725, 480));
    struct TSlot {
        TfrmBaseZip* View;
        QWidget* Panel;
    };
    // Each of the four views must be embedded in its own client panel; the stacked client area
    // later switches between these panels.
    for (TSlot s : {TSlot{Main->ZipForm.get(), Main->ZipClientPanel},
                    TSlot{Main->AudioZipForm.get(), Main->ZipAudioClientPanel},
                    TSlot{Main->ArchiveForm.get(), Main->ArcClientPanel},
                    TSlot{Main->SevenZipForm.get(), Main->SevenZipClientPanel}}) {
        ASSERT_NE(s.View, nullptr);
        EXPECT_TRUE(s.View->Embedded());
        EXPECT_EQ(s.View->parentWidget(), s.Panel);
    }
    EXPECT_TRUE(Main->ZipForm->acceptDrops()) << "only the ZIP view takes dropped files";
    EXPECT_FALSE(Main->AudioZipForm->acceptDrops());
    EXPECT_FALSE(Main->ArchiveForm->acceptDrops());
    // The ZIP view already received the temp folder from the options while the window was created.
    EXPECT_EQ(Main->Zip().TempDirSet, ProgramOptions.TempDir);
    Main->show();
    EXPECT_EQ(Main->windowTitle(), "Vesk");
}

// One case per view kind and archive property. Each case opens, checks the states, then closes and
// checks that every archive command is off again.
TEST_F(MainWindow, CommandStatesFollowTheViewKindAndTheArchive) {
    struct TCase {
        const char* What;
        std::uint8_t Kind;
        bool SelfExtractor;
        bool Spanned;
        bool Installer;
        bool MasterKey;
        std::map<std::string, bool> Expected;
    };
    // The six commands a plain ZIP leaves off. The other ZIP cases build on this map.
    const std::map<std::string, bool> zipOff = {
        {"mnuActionsVerify", false},     {"mnuToolsConvertEXE", false},
        {"mnuActionsInstall", false},    {"mnuActionsExtractMasterkey", false},
        {"mnuOptionsNormalView", false}, {"mnuOptionsAudioView", false}};
    // Takes Base by value, so overriding it never changes zipOff or readOnlyOn for the cases after
    // it.
    auto with = [](std::map<std::string, bool> Base, const std::map<std::string, bool>& More) {
        for (const auto& [k, v] : More) {
            Base[k] = v;
        }
        return Base;
    };
    // The 25 commands that stay on for the kinds that only read, 7-Zip, other and audio ZIP; every
    // other archive command is off for them.
    const std::map<std::string, bool> readOnlyOn = {{"mnuFileClose", true},
                                                    {"mnuFileCopy", true},
                                                    {"mnuFileMove", true},
                                                    {"mnuFileDelete", true},
                                                    {"mnuFileRename", true},
                                                    {"mnuFileMail", true},
                                                    {"mnuFileFTP", true},
                                                    {"mnuFileProperties", true},
                                                    {"mnuFileCreateShortcut", true},
                                                    {"mnuPrint", true},
                                                    {"mnuEditSelectAll", true},
                                                    {"mnuEditDeselectAll", true},
                                                    {"mnuEditInvertSelection", true},
                                                    {"mnuEditView", true},
                                                    {"mnuEditOpen", true},
                                                    {"mnuEditOpenWith", true},
                                                    {"mnuEditFileProps", true},
                                                    {"mnuFavoritesAdd", true},
                                                    {"sbExtract", true},
                                                    {"sbView", true},
                                                    {"sbMail", true},
                                                    {"mnuActionsExtract", true},
                                                    {"mnuActionsVirusScan", true},
                                                    {"mnuActionsChecksum", true},
                                                    {"mnuToolsUUEncode", true}};
    // The 7-Zip case has MasterKey set and still expects Extract using Masterkey off. Install is
    // on for the other-library case only because its view reports an installer.
    const TCase cases[] = {
        {"plain ZIP", avkZip, false, false, false, false, AllBut(true, zipOff)},
        {"ZIP with installer and master key", avkZip, false, false, true, true,
         AllBut(true, with(zipOff, {{"mnuActionsInstall", true}, {"mnuActionsExtractMasterkey", true}}))},
        {"ZIP self-extractor", avkZip, true, false, false, false,
         AllBut(true, with(zipOff, {{"mnuActionsAdd", false},
                                    {"mnuActionsAddCamera", false},
                                    {"sbAdd", false},
                                    {"mnuActionsSplit", false},
                                    {"mnuActionsMakeEXE", false},
                                    {"mnuActionsSign", false},
                                    {"sbSign", false},
                                    {"mnuActionsEncrypt", false},
                                    {"sbEncrypt", false},
                                    {"mnuToolsConvertEXE", true}}))},
        // A set of several volumes is never changed: nothing that adds or encrypts.
        {"spanned ZIP", avkZip, false, true, false, false,
         AllBut(true, with(zipOff, {{"mnuActionsSplit", false},
                                    {"mnuActionsChecksum", false},
                                    {"mnuToolsUUEncode", false},
                                    {"mnuActionsAdd", false},
                                    {"mnuActionsAddCamera", false},
                                    {"sbAdd", false},
                                    {"mnuActionsEncrypt", false},
                                    {"sbEncrypt", false}}))},
        {"7-Zip archive", avkSevenZip, false, false, false, true, AllBut(false, readOnlyOn)},
        {"outside-library archive with installer", avkOther, false, false, true, false,
         AllBut(false, with(readOnlyOn, {{"mnuActionsInstall", true}}))},
        {"audio zip", avkAudioZip, false, false, false, false, AllBut(false, readOnlyOn)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Set before Open, because the enable call inside Open reads the overrides and the global
        // at that moment.
        Main->SelfExtractor = c.SelfExtractor;
        Main->Spanned = c.Spanned;
        MasterKeyCertLoaded = c.MasterKey;
        // Picks the view that matches the kind; avkSevenZip, the only kind left, falls through to
        // the 7-Zip view.
        TfrmBaseZip* view = c.Kind == avkZip        ? Main->ZipForm.get()
                            : c.Kind == avkAudioZip ? Main->AudioZipForm.get()
                            : c.Kind == avkOther    ? Main->ArchiveForm.get()
                                                    : Main->SevenZipForm.get();
        // Installer is set on the chosen view, since the view, not the window, reports whether its
        // archive has one.
        Main->View(view).Installer = c.Installer;
        Open(view, c.Kind);
        EXPECT_EQ(States(ArchiveCommands), c.Expected);
        // Closing each time makes the next case start from no archive, and shows that the title
        // goes back to "Vesk".
        Main->CloseCurrentArchive();
        EXPECT_EQ(States(ArchiveCommands), AllBut(false, {})) << "closing leaves no archive command";
        EXPECT_EQ(Main->CurrentView, nullptr);
        EXPECT_EQ(Main->windowTitle(), "Vesk");
    }
    // A new, still empty ZIP allows only Close and the three add commands. A new CAB allows the
    // same except adding from a camera.
    Main->EnableNewZipCommands();
    EXPECT_EQ(States(ArchiveCommands), AllBut(false, {{"mnuFileClose", true},
                                                      {"mnuActionsAdd", true},
                                                      {"mnuActionsAddCamera", true},
                                                      {"sbAdd", true}}));
    Main->EnableNewCabCommands();
    EXPECT_EQ(States(ArchiveCommands),
              AllBut(false, {{"mnuFileClose", true}, {"mnuActionsAdd", true}, {"sbAdd", true}}));
}

TEST_F(MainWindow, CloseLeavesTheEmptyZipViewCurrent) {
    Main->Zip().Items = {Item("a", 1)};
    Open(Main->ArchiveForm.get(), avkOther);
    Main->ArchiveForm->SortByColumn(colSize);
    // Closing an other-library view saves its sort column, clears that view ("close clear" is its
    // last log entry), and makes the empty ZIP view current again with its panel shown, kind
    // avkZip and no archive name.
    Main->mnuFileCloseClick();
    EXPECT_EQ(Main->SavedSortColumn, colSize);
    EXPECT_EQ(Main->View(Main->ArchiveForm.get()).Log.back(), "close clear");
    EXPECT_EQ(Main->CurrentView, Main->ZipForm.get());
    EXPECT_EQ(Main->ViewKind, avkZip);
    EXPECT_EQ(Main->ClientArea->currentWidget(), Main->ZipClientPanel);
    EXPECT_EQ(States(ArchiveCommands), AllBut(false, {}));
    EXPECT_TRUE(Main->ArchiveFileName.empty());
}

TEST_F(MainWindow, ModalDialogsDisableTheSevenMenusButNotTheToolBar) {
    Main->show();
    bool menusOffMeanwhile = false;
    bool toolBarOnMeanwhile = false;
    bool aboutShown = false;
    // mnuHelpAboutClick blocks until the dialog ends, so this zero-delay timer runs inside the
    // dialog's own event loop. It checks the states while the dialog is up, then accepts the
    // dialog so the call can return.
    QTimer::singleShot(0, Main.get(), [&] {
        auto* about = qobject_cast<TfrmAboutVesk*>(QApplication::activeModalWidget());
        aboutShown = about != nullptr && !about->SplashMode() && about->btnOK->isVisibleTo(about);
        // grpMain holds the seven top-level menu actions; all of them must be off while the dialog
        // is modal, and the tool bar stays usable.
        menusOffMeanwhile = std::none_of(Main->grpMain.begin(), Main->grpMain.end(),
                                         [](QAction* a) { return a->isEnabled(); });
        toolBarOnMeanwhile = Find("sbOpen")->isEnabled() && Main->MainToolBar->isEnabled();
        if (about != nullptr) {
            about->accept();
        }
    });
    Main->mnuHelpAboutClick();
    EXPECT_TRUE(aboutShown);
    EXPECT_TRUE(menusOffMeanwhile);
    EXPECT_TRUE(toolBarOnMeanwhile);
    // After the dialog the seven menus are enabled again.
    EXPECT_EQ(Main->grpMain.size(), 7u);
    for (QAction* a : Main->grpMain) {
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    }
    // The bracket gives the menus back on every way out.
    try {
        // Constructing the bracket takes the menus away, as the dialog did. The throw leaves the
        // scope by unwinding, so the check after the catch shows that the bracket's destructor
        // gave them back.
        TModalBracket bracket(*Main);
        throw Exception("the dialog failed");
    } catch (const Exception&) {
    }
    for (QAction* a : Main->grpMain) {
        EXPECT_TRUE(a->isEnabled());
    }
}

TEST_F(MainWindow, WhileBusyCommandsAndClosingAreRefusedAndCancelReachesTheView) {
    Main->show();
    Main->sbCancelClick(); // no current view: nothing happens
    Open(Main->ZipForm.get(), avkZip);
    // A stale cancel request from before must be cleared when a new busy operation starts.
    Main->ZipForm->CancelRequested = true;
    Main->BeginBusyOperation();
    EXPECT_EQ(BusyFlag, 1);
    EXPECT_FALSE(Main->ZipForm->CancelRequested);
    ASSERT_TRUE(Find("sbCancel")->isEnabled());
    // While busy, Cancel is enabled and passes the request to the current view.
    Find("sbCancel")->trigger();
    EXPECT_TRUE(Main->ZipForm->CancelRequested);

    const char* busyRefused[] = {"mnuOpenZip",
                                 "sbOpen",
                                 "sbNewArchive",
                                 "mnuNewZipFile",
                                 "mnuNewCabFile",
                                 "mnuActionsAdd",
                                 "sbAdd",
                                 "mnuActionsExtract",
                                 "sbExtract",
                                 "mnuActionsEncrypt",
                                 "sbEncrypt",
                                 "mnuActionsSign",
                                 "sbSign",
                                 "mnuEditView",
                                 "sbView",
                                 "mnuFileMail",
                                 "sbMail",
                                 "mnuFileFTP",
                                 "mnuToolsWizard",
                                 "sbWizard",
                                 "mnuFavoritesOrganise",
                                 "sbFavorites"};
    // Each action is enabled by hand first, since QAction::trigger does nothing on a disabled
    // action. What is tested is the window's own busy check.
    for (const char* n : busyRefused) {
        Find(n)->setEnabled(true);
        Find(n)->trigger();
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty()) << "busy: these commands do nothing";
    EXPECT_TRUE(Desktop.Log->FileDialogs.empty()) << "busy: no Open dialog";
    // Closing while busy is refused: the window stays visible and one information box explains
    // why.
    Main->close();
    EXPECT_TRUE(Main->isVisible()) << "the window does not close while an operation runs";
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u) << "and says why";
    EXPECT_EQ(Desktop.Log->Messages[0].Text,
              "Vesk is still working on the archive. Wait until the operation "
              "has ended, or stop it with Cancel, before you close the window.");
    EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Information);
    Desktop.Log->Messages.clear();

    Main->EndBusyOperation();
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_FALSE(Find("sbCancel")->isEnabled());
    // The same Open that was silent while busy now asks for a file, proving the earlier silence
    // came from the busy state.
    Find("sbOpen")->trigger();
    EXPECT_EQ(Desktop.Log->FileDialogs.size(), 1u) << "no longer busy: the Open dialog is asked";
    Main->close();
    EXPECT_FALSE(Main->isVisible());
}

TEST_F(MainWindow, AudioMessagesMarkTheViewAndStopPlayingFollowsThem) {
    // Sent with no current view, so nothing is marked and Stop Playing stays off.
    SendAudioPlayMessage(AudioPlayStartedEvent); // no current view: nothing
    EXPECT_FALSE(Find("mnuActionsStopPlaying")->isEnabled());
    Open(Main->AudioZipForm.get(), avkAudioZip);
    SendAudioPlayMessage(AudioPlayStartedEvent);
    EXPECT_TRUE(Main->AudioZipForm->AudioPlaying);
    EXPECT_TRUE(Find("mnuActionsStopPlaying")->isEnabled());

    // Answers are handed out in order, one per question. No leaves the audio playing and makes
    // ConfirmStopAudio return false without any stop call.
    Desktop.Log->Answers = {mrNo};
    EXPECT_FALSE(Main->ConfirmStopAudio());
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text,
              "Vesk needs to stop the audio playing to continue with action. Do you wish to proceed?");
    EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Audio Playing");
    EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
    EXPECT_EQ(Main->StopAudioCalls, 0);
    Desktop.Log->Answers = {mrYes};
    // Yes stops the audio through the override exactly once and lets the caller go on.
    EXPECT_TRUE(Main->ConfirmStopAudio());
    EXPECT_EQ(Main->StopAudioCalls, 1);

    SendAudioPlayMessage(AudioPlayStoppedEvent);
    EXPECT_FALSE(Main->AudioZipForm->AudioPlaying);
    EXPECT_FALSE(Find("mnuActionsStopPlaying")->isEnabled());
    // A repeated stop message changes nothing and raises no error.
    SendAudioPlayMessage(AudioPlayStoppedEvent); // a second stop only disables again
    EXPECT_FALSE(Find("mnuActionsStopPlaying")->isEnabled());
    Desktop.Log->Messages.clear();
    // With nothing playing, ConfirmStopAudio returns true without asking.
    EXPECT_TRUE(Main->ConfirmStopAudio()) << "nothing plays: no question";
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

TEST_F(MainWindow, VerifyAndPlayFollowTheViewsSelection) {
    TFakeView& zip = Main->Zip();
    TArchiveItem song = Item("song.wav", 100);
    // Only the first row gets these two properties; Verify and Play are on while exactly that row
    // is selected and off once both rows are.
    song.MethodIndex = 1;
    song.Signed = true;
    zip.Items = {song, Item("b", 1)};
    Open(&zip, avkZip);
    // RefreshList fills the list from Items; without it there are no rows for the index below to
    // select.
    zip.RefreshList();
    zip.ZipView->selectionModel()->select(zip.ZipView->model()->index(0, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(Find("mnuActionsVerify")->isEnabled());
    EXPECT_TRUE(Find("mnuActionsPlay")->isEnabled());
    EXPECT_EQ(Main->GetSelectedCount(), 1u);
    zip.SelectAll();
    EXPECT_FALSE(Find("mnuActionsVerify")->isEnabled());
    EXPECT_FALSE(Find("mnuActionsPlay")->isEnabled());
    EXPECT_EQ(Main->GetSelectedCount(), 2u);
    Main->mnuEditDeselectAllClick();
    EXPECT_EQ(Main->GetSelectedCount(), 0u);
    // After Unselect All, inverting selects both rows: the count goes from 0 to 2.
    Main->mnuEditInvertSelectionClick();
    EXPECT_EQ(Main->GetSelectedCount(), 2u);
    // The popup of the list is the window's popup commands.
    EXPECT_EQ(Main->PopupCommands().size(), 9u);
    // The delete command is the third entry of the popup.
    EXPECT_EQ(Main->PopupCommands()[2], Find("popupDelete"));
}

TEST_F(MainWindow, SortItemsMoveTheCheckAndSortTheCurrentView) {
    Find("mnuSortSize")->trigger(); // no current view: only the check moves
    EXPECT_TRUE(Find("mnuSortSize")->isChecked());
    EXPECT_FALSE(Find("mnuSortOriginal")->isChecked());
    TFakeView& zip = Main->Zip();
    zip.Items = {Item("b", 2), Item("a", 1), Item("c", 3)};
    Open(&zip, avkZip);
    zip.RefreshList();
    // Sorting by name puts "a" first, although Items holds "b", "a", "c".
    Find("mnuSortName")->trigger();
    EXPECT_EQ(zip.GetSortColumn(), colName);
    EXPECT_EQ(zip.GetNodeData(zip.DisplayOrder().front()).Name, "a");
    // The sort items form an exclusive group: exactly one is checked after a trigger.
    int checked = 0;
    for (QAction* a : Main->mnuOptionsSort->actions()) {
        checked += a->isChecked() ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);
    // Opening the submenu checks the view's own column.
    zip.SortByColumn(colPacked);
    emit Main->mnuOptionsSort->aboutToShow();
    EXPECT_TRUE(Find("mnuSortPacked")->isChecked());
    Find("mnuSortOriginal")->trigger();
    // By Original Order clears the view's sort column to -1, the same value the window starts with
    // as its saved column.
    EXPECT_EQ(zip.GetSortColumn(), -1);
}

TEST_F(MainWindow, TheBarsShowAndHide) {
    Main->show();
    // The bar commands are checkable; each trigger toggles the visibility of their bar.
    Find("mnuOptionsToolBar")->trigger();
    EXPECT_FALSE(Main->MainToolBar->isVisible());
    Find("mnuOptionsToolBar")->trigger();
    EXPECT_TRUE(Main->MainToolBar->isVisible());
    // Without a current view the status bar of the ZIP view is the one switched.
    Find("mnuOptionsStatusBar")->trigger();
    EXPECT_TRUE(Main->ZipForm->StatusBar->isHidden());
    EXPECT_FALSE(Main->ArchiveForm->StatusBar->isHidden()) << "the other views keep theirs";
    Find("mnuOptionsStatusBar")->trigger();
    EXPECT_FALSE(Main->ZipForm->StatusBar->isHidden());
    // Once an other-library view is current, the status bar command switches that view's bar and
    // leaves the ZIP view's alone.
    Open(Main->ArchiveForm.get(), avkOther);
    Find("mnuOptionsStatusBar")->trigger();
    EXPECT_TRUE(Main->ArchiveForm->StatusBar->isHidden());
    EXPECT_FALSE(Main->ZipForm->StatusBar->isHidden());
}

TEST_F(MainWindow, EveryToolButtonHasAFullSizePictureWithItsLabelInLine) {
    Main->show();
    const QSize iconSize = Main->MainToolBar->iconSize();
    std::vector<QToolButton*> buttons;
    for (QAction* a : Main->MainToolBar->actions()) {
        if (!a->isSeparator()) {
            buttons.push_back(qobject_cast<QToolButton*>(Main->MainToolBar->widgetForAction(a)));
        }
    }
    // 11 buttons from the 13 tool bar entries, the other two being separators.
    ASSERT_EQ(buttons.size(), 11u);
    for (QToolButton* b : buttons) {
        SCOPED_TRACE(b->objectName().toStdString());
        // The icon must have a picture at least as large as the bar's icon size, so it is not
        // drawn smaller than the rest.
        EXPECT_EQ(b->icon().actualSize(iconSize), iconSize) << "no picture smaller than the others";
        // Equal size hints, tops and heights keep the buttons on one row with their labels beside
        // the pictures.
        EXPECT_EQ(b->sizeHint().height(), buttons.front()->sizeHint().height());
        EXPECT_EQ(b->geometry().top(), buttons.front()->geometry().top());
        EXPECT_EQ(b->height(), buttons.front()->height());
    }
}

TEST_F(MainWindow, ViewOptionsGoToTheCurrentViewOrTheZipView) {
    ProgramOptions.Columns[colPath].Visible = false;
    ProgramOptions.TempDir = "/somewhere/else/";
    ProgramOptions.UseOEMConversion = true;
    ProgramOptions.ExtractCorruptFiles = false;
    ProgramOptions.MenuStyle = 2;
    // With no current view the options reach the ZIP view: the path column is hidden, the temp
    // folder is set, one file-options call is made with (true, false), and MenuStyle 2 becomes
    // bmsOffice11.
    Main->ApplyViewOptions();
    EXPECT_TRUE(Main->ZipForm->ZipView->isColumnHidden(colPath));
    EXPECT_EQ(Main->Zip().TempDirSet, "/somewhere/else/");
    EXPECT_EQ(Main->FileOptions, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(Main->BarStyle, bmsOffice11);
    EXPECT_FALSE(Main->ArchiveForm->ZipView->isColumnHidden(colPath)) << "other views are left as they are";

    // With the 7-Zip view current, the column option reaches it, but no further file-options call
    // is made. MenuStyle 7 is outside the known styles and gives bmsStandard.
    Open(Main->SevenZipForm.get(), avkSevenZip);
    ProgramOptions.MenuStyle = 7;
    Main->ApplyViewOptions();
    EXPECT_TRUE(Main->SevenZipForm->ZipView->isColumnHidden(colPath));
    EXPECT_EQ(Main->FileOptions.size(), 1u) << "file options are for ZIP and audio views only";
    EXPECT_EQ(Main->BarStyle, bmsStandard);
}

TEST_F(MainWindow, BarStyleAndStayOnTopComeFromTheOptionsAtCreation) {
    // The known styles 1, 2 and 3 map to flat, Office 11 and XP; 0 and the unknown 9 both give
    // bmsStandard.
    for (auto [style, expected] : {std::pair{1, bmsFlat}, std::pair{2, bmsOffice11}, std::pair{3, bmsXP},
                                   std::pair{0, bmsStandard}, std::pair{9, bmsStandard}}) {
        ProgramOptions.MenuStyle = static_cast<std::uint8_t>(style);
        ProgramOptions.StayOnTop = style == 3;
        // A new window per case, since style and stay-on-top are read only when the window is
        // created. Only the style-3 case turns stay-on-top on, so both outcomes are checked.
        TTestMain window;
        EXPECT_EQ(window.BarStyle, expected);
        EXPECT_EQ((window.windowFlags() & Qt::WindowStaysOnTopHint) != 0, style == 3);
    }
}

TEST_F(MainWindow, TheFrameIsPlacedOnTheScreenWithItsTitleBar) {
    // First run: no placement stored.
    Main->show();
    const QRect screen = Main->screen()->availableGeometry();
    // With no stored placement the frame, title bar included, is put at (5, 5); the client area
    // itself lies at or below the frame's top.
    EXPECT_EQ(Main->frameGeometry().topLeft(), QPoint(5, 5))
        << "left and top place the frame, not the client area";
    EXPECT_TRUE(screen.contains(Main->frameGeometry().topLeft()));
    EXPECT_GE(Main->geometry().top(), Main->frameGeometry().top());
    EXPECT_EQ(Main->size(), QSize(725, 480));
}

TEST_F(MainWindow, ThePlacementIsSavedAtCloseAndRestoredAtTheNextShow) {
    Main->show();
    Main->move(100, 120);
    Main->resize(640, 400);
    // Closing writes the frame's left and top, the size and window state 0 under "MainForm".
    Main->close();
    EXPECT_EQ(Store->ReadInteger("MainForm", "Width", 0), 640);
    EXPECT_EQ(Store->ReadInteger("MainForm", "Height", 0), 400);
    EXPECT_EQ(Store->ReadInteger("MainForm", "Left", 0), 100) << "the frame's place";
    EXPECT_EQ(Store->ReadInteger("MainForm", "Top", 0), 120);
    EXPECT_EQ(Store->ReadInteger("MainForm", "WindowState", -1), 0);
    Main.reset();
    Main = std::make_unique<TTestMain>();
    // The stored placement is applied only when the window is shown; until then the defaults hold.
    EXPECT_EQ(Main->pos(), QPoint(5, 5)) << "the default until the window is shown";
    EXPECT_EQ(Main->size(), QSize(725, 480));
    Main->show();
    EXPECT_EQ(Main->frameGeometry().topLeft(), QPoint(100, 120));
    EXPECT_EQ(Main->size(), QSize(640, 400));
    // A placement whose title bar cannot be reached comes back where it can be.
    struct TCase {
        int Left, Top;
        QPoint Frame;
    };
    // Only Left and Top are rewritten, so the size stays 640 by 400 in every case. A frame
    // entirely out of reach, or above the screen, goes back to (5, 5); one partly off to the left
    // keeps its place.
    const TCase cases[] = {
        {50000, 50000, {5, 5}},   // a screen that is gone
        {100, -40, {5, 5}},       // above the screen
        {-300, 200, {-300, 200}}, // partly off to the left, title bar still in reach
    };
    for (const TCase& c : cases) {
        // The three tops (50000, -40, 200) differ, so the trace tells the cases apart.
        SCOPED_TRACE(c.Top);
        Main->close();
        Store->WriteInteger("MainForm", "Left", c.Left);
        Store->WriteInteger("MainForm", "Top", c.Top);
        Main.reset();
        Main = std::make_unique<TTestMain>();
        Main->show();
        EXPECT_EQ(Main->frameGeometry().topLeft(), c.Frame);
        EXPECT_EQ(Main->size(), QSize(640, 400));
    }
}

TEST_F(MainWindow, ClosingSavesTheRecentListClosesTheViewsAndDeletesTemporaryFiles) {
    // The most recently added file comes first in the saved list.
    Main->AddRecentFile("/archives/one.zip");
    Main->AddRecentFile("/archives/two.zip");
    const std::string temp = Dir / "viewed.txt";
    WriteFileText(temp, "x");
    Main->AddTempFile(temp);
    // A temporary file that no longer exists must not stop closing or leave an entry behind.
    Main->AddTempFile(Dir / "already-gone.txt");
    Main->show();
    Main->close();
    EXPECT_EQ(ProgramOptions.MRUFiles, (std::vector<std::string>{"/archives/two.zip", "/archives/one.zip"}));
    EXPECT_FALSE(FileExists(temp));
    // The views are released during close itself, not when the window object is destroyed.
    EXPECT_EQ(Main->ZipForm, nullptr) << "the views are freed with the window's closing";
    EXPECT_EQ(Main->SevenZipForm, nullptr);
    EXPECT_TRUE(Main->TempFiles.empty());

    // An empty ("(Empty)") list is saved as no names at all.
    ProgramOptions.MRUFiles = {"stale"};
    // A new window starts from the stale list; clearing it and closing must save an empty list,
    // not the "(Empty)" placeholder.
    Main = std::make_unique<TTestMain>();
    Main->MRUClearHistoryClick();
    Main->show();
    Main->close();
    EXPECT_TRUE(ProgramOptions.MRUFiles.empty());
}

TEST_F(MainWindow, TheRecentListShowsEmptyNumbersAndAtMostTenEntries) {
    // Reads the raw texts, so the "&" before each number is part of what is compared.
    auto texts = [&] {
        std::vector<std::string> t;
        for (QAction* a : Main->MRUListActions()) {
            t.push_back(a->text().toStdString());
        }
        return t;
    };
    // An empty list shows one disabled "(Empty)" entry, and Clear History is off.
    ASSERT_EQ(Main->MRUListActions().size(), 1u);
    EXPECT_EQ(Shown(Main->MRUListActions()[0]->text()).toStdString(), "(Empty)");
    EXPECT_FALSE(Main->MRUListActions()[0]->isEnabled());
    EXPECT_FALSE(Find("MRUClearHistory")->isEnabled());

    ProgramOptions.MRUFiles = {"/a.zip", "/b.zip"};
    Main = std::make_unique<TTestMain>();
    EXPECT_EQ(texts(), (std::vector<std::string>{"&1 /a.zip", "&2 /b.zip"}));
    EXPECT_TRUE(Find("MRUClearHistory")->isEnabled());
    Main->MRUClearHistoryClick();
    EXPECT_EQ(Shown(Main->MRUListActions()[0]->text()).toStdString(), "(Empty)");
    EXPECT_FALSE(Main->RecentListEnabled());
    Main->AddRecentFile("/c.zip");
    EXPECT_EQ(texts(), std::vector<std::string>{"&1 /c.zip"});
    EXPECT_TRUE(Find("MRUClearHistory")->isEnabled());
    // Together with "/c.zip" this makes 12 names against a limit of 10: the newest, "/n10.zip",
    // comes first, "/n1.zip" is the oldest kept, and "/c.zip" and "/n0.zip" are dropped.
    for (int i = 0; i < 11; ++i) {
        Main->AddRecentFile("/n" + std::to_string(i) + ".zip");
    }
    EXPECT_EQ(Main->RecentFiles().size(), 10u);
    EXPECT_EQ(Main->RecentFiles().front(), "/n10.zip");
    EXPECT_EQ(Main->RecentFiles().back(), "/n1.zip");
    // Adding a name already in the list moves it to the front without a duplicate, so the size
    // stays 10.
    Main->AddRecentFile("/n5.zip");
    EXPECT_EQ(Main->RecentFiles().front(), "/n5.zip");
    EXPECT_EQ(Main->RecentFiles().size(), 10u);
    // An entry whose file is gone says so, naming it, and leaves the list.
    Desktop.Log->Messages.clear();
    // The first entry is now "/n5.zip", which does not exist. Opening it gives one message naming
    // it, one beep, and its removal, leaving 9 entries with "/n10.zip" first.
    Main->MRUListActions()[0]->trigger();
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Could not open archive. The file no longer exists:\r\n/n5.zip"
                                       "\r\n\r\nIt was taken off the list of recent archives."});
    EXPECT_EQ(Desktop.Log->Beeps, 1);
    EXPECT_EQ(Main->RecentFiles().front(), "/n10.zip");
    EXPECT_EQ(Main->RecentFiles().size(), 9u);
}

TEST_F(MainWindow, FavouritesTakeTheOpenArchiveAndPrintTakesTheList) {
    // Without an open archive nothing is added.
    Main->mnuFavoritesAddClick(); // no archive: nothing
    EXPECT_EQ(ProgramOptions.Favorites.Count(), 0u);
    TFakeView& zip = Main->Zip();
    zip.Items = {Item("a", 1)};
    Open(&zip, avkZip);
    zip.RefreshList();
    Main->mnuFavoritesAddClick();
    // Adding the same archive twice keeps one entry.
    Main->mnuFavoritesAddClick();
    ASSERT_EQ(ProgramOptions.Favorites.Count(), 1u);
    EXPECT_EQ(ProgramOptions.Favorites[0], Dir / "archive.zip");
    // Each entry answers one print dialog; here the output goes to a PDF file, whose first bytes
    // are checked.
    Desktop.Log->PrintAnswers = {{"", Dir / "list.pdf"}};
    Main->mnuPrintClick();
    EXPECT_EQ(ReadFileText(Dir / "list.pdf").substr(0, 5), "%PDF-");
    ASSERT_EQ(Desktop.Log->PrintDialogs.size(), 1u);
    EXPECT_EQ(Desktop.Log->PrintDialogs[0].Owner, Main.get());
    // A printing failure is not reported: a file that cannot be written, or a printer
    // that cannot take the list.
    Desktop.Log->PrintAnswers = {{"", Dir / "no/such/folder/list.pdf"}, {"No Such Printer", ""}};
    Desktop.Log->Messages.clear();
    Main->mnuPrintClick();
    Main->mnuPrintClick();
    // Three dialogs in all, the first print plus the two failing ones, and still no message.
    EXPECT_EQ(Desktop.Log->PrintDialogs.size(), 3u);
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

TEST_F(MainWindow, AZipViewThatCannotBeMadeEndsTheProgram) {
    // Throws only for the ZIP slot; the other slots still get fakes, although creation stops
    // before they are needed.
    auto previous = SetArchiveViewFactory([](TViewSlot Slot, QWidget* Host) -> std::unique_ptr<TfrmBaseZip> {
        if (Slot == TViewSlot::Zip) {
            throw Exception("no ZIP view today");
        }
        return std::make_unique<TFakeView>(Host);
    });
    Desktop.Log->Messages.clear();
    TTestMain window;
    // The fixture's fake factory goes back at once, so only this window's creation meets the
    // throwing one; TearDown then restores the factory saved in SetUp.
    SetArchiveViewFactory(std::move(previous));
    // A failed ZIP view makes the window ask for the program to end, with one message, and the
    // rest of its creation is skipped, leaving the audio view unmade.
    EXPECT_TRUE(window.TerminateRequested());
    EXPECT_EQ(
        Messages(),
        std::vector<std::string>{
            "An unexpected error occurred when trying to initialise zip form. Program will terminate."});
    EXPECT_EQ(window.AudioZipForm, nullptr) << "the rest of the creation is skipped";
}

} // namespace
