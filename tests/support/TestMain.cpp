// The main of every suite: before any test runs, the process gets a home and XDG
// folders of its own, so that nothing a test does (or a program or tool it starts)
// reaches the user's trash, desktop, settings, associations or menus; they are removed
// when the process ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string MakePrivateFolders() {
    const char* base = std::getenv("TMPDIR");
    std::string root = std::string(base && *base ? base : "/tmp") + "/vesk-home-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) {
        std::perror("vesk tests: cannot make a private home folder");
        std::exit(2);
    }
    const std::string home = root + "/home";
    const struct {
        const char* Variable;
        std::string Path;
    } folders[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_RUNTIME_DIR", root + "/runtime"},
    };
    for (const auto& f : folders) {
        std::error_code ec;
        std::filesystem::create_directories(f.Path, ec);
        if (ec || ::chmod(f.Path.c_str(), 0700) != 0) {
            std::fprintf(stderr, "vesk tests: cannot make %s\n", f.Path.c_str());
            std::exit(2);
        }
        ::setenv(f.Variable, f.Path.c_str(), 1);
    }
    return root;
}

std::string PrivateRoot;
pid_t PrivateOwner = 0;

// At the process's exit, also through exit() (a death test's own process runs this
// main too). A child forked by a test shares the folder and leaves it to its owner.
void RemovePrivateFolders() {
    if (::getpid() != PrivateOwner) {
        return;
    }
    const std::string& Root = PrivateRoot;
    std::error_code ec;
    // Tests may leave read-only files and folders behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(Root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) { // a link's target lies elsewhere and is not ours
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(Root, ec);
}

} // namespace

int main(int argc, char** argv) {
    PrivateRoot = MakePrivateFolders();
    PrivateOwner = ::getpid();
    std::atexit(RemovePrivateFolders);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
