#include "ArchiveEnds.h"

#include "Endian.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk {

namespace {

class TEndFile {
public:
    explicit TEndFile(const std::string& Path) : Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (Fd >= 0 && ::fstat(Fd, &st) == 0) {
            Size = static_cast<std::uint64_t>(st.st_size);
        }
    }
    ~TEndFile() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    TEndFile(const TEndFile&) = delete;
    TEndFile& operator=(const TEndFile&) = delete;
    // Count bytes at Pos, or fewer at the file's end.
    std::size_t Read(std::uint64_t Pos, std::uint8_t* Buf, std::size_t Count) const {
        std::size_t got = 0;
        while (got < Count) {
            const ssize_t n = ::pread(Fd, Buf + got, Count - got, static_cast<off_t>(Pos + got));
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        return got;
    }
    int Fd;
    std::uint64_t Size = 0;
};

// Where the first place Sig accepts stands within the first MiB, or -1.
template <typename F> std::int64_t FindInHead(const TEndFile& File, F Sig) {
    std::vector<std::uint8_t> head((1u << 20) + 64);
    head.resize(File.Read(0, head.data(), head.size()));
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (Sig(head, i)) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

} // namespace

bool LhaReachesEnd(const std::string& Path, bool BehindStub) {
    const TEndFile f(Path);
    if (f.Fd < 0) {
        return true;
    }
    std::int64_t at = 0;
    if (BehindStub) {
        at = FindInHead(f, [](const std::vector<std::uint8_t>& B, std::size_t I) {
            return I + 7 <= B.size() && B[I + 2] == '-' && B[I + 3] == 'l' &&
                   (B[I + 4] == 'h' || B[I + 4] == 'z') && B[I + 6] == '-';
        });
        if (at < 0) {
            return true; // no header found: nothing to say of its end
        }
    }
    std::uint64_t pos = static_cast<std::uint64_t>(at);
    for (;;) {
        std::uint8_t h[28] = {};
        const std::size_t got = f.Read(pos, h, sizeof h);
        const bool header = got >= 22 && h[2] == '-' && h[3] == 'l' && h[6] == '-';
        if (got >= 1 && h[0] == 0 && !(header && h[20] == 2)) {
            return true; // the end byte (only a level 2 header may start with a 0 byte)
        }
        if (got < 22) {
            return false;
        }
        const std::uint32_t packed = GetLE32(h + 7);
        std::uint64_t size = 0;
        switch (h[20]) {
        case 0:
        case 1: // level 1: the packed size counts the extended headers too
            size = 2u + h[0];
            break;
        case 2:
            size = h[0] | (h[1] << 8);
            break;
        case 3:
            size = got >= 28 ? GetLE32(h + 24) : 0;
            break;
        default:
            return false;
        }
        if (!header || size == 0 || size > f.Size - pos || packed > f.Size - pos - size) {
            return false;
        }
        pos += size + packed;
    }
}

bool UueReachesEnd(const std::string& Path) {
    return UueEnd(Path).ReachesEnd;
}

TUueEnd UueEnd(const std::string& Path) {
    TUueEnd result;
    const TEndFile f(Path);
    if (f.Fd < 0) {
        return result;
    }
    bool begun = false;
    bool base64 = false;
    bool ended = false;
    std::string line;
    // A data line is at most a few dozen characters: a long one is no end line. Past the
    // end, the lines that begin later blocks are kept long enough for their names.
    std::size_t keep = 64;
    std::vector<std::uint8_t> buf(1 << 16);
    std::uint64_t pos = 0;
    const auto lineDone = [&] {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (ended) {
            for (const char* start : {"begin ", "begin-base64 "}) {
                const std::size_t n = std::strlen(start);
                if (line.compare(0, n, start) == 0) {
                    // "begin MODE NAME": the name is all after the mode.
                    const std::size_t blank = line.find(' ', n);
                    result.LaterFiles.push_back(blank == std::string::npos ? std::string()
                                                                           : line.substr(blank + 1));
                    break;
                }
            }
        } else if (!begun) {
            base64 = line.rfind("begin-base64 ", 0) == 0;
            begun = base64 || line.rfind("begin ", 0) == 0;
        } else if (line == (base64 ? "====" : "end")) {
            ended = true;
            keep = 4096;
        }
        line.clear();
    };
    for (;;) {
        const std::size_t n = f.Read(pos, buf.data(), buf.size());
        if (n == 0) {
            lineDone();
            result.ReachesEnd = ended;
            return result;
        }
        pos += n;
        // Whole lines at a time: a byte at a time, this scan cost as much as decoding.
        for (std::size_t i = 0; i < n;) {
            const auto* from = buf.data() + i;
            const auto* nl = static_cast<const std::uint8_t*>(std::memchr(from, '\n', n - i));
            const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - from) : n - i;
            line.append(reinterpret_cast<const char*>(from),
                        std::min(take, keep - std::min(line.size(), keep)));
            i += take;
            if (nl != nullptr) {
                ++i;
                lineDone();
            }
        }
    }
}

bool CabReachesEnd(const std::string& Path) {
    const TEndFile f(Path);
    if (f.Fd < 0) {
        return true;
    }
    const std::int64_t at = FindInHead(f, [](const std::vector<std::uint8_t>& B, std::size_t I) {
        return I + 8 <= B.size() && std::memcmp(B.data() + I, "MSCF\0\0\0\0", 8) == 0;
    });
    std::uint8_t h[12];
    if (at < 0 || f.Read(static_cast<std::uint64_t>(at), h, sizeof h) != sizeof h) {
        return at < 0;
    }
    return GetLE32(h + 8) <= f.Size - static_cast<std::uint64_t>(at);
}

} // namespace vesk
