// Vesk as make install puts it under a prefix: the programs run from there and find
// each other and their data in their own folder, the context menu starts the installed
// veskmain, whose first start registers that menu, and make uninstall takes everything
// away again, the menu's registration with it.
#include "ContMenuTestSupport.h"
#include "ServiceMenu.h"
#include "registry/Registry.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// The processes running Program (by its real path), with their arguments.
std::map<pid_t, std::vector<std::string>> ProcessesOf(const std::string& Program) {
    std::map<pid_t, std::vector<std::string>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (fs::read_symlink(entry.path() / "exe", ec) != Program || ec) {
            continue;
        }
        std::vector<std::string> args;
        try {
            const std::string line = ReadFileText(entry.path() / "cmdline");
            for (std::size_t pos = 0; pos < line.size();) {
                const std::size_t end = line.find('\0', pos);
                args.push_back(line.substr(pos, end - pos));
                pos = end == std::string::npos ? line.size() : end + 1;
            }
        } catch (...) {
            continue; // it ended meanwhile
        }
        found.emplace(static_cast<pid_t>(std::stoi(name)), args);
    }
    return found;
}

// Waits until Done holds, at most a minute (a program starting on a busy machine).
bool WaitFor(const std::function<bool()>& Done) {
    for (int i = 0; i < 600; ++i) {
        if (Done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Done();
}

// The keys of a desktop entry as an independent reader takes them (Exec: its
// arguments), "key<TAB>hex" lines of tests/scripts/shell_oracle.py.
std::multimap<std::string, std::string> ReadDesktopEntry(const std::string& File) {
    const TToolResult r = RunPythonScript("shell_oracle.py", {"desktop", File});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::multimap<std::string, std::string> keys;
    std::istringstream lines(r.Output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        EXPECT_NE(line.compare(0, tab, "error"), 0) << line;
        const Bytes value = FromHex(line.substr(tab + 1));
        keys.emplace(line.substr(0, tab), std::string(value.begin(), value.end()));
    }
    return keys;
}

std::vector<std::string> Values(const std::multimap<std::string, std::string>& Keys, const std::string& Key) {
    std::vector<std::string> values;
    for (auto [it, end] = Keys.equal_range(Key); it != end; ++it) {
        values.push_back(it->second);
    }
    return values;
}

// "Host invoke COMMAND PATH" with its output going to Log: a program the host starts
// keeps what it inherits open, and would keep a pipe of RunTool's open as long as it runs.
TToolResult InvokeDetached(const std::string& Host, const std::string& Command, const std::string& Path,
                           const std::string& Log) {
    TToolResult r =
        RunTool({"sh", "-c", "exec \"$0\" invoke \"$1\" \"$2\" >\"$3\" 2>&1", Host, Command, Path, Log});
    r.Output = ReadFileText(Log);
    return r;
}

std::vector<std::string> TreeOf(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Folder)) {
        names.push_back(fs::relative(e.path(), Folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(InstalledTree, StartsFromItsFoldersRegistersTheMenuAtFirstStartAndUninstallsWithoutATrace) {
    TTempDir dir;
    // A blank in the prefix: every command that names an installed program quotes it.
    const std::string prefix = dir / "my prefix";
    const std::string programs = prefix + "/lib/vesk";
    TEnvScope data("XDG_DATA_HOME", dir / "data");
    TEnvScope config("XDG_CONFIG_HOME", dir / "config");
    TEnvScope tmp("TMPDIR", dir.Path());
    TEnvScope qt("QT_QPA_PLATFORM", "offscreen");
    // veskmain outlives the host that starts it; it comes to this process to be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    auto r = RunTool({VESK_CMAKE, "--install", VESK_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;

    // The program folder holds what the programs find beside them; the manifest lists
    // every file installed.
    std::vector<std::string> installed = {programs + "/veskshellhost", programs + "/veskshell.so",
                                          programs + "/libveskarc.so", programs + "/sfxdat.bin",
                                          programs + "/vk7z.so"};
    if (VESK_WITH_GUI) {
        installed.insert(installed.end(),
                         {programs + "/veskmain", programs + "/veskaction", prefix + "/bin/veskmain",
                          prefix + "/share/applications/veskmain.desktop",
                          prefix + "/share/icons/hicolor/scalable/apps/vesk.svg",
                          prefix + "/share/mime/packages/veskmain.xml"});
    }
    installed.push_back(programs + "/install_manifest.txt");
    for (const auto& f : installed) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(f))) << f;
    }
    std::vector<std::string> listed, expected = installed;
    for (std::string line; const char c : ReadFileText(programs + "/install_manifest.txt")) {
        if (c == '\n') {
            listed.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(fs::read_symlink(programs + "/vk7z.so"), "/usr/lib/p7zip/7z.so");

    const std::string zip = dir / "photos.zip";
    ASSERT_EQ(RunTool({"zip", "-q", zip, ScriptPath("zip_entry_info.py")}).ExitCode, 0);
    r = RunTool({programs + "/veskshellhost", "menu", zip});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output, "1\tOpen with Vesk\n2\tTest archive\n3\tEncrypt archive\n4\t-\n5\tExtract...\n"
                        "6\tExtract here\n7\tExtract to: \"photos\"\n8\t-\n9\tAdd to existing zip file...\n"
                        "10\tAdd to new zip file...\n11\tZip and Email...\n12\t-\n13\tOptions...\n");

    const std::string serviceMenu = ServiceMenuFileName();
    ASSERT_EQ(serviceMenu, dir / "data/kio/servicemenus/vesk-contextmenu.desktop");
    if (VESK_WITH_GUI) {
        // The desktop entry starts the program by its installed path.
        EXPECT_TRUE(fs::equivalent(prefix + "/bin/veskmain", programs + "/veskmain"));
        const auto entry = ReadDesktopEntry(prefix + "/share/applications/veskmain.desktop");
        EXPECT_EQ(Values(entry, "Exec"), (std::vector<std::string>{prefix + "/bin/veskmain", "%f"}));
        EXPECT_EQ(Values(entry, "Icon"), std::vector<std::string>{"vesk"});
        EXPECT_EQ(Values(entry, "Type"), std::vector<std::string>{"Application"});
        if (fs::exists("/usr/bin/update-mime-database")) {
            EXPECT_NE(ReadFileText(prefix + "/share/mime/globs2").find("application/x-mzip:*.mzip"),
                      std::string::npos);
        }

        // "Open with Vesk" starts the installed veskmain on the archive, and that first
        // start registers the context menu of the installed host.
        r = InvokeDetached(programs + "/veskshellhost", "open", zip, dir / "invoke.log");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        const std::string main = fs::canonical(programs + "/veskmain");
        std::map<pid_t, std::vector<std::string>> running;
        // A process caught in its exec shows its program before its arguments: it is
        // taken once its arguments show.
        EXPECT_TRUE(WaitFor([&] {
            running = ProcessesOf(main);
            return !running.empty() && std::all_of(running.begin(), running.end(),
                                                   [](const auto& p) { return !p.second.empty(); });
        })) << "veskmain is not running";
        for (const auto& [pid, args] : running) {
            EXPECT_EQ(args, (std::vector<std::string>{main, zip}));
        }
        const std::string wanted = ServiceMenuText(fs::canonical(programs).string() + "/veskshellhost");
        EXPECT_TRUE(WaitFor([&] {
            try {
                return ReadFileText(serviceMenu) == wanted;
            } catch (...) {
                return false;
            }
        })) << "the first start registered no context menu";
        for (const auto& [pid, args] : running) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } else {
        r = RunTool({programs + "/veskshellhost", "invoke", "open", zip});
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_NE(r.Output.find("could not start " + programs + "/veskmain"), std::string::npos) << r.Output;
        ASSERT_EQ(RunTool({programs + "/veskshellhost", "register"}).ExitCode, 0);
    }
    ASSERT_TRUE(fs::exists(serviceMenu));

    // Uninstalling takes the context menu of this installation away first.
    r = RunTool({VESK_CMAKE, "-DPREFIX=" + prefix, "-P", VESK_UNINSTALL_SCRIPT});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(TreeOf(prefix), std::vector<std::string>{}) << "uninstalling leaves nothing behind";
    EXPECT_FALSE(fs::exists(serviceMenu));
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_FALSE(reg.KeyExists("CLSID\\{F809D612-03CE-4A1E-B8B8-8CFE308B219C}"));
    r = RunTool({VESK_CMAKE, "-DPREFIX=" + prefix, "-P", VESK_UNINSTALL_SCRIPT});
    EXPECT_NE(r.ExitCode, 0) << "nothing installed there any more";
}

} // namespace
} // namespace vesk::test
