#include "HardLinks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk {

std::string THardLinkBook::NameKey(const std::string& StoredName) {
    std::string key;
    std::size_t at = 0;
    while (at <= StoredName.size()) {
        std::size_t end = StoredName.find('/', at);
        if (end == std::string::npos) {
            end = StoredName.size();
        }
        const std::string part = StoredName.substr(at, end - at);
        if (!part.empty() && part != ".") {
            if (!key.empty()) {
                key += '/';
            }
            key += part;
        }
        at = end + 1;
    }
    return key;
}

std::string THardLinkBook::IndexKey(std::uint32_t Index) {
    // A name key never starts with "/".
    std::string key(1, '/');
    key += std::to_string(Index);
    return key;
}

void THardLinkBook::Record(const std::string& Key, const std::string& Path, int Fd) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FFiles.erase(Key);
        return;
    }
    FFiles[Key] = TFile{Path, st.st_dev, st.st_ino};
}

int THardLinkBook::OpenRecorded(const std::string& Key) const {
    const auto found = FFiles.find(Key);
    if (found == FFiles.end()) {
        return -1;
    }
    // Not blocking on whatever may have been put at the name (a pipe), not following a
    // link put there: only the file written is taken.
    const int fd =
        ::open(found->second.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != found->second.Device ||
        st.st_ino != found->second.Inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool THardLinkBook::Available(const std::string& Key) const {
    const int fd = OpenRecorded(Key);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool THardLinkBook::CopyTo(const std::string& Key, int Fd) const {
    const int in = OpenRecorded(Key);
    if (in < 0) {
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(Fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok = false;
                break;
            }
            done += n;
        }
        if (!ok) {
            break;
        }
    }
    ::close(in);
    return ok;
}

} // namespace vesk
