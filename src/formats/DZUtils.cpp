#include "DZUtils.h"

#include "xarcStrings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk {

namespace {

std::string MissingStringMessage(std::uint32_t Ident) {
    return std::string(SSfxMissingStringPrefix) + "\n" + std::string(SSfxMissingStringId) +
           std::to_string(Ident);
}

// The trashinfo Path: the absolute path with every byte outside the unreserved set and
// "/" percent-encoded.
std::string EncodeTrashPath(const std::string& Path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : Path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string TrashFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/Trash";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return {};
    }
    return std::string(home) + "/.local/share/Trash";
}

} // namespace

ESfxMakerError::ESfxMakerError(std::uint32_t Ident) : Exception(MissingStringMessage(Ident)), FIdent(Ident) {}

bool MoveFileToTrash(const std::string& FileName) {
    const std::string trash = TrashFolder();
    if (trash.empty()) {
        return false;
    }
    const std::string files = trash + "/files";
    const std::string info = trash + "/info";
    // The trash is private to the user.
    const mode_t mask = ::umask(077);
    const bool made = ForceDirectories(files) && ForceDirectories(info);
    ::umask(mask);
    if (!made) {
        return false;
    }
    const std::string absolute = ExpandFileName(FileName);
    const std::string base = ExtractFileName(absolute);
    // The info file is made exclusively first: it reserves the name.
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const std::string infoPath = info + "/" + name + ".trashinfo";
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        char date[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
        const std::string text =
            "[Trash Info]\nPath=" + EncodeTrashPath(absolute) + "\nDeletionDate=" + std::string(date) + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written || ::rename(absolute.c_str(), (files + "/" + name).c_str()) != 0) {
            const int saved = errno;
            ::unlink(infoPath.c_str());
            errno = saved;
            return false;
        }
        return true;
    }
    return false;
}

void ShellDeleteFile(const std::string& FileName, bool ToRecycleBin) {
    errno = 0;
    const bool done = ToRecycleBin ? MoveFileToTrash(FileName) : ::unlink(FileName.c_str()) == 0;
    if (!done) {
        throw ESfxMakerError(SysErrorMessage(errno != 0 ? errno : EIO), 0);
    }
}

std::string CanonicalPath(const std::string& Path) {
    std::string head = ExpandFileName(Path);
    std::string tail;
    while (!head.empty() && head != "/") {
        char resolved[PATH_MAX];
        if (::realpath(head.c_str(), resolved) != nullptr) {
            std::string out = resolved;
            if (!tail.empty()) {
                out += (out == "/" ? "" : "/") + tail;
            }
            return out;
        }
        const std::string name = ExtractFileName(ExcludeTrailingPathDelimiter(head));
        tail = tail.empty() ? name : name + "/" + tail;
        head = ExcludeTrailingPathDelimiter(ExtractFilePath(ExcludeTrailingPathDelimiter(head)));
    }
    return "/" + tail;
}

std::string UniqueSiblingName(const std::string& Path) {
    std::string pattern = Path + ".vktmp-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
        return {};
    }
    // The file becomes what it stands in for: it gets the mode a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return std::string(buffer.data());
}

} // namespace vesk
