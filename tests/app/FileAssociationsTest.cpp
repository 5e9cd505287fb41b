// Associating the archive extensions with Vesk through the user's freedesktop lists,
// checked against xdg-mime, with every folder of the desktop private to the test: what
// the user had comes back on removal, and other programs' lines are never touched.
#include "AppTestSupport.h"
#include "filetypes/FileTypes.h"
#include "qelUtil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Each test gets a private desktop: every XDG folder variable points into a temporary folder, each
// variable it changes is saved first, and TearDown restores them.
class FileAssociations : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(Dir / "sys/applications");
        std::filesystem::create_directories(Dir / "config");
        // The user's mimeapps.list goes under XDG_CONFIG_HOME, Vesk's desktop entry under
        // XDG_DATA_HOME, and the system's lists and entries under XDG_DATA_DIRS.
        Set("XDG_CONFIG_HOME", Dir / "config");
        Set("XDG_CONFIG_DIRS", Dir / "etc");
        Set("XDG_DATA_HOME", Dir / "home");
        Set("XDG_DATA_DIRS", Dir / "sys");
        // xdg-mime answers from the lists only when it sees no desktop of its own.
        Unset("XDG_CURRENT_DESKTOP");
        Unset("DESKTOP_SESSION");
        Unset("KDE_FULL_SESSION");
        Unset("GNOME_DESKTOP_SESSION_ID");
        Unset("XDG_MENU_PREFIX");
        FOldProgramFolder = ProgramFolder;
        // xdg-mime counts a program only when its command exists.
        ProgramFolder = Dir / "bin/";
        // The program that Vesk's entry will start; it must exist so that xdg-mime accepts Vesk's
        // entry.
        Executable(ProgramFolder + "veskmain");
        // Two other programs with working commands, so the lists can name a program other than
        // Vesk that xdg-mime also counts.
        Program("sys", "other-archiver.desktop");
        Program("sys", "system-archiver.desktop");
    }
    void TearDown() override {
        ProgramFolder = FOldProgramFolder;
        // Restored newest first, so a variable saved twice ends up with the value it had before
        // the test's first change.
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    void Remember(const std::string& Name) {
        const char* old = std::getenv(Name.c_str());
        FSaved.emplace_back(Name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    void Set(const std::string& Name, const std::string& Value) {
        Remember(Name);
        ::setenv(Name.c_str(), Value.c_str(), 1);
    }
    void Unset(const std::string& Name) {
        Remember(Name);
        ::unsetenv(Name.c_str());
    }
    // Writes a runnable script in bin and a desktop entry for it under Folder/applications, whose
    // Exec starts that script with the file as its argument.
    void Program(const std::string& Folder, const std::string& Id) {
        const std::string exe = Dir / ("bin/" + Id);
        Executable(exe);
        std::filesystem::create_directories(Dir / (Folder + "/applications"));
        WriteFileText(Dir / (Folder + "/applications/" + Id),
                      "[Desktop Entry]\nType=Application\nName=" + Id + "\nExec=" + exe + " %f\n");
    }
    // A shell script with only its first line, marked 0755 so it can run; its folder is made
    // first.
    static void Executable(const std::string& Path) {
        std::filesystem::create_directories(ExtractFilePath(Path));
        WriteFileText(Path, "#!/bin/sh\n");
        ::chmod(Path.c_str(), 0755);
    }
    std::string UserList() const { return Dir / "config/mimeapps.list"; }
    // xdg-mime's own answer, the independent reading of the lists.
    static std::string XdgDefault(const std::string& MimeType) {
        // A non-zero exit fails the test but still returns the output. Trailing newlines and
        // blanks are trimmed, so "vesk.desktop\n" compares as "vesk.desktop", and a type with no
        // default gives an empty string.
        const TToolResult r = RunTool({"xdg-mime", "query", "default", MimeType});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::string out = r.Output;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
            out.pop_back();
        }
        return out;
    }

    TTempDir Dir;

private:
    // A vector, not a map, so TearDown can undo the changes in the reverse of the order they were
    // made.
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
    std::string FOldProgramFolder;
};

// A user's list with comments, other types and another section: all of it must survive.
constexpr const char* UsersList = "# my choices\n"
                                  "[Added Associations]\n"
                                  "application/zip=other-archiver.desktop;\n"
                                  "\n"
                                  "[Default Applications]\n"
                                  "text/plain=my-editor.desktop;\n"
                                  "application/zip=other-archiver.desktop;\n"
                                  "\n"
                                  "[Removed Associations]\n"
                                  "image/png=viewer.desktop;\n";

TEST_F(FileAssociations, AssociatingMakesVeskTheDefaultAndRemovingGivesTheUsersChoiceBack) {
    WriteFileText(UserList(), UsersList);
    EXPECT_FALSE(IsExtensionAssociated(".zip")) << "another program's type";
    EXPECT_TRUE(HasOpenCommand(".zip"));
    EXPECT_EQ(XdgDefault("application/zip"), "other-archiver.desktop");

    // Association puts vesk.desktop at the front of the existing Default Applications line and
    // keeps the other program after it; the Added Associations line for the same type stays as it
    // was.
    ASSERT_TRUE(AssociateExtension(".zip"));
    EXPECT_EQ(XdgDefault("application/zip"), "vesk.desktop");
    EXPECT_TRUE(IsExtensionAssociated(".zip"));
    EXPECT_TRUE(IsExtensionAssociated(".ZIPX")) << ".zipx files are of the same type";
    EXPECT_FALSE(IsExtensionAssociated(".7z"));
    EXPECT_EQ(ReadFileText(UserList()), "# my choices\n"
                                        "[Added Associations]\n"
                                        "application/zip=other-archiver.desktop;\n"
                                        "\n"
                                        "[Default Applications]\n"
                                        "text/plain=my-editor.desktop;\n"
                                        "application/zip=vesk.desktop;other-archiver.desktop;\n"
                                        "\n"
                                        "[Removed Associations]\n"
                                        "image/png=viewer.desktop;\n");
    // The entry is written to XDG_DATA_HOME/applications, and its Exec starts veskmain from
    // ProgramFolder, followed by %f.
    const std::string entry = ReadFileText(Dir / "home/applications/vesk.desktop");
    EXPECT_NE(entry.find("Exec=" + Dir.Path() + "/bin/veskmain %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Name=Vesk\n"), std::string::npos);
    EXPECT_NE(entry.find("Comment=Vesk File\n"), std::string::npos);
    EXPECT_NE(entry.find("application/zip;"), std::string::npos);
    EXPECT_TRUE(AssociateExtension(".zip")) << "a second time changes nothing";

    // Removal must give back exactly the bytes the user had, comments and blank lines included. A
    // second removal, with nothing left to take out, still reports success.
    ASSERT_TRUE(UnassociateExtension(".zip"));
    EXPECT_EQ(ReadFileText(UserList()), UsersList) << "byte for byte what the user had";
    EXPECT_EQ(XdgDefault("application/zip"), "other-archiver.desktop");
    EXPECT_FALSE(IsExtensionAssociated(".zip"));
    EXPECT_TRUE(FileExists(Dir / "home/applications/vesk.desktop")) << "Vesk's entry stays";
    EXPECT_TRUE(UnassociateExtension(".zip")) << "nothing left to remove";
    EXPECT_EQ(ReadFileText(UserList()), UsersList);
}

// No default of the user's for the type, but a later section naming another program
// for it: removing Vesk's default takes out that one line and stops at its section.
TEST_F(FileAssociations, RemovingTheDefaultLeavesTheSameTypeInALaterSectionAlone) {
    // The user has no zip default, so association adds a new line to Default Applications; removal
    // must take out only that line, not the zip line under Added Associations.
    const std::string list = "[Default Applications]\n"
                             "text/plain=my-editor.desktop;\n"
                             "\n"
                             "[Added Associations]\n"
                             "application/zip=other-archiver.desktop;\n"
                             "application/x-tar=other-archiver.desktop;\n";
    WriteFileText(UserList(), list);
    ASSERT_TRUE(AssociateExtension(".zip"));
    EXPECT_EQ(XdgDefault("application/zip"), "vesk.desktop");
    ASSERT_TRUE(UnassociateExtension(".zip"));
    EXPECT_EQ(ReadFileText(UserList()), list) << "byte for byte what the user had";
    EXPECT_FALSE(IsExtensionAssociated(".zip"));
}

TEST_F(FileAssociations, WithoutAChoiceOfTheUsersTheSystemsDefaultComesBack) {
    // A system-wide list in XDG_DATA_DIRS names the system's program for 7z, and there is no user
    // list, so removal must leave the system's default in force.
    WriteFileText(Dir / "sys/applications/mimeapps.list",
                  "[Default Applications]\napplication/x-7z-compressed=system-archiver.desktop;\n");
    EXPECT_FALSE(FileExists(UserList()));
    // Every type Vesk opens; ACE, ARC and ZOO files, which it refuses, never.
    const std::set<std::string> refused = {".ace", ".arc", ".zoo"};
    for (const auto ext : CheckedExtensions) {
        // For each extension, whether it can be opened and whether it can be associated must
        // agree: false only for the three refused types.
        EXPECT_EQ(IsExtensionOpenable(std::string(ext)), !refused.contains(std::string(ext))) << ext;
        EXPECT_EQ(AssociateExtension(std::string(ext)), !refused.contains(std::string(ext))) << ext;
    }
    for (const auto ext : CheckedExtensions) {
        EXPECT_EQ(IsExtensionAssociated(std::string(ext)), !refused.contains(std::string(ext))) << ext;
    }
    EXPECT_EQ(XdgDefault("application/x-7z-compressed"), "vesk.desktop");
    EXPECT_EQ(XdgDefault("application/x-mzip"), "vesk.desktop") << "the audio zip is among them";
    for (const char* type : {"application/x-ace", "application/x-arc", "application/x-zoo"}) {
        // The refused types get no default and do not appear in Vesk's entry.
        EXPECT_EQ(XdgDefault(type), "") << type;
        EXPECT_EQ(ReadFileText(Dir / "home/applications/vesk.desktop").find(type), std::string::npos) << type;
    }
    // Every extension is unassociated, the refused ones included, and each call reports success.
    for (const auto ext : CheckedExtensions) {
        EXPECT_TRUE(UnassociateExtension(std::string(ext))) << ext;
    }
    EXPECT_EQ(XdgDefault("application/x-7z-compressed"), "system-archiver.desktop");
    // The user list that association created may remain, but none of the lines Vesk added are left
    // in it.
    EXPECT_EQ(ReadFileText(UserList()).find("vesk.desktop"), std::string::npos) << ReadFileText(UserList());
    EXPECT_EQ(ReadFileText(UserList()).find("application/"), std::string::npos) << "no line of ours is left";
}

TEST_F(FileAssociations, RemovingWithoutARecordTakesOnlyVeskOutOfTheLine) {
    // An entry named vesk.desktop that Vesk did not write itself, with a list line that names it
    // first: removal has no saved line to restore and must cut out only "vesk.desktop;".
    Program("home", "vesk.desktop");
    WriteFileText(UserList(),
                  "[Default Applications]\napplication/x-tar=vesk.desktop;other-archiver.desktop;\n");
    EXPECT_TRUE(IsExtensionAssociated(".tar"));
    ASSERT_TRUE(UnassociateExtension(".tar"));
    EXPECT_EQ(ReadFileText(UserList()),
              "[Default Applications]\napplication/x-tar=other-archiver.desktop;\n");
    EXPECT_EQ(XdgDefault("application/x-tar"), "other-archiver.desktop");
}

TEST_F(FileAssociations, RegisteringUnforcedLeavesAnotherProgramsTypeAlone) {
    WriteFileText(UserList(), UsersList);
    // Without forcing, a type whose default is another program is refused: the call returns false,
    // the list keeps its bytes, and no entry is written.
    EXPECT_FALSE(RegisterFileType(".zip", "/x %f", "Vesk", false, ""));
    EXPECT_EQ(ReadFileText(UserList()), UsersList);
    EXPECT_FALSE(FileExists(Dir / "home/applications/vesk.desktop"));
    // A type without a program is taken; empty ProgID and description are Vesk's.
    EXPECT_FALSE(HasOpenCommand(".rar"));
    ASSERT_TRUE(RegisterFileType(".rar", "/x %f", "", false, ""));
    EXPECT_TRUE(IsExtensionAssociated(".rar"));
    EXPECT_NE(ReadFileText(Dir / "home/applications/vesk.desktop").find("Comment=Vesk File\n"),
              std::string::npos);
    // A program whose entry has no command does not count as one.
    WriteFileText(Dir / "sys/applications/blank.desktop", "[Desktop Entry]\nType=Application\nName=B\n");
    // The user's default for ACE names an entry without an Exec key, so ACE counts as having no
    // open command.
    WriteFileText(UserList(), "[Default Applications]\napplication/x-ace=blank.desktop;\n");
    EXPECT_FALSE(HasOpenCommand(".ace"));
}

TEST_F(FileAssociations, TypesTheDatabaseLacksAreDeclaredForTheUser) {
    // A declaration of an earlier version, which called the audio zip a multi-volume
    // archive, is replaced.
    RunTool({"mkdir", "-p", Dir / "home/mime/packages"});
    // An outdated package declaration under XDG_DATA_HOME/mime/packages, which association must
    // rewrite, not add to.
    WriteFileText(Dir / "home/mime/packages/vesk.xml",
                  "<?xml version=\"1.0\"?>\n<mime-info><mime-type type=\"application/x-mzip\">"
                  "<comment>Vesk multi-volume ZIP archive</comment></mime-type></mime-info>\n");
    EXPECT_FALSE(AssociateExtension(".arc")) << "Vesk cannot open ARC archives";
    ASSERT_TRUE(AssociateExtension(".mzip"));
    const std::string package = ReadFileText(Dir / "home/mime/packages/vesk.xml");
    // The refused ARC type is left out of the package, and the MZIP type's comment now describes
    // it as the audio zip.
    EXPECT_EQ(package.find("x-arc"), std::string::npos) << package;
    EXPECT_NE(package.find("<glob pattern=\"*.mzip\"/>"), std::string::npos);
    EXPECT_NE(package.find("<comment>Vesk audio ZIP archive</comment>"), std::string::npos) << package;
    EXPECT_EQ(package.find("multi-volume"), std::string::npos) << package;
    // Only where update-mime-database is installed can the compiled glob list and the per-type
    // file be checked.
    if (FileExists("/usr/bin/update-mime-database")) {
        const std::string globs = ReadFileText(Dir / "home/mime/globs2");
        EXPECT_NE(globs.find("application/x-mzip:*.mzip"), std::string::npos) << globs;
        // The desktop's database describes the type as the audio zip.
        const std::string type = ReadFileText(Dir / "home/mime/application/x-mzip.xml");
        EXPECT_NE(type.find("<comment>Vesk audio ZIP archive</comment>"), std::string::npos) << type;
    }
    EXPECT_EQ(XdgDefault("application/x-mzip"), "vesk.desktop");
}

TEST_F(FileAssociations, AListThatCannotBeWrittenRaisesTheRegistryError) {
    WriteFileText(Dir / "blocker", "a file where a folder must be");
    ::setenv("XDG_CONFIG_HOME", (Dir / "blocker/config").c_str(), 1);
    EXPECT_THROW(AssociateExtension(".zip"), ERegistryException);
    ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    EXPECT_FALSE(IsExtensionAssociated(".zip"));
}

TEST_F(FileAssociations, ShortcutsAreRunnableDesktopEntries) {
    const std::string file = Dir / "Desktop/Vesk for Windows.desktop";
    ASSERT_TRUE(CreateShortcutFile(file, "Vesk for Windows", "/opt/vesk/veskmain",
                                   "Read and write Zip files using Vesk."));
    const std::string text = ReadFileText(file);
    EXPECT_NE(text.find("Name=Vesk for Windows\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=/opt/vesk/veskmain\n"), std::string::npos);
    EXPECT_NE(text.find("Comment=Read and write Zip files using Vesk.\n"), std::string::npos);
    // Mode 0755 lets the desktop run the shortcut.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // A path beneath a regular file cannot be created; the call reports this by returning false
    // rather than by throwing.
    WriteFileText(Dir / "blocker", "x");
    EXPECT_FALSE(CreateShortcutFile(Dir / "blocker/x.desktop", "X", "/x", ""));
}

// What an independent reader of desktop entries recovers from each of Files, in one
// run of the reader: each key's value with the format's escapes taken off, and for Exec
// each argument by its quoting rules.
std::map<std::string, std::multimap<std::string, std::string>>
ReadDesktopEntries(const std::vector<std::string>& Files) {
    // Runs the reader over every file at once. Each output line is a key, a tab and the value in
    // hex, so values with tabs or newlines survive. A "file" line starts the next file's entries;
    // an "error" key, or a line with no tab, is reported as a failure for the current file and
    // then skipped.
    std::vector<std::string> args = {"desktop"};
    args.insert(args.end(), Files.begin(), Files.end());
    const TToolResult r = RunPythonScript("shell_oracle.py", args);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, std::multimap<std::string, std::string>> entries;
    std::string file;
    std::size_t pos = 0;
    while (pos < r.Output.size()) {
        // Where the last line has no newline, find gives npos and the line runs to the end of the
        // output; pos then passes the size and the loop ends.
        const std::size_t end = std::min(r.Output.find('\n', pos), r.Output.size());
        const std::string line = r.Output.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(0, tab, "error") == 0) {
            ADD_FAILURE() << "the reader refuses " << file << ": " << line;
            continue;
        }
        const Bytes value = FromHex(line.substr(tab + 1));
        const std::string key = line.substr(0, tab);
        if (key == "file") {
            file.assign(value.begin(), value.end());
            // Creates the file's entry even when no keys follow, so a file the reader found empty
            // can still be looked up.
            entries[file];
        } else {
            entries[file].emplace(key, std::string(value.begin(), value.end()));
        }
    }
    return entries;
}

// Every value stored under Key, in the order the reader gave them, because a multimap keeps equal
// keys in insertion order. A key that appears twice gives two values, so comparing against a
// single-element vector also checks that the key appears only once.
std::vector<std::string> Values(const std::multimap<std::string, std::string>& Keys, const std::string& Key) {
    std::vector<std::string> values;
    for (auto [it, end] = Keys.equal_range(Key); it != end; ++it) {
        values.push_back(it->second);
    }
    return values;
}

TEST_F(FileAssociations, ShortcutsToAnyPathAndNameReadBackAsWritten) {
    // Each text stands for the program's path and for the shortcut's name and comment.
    const std::string texts[] = {
        "/opt/my apps/veskmain",
        "/opt/\"quoted\" and 'single'/veskmain",
        "/opt/$HOME/${PATH}/veskmain",
        "/opt/`id`/$(id)/veskmain",
        "/opt/back\\slash\\/\\\"/veskmain",
        "/opt/100%/%f %U %%/veskmain",
        "/opt/tab\there/new\nline/cr\rend/veskmain",
        "/opt/a;b&c|d<e>f~g*h?i#j(k)/veskmain",
        "/opt/\xc3\xa9t\xc3\xa9 \xe2\x82\xac/veskmain",
        " leading and trailing blanks ",
        "=sign=and [brackets]",
    };
    // Every entry is written first and read back in one run of the reader.
    struct TWritten {
        std::string Text, App, Link;
    };
    std::vector<TWritten> written;
    std::vector<std::string> files;
    for (const std::string& text : texts) {
        // The entries are numbered from 1, so the first text is written to app1.desktop and
        // link1.desktop.
        const std::string n = std::to_string(written.size() + 1);
        TWritten w{text, Dir / ("Desktop/app" + n + ".desktop"), Dir / ("Desktop/link" + n + ".desktop")};
        ASSERT_TRUE(CreateShortcutFile(w.App, text, text, text)) << text;
        ASSERT_TRUE(CreateDocumentShortcutFile(w.Link, text, "file:///a%20b.zip", text)) << text;
        files.insert(files.end(), {w.App, w.Link});
        written.push_back(w);
    }
    auto read = ReadDesktopEntries(files);
    for (const TWritten& w : written) {
        SCOPED_TRACE(w.Text);
        const std::vector<std::string> text{w.Text};
        const auto& app = read[w.App];
        // The reader splits Exec into arguments by the quoting rules, so one value equal to the
        // text shows the whole path came back as a single argument, with no shell expansion and no
        // field codes consumed.
        EXPECT_EQ(Values(app, "Exec"), text);
        EXPECT_EQ(Values(app, "Name"), text);
        EXPECT_EQ(Values(app, "Comment"), text);
        EXPECT_EQ(Values(app, "Type"), std::vector<std::string>{"Application"});

        const auto& link = read[w.Link];
        EXPECT_EQ(Values(link, "Name"), text);
        EXPECT_EQ(Values(link, "Comment"), text);
        EXPECT_EQ(Values(link, "URL"), std::vector<std::string>{"file:///a%20b.zip"});
        EXPECT_EQ(Values(link, "Type"), std::vector<std::string>{"Link"});
    }
    // Other control characters have no form in a desktop entry: nothing is written.
    EXPECT_FALSE(CreateShortcutFile(Dir / "Desktop/bell.desktop", "Bell", "/opt/bell\a/veskmain", ""));
    EXPECT_FALSE(CreateShortcutFile(Dir / "Desktop/esc.desktop", "Esc\x1b", "/opt/veskmain", ""));
    EXPECT_FALSE(FileExists(Dir / "Desktop/bell.desktop"));
    EXPECT_FALSE(FileExists(Dir / "Desktop/esc.desktop"));
}

TEST(DesktopExec, ArgumentsAreQuotedAndEscapedForTheKeyFile) {
    EXPECT_EQ(DesktopExecArgument("/opt/vesk/veskmain"), "/opt/vesk/veskmain");
    // A percent sign is doubled so that it is not read as a field code.
    EXPECT_EQ(DesktopExecArgument("/opt/100%/veskmain"), "/opt/100%%/veskmain");
    EXPECT_EQ(DesktopExecArgument("/opt/a b/veskmain"), "\"/opt/a b/veskmain\"");
    EXPECT_EQ(DesktopExecArgument("/o$p/`x`/\"q\"/100%/b\\s"),
              "\"/o\\\\$p/\\\\`x\\\\`/\\\\\"q\\\\\"/100%%/b\\\\\\\\s\"");
    // Line breaks and tabs are quoted, then take the key file's escapes.
    EXPECT_EQ(DesktopExecArgument("/a\nb\tc"), "\"/a\\nb\\tc\"");
    // A control character that has no escape in a key file is refused with a throw.
    EXPECT_THROW(DesktopExecArgument("/a\x01b"), ERegistryException);
}

} // namespace

// Uninstalling an installation whose program the user's associations start gives the
// user's defaults back and takes Vesk's entry away; associations that start another
// installation's program stay as they are.
TEST_F(FileAssociations, UninstallingTheProgramTheAssociationsStartGivesTheDefaultsBack) {
    // One pass where the user's entry starts the program being uninstalled, and one where it
    // starts another installation's program.
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same);
        // A blank in the prefix: the entry's command quotes the program.
        const std::string prefix = Dir / (same ? "my prefix" : "other prefix");
        // The uninstall script works from the manifest, which lists the program and the manifest
        // itself.
        const std::string programs = prefix + "/lib/vesk/";
        Executable(programs + "veskmain");
        WriteFileText(programs + "install_manifest.txt",
                      programs + "veskmain\n" + programs + "install_manifest.txt\n");
        // The user's list, with a line naming Vesk first of which Vesk has no record.
        const std::string users = "# my choices\n"
                                  "[Added Associations]\n"
                                  "application/zip=other-archiver.desktop;\n"
                                  "\n"
                                  "[Default Applications]\n"
                                  "text/plain=my-editor.desktop;\n"
                                  "application/zip=other-archiver.desktop;\n"
                                  "application/x-tar=vesk.desktop;other-archiver.desktop;\n"
                                  "\n"
                                  "[Removed Associations]\n"
                                  "image/png=viewer.desktop;\n";
        WriteFileText(UserList(), users);
        // The user's entry starts this installation's program, or another's.
        ProgramFolder = same ? programs : Dir / "bin/";
        for (const char* ext : {".zip", ".7z", ".mzip", ".rar"}) {
            ASSERT_TRUE(AssociateExtension(ext)) << ext;
        }
        const std::string associated = ReadFileText(UserList());
        ASSERT_EQ(XdgDefault("application/x-7z-compressed"), "vesk.desktop");
        const std::string entry = Dir / "home/applications/vesk.desktop";
        ASSERT_TRUE(FileExists(entry));
        WriteFileText(Dir / "config/Vesk/Vesk.ini", "settings");

        // The uninstall script is run with the prefix of the installation under test, in the same
        // private XDG folders.
        const TToolResult r = RunTool({VESK_CMAKE, "-DPREFIX=" + prefix, "-P", VESK_UNINSTALL_SCRIPT});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_FALSE(FileExists(programs + "veskmain"));
        if (same) {
            // Byte for byte what the user had, the line Vesk had no record of without Vesk.
            std::string expected = users;
            // "x-tar=" is 6 characters long, so the offset points at "vesk.desktop;", and removing
            // its 13 characters leaves "x-tar=other-archiver.desktop;".
            expected.replace(expected.find("x-tar=vesk.desktop;") + 6, 13, "");
            EXPECT_EQ(ReadFileText(UserList()), expected);
            EXPECT_EQ(XdgDefault("application/zip"), "other-archiver.desktop");
            // No system list exists in this test, so once Vesk's line is gone there is no 7z
            // default at all.
            EXPECT_EQ(XdgDefault("application/x-7z-compressed"), "");
            EXPECT_FALSE(FileExists(entry));
        } else {
            // The other installation's uninstall leaves the list as association left it, and the
            // entry still stands.
            EXPECT_EQ(ReadFileText(UserList()), associated);
            EXPECT_TRUE(FileExists(entry));
            EXPECT_EQ(XdgDefault("application/x-7z-compressed"), "vesk.desktop");
            std::filesystem::remove(entry);
            std::filesystem::remove(Dir / "config/Vesk/associations.list");
        }
        EXPECT_EQ(ReadFileText(Dir / "config/Vesk/Vesk.ini"), "settings") << "the settings stay";
    }
}
