/*
 * Shared test helpers, built on POSIX calls: temporary folders removed by a walk whose cost grows
 * with depth only, scoped environment variables, tools started by posix_spawnp with piped input
 * and one merged output, file reading and writing, entry listings parsed from a Python script's
 * output, WAV and hex data, work run in a forked child under another user or a file size limit,
 * and polling /proc/locks for a blocked locker. RunTool is the base that RunPythonScript,
 * ListZipEntries, StoredEntryBytes and MakeUntilWrongPasswordsAreRefused go through. AsOtherUser
 * and UnderFileSizeLimit both go through InChild, which forks only once this process is down to
 * one thread.
 */
#include "TestSupport.h"

#include "rtl/Endian.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp, so each tool inherits this process's current environment, including what
// a live TEnvScope has set.
extern char** environ;

namespace vesk::test {

TTempDir::TTempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the XXXXXX in place, which is
    // why the string's own buffer is passed.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vesk-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        // Throwing here means no TTempDir exists without its folder.
        throw std::runtime_error("mkdtemp failed");
    }
    FPath = tmpl;
}

namespace {

// Removes Folder and all below it, read-only files and folders too, with a few
// descriptors and memory by the depth of the tree only (a walk that keeps every
// level's path, or a descriptor per level, fails on a tree thousands of folders deep):
// it goes down into one subfolder at a time, removes the files it meets, and climbs
// back through "..", removing the folder it leaves.
void RemoveTree(const std::string& Folder) {
    // O_NOFOLLOW makes a symbolic link (or a plain file) fail to open as a folder, and then only
    // that name is unlinked, so nothing outside the tree is touched.
    int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(Folder.c_str());
        return;
    }
    // Holds one name per level, so memory grows with the depth of the tree, not with its width.
    std::vector<std::string> below; // the folders gone down into, in order
    for (;;) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
        }
        std::string sub;
        // dup because closedir closes the descriptor fdopendir took; fd itself stays open for
        // openat and unlinkat.
        if (DIR* d = ::fdopendir(::dup(fd))) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                struct stat est {};
                // The first subfolder met stops the listing; the files and links met before it are
                // unlinked, and this folder is listed afresh once the walk climbs back.
                if (::fstatat(fd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(est.st_mode)) {
                    sub = name;
                    break;
                }
                ::unlinkat(fd, name.c_str(), 0);
            }
            ::closedir(d);
        }
        if (!sub.empty()) {
            const int next = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Closing the parent's descriptor before going down keeps the number of open
            // descriptors fixed whatever the depth.
            if (next >= 0) {
                ::close(fd);
                fd = next;
                below.push_back(sub);
                continue;
            }
            ::unlinkat(fd, sub.c_str(), AT_REMOVEDIR); // cannot be entered: nothing more to do
            continue;
        }
        // No subfolder left and no level to climb: Folder itself is empty.
        if (below.empty()) {
            break;
        }
        // Climbing through ".." from the open descriptor needs no path longer than one name; the
        // folder just emptied is then removed by its name in the parent.
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (up < 0) {
            // The parent cannot be opened, so the walk stops and the remainder stays.
            return;
        }
        fd = up;
        ::unlinkat(fd, below.back().c_str(), AT_REMOVEDIR);
        below.pop_back();
    }
    ::close(fd);
    ::rmdir(Folder.c_str());
}

} // namespace

TTempDir::~TTempDir() {
    // Removes the folder with everything in it, including read-only entries.
    RemoveTree(FPath);
}

TEnvScope::TEnvScope(const char* Name, const std::string& Value) : FName(Name) {
    // FHad tells a variable set to an empty value from an unset one, so the destructor restores
    // exactly the state it found.
    if (const char* old = std::getenv(Name)) {
        FOld = old;
        FHad = true;
    }
    ::setenv(Name, Value.c_str(), 1);
}

TEnvScope::~TEnvScope() {
    if (FHad) {
        ::setenv(FName, FOld.c_str(), 1);
    } else {
        ::unsetenv(FName);
    }
}

// Both pipes are close-on-exec so the parent's ends never reach the child; the dup2 copies onto 0,
// 1 and 2 are not close-on-exec, so the child keeps them. Stdout and stderr share one pipe, so
// Output holds both, interleaved.
TToolResult RunTool(const std::vector<std::string>& Argv, const std::string& Cwd, const std::string& Input) {
    TToolResult result;
    int outPipe[2], inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
    if (!Cwd.empty()) {
        // An empty Cwd leaves the tool in this process's current folder.
        posix_spawn_file_actions_addchdir_np(&fa, Cwd.c_str());
    }
    // The interpreter goes by its full path in argv[0] too: Python derives sys.executable
    // from it, and a bare name would send the scripts' own children back to PATH.
    const bool python = !Argv.empty() && (Argv[0] == "python3" || Argv[0] == "python");
    const std::string python3 = PythonProgram();
    std::vector<char*> args;
    for (const auto& a : Argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    if (python) {
        args[0] = const_cast<char*>(python3.c_str());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH only when args[0] has no slash; the interpreter path swapped in
    // above is used as it stands.
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends, so the read side reaches end of file once the child and
    // any descendants holding stdout close it.
    close(outPipe[1]);
    close(inPipe[0]);
    if (rc != 0) {
        close(outPipe[0]);
        close(inPipe[1]);
        result.Output = "cannot start " + Argv[0];
        return result;
    }
    // Feed the input and drain the output together so neither side blocks.
    size_t fed = 0;
    int inFd = inPipe[1];
    // With no input, stdin is closed at once, so a tool reading it sees end of input rather than
    // waiting.
    if (Input.empty()) {
        close(inFd);
        inFd = -1;
    }
    char buf[65536];
    for (;;) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        // -1 waits without a time limit; when inFd is closed, only the output is watched.
        if (poll(fds, inFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // POLLERR and POLLHUP count too, so a child that closed its stdin makes the write fail and
        // the input side gets closed rather than polled again.
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, Input.data() + fed, Input.size() - fed);
            if (n > 0) {
                fed += static_cast<size_t>(n);
            }
            // A partial write leaves fed short of the size; for 100 KiB of input, a pipe taking 64
            // KiB leaves 36 KiB for a later pass.
            if (n <= 0 || fed == Input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(outPipe[0], buf, sizeof buf);
            // Zero means every writer closed the pipe; the loop ends and the exit status is
            // collected only after all output is in.
            if (n <= 0) {
                break;
            }
            result.Output.append(buf, static_cast<size_t>(n));
        }
    }
    if (inFd >= 0) {
        close(inFd);
    }
    close(outPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal gives -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TToolResult RunPythonScript(const std::string& Script, const std::vector<std::string>& Args,
                            const std::string& Cwd) {
    // The full interpreter path goes in argv[0] here, so RunTool's swap for the bare names
    // "python3" and "python" does not apply.
    std::vector<std::string> argv = {PythonProgram(), ScriptPath(Script)};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return RunTool(argv, Cwd);
}

bool MakeUntilWrongPasswordsAreRefused(const std::function<void()>& Make, const std::string& Archive,
                                       const std::vector<std::string>& Passwords) {
    std::vector<std::string> args = {Archive};
    args.insert(args.end(), Passwords.begin(), Passwords.end());
    // Up to 20 tries; each removes the archive first so Make starts with no file, and the first
    // run the check script accepts ends the loop with true.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::filesystem::remove(Archive);
        Make();
        if (RunPythonScript("zipcrypto_check.py", args).ExitCode == 0) {
            return true;
        }
    }
    return false;
}

std::map<std::string, std::vector<TZipEntryInfo>> ListZipEntries(const std::vector<std::string>& Archives) {
    const TToolResult r = RunPythonScript("zip_entry_info.py", Archives);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, std::vector<TZipEntryInfo>> entries;
    std::istringstream in(r.Output);
    std::string archive;
    TZipEntryInfo e;
    // Eleven whitespace-separated fields per entry, the archive name first; a name is read as one
    // word, and the first line that does not parse ends the whole listing.
    while (in >> archive >> e.Name >> e.Offset >> e.Size >> e.Crc >> e.Flags >> e.Time >> e.Method >>
           e.AesStrength >> e.AesVersion >> e.AesMethod) {
        entries[archive].push_back(e);
    }
    return entries;
}

Bytes StoredEntryBytes(const std::string& Archive, const std::string& Name) {
    const auto listed = ListZipEntries({Archive});
    const auto found = listed.find(Archive);
    if (found != listed.end()) {
        for (const TZipEntryInfo& e : found->second) {
            if (e.Name == Name) {
                const Bytes all = ReadFileBytes(Archive);
                // Offset and Size come from the script; an entry reaching past the file's end is
                // reported and gives an empty result.
                EXPECT_LE(e.Offset + e.Size, all.size()) << Name;
                if (e.Offset + e.Size <= all.size()) {
                    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(e.Offset),
                                 all.begin() + static_cast<std::ptrdiff_t>(e.Offset + e.Size));
                }
                return {};
            }
        }
    }
    ADD_FAILURE() << "no entry " << Name << " in " << Archive;
    return {};
}

Bytes PcmWave(std::uint32_t Frames, std::uint16_t Channels, std::uint32_t Rate,
              const std::function<std::int16_t(std::uint32_t)>& Sample) {
    // 16-bit samples: for 100 frames in 2 channels, data is 400 bytes, the file 444, and the RIFF
    // size field 436.
    const std::uint32_t data = Frames * Channels * 2;
    Bytes w(44 + data);
    std::memcpy(w.data(), "RIFF", 4);
    PutLE32(w.data() + 4, data + 36);
    std::memcpy(w.data() + 8, "WAVEfmt ", 8);
    PutLE32(w.data() + 16, 16);
    PutLE16(w.data() + 20, 1);
    PutLE16(w.data() + 22, Channels);
    PutLE32(w.data() + 24, Rate);
    // Byte rate and block align follow from 2 bytes per sample per channel: 44100 Hz stereo gives
    // 176400 and 4.
    PutLE32(w.data() + 28, Rate * Channels * 2);
    PutLE16(w.data() + 32, static_cast<std::uint16_t>(Channels * 2));
    PutLE16(w.data() + 34, 16);
    std::memcpy(w.data() + 36, "data", 4);
    PutLE32(w.data() + 40, data);
    for (std::uint32_t i = 0; i < Frames * Channels; ++i) {
        // Sample is called with the interleaved sample index, 0 to Frames*Channels-1, not with the
        // frame number.
        PutLE16(w.data() + 44 + 2 * i, static_cast<std::uint16_t>(Sample(i)));
    }
    return w;
}

Bytes ReadFileBytes(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    if (!f) {
        throw std::runtime_error("cannot read " + Path);
    }
    // In blocks: a stream iterator's byte at a time made reading the large files of the
    // suites take most of their time under the sanitizers. As before, a read that fails
    // part way gives what was read.
    Bytes data;
    std::error_code ec;
    const auto size = std::filesystem::file_size(Path, ec);
    // A known size plus one byte reads the file in one call and makes that read hit end of file: a
    // 10-byte file asks for 11, gets 10, and the loop ends. With no size, blocks are 64 KiB.
    std::size_t block = ec ? std::size_t{64} << 10 : static_cast<std::size_t>(size) + 1;
    for (;; block = std::size_t{64} << 10) {
        const std::size_t had = data.size();
        data.resize(had + block);
        f.read(reinterpret_cast<char*>(data.data() + had), static_cast<std::streamsize>(block));
        // gcount shrinks the buffer back to what was actually read.
        data.resize(had + static_cast<std::size_t>(f.gcount()));
        if (!f) {
            return data;
        }
    }
}

std::string ReadFileText(const std::string& Path) {
    const Bytes b = ReadFileBytes(Path);
    return std::string(b.begin(), b.end());
}

void WriteFileBytes(const std::string& Path, const Bytes& Data) {
    // A file that cannot be opened also leaves the stream failed, so it is reported by the check
    // below.
    std::ofstream f(Path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    if (!f) {
        throw std::runtime_error("cannot write " + Path);
    }
}

void WriteFileText(const std::string& Path, const std::string& Text) {
    WriteFileBytes(Path, Bytes(Text.begin(), Text.end()));
}

std::string FixturePath(const std::string& Name) {
    // The folders and the interpreter come from macros defined at build time.
    return std::string(VESK_FIXTURES_DIR) + "/" + Name;
}

std::string ScriptPath(const std::string& Name) {
    return std::string(VESK_TEST_SCRIPTS_DIR) + "/" + Name;
}

std::string PythonProgram() {
    return VESK_PYTHON3;
}

std::string VeskBenchPath() {
#ifdef VESK_BENCH_PATH
    return VESK_BENCH_PATH;
#else
    // An empty path when the build defines no VESK_BENCH_PATH.
    return {};
#endif
}

bool HasFilesWithoutNames(const std::string& Folder) {
    // O_TMPFILE creates an unnamed file in Folder that vanishes at close; a kernel or file system
    // without it fails the open and gives false.
    const int fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

namespace {

constexpr uid_t NobodyId = 65534;

} // namespace

bool OtherUserIsAnotherUser() {
    // Only root can switch to another user, so elsewhere AsOtherUser runs Work in this process as
    // the same user.
    return ::geteuid() == 0;
}

namespace {

// Work run in a child process that Enter set up (false: it could not be, the child
// failing with Why); what Work returns comes back through a pipe.
std::string InChild(const std::function<bool()>& Enter, const char* Why,
                    const std::function<std::string()>& Work) {
    // Only this thread may live at the fork: a pool whose threads stayed behind (a
    // painter's helpers) would wait in the child for threads that are not there. Idle
    // helpers end within a second or so.
    for (int i = 0; i < 300 && ThreadsOfThisProcess() > 1; ++i) {
        ::usleep(10000);
    }
    // After up to 300 waits of 10 ms, the threads still alive are named in the message from their
    // comm files.
    if (const int threads = ThreadsOfThisProcess(); threads > 1) {
        std::string names;
        for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(t.path() / "comm");
            std::string name;
            std::getline(comm, name);
            names += " " + name;
        }
        return "child failed: " + std::to_string(threads) + " threads would not end before the fork:" + names;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return "child failed: no pipe";
    }
    const pid_t child = ::fork();
    // The child exits with 0 even when Enter or Work fails; the parent tells failures by the
    // "child failed:" prefix in the text it reads.
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        if (!Enter()) {
            result = std::string("child failed: ") + Why;
        } else {
            try {
                result = Work();
            } catch (const std::exception& e) {
                result = std::string("child failed: ") + e.what();
            }
        }
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(pipeFds[1], result.data() + done, result.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    // Reading until end of file works because the parent closed its write end, so end of file
    // comes when the child exits.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The raw waitpid status goes in the message, covering a child that was killed.
        return "child failed: status " + std::to_string(status);
    }
    return out;
}

} // namespace

std::string AsOtherUser(const std::function<std::string()>& Work) {
    if (!OtherUserIsAnotherUser()) {
        return Work();
    }
    return InChild(
        [] {
            // Groups and group ids are dropped before the user id, since after setresuid the
            // process may no longer change them.
            return ::setgroups(0, nullptr) == 0 && ::setresgid(NobodyId, NobodyId, NobodyId) == 0 &&
                   ::setresuid(NobodyId, NobodyId, NobodyId) == 0;
        },
        "could not become nobody", Work);
}

std::string UnderFileSizeLimit(std::int64_t Bytes, const std::function<std::string()>& Work) {
    return InChild(
        [Bytes] {
            // As the programs do: the signal would end the process in the middle of a write.
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are both set, so Work cannot raise them; with SIGXFSZ ignored,
            // a write past Bytes fails with EFBIG instead.
            const rlimit limit{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        "could not set the file size limit", Work);
}

void OtherUserCanReach(const std::string& Path, const std::string& Top) {
    std::string p = Path;
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            ::chmod(p.c_str(), (st.st_mode & 07777) | (S_ISDIR(st.st_mode) ? 0555 : 0444));
        }
        const std::size_t slash = p.rfind('/');
        // Walks up one name at a time: for /t/a/b with Top /t it changes /t/a/b, /t/a and /t, then
        // stops; it also stops once the path is no longer than Top or reaches the first slash.
        if (p == Top || p.size() <= Top.size() || slash == std::string::npos || slash == 0) {
            break;
        }
        p.resize(slash);
    }
}

void MakeOtherUsersFolder(const std::string& Path, const std::string& Top) {
    std::filesystem::create_directories(Path);
    // The chown happens only when running as root; otherwise the folder stays this user's.
    if (OtherUserIsAnotherUser() && ::chown(Path.c_str(), NobodyId, NobodyId) != 0) {
        ADD_FAILURE() << "chown " << Path;
    }
    ::chmod(Path.c_str(), 0755);
    OtherUserCanReach(Path, Top);
}

int ThreadsOfThisProcess() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            // Counts the entries not starting with a dot; gives 0 when /proc cannot be opened.
            n += e->d_name[0] != '.';
        }
        ::closedir(d);
    }
    return n;
}

Bytes MarkedZeros(std::size_t Size) {
    Bytes out(Size, 0);
    std::uint64_t k = 1;
    // Zeros with an 8-byte mark every 1 MiB + 17 bytes from offset 12345, the k-th being k times
    // the constant, wrapping modulo 2^64; a size below 12353 gets no mark.
    for (std::size_t at = 12345; at + 8 <= Size; at += (1u << 20) + 17, ++k) {
        PutLE64(&out[at], k * 0x9E3779B97F4A7C15ull);
    }
    return out;
}

std::string Hex(const Bytes& Data) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < Data.size(); ++i) {
        // Lower-case pairs separated by single spaces; empty data gives an empty string.
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", Data[i]);
        out += b;
    }
    return out;
}

Bytes FromHex(const std::string& Text) {
    Bytes out;
    int hi = -1;
    for (const char c : Text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            // Every character that is not a hex digit is skipped, so "0a 1B" gives 0x0a, 0x1b; a
            // trailing odd digit is dropped.
            continue;
        }
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

bool WaitForALockWaiter(const std::string& File, const std::function<bool()>& GiveUp) {
    struct stat st {};
    if (::stat(File.c_str(), &st) != 0) {
        return false;
    }
    std::string inode = ":";
    // The inode framed as ":<inode> " keeps 12 from matching inside 123; the device is not
    // compared.
    inode.append(std::to_string(st.st_ino)).append(" ");
    for (;;) {
        std::istringstream lines(ReadFileText("/proc/locks"));
        for (std::string line; std::getline(lines, line);) {
            // In /proc/locks a lock request that is blocked is shown on a line with "->", so a
            // match means some process waits on this file.
            if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
                return true;
            }
        }
        // Checked after each scan and then every millisecond, so GiveUp alone bounds the wait.
        if (GiveUp()) {
            return false;
        }
        ::usleep(1000);
    }
}

} // namespace vesk::test
