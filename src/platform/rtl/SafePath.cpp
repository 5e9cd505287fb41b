#include "SafePath.h"

#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

bool IsControlByte(char C) {
    const auto b = static_cast<unsigned char>(C);
    return b < 0x20 || b == 0x7F;
}

std::vector<std::string> SafeEntryPathComponents(const std::string& Name, bool BackslashSeparates,
                                                 bool* LeadsOut) {
    std::vector<std::string> parts;
    std::string cur;
    const auto separates = [&](char C) { return C == '/' || (C == '\\' && BackslashSeparates); };
    bool out = !Name.empty() && separates(Name[0]);
    const auto flush = [&] {
        out = out || cur == "..";
        if (!cur.empty() && cur != "." && cur != "..") {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (const char c : Name) {
        if (separates(c)) {
            flush();
        } else if (c == '\0') {
            // A NUL would end the name early in the system call (".." + NUL + "x" is
            // ".." there). Any other byte is the stored name's own: mapping a tab or a
            // newline to "_" would give two entries one file.
            cur += '_';
        } else {
            cur += c;
        }
    }
    flush();
    // A drive such as "C:" at the front names no folder of ours.
    if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':' &&
        std::isalpha(static_cast<unsigned char>(parts[0][0]))) {
        parts.erase(parts.begin());
        out = true;
    }
    if (LeadsOut != nullptr) {
        *LeadsOut = out;
    }
    return parts;
}

std::string SafeEntryPath(const std::string& Name, bool BackslashSeparates) {
    std::string out;
    for (const auto& p : SafeEntryPathComponents(Name, BackslashSeparates)) {
        if (!out.empty()) {
            out += '/';
        }
        out += p;
    }
    return out;
}

bool EntryNameLeadsOut(const std::string& Name, bool BackslashSeparates) {
    const auto separates = [&](char C) { return C == '/' || (C == '\\' && BackslashSeparates); };
    if (!Name.empty() && separates(Name[0])) {
        return true;
    }
    bool first = true; // no part kept yet: where a drive would stand
    std::size_t start = 0;
    for (std::size_t i = 0; i <= Name.size(); ++i) {
        if (i < Name.size() && !separates(Name[i])) {
            continue;
        }
        const std::size_t length = i - start;
        const char* part = Name.data() + start;
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            return true;
        }
        if (length > 0 && !(length == 1 && part[0] == '.')) {
            if (first && length == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]))) {
                return true;
            }
            first = false;
        }
        start = i + 1;
    }
    return false;
}

bool EntryNameEscapes(const std::string& Name, bool BackslashSeparates) {
    const auto separates = [&](char C) { return C == '/' || (C == '\\' && BackslashSeparates); };
    if (!Name.empty() && separates(Name[0])) {
        return true;
    }
    bool first = true; // no part seen yet: where a drive would stand
    std::size_t depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= Name.size(); ++i) {
        if (i < Name.size() && !separates(Name[i])) {
            continue;
        }
        const std::size_t length = i - start;
        const char* part = Name.data() + start;
        start = i + 1;
        if (length == 0 || (length == 1 && part[0] == '.')) {
            continue;
        }
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            if (depth == 0) {
                return true;
            }
            --depth;
        } else if (first && length == 2 && part[1] == ':' &&
                   std::isalpha(static_cast<unsigned char>(part[0]))) {
            return true;
        } else {
            ++depth;
        }
        first = false;
    }
    return false;
}

unsigned ProcessUmask() {
    // umask() can only be read by setting it, which would race with files other
    // threads create; the kernel reports it here instead.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 022;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(f);
        if (found) {
            return mask & 0777;
        }
    }
    return 022;
}

TSafeFolder::TSafeFolder(const std::string& Folder) : FPath(IncludeTrailingPathDelimiter(Folder)) {
    FFd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TSafeFolder::~TSafeFolder() {
    if (FFd >= 0) {
        ::close(FFd);
    }
}

bool TSafeFolder::OpenSubfolder(const std::vector<std::string>& Components, bool Create, TSafeFolder& Result,
                                std::string& FailedFolder, std::size_t* Made) const {
    int fd = ::dup(FFd);
    std::string path = FPath;
    for (const auto& c : Components) {
        path += c + "/";
        int next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && Create) {
            const bool made = ::mkdirat(fd, c.c_str(), 0777) == 0;
            if (made || errno == EEXIST) {
                next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (made && Made != nullptr) {
                ++*Made;
            }
        }
        ::close(fd);
        if (next < 0) {
            FailedFolder = ExcludeTrailingPathDelimiter(path);
            return false;
        }
        fd = next;
    }
    if (Result.FFd >= 0) {
        ::close(Result.FFd);
    }
    Result.FFd = fd;
    Result.FPath = path;
    Result.FDeviceKnown = false;
    return true;
}

bool TSafeFolder::StillHolds(const TSafeFolder& Sub, const std::vector<std::string>& Components) const {
    struct stat sub {};
    struct stat st {};
    if (FFd < 0 || Sub.FFd < 0 || ::fstat(Sub.FFd, &sub) != 0) {
        return false;
    }
    if (Components.empty()) {
        return ::fstat(FFd, &st) == 0 && st.st_dev == sub.st_dev && st.st_ino == sub.st_ino;
    }
    // Each level on its own, links not followed: a path looked up whole would pass
    // through a link put in place of a folder above the last.
    constexpr std::size_t kLookedUpWhole = 32;
    if (Components.size() > kLookedUpWhole) {
        // Too deep to look up from here each time (or at all, past the longest path the
        // system takes): a folder at a time.
        int fd = ::dup(FFd);
        for (const std::string& c : Components) {
            const int next =
                fd < 0 ? -1 : ::openat(fd, c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
            fd = next;
        }
        const bool same =
            fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == sub.st_dev && st.st_ino == sub.st_ino;
        if (fd >= 0) {
            ::close(fd);
        }
        return same;
    }
    std::string path;
    for (const std::string& c : Components) {
        path += (path.empty() ? "" : "/") + c;
        if (::fstatat(FFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            return false;
        }
    }
    return st.st_dev == sub.st_dev && st.st_ino == sub.st_ino;
}

namespace {

// The mode a folder takes from stored permission bits: as the umask leaves them, never
// setuid, setgid or sticky, and always searchable by its owner, so that a mode meant for
// a file (0644 on a folder entry) never makes a folder nobody can enter.
mode_t FolderModeOf(unsigned Mode, unsigned Umask) {
    return static_cast<mode_t>((Mode & 0777 & ~Umask) | S_IXUSR);
}

} // namespace

bool TSafeFolder::SetSubfolderMode(const std::vector<std::string>& Components, unsigned Mode) const {
    TSafeFolder sub;
    std::string failed;
    if (FFd < 0 || !OpenSubfolder(Components, false, sub, failed)) {
        return false;
    }
    return ::fchmod(sub.FFd, FolderModeOf(Mode, ProcessUmask())) == 0;
}

bool TSafeFolder::RemoveEmptySubfolder(const std::string& Name) const {
    return FFd >= 0 && ::unlinkat(FFd, Name.c_str(), AT_REMOVEDIR) == 0;
}

bool TSafeFolder::SetMode(unsigned Mode, unsigned Umask) const {
    return FFd >= 0 && ::fchmod(FFd, FolderModeOf(Mode, Umask)) == 0;
}

bool TSafeFolder::StillLinked() const {
    struct stat st {};
    if (FFd < 0 || ::fstat(FFd, &st) != 0) {
        return false;
    }
    FDevice = st.st_dev;
    FDeviceKnown = true;
    return st.st_nlink > 0;
}

std::uint64_t TSafeFolder::Device() const {
    struct stat st {};
    if (!FDeviceKnown && FFd >= 0 && ::fstat(FFd, &st) == 0) {
        FDevice = st.st_dev;
        FDeviceKnown = true;
    }
    return FDevice;
}

TSafeFolder::TKind TSafeFolder::KindOf(const std::string& Name) const {
    struct stat st {};
    if (::fstatat(FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return TKind::None;
    }
    if (S_ISREG(st.st_mode)) {
        return TKind::File;
    }
    if (S_ISDIR(st.st_mode)) {
        return TKind::Folder;
    }
    return TKind::Other;
}

bool TSafeFolder::Examine(const std::string& Name, std::uint32_t& DosDateTime, std::uint32_t& Attr,
                          std::int64_t* ModTime, long* ModNanos) const {
    struct stat st {};
    if (::fstatat(FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    DosDateTime = UnixToDosDateTime(st.st_mtime);
    if (ModTime != nullptr) {
        *ModTime = st.st_mtime;
    }
    if (ModNanos != nullptr) {
        *ModNanos = st.st_mtim.tv_nsec;
    }
    Attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if ((st.st_mode & S_IWUSR) == 0) {
        Attr |= 0x01;
    }
    return true;
}

int TSafeFolder::CreateNew(const std::string& Name, unsigned Mode) const {
    return ::openat(FFd, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(Mode & 0777));
}

int TSafeFolder::CreateTemp(const std::string& Name, std::string& TempName, unsigned Mode) const {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%012llx",
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
        // Short enough to stay within the length limit of a name.
        TempName = '.';
        TempName.append(Name, 0, 200);
        TempName += ".vesk-";
        TempName += suffix;
        const int fd = ::openat(FFd, TempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(Mode & 0777));
        if (fd >= 0) {
            // Where locks are not had, a leftover is never taken for one (RemoveLeftovers).
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool TSafeFolder::Commit(const std::string& TempName, const std::string& Name) const {
    return ::renameat(FFd, TempName.c_str(), FFd, Name.c_str()) == 0;
}

namespace {

// A file without a name is given one through its entry in /proc, which needs no
// privilege (a link from the descriptor itself does); without /proc such files are not
// made at all.
bool ProcFdReachable() {
    static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
    return reachable;
}

// Set once a file system turns files without names down: temporary names are used from
// then on.
std::atomic<bool> NoUnnamedFiles{false};

// Set once a link from the descriptor itself is refused (it needs a privilege, or a
// newer system): the way through /proc is taken from then on.
std::atomic<bool> NoLinkFromDescriptor{false};

} // namespace

int TSafeFolder::CreateNewBehind(const std::string& Name, std::string& TempName, unsigned Mode) const {
    struct stat st {};
    if (::fstatat(FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) {
        return -1;
    }
    return CreateUnnamed(Name, TempName, Mode);
}

int TSafeFolder::CreateUnnamed(const std::string& Name, std::string& TempName, unsigned Mode) const {
    TempName.clear();
    // A file without a name: nothing is left of it if the program is killed, and it
    // takes its name by one link, where a temporary name costs a creation and a rename.
    if (ProcFdReachable() && !NoUnnamedFiles.load(std::memory_order_relaxed)) {
        const int fd = ::openat(FFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(Mode & 0777));
        const int error = errno;
        // A removed folder may still make such a file, which no name could be given, or
        // refuse it with another error: it answers as where a name is created.
        struct stat st {};
        if ((fd >= 0 || (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)) &&
            (::fstat(FFd, &st) != 0 || st.st_nlink == 0)) {
            if (fd >= 0) {
                ::close(fd);
            }
            errno = ENOENT;
            return -1;
        }
        if (fd >= 0) {
            return fd;
        }
        if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
            errno = error;
            return -1;
        }
        NoUnnamedFiles.store(true, std::memory_order_relaxed);
    }
    return CreateTemp(Name, TempName, Mode);
}

bool TSafeFolder::CommitNew(const std::string& TempName, const std::string& Name, int Fd) const {
    if (TempName.empty()) {
        // A link fails where the name is taken. From the descriptor itself where that is
        // allowed: cheaper than the way through /proc.
        if (Fd >= 0 && !NoLinkFromDescriptor.load(std::memory_order_relaxed)) {
            if (::linkat(Fd, "", FFd, Name.c_str(), AT_EMPTY_PATH) == 0) {
                return true;
            }
            if (errno != EPERM && errno != ENOENT && errno != EINVAL) {
                return false;
            }
            const int error = errno;
            char path[40];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", Fd);
            if (::linkat(AT_FDCWD, path, FFd, Name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                NoLinkFromDescriptor.store(true, std::memory_order_relaxed);
                return true;
            }
            if (errno != error) {
                NoLinkFromDescriptor.store(true, std::memory_order_relaxed);
            }
            return false;
        }
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", Fd);
        return Fd >= 0 && ::linkat(AT_FDCWD, path, FFd, Name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (::renameat2(FFd, TempName.c_str(), FFd, Name.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system that cannot rename without replacing: a second link fails as well
    // where the name is taken.
    if (::linkat(FFd, TempName.c_str(), FFd, Name.c_str(), 0) == 0) {
        ::unlinkat(FFd, TempName.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // Nor links (FAT): the name is looked at just before.
    struct stat st {};
    if (::fstatat(FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(FFd, TempName.c_str(), FFd, Name.c_str()) == 0;
}

void TSafeFolder::Discard(const std::string& TempName) const {
    if (!TempName.empty()) {
        ::unlinkat(FFd, TempName.c_str(), 0);
    }
}

bool TSafeFolder::IsTempName(const std::string& Name) {
    constexpr std::size_t Mark = 6, Suffix = 12; // ".vesk-", the random part
    if (Name.size() < 2 + Mark + Suffix || Name[0] != '.' ||
        Name.compare(Name.size() - Suffix - Mark, Mark, ".vesk-") != 0) {
        return false;
    }
    for (std::size_t i = Name.size() - Suffix; i < Name.size(); ++i) {
        const char c = Name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::size_t TSafeFolder::RemoveLeftovers() const {
    return RemoveLeftovers([](const std::string&) { return true; });
}

std::size_t TSafeFolder::RemoveLeftovers(const std::function<bool(const std::string& Name)>& Of) const {
    const auto listTemps = [this](std::vector<std::string>& Temps) {
        const int fd = FFd >= 0 ? ::openat(FFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (d == nullptr) {
            if (fd >= 0) {
                ::close(fd);
            }
            return false;
        }
        while (const dirent* e = ::readdir(d)) {
            if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && IsTempName(e->d_name)) {
                Temps.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
        return true;
    };
    std::vector<std::string> temps;
    if (!listTemps(temps)) {
        return 0;
    }
    constexpr std::size_t Suffix = 12;
    const auto randomPart = [](const std::string& Temp) { return Temp.substr(Temp.size() - Suffix); };
    std::vector<std::string> candidates;
    // Files that share their random part belong to one run (the volumes of a split set):
    // while that run holds the lock of any of them, none of them is a leftover.
    std::set<std::string> live;
    const uid_t me = ::geteuid();
    // Opened without following anything or blocking on a device, and examined through
    // that descriptor: what is locked is the file looked at. In use while a program
    // (this one included) holds its lock; where the file system has no locks, nothing
    // can be told and the file stays.
    const auto openLocked = [&](const std::string& Temp, struct stat& St, bool& Locked) {
        const int file =
            ::openat(FFd, Temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file >= 0 && (::fstat(file, &St) != 0 || !S_ISREG(St.st_mode))) {
            ::close(file);
            return -1;
        }
        Locked = file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) == 0;
        return file;
    };
    for (const std::string& temp : temps) {
        struct stat st {};
        bool locked = false;
        const int file = openLocked(temp, st, locked);
        if (file < 0) {
            continue;
        }
        ::close(file);
        if (!locked) {
            live.insert(randomPart(temp));
        } else if (st.st_uid == me && st.st_nlink == 1 && Of(temp.substr(1, temp.size() - 1 - 6 - Suffix))) {
            // The name between the leading "." and ".vesk-" with its random part.
            candidates.push_back(temp);
        }
    }
    if (!candidates.empty()) {
        // A run keeps its latest files locked only, and locks a new one before it lets
        // the last one go: one that moved on while its files were looked at has them
        // all free now, and the file it holds came after the listing. A file of the
        // folder that was not listed keeps its run live; where the folder cannot be
        // listed again, nothing goes.
        std::vector<std::string> now;
        if (!listTemps(now)) {
            return 0;
        }
        const std::set<std::string> listed(temps.begin(), temps.end());
        for (const std::string& temp : now) {
            if (listed.count(temp) == 0) {
                live.insert(randomPart(temp));
            }
        }
    }
    std::size_t removed = 0;
    for (const std::string& temp : candidates) {
        if (live.count(randomPart(temp)) != 0) {
            continue;
        }
        struct stat st {
        }, now{};
        bool locked = false;
        const int file = openLocked(temp, st, locked);
        if (file < 0) {
            continue;
        }
        // Still the file under that name when it goes (the lock is held meanwhile).
        if (locked && st.st_uid == me && st.st_nlink == 1 &&
            ::fstatat(FFd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && ::unlinkat(FFd, temp.c_str(), 0) == 0) {
            ++removed;
        }
        ::close(file);
    }
    return removed;
}

// A new, hidden file beside Base in the folder Dir, named as the platform's temporary
// files are (".BASE.vesk-" and 12 hex digits) so that a run killed while writing it
// leaves a leftover the next run knows for its own. The descriptor holds an exclusive
// lock on it for as long as it is open: no other run takes a live file for a leftover.
// Given a random part (Shared, once set), the file takes it: the files of one run that
// share it are all live while any of them is locked (the volumes of a split set).
int CreateHiddenBeside(int Dir, const std::string& Base, std::string& Temp, std::string* Shared) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%012llx",
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
        if (Shared != nullptr && Shared->size() == 12 && attempt == 0) {
            std::snprintf(suffix, sizeof suffix, "%s", Shared->c_str());
        }
        Temp = '.';
        Temp.append(Base, 0, 200);
        Temp += ".vesk-";
        Temp += suffix;
        fd = ::openat(Dir, Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd >= 0) {
        // Where the file system has no locks, a leftover is never taken for one.
        ::flock(fd, LOCK_EX | LOCK_NB);
        if (Shared != nullptr && Shared->empty()) {
            *Shared = Temp.substr(Temp.size() - 12);
        }
    }
    return fd;
}

// Where the old last volume of a split set stays while a new set takes its names.
std::string AsideLastVolume(const std::string& Last) {
    const std::string full = ExpandFileName(Last);
    return ExtractFilePath(full) + "." + ExtractFileName(full).substr(0, 200) + ".vesk-old";
}

namespace {

// A regular file of this user's at Path: what a run of this user put aside.
bool OwnAside(const std::string& Path) {
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool Present(const std::string& Path) {
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0;
}

} // namespace

bool PutSetAside(const std::string& Last, const std::function<std::string(std::int32_t)>& Volume) {
    std::vector<std::string> went;
    const auto putBack = [&] {
        const int error = errno;
        for (const std::string& name : went) {
            ::rename(AsideLastVolume(name).c_str(), name.c_str());
        }
        errno = error;
        return false;
    };
    for (std::int32_t n = 0;; ++n) {
        const std::string name = Volume(n);
        if (name.empty() || name == Last || !Present(name)) {
            break;
        }
        if (::rename(name.c_str(), AsideLastVolume(name).c_str()) != 0) {
            return putBack();
        }
        went.push_back(name);
    }
    if (::rename(Last.c_str(), AsideLastVolume(Last).c_str()) != 0) {
        return putBack();
    }
    return true;
}

bool GiveBackSet(const std::string& Last, const std::function<std::string(std::int32_t)>& Volume) {
    const std::string lastAside = AsideLastVolume(Last);
    const bool lastAway = OwnAside(lastAside);
    const bool lastThere = Present(Last);
    struct TPlace {
        std::string Name, Aside;
        bool Away, There;
    };
    std::vector<TPlace> places;
    bool othersAway = false;
    for (std::int32_t n = 0;; ++n) {
        std::string name = Volume(n);
        if (name.empty() || name == Last) {
            break;
        }
        std::string aside = AsideLastVolume(name);
        const bool away = OwnAside(aside), there = Present(name);
        if (!away && !there) {
            break;
        }
        othersAway = othersAway || away;
        places.push_back({std::move(name), std::move(aside), away, there});
    }
    if (!lastAway && !othersAway) {
        return false;
    }
    for (const TPlace& p : places) {
        if (lastAway && lastThere) {
            // The new set is whole: what is aside was the old one.
            if (p.Away) {
                ::unlink(p.Aside.c_str());
            }
        } else if (p.Away) {
            // The old volume comes back, over a new one that took its name.
            ::rename(p.Aside.c_str(), p.Name.c_str());
        } else if (lastAway && othersAway) {
            // Every old volume went aside before a new one took a name: one at a name with
            // none aside is the cut new set's, beyond the old one.
            ::unlink(p.Name.c_str());
        }
    }
    if (lastAway) {
        if (lastThere) {
            ::unlink(lastAside.c_str());
        } else {
            ::rename(lastAside.c_str(), Last.c_str());
        }
    }
    return true;
}

} // namespace vesk
