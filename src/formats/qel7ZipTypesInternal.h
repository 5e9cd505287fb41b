// What the units of the 7-Zip bridge's streams and callbacks share and no one else needs:
// FILETIME ticks, the attribute that marks a POSIX mode, and the joining and hashing of
// the parts of a target path.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vesk::sevenzipdetail {

inline constexpr std::uint64_t TicksPerSecond = 10000000;
// Attributes whose upper half holds a POSIX mode.
inline constexpr std::uint32_t FileAttributeUnixExtension = 0x8000;
inline constexpr std::int64_t UnixEpochSeconds = 11644473600; // 1601-01-01 to 1970-01-01

inline std::uint64_t TicksOf(const struct timespec& T) {
    return static_cast<std::uint64_t>(T.tv_sec + UnixEpochSeconds) * TicksPerSecond +
           static_cast<std::uint64_t>(T.tv_nsec / 100);
}

// The modification time of futimens for FILETIME Ticks and the nanoseconds below them;
// the access time is left as it is.
struct TModTime {
    struct timespec Times[2];
    TModTime(std::uint64_t Ticks, std::uint32_t Ns) {
        Times[0].tv_sec = 0;
        Times[0].tv_nsec = UTIME_OMIT;
        Times[1].tv_sec = static_cast<time_t>(Ticks / TicksPerSecond) - UnixEpochSeconds;
        Times[1].tv_nsec = static_cast<long>(Ticks % TicksPerSecond) * 100 + static_cast<long>(Ns);
    }
};

inline std::string JoinPath(const std::vector<std::string>& Parts) {
    std::string out;
    for (const std::string& p : Parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += p;
    }
    return out;
}

// A hash of the file a name lands on, in a form rougher than TargetParts: "\" always
// separates, and every leading drive goes; only the last part counts without paths.
std::uint64_t RoughTargetHash(const std::string& Name, bool UsePaths);

} // namespace vesk::sevenzipdetail
