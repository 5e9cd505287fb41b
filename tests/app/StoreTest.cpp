// The options store: hand-written settings files load to the values the rules give,
// saved files read back the same (also by Python's configparser), the first-run
// import from the registry, and the message when the store fails.
#include "AppTestSupport.h"
#include "qelGlobal.h"
#include "qelMainDM.h"
#include "qelUtil.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// What a loader gives for every missing key.
TOptions LoaderDefaults() {
    // Column defaults for each slot, plus every field a loader fills when its key is absent. These
    // differ from SetDefaultOptions in places: MenuStyle is 1 here, not 0, and ShowWarning is
    // true.
    TOptions o;
    for (int i = 0; i < 10; ++i) {
        o.Columns[static_cast<std::size_t>(i)] = DefaultColumn(i);
    }
    o.MenuStyle = 1;
    o.ColourSelBar = -16777214;
    // 16250871 is 0xF7F7F7, the same sort-column colour that SetDefaultOptions sets, written in
    // decimal.
    o.ColourSortCol = 16250871;
    o.ColourListView = -16777211;
    o.ColourText = -16777208;
    o.PasswordMask = true;
    o.WavCompression = o.JpegCompression = o.UseUTF8 = true;
    o.ShowAddDlg = true;
    o.CheckAssociations = true;
    o.UseOEMConversion = true;
    o.SplashScreen = o.ShowWarning = true;
    o.StoreFiles = true;
    o.ZipDir = o.AddDir = o.ExtractDir = GetCurrentDir();
    o.TempDir = GetSystemTempFolder();
    o.Viewer = DefaultViewerProgram();
    o.UseShellExts = o.OpenVesk = o.TestArchive = o.EncryptArchive = o.ExtractFiles = o.ExtractHere = true;
    o.ExtractTo = o.AddExisting = o.AddNew = o.ZipEmail = o.OptionsItem = true;
    return o;
}

// Every value of the fixture full.ini.
TOptions FullFixtureOptions() {
    // Mirrors the fixture key by key. The columns mix widths, alignments and visibility, so a
    // value read into the wrong slot shows up.
    TOptions o;
    o.ColFlag = true;
    o.Columns = {TColumnRec{true, 0, 180, "L"}, TColumnRec{false, 1, 90, "L"}, TColumnRec{true, 2, 130, "L"},
                 TColumnRec{true, 3, 75, "R"},  TColumnRec{false, 4, 45, "R"}, TColumnRec{true, 5, 65, "R"},
                 TColumnRec{true, 6, 70, "L"},  TColumnRec{false, 7, 55, "L"}, TColumnRec{true, 8, 40, "L"},
                 TColumnRec{false, 9, 250, "R"}};
    o.FullRowSelect = o.ShowGridLines = o.ShowIcons = o.LowerCaseNames = o.FlatScrollBars =
        o.FlatHeaderStyle = true;
    o.MenuStyle = 3;
    o.ColourSelBar = 255;
    o.ColourSortCol = -16777201;
    o.ColourListView = 16777215;
    o.ColourText = 8421504;
    o.PasswordMask = false;
    o.EncryptionType = 3;
    o.EncryptionMethod = 7;
    o.Action = 1;
    o.CompLevel = 2;
    o.CompMethod = 5;
    o.Spanning = 13;
    o.UseEncryption = o.IncludeSubfolders = o.IncludeSystemFiles = o.SaveFullPath = o.StoreDOSName = true;
    o.IncludeArchiveSet = o.ResetArchiveBit = true;
    o.WavCompression = o.JpegCompression = o.UseUTF8 = false;
    o.SignFiles = true;
    o.ShowComment = true;
    o.ShowAddDlg = false;
    o.ViewOption = 2;
    o.CheckAssociations = false;
    o.StartupAction = 2;
    o.StayOnTop = true;
    o.UseOEMConversion = false;
    o.ExtractCorruptFiles = o.UseOldLimits = true;
    o.SplashScreen = o.ShowWarning = false;
    o.UseRecBin = true;
    o.StoreFiles = false;
    o.ForceXPDialogs = true;
    o.AddMode = 4;
    o.ZipDir = "/usr";
    o.AddDir = "/usr/share";
    o.ExtractDir = "/var";
    o.TempDir = "/var/tmp/";
    // The recent files contain non-ASCII letters, a blank, and the characters ';', '#' and '%',
    // which ini readers such as configparser may treat as comment or interpolation marks. This
    // makes the round trip below a test of how paths are written.
    o.MRUFiles = {"/home/jö/Überall.zip", "/srv/archives/b c.7z",
                  "/srv/archives/Semi;colon #hash %percent.rar"};
    o.Viewer = "/usr/bin/kwrite";
    o.ScannerType = 3;
    o.VirusScanner = "/opt/scan/bin/scanner";
    o.VirusParams = "--scan %1 --report";
    o.VirusRunMinimized = true;
    // Favourites are added in an order that is already sorted without regard to case, so the
    // stored order matches the order written here.
    o.Favorites.Add("/data/alpha.zip");
    o.Favorites.Add("/data/Beta.zip");
    o.Favorites.Add("/data/gamma.zipx");
    return o;
}

// Runs the oracle's inidump and turns each output line of section, tab, key, tab, value into a map
// entry keyed "section/key".
std::map<std::string, std::string> ConfigParserView(const std::string& Path) {
    const TToolResult r = RunPythonScript("shell_oracle.py", {"inidump", Path});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, std::string> values;
    std::size_t pos = 0;
    while (pos < r.Output.size()) {
        const std::size_t end = r.Output.find('\n', pos);
        const std::string line = r.Output.substr(pos, end - pos);
        // When the last line has no newline, find gives npos, so the substring runs to the end of
        // the output and pos jumps to the end, which stops the loop.
        pos = end == std::string::npos ? r.Output.size() : end + 1;
        const std::size_t tab1 = line.find('\t');
        const std::size_t tab2 = line.find('\t', tab1 + 1);
        // If a section and key appear twice, the last value seen is kept.
        values[line.substr(0, tab1) + "/" + line.substr(tab1 + 1, tab2 - tab1 - 1)] = line.substr(tab2 + 1);
    }
    return values;
}

class StoreTest : public TSettingsTest {};

TEST_F(StoreTest, WithoutAnySettingsTheLoadersGiveTheirDefaults) {
    TOptions o;
    // With an empty settings folder every key is missing, so the loaded record must equal
    // LoaderDefaults in every field.
    EXPECT_TRUE(LoadOptions(o));
    EXPECT_EQ(o, LoaderDefaults());
    EXPECT_FALSE(FileExists(IniPath())) << "loading writes nothing";
}

TEST_F(StoreTest, AHandWrittenFileLoadsEveryValue) {
    UseFixture("full.ini");
    TOptions o;
    EXPECT_TRUE(LoadOptions(o));
    EXPECT_EQ(o, FullFixtureOptions());
    // A well-formed file loads without putting up any message box.
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

TEST_F(StoreTest, ASavedFileReadsBackIdenticallyAndByConfigParser) {
    UseFixture("full.ini");
    TOptions loaded;
    ASSERT_TRUE(LoadOptions(loaded));
    // Save into a settings folder of its own, then read it back.
    SettingsFolder = Dir / "second/Vesk";
    ForceDirectories(SettingsFolder);
    Store->UseIni();
    ASSERT_TRUE(SaveOptions(loaded));
    TOptions again;
    ASSERT_TRUE(LoadOptions(again));
    EXPECT_EQ(again, loaded);

    const std::string text = ReadFileText(IniPath());
    // The saved file begins with the UTF-8 byte order mark and uses CR LF line ends. Inside a
    // section, the key order follows the saver, not the fixture.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(text.find("[ListView]\r\nColFlag=1\r\nCol_0=0,L,180,T\r\n"), std::string::npos);
    EXPECT_NE(
        text.find("[Vesk]\r\nPasswordMask=0\r\nEncryptionType=3\r\nEncryptionMethod=7\r\nCompLevel=2\r\n"
                  "Action=1\r\n"),
        std::string::npos)
        << "the Vesk saver's order";
    // Reading the same file with configparser shows that the mark, the line ends and the escaped
    // paths parse in another reader. Recent-file keys count from Item0 while favourite keys count
    // from file1, so file2 is the second favourite.
    auto view = ConfigParserView(IniPath());
    EXPECT_EQ(view["ListView/Col_9"], "9,R,250,F");
    EXPECT_EQ(view["ListView/ColourSortCol"], "-16777201");
    EXPECT_EQ(view["ListView/MenuStyle"], "3");
    EXPECT_EQ(view["Vesk/ShowAddDlg"], "0");
    EXPECT_EQ(view["Vesk/Spanning"], "13");
    EXPECT_EQ(view["Directories/AddMode"], "4");
    EXPECT_EQ(view["Directories/ExtractDir"], "/var");
    EXPECT_EQ(view.count("Directories/ZipDir"), 1u);
    EXPECT_EQ(view["MRUFiles/Item0"], "/home/jö/Überall.zip");
    EXPECT_EQ(view["MRUFiles/Item2"], "/srv/archives/Semi;colon #hash %percent.rar");
    EXPECT_EQ(view["Programs/VirusParams"], "--scan %1 --report");
    EXPECT_EQ(view["Favorites/file2"], "/data/Beta.zip");
    EXPECT_EQ(view["ShellExts/Options"], "0");
    // Each section of paths says that its paths are kept escaped.
    for (const char* section : {"Directories", "MRUFiles", "Favorites", "Programs"}) {
        EXPECT_EQ(view[std::string(section) + "/EscapedPaths"], "1") << section;
    }
    // The per-section counts add up to 87 keys; one extra or missing key changes the total.
    EXPECT_EQ(view.size(), 11u + 6 + 1 + 4 + 32 + 7 + 3 + 5 + 3 + 11 + 4) << "no key more, none less";
}

TEST_F(StoreTest, SectionsOfOtherPartsSurviveASave) {
    UseFixture("full.ini");
    TOptions o;
    ASSERT_TRUE(LoadOptions(o));
    // A value is written into a section this loader does not own before the save. The checks then
    // show that the save keeps both the fixture's foreign values and values added to the store in
    // the meantime.
    Store->WriteString("ExtractMRU", "Item1", "/second/folder");
    ASSERT_TRUE(SaveOptions(o));
    // A new TdmMain reads the file from disk, so these values come from what the save wrote and
    // not from memory.
    TdmMain fresh;
    EXPECT_EQ(fresh.ReadString("ExtractMRU", "Item0", ""), "/home/jö/Extracted");
    EXPECT_EQ(fresh.ReadString("ExtractMRU", "Item1", ""), "/second/folder");
    EXPECT_EQ(fresh.ReadInteger("MainForm", "Top", 0), 50);
}

TEST_F(StoreTest, TheCertificatePasswordsAreNeverHeldByTheStore) {
    UseFixture("full.ini");
    // The password section is appended to the fixture as raw text, so only the file holds it.
    WriteFileText(IniPath(),
                  ReadFileText(IniPath()) + "\r\n[Certificates]\r\nPersonalPassword=our own secret\r\n");
    TOptions o;
    ASSERT_TRUE(LoadOptions(o));
    // After the load, the store returns the default and reports no such section, so the password
    // is not held in the store's values.
    EXPECT_EQ(Store->ReadString("Certificates", "PersonalPassword", "none"), "none");
    EXPECT_FALSE(Store->SectionExists("Certificates"));
    // A save keeps them in the file, where the certificate loading reads them.
    ASSERT_TRUE(SaveOptions(o));
    EXPECT_EQ(Store->ReadString("Certificates", "PersonalPassword", "none"), "none");
    EXPECT_NE(ReadFileText(IniPath()).find("[Certificates]\r\nPersonalPassword=our own secret\r\n"),
              std::string::npos);
    // PersonalCertificatePassword still finds the value in the file after the save.
    EXPECT_EQ(PersonalCertificatePassword(), "our own secret");
}

TEST_F(StoreTest, TheNineColumnLayoutGainsTheMethodColumn) {
    // The fixture holds nine columns and no ColFlag. The load puts the default column into slot 7
    // and fills the other nine slots from the file.
    UseFixture("ninecolumns.ini");
    TOptions o;
    ASSERT_TRUE(LoadOptions(o));
    const std::array<TColumnRec, 10> expected = {
        TColumnRec{true, 0, 200, "L"},  TColumnRec{true, 1, 90, "L"},
        TColumnRec{false, 2, 120, "L"}, TColumnRec{true, 3, 70, "R"},
        TColumnRec{true, 4, 40, "R"},   TColumnRec{true, 5, 60, "R"},
        TColumnRec{true, 6, 80, "L"},   DefaultColumn(7),
        TColumnRec{true, 8, 55, "L"},   TColumnRec{true, 9, 300, "L"}};
    EXPECT_EQ(o.Columns, expected);
    // ColFlag still reads false right after the migration; only the save below stores it as true.
    EXPECT_FALSE(o.ColFlag);
    EXPECT_TRUE(o.ShowGridLines);
    EXPECT_EQ(o.MenuStyle, 3) << "MenuStyle is trimmed of blanks";
    // After the save, ColFlag is stored as true and the column keys hold the ten-column layout, so
    // the next load takes them as they stand.
    ASSERT_TRUE(SaveOptions(o));
    TdmMain fresh;
    EXPECT_TRUE(fresh.ReadBool("ListView", "ColFlag", false));
    EXPECT_EQ(fresh.ReadString("ListView", "Col_0", ""), "0,L,200,T");
    EXPECT_EQ(fresh.ReadString("ListView", "Col_7", ""), "7,L,50,T");
    EXPECT_EQ(fresh.ReadString("ListView", "Col_9", ""), "9,L,300,T");
    TOptions again;
    ASSERT_TRUE(LoadOptions(again));
    EXPECT_EQ(again.Columns, expected) << "no second migration once ColFlag is stored";
}

TEST_F(StoreTest, ABadValueFallsBackToItsKeysDefaultOnly) {
    UseFixture("badvalues.ini");
    TOptions o;
    o.EncryptionMethod = 99; // would survive if the group stopped at the bad key
    EXPECT_TRUE(LoadOptions(o));
    // Unreadable and out-of-range values are handled silently; none of them puts up a message.
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    EXPECT_EQ(o.EncryptionType, 0);
    EXPECT_EQ(o.EncryptionMethod, 3);
    EXPECT_EQ(o.Action, 2);
    EXPECT_EQ(o.CompLevel, 1);
    EXPECT_EQ(o.CompMethod, 4);
    // Worked example: 300 & 0xFF is 44, so a stored 300 loads as 44 instead of falling back to a
    // default.
    EXPECT_EQ(o.Spanning, 300 & 0xFF) << "a byte keeps the low 8 bits";
    EXPECT_FALSE(o.SplashScreen);
    EXPECT_FALSE(o.ShowWarning);
    EXPECT_TRUE(o.StoreFiles) << "a Boolean that is no integer takes its default";
    EXPECT_EQ(o.ViewOption, 0);
    EXPECT_EQ(o.Columns[3], DefaultColumn(3));
    // A column text that parses is taken as written, even with index 3 in slot 4 and blanks around
    // the alignment. Slots 3 and 5 get their slot defaults instead.
    EXPECT_EQ(o.Columns[4], (TColumnRec{true, 3, 50, " R "}));
    EXPECT_EQ(o.Columns[5], DefaultColumn(5));
    EXPECT_EQ(o.ColourText, -16777208);
    EXPECT_EQ(o.MenuStyle, 2);
    EXPECT_EQ(o.AddMode, 0) << "a mode outside 0..4";
    EXPECT_EQ(o.AddDir, "/usr/share") << "mode 0 takes the stored folder";
    EXPECT_EQ(o.OpenMode, 0);
}

TEST_F(StoreTest, FlagsAsTextAreFalseOnlyForZero) {
    UseFixture("flags.ini");
    TOptions o;
    ASSERT_TRUE(LoadOptions(o));
    // Only the text "0" reads as false; any other text, "false" included, reads as true.
    EXPECT_TRUE(o.PasswordMask) << "\"false\" is not \"0\"";
    EXPECT_TRUE(o.ShowComment);
    EXPECT_FALSE(o.ShowAddDlg);
}

TEST_F(StoreTest, RecentFilesCloseTheirGapsAndFavouritesDropDuplicates) {
    // In this fixture the numbered recent-file keys have gaps and the favourites repeat. The load
    // packs the recent files into a list without gaps and drops the repeated favourites.
    UseFixture("mrugaps.ini");
    TOptions o;
    ASSERT_TRUE(LoadOptions(o));
    EXPECT_EQ(o.MRUFiles, (std::vector<std::string>{"/home/u/a.zip", "/home/u/d.zip"}));
    EXPECT_EQ(o.Favorites.Strings(), (std::vector<std::string>{"/home/u/a.zip", "/home/u/Z.zip"}));
    // The save rewrites both sections from the packed lists, so the old higher-numbered keys are
    // removed instead of being left behind.
    ASSERT_TRUE(SaveOptions(o));
    TdmMain fresh;
    EXPECT_EQ(fresh.ReadString("MRUFiles", "Item0", ""), "/home/u/a.zip");
    EXPECT_EQ(fresh.ReadString("MRUFiles", "Item1", ""), "/home/u/d.zip");
    EXPECT_FALSE(fresh.ValueExists("MRUFiles", "Item3"));
    EXPECT_FALSE(fresh.ValueExists("MRUFiles", "Item5"));
    EXPECT_EQ(fresh.ReadString("Favorites", "file2", ""), "/home/u/Z.zip");
    EXPECT_FALSE(fresh.ValueExists("Favorites", "file5"));
}

TEST_F(StoreTest, MoreThanTenFavouritesAreKept) {
    TOptions o = LoaderDefaults();
    // The recent list holds at most ten entries, but the favourites here number twelve, a through
    // l, and all of them survive two saves and loads.
    for (int i = 0; i < 12; ++i) {
        o.Favorites.Add("/fav/" + std::string(1, static_cast<char>('a' + i)) + ".zip");
    }
    ASSERT_TRUE(SaveOptions(o));
    TOptions again;
    ASSERT_TRUE(LoadOptions(again));
    EXPECT_EQ(again.Favorites, o.Favorites);
    ASSERT_TRUE(SaveOptions(again));
    TOptions third;
    ASSERT_TRUE(LoadOptions(third));
    EXPECT_EQ(third.Favorites.Count(), 12u) << "nothing is lost from save to save";
}

TEST_F(StoreTest, FoldersFollowTheirModes) {
    // A documents folder from the user's XDG settings, and folders that vanished.
    const std::string docs = Dir / "My Docs";
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(Dir / "xdg");
    WriteFileText(Dir / "xdg/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"" + docs + "\"\n");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (Dir / "xdg").c_str(), 1);
    // Mode 1 takes the documents folder, mode 2 the current folder whatever is stored, and mode 4
    // the stored folder, which here does not exist.
    WriteFileText(IniPath(), "[Directories]\nOpenMode=1\nAddMode=2\nExtractMode=4\nZipDir=/usr\nAddDir=/usr\n"
                             "ExtractDir=" +
                                 Dir / "gone" + "\n");
    TOptions o;
    EXPECT_TRUE(LoadOptions(o));
    EXPECT_EQ(o.ZipDir, docs);
    EXPECT_EQ(o.AddDir, GetCurrentDir());
    EXPECT_EQ(o.ExtractDir, GetSystemTempFolder())
        << "a missing extract folder falls back to the temporary folder";
    // With no mode keys, mode 0 applies and takes the stored folder. The stored open folder is
    // missing, so it falls back. TempDir keeps its trailing slash.
    WriteFileText(IniPath(), "[Directories]\nZipDir=" + Dir / "gone" + "\nTempDir=/var/tmp/\n");
    // UseIni is called again before the second load, so the store reads the rewritten file.
    Store->UseIni();
    ASSERT_TRUE(LoadOptions(o));
    EXPECT_EQ(o.ZipDir, GetCurrentDir()) << "a missing open folder falls back to the current folder";
    EXPECT_EQ(o.TempDir, "/var/tmp/");
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// Only folders whose mode uses a stored path are written. Mode 4 writes AddDir, mode 1 writes no
// ExtractDir, and mode 2 leaves the file's existing ZipDir as it was. TempDir and the mode numbers
// are written as well.
TEST_F(StoreTest, OnlyRememberedFoldersAreWritten) {
    WriteFileText(IniPath(), "[Directories]\nZipDir=/old/zip\nAddDir=/old/add\n");
    TOptions o = LoaderDefaults();
    o.OpenMode = 2;
    o.AddMode = 4;
    o.ExtractMode = 1;
    o.AddDir = "/usr/share";
    o.ExtractDir = "/var";
    ASSERT_TRUE(SaveOptions(o));
    TdmMain fresh;
    EXPECT_EQ(fresh.ReadString("Directories", "ZipDir", ""), "/old/zip") << "mode 2 leaves the old key";
    EXPECT_EQ(fresh.ReadString("Directories", "AddDir", ""), "/usr/share");
    EXPECT_FALSE(fresh.ValueExists("Directories", "ExtractDir"));
    EXPECT_EQ(fresh.ReadString("Directories", "TempDir", ""), o.TempDir);
    EXPECT_EQ(fresh.ReadInteger("Directories", "OpenMode", -1), 2);
}

TEST_F(StoreTest, OneSaveWritesTheFileOnce) {
    UseFixture("full.ini");
    TOptions o;
    ASSERT_TRUE(LoadOptions(o));
    // A non-blocking inotify watch on the settings folder counts files renamed into it and files
    // closed after writing, so a single save must produce exactly one of each.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, SettingsFolder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    ASSERT_TRUE(SaveOptions(o));
    int renames = 0, writes = 0;
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    // With IN_NONBLOCK, read returns -1 once the queue is empty, which ends the loop. One read may
    // return several events.
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            if ((ev->mask & IN_MOVED_TO) && std::string(ev->name) == "Vesk.ini") {
                ++renames;
            }
            if (ev->mask & IN_CLOSE_WRITE) {
                ++writes;
            }
            // Events vary in length: the fixed header is followed by len bytes of name, padding
            // included.
            p += sizeof(inotify_event) + ev->len;
        }
    }
    ::close(fd);
    // One close after writing and one rename onto the settings file mean the save writes another
    // file and then moves it into place in one step.
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(writes, 1);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(SettingsFolder)) {
        names.push_back(e.path().filename().string());
    }
    // Only the settings file remains, so no intermediate file is left behind.
    EXPECT_EQ(names, (std::vector<std::string>{"Vesk.ini"}));
}

TEST_F(StoreTest, TheFirstRunImportsTheRegistryOnce) {
    // The registry fixture is copied into the test folder and no settings file exists, so the
    // startup load takes the import path.
    WriteFileText(Dir / "registry.reg", ReadFileText(FixturePath("app/registry.reg")));
    TOptions o;
    EXPECT_TRUE(LoadOptionsAtStartup(o));
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    EXPECT_TRUE(o.ShowGridLines);
    EXPECT_EQ(o.MenuStyle, 2);
    EXPECT_EQ(o.Columns[0], (TColumnRec{true, 0, 222, "L"}));
    EXPECT_EQ(o.CompMethod, 4);
    EXPECT_FALSE(o.SplashScreen);
    EXPECT_EQ(o.EncryptionType, 0) << "a number stored as a registry number is not number text";
    EXPECT_EQ(o.EncryptionMethod, 5);
    EXPECT_EQ(o.MRUFiles, (std::vector<std::string>{"/srv/from \"registry\".zip"}));
    EXPECT_FALSE(Store->IsRegistry()) << "the store is back on the settings file";
    EXPECT_FALSE(FileExists(IniPath())) << "the file is written by the next save";
    // The import writes no file. SaveOptionsAndReport writes it, and from then on the file's
    // presence stops any further import.
    ASSERT_TRUE(SaveOptionsAndReport(o));
    ASSERT_TRUE(FileExists(IniPath()));
    // The registry changes afterwards; only the settings file counts from now on.
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Orlum Software\\Vesk\\ListView", false));
        reg.WriteString("MenuStyle", "0");
    }
    TOptions next;
    EXPECT_TRUE(LoadOptionsAtStartup(next));
    // MenuStyle stays 2 even though the registry now holds 0, and the whole record equals the one
    // that was saved.
    EXPECT_EQ(next.MenuStyle, 2);
    EXPECT_EQ(next, o);
}

TEST_F(StoreTest, ASettingsFileUnderItsOneNameStopsTheImport) {
    WriteFileText(Dir / "registry.reg", ReadFileText(FixturePath("app/registry.reg")));
    // A settings file with a single key is enough to skip the import: its MenuStyle is used, and
    // every other value is the loader default.
    WriteFileText(IniPath(), "[ListView]\nMenuStyle=3\n");
    TOptions o;
    EXPECT_TRUE(LoadOptionsAtStartup(o));
    EXPECT_EQ(o.MenuStyle, 3);
    EXPECT_FALSE(o.ShowGridLines) << "nothing came from the registry";
}

TEST_F(StoreTest, WithNeitherFileNorKeyTheStartIsQuiet) {
    // With neither a settings file nor a registry fixture, the startup load succeeds with the
    // loader defaults and shows nothing.
    TOptions o;
    EXPECT_TRUE(LoadOptionsAtStartup(o));
    EXPECT_EQ(o, LoaderDefaults());
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

TEST_F(StoreTest, AnUnreadableStoreIsReportedAndTheProgramGoesOn) {
    // A folder is created at the settings file's path, so the path exists but cannot be read as a
    // file.
    std::filesystem::create_directories(IniPath() + "/not-a-file");
    TOptions o;
    // The failed load returns false and shows exactly one error box.
    EXPECT_FALSE(LoadOptionsAtStartup(o));
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    const TMessageRequest& m = Desktop.Log->Messages[0];
    EXPECT_EQ(m.Text, "Settings access denied. Could not access Vesk settings.");
    EXPECT_EQ(m.Caption, "Error");
    EXPECT_EQ(m.Icon, TMsgIcon::Error);
    EXPECT_EQ(m.Buttons, TMsgButtons::OK);
    EXPECT_EQ(Desktop.Log->Beeps, 0) << "the store message comes without the beep";
    EXPECT_FALSE(Store->IsRegistry()) << "an unreadable file is no first run";
}

TEST_F(StoreTest, AFailedSaveIsReported) {
    // A plain file named blocker sits where a folder is needed, so the settings folder under it
    // cannot be created.
    WriteFileText(Dir / "blocker", "a file where a folder should be");
    SettingsFolder = Dir / "blocker/Vesk";
    TdmMain store; // cannot create the folder, and says nothing
    Store->UseIni();
    TOptions o = LoaderDefaults();
    // The failed save returns false and reports the same message text as a failed load.
    EXPECT_FALSE(SaveOptionsAndReport(o));
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text, "Settings access denied. Could not access Vesk settings.");
}

TEST_F(StoreTest, TheRegistryIsNeverWritten) {
    // In registry mode every writing call throws ERegistryException, and SaveOptions returns false
    // instead of throwing.
    Store->UseRegistry();
    EXPECT_THROW(Store->WriteString("Vesk", "X", "1"), ERegistryException);
    EXPECT_THROW(Store->EraseSection("Vesk"), ERegistryException);
    TOptions o = LoaderDefaults();
    EXPECT_FALSE(SaveOptions(o));
    // The failed save does not create the registry file that the import tests copy into this
    // folder.
    EXPECT_FALSE(FileExists(Dir / "registry.reg"));
}

TEST_F(StoreTest, ValuesOfTheStoreInRegistryMode) {
    {
        // Key S is filled through TRegistry directly, with a number stored as text, a number
        // stored as a number, and a word.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Orlum Software\\Vesk\\S", true));
        reg.WriteString("Text", "12");
        reg.WriteInteger("Number", 7);
        reg.WriteString("Word", "seven");
    }
    Store->UseRegistry();
    EXPECT_TRUE(Store->SectionExists("S"));
    EXPECT_FALSE(Store->SectionExists("T"));
    EXPECT_TRUE(Store->ValueExists("S", "Number"));
    EXPECT_FALSE(Store->ValueExists("T", "Number"));
    EXPECT_EQ(Store->ReadInteger("S", "Text", 0), 12) << "number text reads as a number";
    EXPECT_EQ(Store->ReadInteger("S", "Number", 0), 7);
    // Text that is not a number gives the default 3 instead of throwing, while ReadString on a
    // number value throws EConvertError.
    EXPECT_EQ(Store->ReadInteger("S", "Word", 3), 3);
    // A stored non-zero number reads as true.
    EXPECT_TRUE(Store->ReadBool("S", "Number", false));
    EXPECT_EQ(Store->ReadString("S", "Missing", "def"), "def");
    EXPECT_THROW(Store->ReadString("S", "Number", ""), EConvertError);
}

} // namespace
