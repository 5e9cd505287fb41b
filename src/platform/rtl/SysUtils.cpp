/*
 * Implements the runtime basics declared beside it: a small printf-like formatter over a list of
 * text-or-integer arguments, errno text and the exception built from it, string-only path
 * handling, home-folder expansion, file queries and the process's file-size and open-file limits.
 * Only GetCurrentDir, UserHomeFolder, FollowLinks and the existence, size and limit checks ask the
 * system. FollowLinks rests on ExpandFileName, and ForceDirectories climbs to the first existing
 * ancestor through ExtractFilePath, then creates each missing folder on the way back down.
 * Failures come back as return values ("/", -1, false, empty text); only RaiseLastOSError throws.
 */
#include "SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk {

namespace {

// Text arguments pass through whatever the conversion letter; integers follow the letter, so -1
// under 'x' prints as the hex of its unsigned long long reinterpretation. 32 bytes hold any 64-bit
// decimal.
std::string ArgAsText(const FormatArg& Arg, char Conv) {
    if (const auto* s = std::get_if<std::string>(&Arg)) {
        return *s;
    }
    const std::int64_t v = std::get<std::int64_t>(Arg);
    char buf[32];
    // 's' and any other letter print a signed decimal, so an integer under %s reads as under %d.
    switch (Conv) {
    case 'u':
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
        break;
    case 'x':
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
        break;
    case 'X':
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        break;
    case 's':
    case 'd':
    default:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        break;
    }
    return buf;
}

} // namespace

std::string Format(std::string_view Fmt, std::initializer_list<FormatArg> Args) {
    std::string out;
    out.reserve(Fmt.size() + 16);
    auto next = Args.begin();
    for (size_t i = 0; i < Fmt.size(); ++i) {
        const char c = Fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < Fmt.size() && Fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool left = false, zero = false;
        // Flags come in any number and order before the width.
        for (; j < Fmt.size() && (Fmt[j] == '-' || Fmt[j] == '0'); ++j) {
            (Fmt[j] == '-' ? left : zero) = true;
        }
        size_t width = 0;
        // A leading '0' was taken as a flag above, so "%08X" is zero-padded to width 8, while
        // "%10d" has width 10 and no flag.
        for (; j < Fmt.size() && Fmt[j] >= '0' && Fmt[j] <= '9'; ++j) {
            width = width * 10 + static_cast<size_t>(Fmt[j] - '0');
        }
        // An unknown letter: the text from '%' up to it is copied, and i = j - 1 lets the next
        // iteration emit that letter as plain text, so "%5q" stays "%5q". At the end of Fmt the
        // rest is copied and the loop ends.
        if (j >= Fmt.size() || std::strchr("sduxX", Fmt[j]) == nullptr) {
            // Not a placeholder we know: keep it as written.
            out.append(Fmt.substr(i, j - i));
            i = j - 1;
            continue;
        }
        std::string text;
        // Once the arguments run out the text stays empty, yet it is still padded to the width.
        if (next != Args.end()) {
            text = ArgAsText(*next++, Fmt[j]);
        }
        // '-' wins over '0'; zeros go after a minus sign, so -42 under "%06d" gives "-00042"; '0'
        // is ignored for %s.
        if (text.size() < width) {
            const size_t pad = width - text.size();
            if (left) {
                text.append(pad, ' ');
            } else if (zero && Fmt[j] != 's') {
                const size_t at = (!text.empty() && text[0] == '-') ? 1 : 0;
                text.insert(at, pad, '0');
            } else {
                text.insert(0, pad, ' ');
            }
        }
        out += text;
        // i lands on the conversion letter, and the loop's ++i steps past it.
        i = j;
    }
    return out;
}

std::string SysErrorMessage(int ErrorCode) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(ErrorCode, buf, sizeof buf);
    // Guards against a null result before building the string.
    return text ? std::string(text) : std::string();
}

void RaiseLastOSError(const std::string& What, int ErrorCode) {
    throw EOSError(What + ": " + SysErrorMessage(ErrorCode), ErrorCode);
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
    // An empty path becomes "/".
    if (!Path.empty() && Path.back() == PathDelim) {
        return Path;
    }
    return Path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& Path) {
    // "/" itself is kept whole.
    if (Path.size() > 1 && Path.back() == PathDelim) {
        return Path.substr(0, Path.size() - 1);
    }
    return Path;
}

namespace {

// Path without its trailing "/"s, "/" itself staying.
std::string WithoutTrailingSlashes(std::string Path) {
    while (Path.size() > 1 && Path.back() == PathDelim) {
        Path.pop_back();
    }
    return Path;
}

} // namespace

std::string UserHomeFolder() {
    // Only an absolute $HOME is taken.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == PathDelim) {
        return WithoutTrailingSlashes(home);
    }
    // An unset, empty or relative $HOME would put "~" in the current folder or at the root.
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    // Any lookup failure, a missing entry or a relative pw_dir falls through to "/".
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == PathDelim) {
        return WithoutTrailingSlashes(result->pw_dir);
    }
    return "/";
}

std::string ExpandHomeFolder(const std::string& Typed) {
    // Blanks before the "~" go with it: " ~/x" made a folder named " ~" where a box that
    // trims its text went home. Other leading blanks stay part of the name.
    const std::size_t tilde = Typed.find_first_not_of(" \t");
    // Returned unchanged: all blanks, no '~' first, or "~name" such as "~user/x".
    if (tilde == std::string::npos || Typed[tilde] != '~' ||
        (tilde + 1 < Typed.size() && Typed[tilde + 1] != PathDelim)) {
        return Typed;
    }
    const std::string home = UserHomeFolder();
    // rest is empty or starts with "/".
    std::string rest = Typed.substr(tilde + 1);
    // "~//x" is "~/x" to the shell's readers; a doubled "/" would read as a bad name.
    const std::size_t firstName = rest.find_first_not_of(PathDelim);
    // "~///x" gives rest "///x", firstName 3, and erase(1, 2) leaves "/x"; "~//" holds only
    // slashes and becomes "/"; "~/" is left as "/".
    if (firstName != std::string::npos && firstName > 1) {
        rest.erase(1, firstName - 1);
    } else if (firstName == std::string::npos && rest.size() > 1) {
        rest = "/";
    }
    // A home of "/" gives "/x" for "~/x", not "//x".
    if (home == "/") {
        // "~" alone gives "/", and "~/x" gives "/x".
        return rest.empty() ? home : rest;
    }
    return home + rest;
}

std::string ExtractFileName(const std::string& Path) {
    // A path ending in "/" gives an empty name.
    const auto p = Path.rfind(PathDelim);
    return p == std::string::npos ? Path : Path.substr(p + 1);
}

std::string ExtractFilePath(const std::string& Path) {
    const auto p = Path.rfind(PathDelim);
    return p == std::string::npos ? std::string() : Path.substr(0, p + 1);
}

std::string ExtractFileExt(const std::string& Path) {
    const auto slash = Path.rfind(PathDelim);
    const auto dot = Path.rfind('.');
    // A dot before the last "/" belongs to a folder: "a.b/c" has no extension, while ".bashrc" is
    // taken whole as one.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return Path.substr(dot);
}

std::string ChangeFileExt(const std::string& Path, const std::string& Ext) {
    const std::string old = ExtractFileExt(Path);
    // With no extension the new one is appended.
    return Path.substr(0, Path.size() - old.size()) + Ext;
}

std::string GetCurrentDir() {
    std::vector<char> buf(4096);
    // Grows by doubling while the buffer is too small; any other failure gives "/".
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) {
            return "/";
        }
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

std::string ExpandFileName(const std::string& Path) {
    if (Path.empty()) {
        return {};
    }
    std::string full = Path[0] == PathDelim ? Path : IncludeTrailingPathDelimiter(GetCurrentDir()) + Path;
    // "/a/./b/../c/" keeps parts a and c and gives "/a/c/"; a ".." at the root is dropped, so
    // "/../a" gives "/a".
    const bool trailing = full.back() == PathDelim;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t j = full.find(PathDelim, i);
        if (j == std::string::npos) {
            j = full.size();
        }
        const std::string part = full.substr(i, j - i);
        if (part.empty() || part == ".") {
            // skip
        } else if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts) {
        out += PathDelim;
        out += part;
    }
    // When every part cancels out the result is "/", with no extra trailing "/".
    if (out.empty()) {
        return "/";
    }
    if (trailing) {
        out += PathDelim;
    }
    return out;
}

std::string ExtractRelativePath(const std::string& BaseFolder, const std::string& Target) {
    const std::string base = IncludeTrailingPathDelimiter(BaseFolder);
    // Length of the common folder prefix, on whole path components.
    size_t common = 0;
    // common only advances at a shared "/": base "/a/b/" and target "/a/bc" share "/a/" (3),
    // giving "../bc".
    for (size_t i = 0; i < base.size() && i < Target.size() && base[i] == Target[i]; ++i) {
        if (base[i] == PathDelim) {
            common = i + 1;
        }
    }
    std::string up;
    for (size_t i = common; i < base.size(); ++i) {
        if (base[i] == PathDelim) {
            up += "../";
        }
    }
    return up + Target.substr(common);
}

std::string FollowLinks(const std::string& Path) {
    std::string full = ExpandFileName(Path);
    // 40 hops cap a loop of links.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            break;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
        // readlink does not terminate; a result that fills the buffer may be cut, so the chain
        // stops there.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            break;
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative target is read against the link's own folder.
        full = ExpandFileName(target[0] == '/' ? target : ExtractFilePath(full) + target);
    }
    return full;
}

bool FileExists(const std::string& Path) {
    struct stat st {};
    return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
    struct stat st {};
    return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& Path) {
    if (Path.empty()) {
        return false;
    }
    // The parent is taken from the name without its trailing "/", so "a/b/" recurses on "a/", then
    // stops at "" for a relative path.
    const std::string dir = ExcludeTrailingPathDelimiter(Path);
    if (DirectoryExists(dir)) {
        return true;
    }
    const std::string parent = ExtractFilePath(dir);
    if (!parent.empty() && parent != dir && !ForceDirectories(parent)) {
        return false;
    }
    // The mode is narrowed by the process umask.
    if (::mkdir(dir.c_str(), 0777) == 0) {
        return true;
    }
    // Made meanwhile by another process, or not at all: then errno says why (a read-only
    // file system, no right to write), not the look that found nothing there.
    const int error = errno;
    if (DirectoryExists(dir)) {
        return true;
    }
    errno = error;
    return false;
}

bool DeleteFile(const std::string& Path) {
    return ::unlink(Path.c_str()) == 0;
}

bool RemoveDir(const std::string& Path) {
    return ::rmdir(Path.c_str()) == 0;
}

bool RenameFile(const std::string& OldName, const std::string& NewName) {
    return ::rename(OldName.c_str(), NewName.c_str()) == 0;
}

std::int64_t FileSizeOf(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) {
        return -1;
    }
    return st.st_size;
}

std::int64_t FileSizeLimit() {
    rlimit limit{};
    // A limit beyond int64 range is treated as none.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(limit.rlim_cur);
}

std::size_t OpenFilesRoom(std::size_t Most, std::size_t Reserve, std::size_t Each) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return Most;
    }
    std::size_t open = 0;
    // "." and ".." are skipped; the directory stream's own descriptor is counted as well.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            open += e->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(d);
    } else {
        // Without /proc, 16 open descriptors are assumed.
        open = 16;
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    // Too little room still gives 1, never 0.
    if (soft <= open + Reserve + Each) {
        return 1;
    }
    // soft 1024, open 20, Reserve 100, Each 2 give 452, clamped to Most; Each 0 counts as 1.
    return std::clamp<std::size_t>((soft - open - Reserve) / std::max<std::size_t>(Each, 1), 1, Most);
}

} // namespace vesk
