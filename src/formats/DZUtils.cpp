#include "DZUtils.h"

#include "rtl/FileOps.h"
#include "xarcStrings.h"

#include "rtl/Classes.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk {

namespace {

// The identifier's text; the string-table fallback only for one that has none.
std::string MessageOf(std::uint32_t Ident) {
    std::string text = SfxMakerErrorText(static_cast<int>(Ident));
    if (!text.empty()) {
        return text;
    }
    return std::string(SSfxMissingStringPrefix) + "\n" + std::string(SSfxMissingStringId) +
           std::to_string(Ident);
}

} // namespace

ESfxMakerError::ESfxMakerError(std::uint32_t Ident) : Exception(MessageOf(Ident)), FIdent(Ident) {}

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

TScratchFile::TScratchFile(const std::string& Target) {
    // An expanded name always has a folder.
    const std::string folder = ExtractFilePath(ExpandFileName(Target));
    FHandle = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (FHandle >= 0) {
        return;
    }
    // File systems without unnamed files refuse with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw EFCreateError("Cannot create file \"" + Target + "\". " + SysErrorMessage(errno));
    }
    FName = UniqueSiblingName(Target);
    if (!FName.empty()) {
        FHandle = ::open(FName.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    }
    if (FHandle < 0) {
        const int error = errno;
        if (!FName.empty()) {
            ::unlink(FName.c_str());
        }
        throw EFCreateError("Cannot create file \"" + Target + "\". " + SysErrorMessage(error));
    }
}

TScratchFile::~TScratchFile() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
    if (!FName.empty() && !FPlaced) {
        ::unlink(FName.c_str());
    }
}

bool TScratchFile::PutInPlace(const std::string& Target) {
    if (!FName.empty()) {
        // The named stand-in is renamed only where no file is: never over one that
        // appeared meanwhile.
        if (::renameat2(AT_FDCWD, FName.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) {
                return false;
            }
            if (::link(FName.c_str(), Target.c_str()) != 0) {
                return false;
            }
            ::unlink(FName.c_str());
        }
        FPlaced = true;
        return true;
    }
    // Naming a file by its descriptor needs a privilege a user lacks; its entry under
    // /proc serves everyone.
    if (::linkat(FHandle, "", AT_FDCWD, Target.c_str(), AT_EMPTY_PATH) != 0) {
        if (errno == EEXIST) {
            return false;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(FHandle);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return false;
        }
    }
    FPlaced = true;
    return true;
}

} // namespace vesk
