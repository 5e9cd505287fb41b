// The options record's defaults, the column text form and the two lists.
#include "qelGlobal.h"
#include "qelUtil.h"

#include "TestSupport.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// Each of the ten columns is checked against its own row of the table, and the streamed index
// names the column that fails.
TEST(Columns, DefaultLayoutOfTheTenColumns) {
    const struct {
        std::uint16_t Width;
        const char* Align;
        bool Visible;
    } expected[10] = {{150, "L", true}, {100, "L", true}, {100, "L", true}, {50, "R", true},
                      {50, "R", true},  {50, "R", false}, {60, "L", false}, {50, "L", true},
                      {50, "L", false}, {100, "L", true}};
    for (int i = 0; i < 10; ++i) {
        const TColumnRec c = DefaultColumn(i);
        EXPECT_EQ(c.Index, i);
        EXPECT_EQ(c.Width, expected[i].Width) << i;
        EXPECT_EQ(c.Align, expected[i].Align) << i;
        EXPECT_EQ(c.Visible, expected[i].Visible) << i;
    }
    // The text form is index, alignment, width and T or F for visibility, joined by commas with no
    // blanks; column 5 is the first default column that is hidden.
    EXPECT_EQ(ColumnRecToStr(DefaultColumn(0)), "0,L,150,T");
    EXPECT_EQ(ColumnRecToStr(DefaultColumn(5)), "5,R,50,F");
}

TEST(Columns, TextFormParsing) {
    // Index and Width are int here so truncated values can be compared. The rows show that Index
    // and Width are trimmed of blanks but Align keeps them, and that only an exact upper-case T
    // makes a column visible, so "t" and "TRUE" both read as hidden.
    const struct {
        const char* Text;
        int Index;
        const char* Align;
        int Width;
        bool Visible;
    } cases[] = {
        {"3,R,50,F", 3, "R", 50, false},       {"3, R ,50,T", 3, " R ", 50, true},
        {" 7 ,L, 80 ,T", 7, "L", 80, true},    {"1,L,90,t", 1, "L", 90, false},
        {"1,L,90,TRUE", 1, "L", 90, false},    {"2,,0,T", 2, "", 0, true},
        {"258,L,70000,T", 2, "L", 4464, true}, // a byte and a 16-bit field keep their low bits
    };
    // Worked example for the last row: 258 & 0xFF is 2 for the byte index, and 70000 - 65536 is
    // 4464 for the 16-bit width.
    for (const auto& c : cases) {
        const TColumnRec r = StrToColumnRec(c.Text);
        EXPECT_EQ(r.Index, c.Index) << c.Text;
        EXPECT_EQ(r.Align, c.Align) << c.Text;
        EXPECT_EQ(r.Width, c.Width) << c.Text;
        EXPECT_EQ(r.Visible, c.Visible) << c.Text;
    }
    // Each rejected text raises EConvertError: empty text, three or five fields, a field that is
    // not a number, and semicolons, which leave a single field.
    for (const char* bad : {"", "1,L,90", "1,L,90,T,extra", "x,L,90,T", "1,L,wide,T", "1;L;90;T"}) {
        EXPECT_THROW(StrToColumnRec(bad), EConvertError) << bad;
    }
    // An alignment with blanks survives a round trip: writing keeps " R " as it is, and reading
    // gives back an equal record.
    const TColumnRec odd = StrToColumnRec("4, R ,55,T");
    EXPECT_EQ(StrToColumnRec(ColumnRecToStr(odd)), odd);
}

TEST(Defaults, InstallationDefaults) {
    // Fields are first set away from their defaults, so the checks below show that
    // SetDefaultOptions overwrites them and empties both lists.
    TOptions o;
    o.MRUFiles = {"/a.zip", "/b.zip"};
    o.Favorites.Add("/c.zip");
    o.MenuStyle = 3;
    o.ShowWarning = true;
    o.ScannerType = 5;
    o.UseRecBin = true;
    SetDefaultOptions(o);
    EXPECT_TRUE(o.MRUFiles.empty());
    EXPECT_EQ(o.Favorites.Count(), 0u);
    EXPECT_EQ(o.MenuStyle, 0);
    EXPECT_FALSE(o.ShowWarning);
    EXPECT_EQ(o.ScannerType, 0);
    EXPECT_FALSE(o.UseRecBin);
    EXPECT_TRUE(o.ShowAddDlg);
    EXPECT_TRUE(o.PasswordMask);
    // Every slot of Columns must equal the default column for its own position.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(o.Columns[static_cast<std::size_t>(i)], DefaultColumn(i));
    }
    // The working folders start at the current folder and the temporary folder comes from
    // GetSystemTempFolder, so these values depend on the environment the test runs in.
    EXPECT_EQ(o.ZipDir, GetCurrentDir());
    EXPECT_EQ(o.AddDir, GetCurrentDir());
    EXPECT_EQ(o.ExtractDir, GetCurrentDir());
    EXPECT_EQ(o.TempDir, GetSystemTempFolder());
    EXPECT_EQ(o.ColourSelBar, -16777214);
    // 0xF7F7F7 is 16250871 in decimal, the form the loader defaults in the store tests use for the
    // same colour.
    EXPECT_EQ(o.ColourSortCol, 0xF7F7F7);
    EXPECT_EQ(o.ColourListView, -16777211);
    EXPECT_EQ(o.ColourText, -16777208);
    EXPECT_EQ(o.Viewer, DefaultViewerProgram());
    EXPECT_EQ(o.VirusScanner, "");
    EXPECT_EQ(o.VirusParams, "");
    // The flags are grouped by their default: each one in this list must start true, and each one
    // in the next list false.
    for (bool b :
         {o.UseShellExts, o.OpenVesk, o.TestArchive, o.EncryptArchive, o.ExtractFiles, o.ExtractHere,
          o.ExtractTo, o.AddExisting, o.AddNew, o.ZipEmail, o.OptionsItem, o.CheckAssociations,
          o.UseOEMConversion, o.SplashScreen, o.WavCompression, o.JpegCompression, o.UseUTF8, o.StoreFiles}) {
        EXPECT_TRUE(b);
    }
    for (bool b : {o.ShowGridLines,     o.ShowIcons,          o.FullRowSelect,
                   o.LowerCaseNames,    o.FlatScrollBars,     o.FlatHeaderStyle,
                   o.ColFlag,           o.ShowComment,        o.UseEncryption,
                   o.IncludeSubfolders, o.IncludeSystemFiles, o.SaveFullPath,
                   o.StoreDOSName,      o.IncludeArchiveSet,  o.ResetArchiveBit,
                   o.VirusRunMinimized, o.StayOnTop,          o.ExtractCorruptFiles,
                   o.UseOldLimits,      o.SignFiles,          o.ForceXPDialogs}) {
        EXPECT_FALSE(b);
    }
}

// A TOptions built without SetDefaultOptions is zero and empty throughout, so even SplashScreen
// and the column widths differ from the installation defaults.
TEST(Defaults, AFreshRecordIsAllZero) {
    const TOptions o;
    EXPECT_FALSE(o.SplashScreen);
    EXPECT_EQ(o.MenuStyle, 0);
    EXPECT_EQ(o.Columns[0].Width, 0);
    EXPECT_EQ(o.Columns[0].Align, "");
    EXPECT_TRUE(o.MRUFiles.empty());
}

TEST(Defaults, TheDefaultViewerIsAnAbsoluteProgramPath) {
    const std::string viewer = DefaultViewerProgram();
    ASSERT_FALSE(viewer.empty());
    // The viewer path starts at the root, and its folder is GetWindowsFolder, which the utility
    // tests expect to be "/usr/bin/".
    EXPECT_EQ(viewer[0], '/');
    EXPECT_EQ(ExtractFilePath(viewer), GetWindowsFolder());
}

TEST(Globals, MethodNamesOfTheMethodColumn) {
    // The size is asserted first so the indexed checks below cannot read past the end of the
    // table.
    ASSERT_EQ(MethodNames.size(), 28u);
    EXPECT_EQ(MethodNames[0], "Unknown");
    EXPECT_EQ(MethodNames[2], "DeflateN");
    EXPECT_EQ(MethodNames[11], "DCL Implode");
    EXPECT_EQ(MethodNames[17], "7zip");
    EXPECT_EQ(MethodNames[27], "JPEG");
}

TEST(Globals, InitializationFixesFoldersAndClearsState) {
    test::TTempDir dir;
    // XDG_CONFIG_HOME is pointed at a temporary folder and restored at the end, with unsetenv when
    // it had no value before.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    // The busy flag and one option are made non-default so the checks show that InitializeGlobals
    // resets them.
    BusyFlag = 1;
    ProgramOptions.SplashScreen = true;
    InitializeGlobals();
    // The settings folder is only computed as a subfolder of the configuration folder;
    // InitializeGlobals does not create it.
    EXPECT_EQ(SettingsFolder, dir / "Vesk");
    EXPECT_FALSE(DirectoryExists(SettingsFolder)) << "nothing is created yet";
    EXPECT_EQ(ProgramFolder, GetProgramFolder());
    EXPECT_EQ(ProgramFolder.back(), '/');
    EXPECT_EQ(BusyFlag, 0);
    // ProgramOptions goes back to a value-initialised TOptions, not to the installation defaults.
    EXPECT_EQ(ProgramOptions, TOptions{});
    EXPECT_EQ(MainWindowHandle, nullptr);
    EXPECT_EQ(ShellExtensionFileName, "veskshell.so");
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(Favorites, SortedCaseInsensitiveWithoutDuplicates) {
    TFavoritesList list = CreateFavoritesList();
    list.Add("/data/beta.zip");
    list.Add("/data/Alpha.zip");
    // Add returns the entry's position. For a duplicate that differs only in case it returns 1,
    // the position of the existing "/data/beta.zip", and the first spelling is kept.
    EXPECT_EQ(list.Add("/DATA/BETA.ZIP"), 1u) << "a duplicate in other letter case is dropped";
    list.Add("/data/gamma.zip");
    // The list stays sorted without regard to case, so "Alpha" comes before "beta" and "gamma" by
    // letter alone.
    EXPECT_EQ(list.Strings(),
              (std::vector<std::string>{"/data/Alpha.zip", "/data/beta.zip", "/data/gamma.zip"}));
    EXPECT_EQ(list.IndexOf("/data/ALPHA.zip"), 0);
    EXPECT_EQ(list.IndexOf("/data/delta.zip"), -1);
}

TEST(RecentList, PathsCompareWithCaseAndTheListHoldsTen) {
    std::vector<std::string> list;
    AddToRecentList(list, "/a/x.zip");
    // Paths that differ only in case stay separate entries, and each new entry goes to the front.
    AddToRecentList(list, "/a/X.zip");
    EXPECT_EQ(list, (std::vector<std::string>{"/a/X.zip", "/a/x.zip"})) << "two files on this file system";
    // Adding a path that is already present moves it to the front instead of adding a second copy.
    AddToRecentList(list, "/a/x.zip");
    EXPECT_EQ(list, (std::vector<std::string>{"/a/x.zip", "/a/X.zip"})) << "the same file moves to the top";
    // These ten adds bring the total to twelve. The list keeps the ten newest, newest first, so
    // both earlier paths drop out.
    for (int i = 0; i < 10; ++i) {
        AddToRecentList(list, "/n/" + std::to_string(i) + ".zip");
    }
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "/n/9.zip");
    EXPECT_EQ(list.back(), "/n/0.zip") << "the eleventh archive pushes the oldest out";
}

} // namespace
