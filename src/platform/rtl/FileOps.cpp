#include "rtl/FileOps.h"

#include "rtl/SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk {

bool CopyFileWithAttributes(const std::string& Source, const std::string& Target) {
    // On failure errno keeps the error of the step that failed, not of the clean-up.
    const auto fail = [](int Error, int In, int Out, const std::string* Made) {
        if (Out >= 0) {
            ::close(Out);
        }
        if (In >= 0) {
            ::close(In);
        }
        if (Made != nullptr) {
            ::unlink(Made->c_str());
        }
        errno = Error;
        return false;
    };
    const int in = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return fail(errno, -1, -1, nullptr);
    }
    struct stat src {};
    if (::fstat(in, &src) != 0) {
        return fail(errno, in, -1, nullptr);
    }
    struct stat dst {};
    if (::stat(Target.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        return fail(EINVAL, in, -1, nullptr); // a file onto itself would empty it
    }
    const int out = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        return fail(errno, in, -1, nullptr);
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(errno, in, out, &Target);
        }
        if (n == 0) {
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return fail(w < 0 ? errno : EIO, in, out, &Target);
            }
            done += w;
        }
    }
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (::fchmod(out, src.st_mode & 07777) != 0 || ::futimens(out, times) != 0) {
        return fail(errno, in, out, &Target);
    }
    ::close(in);
    if (::close(out) != 0) {
        return fail(errno, -1, -1, &Target);
    }
    return true;
}

bool RenameFileNoReplace(const std::string& OldName, const std::string& NewName) {
    if (::renameat2(AT_FDCWD, OldName.c_str(), AT_FDCWD, NewName.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a link never replaces either.
    if (::link(OldName.c_str(), NewName.c_str()) != 0) {
        return false;
    }
    return ::unlink(OldName.c_str()) == 0;
}

// --- The trash ----------------------------------------------------------------------------

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return {};
}

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share.
std::string DataHome() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return ExcludeTrailingPathDelimiter(data);
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : IncludeTrailingPathDelimiter(home) + ".local/share";
}

std::string ParentOf(const std::string& Path) {
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(Path));
    return parent.empty() ? std::string("/") : parent;
}

// The device Path lies on, or its nearest existing folder's when Path does not exist yet.
bool DeviceOf(std::string Path, dev_t& Device) {
    for (;;) {
        struct stat st {};
        if (::stat(Path.c_str(), &st) == 0) {
            Device = st.st_dev;
            return true;
        }
        if (Path == "/" || Path.empty()) {
            return false;
        }
        Path = ParentOf(Path);
    }
}

// The top folder of the file system that holds Folder (its mount point).
std::string TopFolderOf(std::string Folder, dev_t Device) {
    while (Folder != "/") {
        const std::string parent = ParentOf(Folder);
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != Device) {
            break;
        }
        Folder = parent;
    }
    return Folder;
}

// Folder exists (made with mode 0700 when missing) as a real folder of this user, not a
// link: a trash that someone else prepared would receive what we throw away.
bool PrivateFolder(const std::string& Folder) {
    if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st {};
    return ::lstat(Folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// A trash folder with its "files" and "info" folders, ready to take an item.
bool UsableTrash(const std::string& Trash) {
    return PrivateFolder(Trash) && PrivateFolder(Trash + "/files") && PrivateFolder(Trash + "/info");
}

// The trash of the file system whose top folder is Top, when one can be used.
std::string TopTrashOf(const std::string& Top) {
    const std::string base = Top == "/" ? std::string() : Top;
    const std::string uid = std::to_string(::getuid());
    // An administrator's shared trash counts only as a real folder with the sticky bit.
    const std::string shared = base + "/.Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
        UsableTrash(shared + "/" + uid)) {
        return shared + "/" + uid;
    }
    const std::string own = base + "/.Trash-" + uid;
    return UsableTrash(own) ? own : std::string();
}

// Path as the trash record writes it: bytes outside the unreserved characters and "/"
// as "%XX".
std::string EscapedPath(const std::string& Path) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : Path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        }
    }
    return out;
}

std::string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "name", then "name.2", "name.3" … with the number before the extension.
std::string TrashName(const std::string& Name, int Attempt) {
    if (Attempt == 1) {
        return Name;
    }
    const std::size_t dot = Name.rfind('.');
    const std::size_t end = dot == std::string::npos || dot == 0 ? Name.size() : dot;
    // Built by appending: "literal" + temporary misleads GCC 12 into a false overlap
    // warning at -O3.
    std::string result = Name.substr(0, end);
    result += '.';
    result += std::to_string(Attempt);
    result.append(Name, end, std::string::npos);
    return result;
}

bool WriteAll(int Handle, const std::string& Text) {
    std::size_t done = 0;
    while (done < Text.size()) {
        const ssize_t w = ::write(Handle, Text.data() + done, Text.size() - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

bool MoveFileToTrash(const std::string& Path) {
    if (Path.empty()) {
        return false;
    }
    const std::string source = ExcludeTrailingPathDelimiter(ExpandFileName(Path));
    const std::string name = ExtractFileName(source);
    struct stat st {};
    if (name.empty() || name == "." || name == ".." || ::lstat(source.c_str(), &st) != 0) {
        return false;
    }
    // Moving never copies: a file on another file system than the home trash goes to
    // that file system's trash, with its place recorded relative to its top folder.
    const std::string dataHome = DataHome();
    const std::string homeTrash = dataHome.empty() ? std::string() : dataHome + "/Trash";
    dev_t homeDevice = 0;
    const bool homeKnown = !homeTrash.empty() && DeviceOf(homeTrash, homeDevice);
    std::string trash;
    std::string recorded = source;
    if (!homeKnown || homeDevice != st.st_dev) {
        const std::string top = TopFolderOf(ParentOf(source), st.st_dev);
        trash = TopTrashOf(top);
        if (!trash.empty() && top != "/") {
            recorded = source.substr(top.size() + 1);
        }
    }
    if (trash.empty()) {
        if (homeTrash.empty() || !ForceDirectories(dataHome) || !UsableTrash(homeTrash)) {
            // A file where a folder of the trash belongs is no folder, whatever the call
            // that met it said.
            if (errno == EEXIST) {
                errno = ENOTDIR;
            }
            return false;
        }
        trash = homeTrash;
        recorded = source;
    }
    std::string info = "[Trash Info]\nPath=";
    info += EscapedPath(recorded);
    info += "\nDeletionDate=";
    info += LocalTimeStamp();
    info += '\n';
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = TrashName(name, attempt);
        const std::string target = trash + "/files/" + candidate;
        struct stat taken {};
        if (::lstat(target.c_str(), &taken) == 0) {
            continue;
        }
        // The record claims the name: made only when no record of that name exists.
        const std::string record = trash + "/info/" + candidate + ".trashinfo";
        const int handle = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        const bool written = WriteAll(handle, info);
        if (::close(handle) != 0 || !written) {
            ::unlink(record.c_str());
            return false;
        }
        int moved = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = ::rename(source.c_str(), target.c_str()); // the record holds the name
        }
        if (moved != 0) {
            const int error = errno;
            ::unlink(record.c_str());
            if (error == EEXIST) {
                continue;
            }
            errno = error; // the caller says why: a folder that lets nobody remove its files
            return false;
        }
        return true;
    }
    return false;
}

std::string FreeFolderName(const std::string& Parent, const std::string& Name,
                           const std::set<std::string>& Taken) {
    const auto free = [&](const std::string& Candidate) {
        if (Taken.count(Candidate) != 0) {
            return false;
        }
        const std::string path =
            Parent.empty() ? Candidate : IncludeTrailingPathDelimiter(Parent) + Candidate;
        struct stat st {};
        // Nothing there, or what the look cannot tell: making the folder says why it fails.
        if (::stat(path.c_str(), &st) != 0) {
            return ::lstat(path.c_str(), &st) != 0;
        }
        return S_ISDIR(st.st_mode);
    };
    if (free(Name)) {
        return Name;
    }
    for (int n = 2; n < 100000; ++n) {
        std::string candidate = Name + " (" + std::to_string(n) + ")";
        if (free(candidate)) {
            return candidate;
        }
    }
    return Name;
}

std::string ExtractFolderName(const std::string& ArchiveName) {
    const std::size_t dot = ArchiveName.rfind('.');
    const std::string stem = dot == std::string::npos ? ArchiveName : ArchiveName.substr(0, dot);
    return stem.empty() || stem == "." || stem == ".." ? ArchiveName : stem;
}

} // namespace vesk
