#include "TarVolumes.h"

#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vesk {

namespace {

constexpr std::size_t Block = 512;
// The volume's own headers come first: a label, the global header, the pax records of
// the entry; more than these before an entry is no such volume.
constexpr int MaxLeadingHeaders = 8;
// Global records as GNU tar writes them take a few hundred bytes.
constexpr std::uint64_t MaxGlobalRecords = 64 * 1024;

bool ReadAt(int Fd, std::uint64_t Pos, std::uint8_t* Buf, std::size_t Count) {
    std::size_t got = 0;
    while (got < Count) {
        const ssize_t n = ::pread(Fd, Buf + got, Count - got, static_cast<off_t>(Pos + got));
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool HeaderChecksumHolds(const std::uint8_t* H) {
    std::uint64_t stored = 0;
    bool digits = false;
    for (std::size_t i = 148; i < 156; ++i) {
        if (H[i] >= '0' && H[i] <= '7') {
            stored = stored * 8 + static_cast<std::uint64_t>(H[i] - '0');
            digits = true;
        } else if (H[i] != ' ' && H[i] != 0) {
            return false;
        } else if (digits) {
            break;
        }
    }
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < Block; ++i) {
        sum += i >= 148 && i < 156 ? ' ' : H[i];
    }
    return digits && sum == stored;
}

// An octal size field (GNU's base-256 form is not used for the headers looked at here).
bool OctalSize(const std::uint8_t* P, std::uint64_t& Value) {
    Value = 0;
    std::size_t i = 0;
    while (i < 12 && P[i] == ' ') {
        ++i;
    }
    bool digits = false;
    for (; i < 12 && P[i] >= '0' && P[i] <= '7'; ++i) {
        Value = Value * 8 + static_cast<std::uint64_t>(P[i] - '0');
        digits = true;
    }
    return digits || P[0] == 0;
}

// The value of Key among pax records ("LEN key=value\n" each); false when absent.
bool PaxRecord(std::string_view Records, std::string_view Key, std::string& Value) {
    while (!Records.empty()) {
        std::size_t length = 0;
        std::size_t i = 0;
        while (i < Records.size() && Records[i] >= '0' && Records[i] <= '9' && length < Records.size()) {
            length = length * 10 + static_cast<std::size_t>(Records[i] - '0');
            ++i;
        }
        if (i == 0 || length <= i || length > Records.size() || Records[i] != ' ' ||
            Records[length - 1] != '\n') {
            return false;
        }
        const std::string_view record = Records.substr(i + 1, length - i - 2);
        const std::size_t eq = record.find('=');
        if (eq != std::string_view::npos && record.substr(0, eq) == Key) {
            Value.assign(record.substr(eq + 1));
            return true;
        }
        Records.remove_prefix(length);
    }
    return false;
}

} // namespace

std::string TarContinuedFileName(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } close{fd};
    std::string continued;
    std::uint64_t pos = 0;
    for (int n = 0; n < MaxLeadingHeaders; ++n) {
        std::uint8_t h[Block];
        if (!ReadAt(fd, pos, h, Block) || !HeaderChecksumHolds(h)) {
            return {};
        }
        std::uint64_t size = 0;
        if (!OctalSize(h + 124, size)) {
            return {};
        }
        const std::uint8_t type = h[156];
        if (type == 'g') {
            if (size > MaxGlobalRecords) {
                return {};
            }
            std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
            if (!ReadAt(fd, pos + Block, data.data(), data.size())) {
                return {};
            }
            const std::string_view records(reinterpret_cast<const char*>(data.data()), data.size());
            std::string name;
            std::string offset;
            if (PaxRecord(records, "GNU.volume.filename", name) &&
                PaxRecord(records, "GNU.volume.offset", offset) && !name.empty()) {
                continued = name;
            }
        } else if (type != 'x' && type != 'V') {
            // The first entry: the rest of the file the global records named, if any.
            return continued;
        }
        pos += Block + (size + Block - 1) / Block * Block;
    }
    return {};
}

} // namespace vesk
