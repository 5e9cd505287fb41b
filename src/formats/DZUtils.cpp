#include "DZUtils.h"

#include "rtl/FileOps.h"
#include "xarcStrings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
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

} // namespace

ESfxMakerError::ESfxMakerError(std::uint32_t Ident) : Exception(MissingStringMessage(Ident)), FIdent(Ident) {}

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
