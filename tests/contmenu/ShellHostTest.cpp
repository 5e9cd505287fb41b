// veskshellhost, the command-line form a desktop's service menu runs.
#include "ContMenuTestSupport.h"
#include "ZipSetSupport.h"
#include "registry/Registry.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

TEST(ShellHostProgram, PrintsTheMenuForTheSelection) {
    TShellExtFolder folder(true);
    const std::string zip = folder.MakeFile("Photos 2024.zip");
    const std::string txt = folder.MakeFile("notes.txt");
    auto r = RunTool({folder.Host(), "menu", zip, txt});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output,
              "1\tOpen with Vesk\n2\tTest archive\n3\tEncrypt archive\n4\t-\n5\tExtract...\n"
              "6\tExtract here\n7\tExtract to: \"Photos 2024\"\n8\t-\n9\tAdd to existing zip file...\n"
              "10\tAdd to new zip file...\n11\tZip and Email...\n12\t-\n13\tOptions...\n");
    folder.WriteSwitches({"UseShellExts=0"});
    r = RunTool({folder.Host(), "menu", zip});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Output, "");
}

TEST(ShellHostProgram, InvokesAnEntryByNameOrNumber) {
    TShellExtFolder folder(true);
    const std::string zip = folder.MakeFile("a b.zip");
    // A name that is not UTF-8 reaches veskaction as its bytes, in the list and the folder.
    const std::string latin1 = folder.MakeFile("caf\xE9.zip");
    const std::string dir = folder.WorkPath("");
    struct TCase {
        std::string Command;
        std::string Path;
        int Exit;
        std::vector<std::string> Args; // empty: nothing started
    };
    const TCase cases[] = {
        {"extract-to", zip, 0, {"-vksExtractTo", "<list>", dir + "a b"}},
        {"extract-to", latin1, 0, {"-vksExtractTo", "<list>", dir + "caf\xE9"}},
        {"add-new", latin1, 0, {"-vksAddToNew", "<list>", ""}},
        {"6", zip, 0, {"-vksExtractHere", "<list>", dir}},
        {"options", zip, 0, {"-vksShowOptions"}},
        {"test", folder.MakeFile("a.7z"), 1, {}}, // the entry is not in this menu
        {"4", zip, 1, {}},                        // a separator
        {"99", zip, 1, {}},
        {"unknown", zip, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command);
        const auto r = RunTool({folder.Host(), "invoke", c.Command, c.Path});
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Output;
        const auto starts = folder.Starts();
        if (c.Args.empty()) {
            EXPECT_TRUE(starts.empty());
            continue;
        }
        ASSERT_EQ(starts.size(), 1u);
        ASSERT_EQ(starts[0].Args.size(), c.Args.size());
        for (std::size_t i = 0; i < c.Args.size(); ++i) {
            if (c.Args[i] == "<list>") {
                EXPECT_EQ(DecodeListFile(ReadFileBytes(starts[0].Args[i])).Paths,
                          std::vector<std::string>{c.Path});
            } else {
                EXPECT_EQ(starts[0].Args[i], c.Args[i]);
            }
        }
    }
}

// "Extract to" names its folder after the first file chosen: a set's name for any of its
// volumes, and the next free name where a file holds it (a folder does not). Every file
// chosen goes to veskaction, which takes a set's volumes as one archive.
TEST(ShellHostProgram, ExtractToNamesTheFolderAfterTheSetAndWhereNoFileHoldsIt) {
    TShellExtFolder folder(true);
    const std::string dir = folder.WorkPath("");
    const std::vector<std::string> set = MakeInfoZipSplitSet(folder.WorkPath("sets"), "docs");
    const std::string a = folder.MakeFile("a.zip");
    folder.MakeFile("a");
    folder.MakeFile("a (2)");
    const std::string b = folder.MakeFile("b.zip");
    folder.MakeFolder("b");
    // Named "." or ".." without their extension: the whole name, which the archive holds.
    const std::string dots = folder.MakeFile("...zip");
    const std::string dot = folder.MakeFile("..zip");
    const struct {
        std::vector<std::string> Chosen;
        std::string Folder;
    } cases[] = {
        {set, dir + "sets/docs"},      {{set[2], set[0]}, dir + "sets/docs"},
        {{set[1]}, dir + "sets/docs"}, {{a, b}, dir + "a (3)"},
        {{b, a}, dir + "b"},           {{dots}, dir + "...zip (2)"},
        {{dot, a}, dir + "..zip (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chosen.front() + " of " + std::to_string(c.Chosen.size()));
        std::vector<std::string> argv{folder.Host(), "invoke", "extract-to"};
        argv.insert(argv.end(), c.Chosen.begin(), c.Chosen.end());
        const auto r = RunTool(argv);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        const auto starts = folder.Starts();
        ASSERT_EQ(starts.size(), 1u);
        ASSERT_EQ(starts[0].Args.size(), 3u);
        EXPECT_EQ(starts[0].Args[0], "-vksExtractTo");
        EXPECT_EQ(DecodeListFile(ReadFileBytes(starts[0].Args[1])).Paths, c.Chosen);
        EXPECT_EQ(starts[0].Args[2], c.Folder);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "a (3)")) << "the menu makes no folder";
}

// "Open with Vesk" with no veskmain beside the extension starts nothing and says so,
// rather than ending as if it had opened the archive.
TEST(ShellHostProgram, AProgramThatCannotBeStartedIsReported) {
    TShellExtFolder folder(true, false);
    const std::string zip = folder.MakeFile("a.zip");
    const std::pair<std::string, std::string> cases[] = {
        {"open", "\"Open with Vesk\" could not start " + folder.ProgramFolder() + "/veskmain: No such file"},
        {"extract-here",
         "\"Extract here\" could not start " + folder.ProgramFolder() + "/veskaction: No such file"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(command);
        const auto r = RunTool({folder.Host(), "invoke", command, zip});
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_NE(r.Output.find(message), std::string::npos) << r.Output;
    }
    EXPECT_TRUE(folder.Starts().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.TempFolder())) << "no list file is left";
}

TEST(ShellHostProgram, RegistersAndUnregisters) {
    TShellExtFolder folder(true);
    ASSERT_EQ(RunTool({folder.Host(), "register"}).ExitCode, 0);
    {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_CLASSES_ROOT);
        ASSERT_TRUE(reg.OpenKeyReadOnly("CLSID\\{F809D612-03CE-4A1E-B8B8-8CFE308B219C}\\InprocServer32"));
        EXPECT_EQ(reg.ReadString(""), folder.Library());
    }
    EXPECT_TRUE(std::filesystem::exists(folder.ServiceMenuFile()));
    ASSERT_EQ(RunTool({folder.Host(), "unregister"}).ExitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(folder.ServiceMenuFile()));
    EXPECT_EQ(RunTool({folder.Host(), "bogus"}).ExitCode, 2);
}

} // namespace
} // namespace vesk::test
