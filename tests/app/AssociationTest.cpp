// The desktop's default programs by file type, read from freedesktop lists laid out in
// private folders, and the application's report of an exception.
#include "AppTestSupport.h"
#include "qelUtil.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace vesk;
using namespace vesk::test;

namespace {

// Lists the Qt base first so that, as bases are built in declaration order, the application exists
// before the test and Dir are made; SetUp points the four XDG variables at folders in Dir, so only
// the lists each test writes there are read, and TearDown puts the old values back.
class Associations : public TQtFirst, public ::testing::Test {
protected:
    void SetUp() override {
        // The shared type database stays reachable through the system data folder.
        std::filesystem::create_directories(Dir / "sys/applications");
        // The symlink is made only where the system has a type database; without it a lookup such
        // as ".c" could not reach its parent type text/plain.
        if (DirectoryExists("/usr/share/mime")) {
            std::filesystem::create_directory_symlink("/usr/share/mime", Dir / "sys/mime");
        }
        std::filesystem::create_directories(Dir / "home/applications");
        std::filesystem::create_directories(Dir / "config");
        Set("XDG_CONFIG_HOME", Dir / "config");
        Set("XDG_CONFIG_DIRS", Dir / "etc");
        Set("XDG_DATA_HOME", Dir / "home");
        Set("XDG_DATA_DIRS", Dir / "sys");
    }
    void TearDown() override {
        // Restores in reverse order, so a name set twice ends with the value saved first, the one
        // it had before the test.
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    void Set(const std::string& Name, const std::string& Value) {
        const char* old = std::getenv(Name.c_str());
        // nullopt records that the variable was unset, so TearDown unsets it rather than setting
        // it empty.
        FSaved.emplace_back(Name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(Name.c_str(), Value.c_str(), 1);
    }
    void Program(const std::string& Folder, const std::string& Id, const std::string& Exec) {
        // Id may hold a subfolder, as "kde4/kate.desktop" does, so its folder is made first.
        std::filesystem::create_directories(ExtractFilePath(Dir / (Folder + "/applications/" + Id)));
        WriteFileText(Dir / (Folder + "/applications/" + Id),
                      "[Desktop Entry]\nType=Application\nName=X\nExec=" + Exec + "\n");
    }
    struct TResult {
        bool Found;
        std::string Id, Description, Command;
    };
    TResult Lookup(const std::string& Ext) {
        TResult r;
        r.Found = GetFileAssociation(Ext, r.Id, r.Description, r.Command);
        return r;
    }

    TTempDir Dir;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(Associations, TheUsersDefaultWinsAndUninstalledProgramsAreSkipped) {
    EXPECT_FALSE(Lookup(".txt").Found) << "nothing registered yet";
    Program("sys", "system-editor.desktop", "/usr/bin/system-editor %f");
    Program("home", "my-editor.desktop", "/opt/my-editor --open %U");
    WriteFileText(Dir / "sys/applications/mimeinfo.cache",
                  "[MIME Cache]\ntext/plain=system-editor.desktop;\n");
    // Only the system cache names a program, so its entry is the one found.
    TResult r = Lookup(".txt");
    ASSERT_TRUE(r.Found);
    EXPECT_EQ(r.Id, "system-editor.desktop") << "a program that declares the type";
    EXPECT_EQ(r.Command, "/usr/bin/system-editor %f");
    EXPECT_FALSE(r.Description.empty());

    // The first entry listed, gone.desktop, has no file and is passed over for my-editor.desktop;
    // the added association is not taken over the default, and ".TXT" finds the same type as
    // ".txt".
    WriteFileText(Dir / "config/mimeapps.list",
                  "[Added Associations]\ntext/plain=other.desktop;\n\n"
                  "[Default Applications]\ntext/plain=gone.desktop;my-editor.desktop;\n");
    r = Lookup(".TXT");
    ASSERT_TRUE(r.Found);
    EXPECT_EQ(r.Id, "my-editor.desktop");
    EXPECT_EQ(r.Command, "/opt/my-editor --open %U");
}

TEST_F(Associations, LegacyListsSubFolderIdsAndParentTypesCount) {
    Program("sys", "kde4/kate.desktop", "/usr/bin/kate %U");
    WriteFileText(Dir / "sys/applications/defaults.list",
                  "[Default Applications]\ntext/plain=kde4-kate.desktop\n");
    // A C source file is a kind of plain text.
    const TResult r = Lookup(".c");
    ASSERT_TRUE(r.Found);
    // The file in kde4/ is expected under the id with its slash turned into a dash, the id the
    // defaults list uses.
    EXPECT_EQ(r.Id, "kde4-kate.desktop");
    EXPECT_EQ(r.Command, "/usr/bin/kate %U");
}

TEST_F(Associations, UnknownTypesAndHostileIdsHaveNoProgram) {
    Program("home", "evil.desktop", "/bin/false");
    WriteFileText(
        Dir / "config/mimeapps.list",
        "[Default Applications]\napplication/octet-stream=evil.desktop\ntext/plain=../home/applications/"
        "evil.desktop;\n");
    EXPECT_FALSE(Lookup(".zzqqxx").Found);
    EXPECT_FALSE(Lookup("").Found);
    // The id climbs out with "../", so no program is found even though evil.desktop exists.
    EXPECT_FALSE(Lookup(".txt").Found) << "an id never leaves the applications folders";
}

TEST(ApplicationReport, AnExceptionIsShownAsASentenceUnderTheTitle) {
    TScriptedDesktopScope desktop;
    // The title is saved and put back so later tests see the one they had.
    const std::string savedTitle = ApplicationTitle;
    ApplicationTitle = "Vesk for Windows";
    ApplicationShowException(Exception("Disk full"));
    ApplicationShowException(Exception("Done."));
    ApplicationShowException(Exception("Stopped (code 5)"));
    ApplicationTitle = savedTitle;
    ASSERT_EQ(desktop.Log->Messages.size(), 3u);
    // A stop is added to a text without one; texts ending in "." or ")" are shown as given.
    EXPECT_EQ(desktop.Log->Messages[0].Text, "Disk full.");
    EXPECT_EQ(desktop.Log->Messages[0].Caption, "Vesk for Windows");
    EXPECT_EQ(desktop.Log->Messages[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(desktop.Log->Messages[1].Text, "Done.");
    EXPECT_EQ(desktop.Log->Messages[2].Text, "Stopped (code 5)");
}

} // namespace
