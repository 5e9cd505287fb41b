/*
 * Reads archive headers straight from the file, without the 7-Zip library, to get facts that the
 * bridge compares with the library's items or adds to them. It covers ARJ and LHA times and modes,
 * ar members and their names, cpio times and whether the trailer is reached, a Rock Ridge tree
 * with moved folders put back, GNU tar labels and access-time prefixes, XAR names from the table
 * of contents, and pax sparse layouts. Each reader opens its own TReader, which refuses any read
 * past the file's size, so a cut or damaged file makes a reader stop with what it has, or fail.
 * Counts, name sizes and depths are capped so that a broken header cannot make a reader run or
 * allocate without end. ReadRockRidgeTree fills a vector that PlaceRelocatedFolders then rewrites,
 * and a 1.0 layout from ReadPaxSparseLayout still needs ReadSparseMapInData for its pieces.
 */
#include "qel7zipHeaders.h"

#include "rtl/Endian.h"
#include "rtl/FileInfo.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace vesk {

namespace {

// Ten million ticks of 100 nanoseconds make a second, the unit of every time handed back here.
constexpr std::uint64_t TicksPerSecond = 10000000;
constexpr std::int64_t UnixEpochSeconds = 11644473600; // 1601-01-01 to 1970-01-01

// Unix seconds as ticks from the epoch below: 0 seconds gives 11644473600 × 10000000 =
// 116444736000000000 ticks.
std::uint64_t UnixTicks(std::int64_t Seconds) {
    return static_cast<std::uint64_t>(Seconds + UnixEpochSeconds) * TicksPerSecond;
}

// Unsigned big-endian value of Bytes bytes, at most 8: the bytes 01 02 give 0x0102 = 258.
std::uint64_t Be(const std::uint8_t* P, int Bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < Bytes; ++i) {
        v = v << 8 | P[i];
    }
    return v;
}

// A file read at offsets, every read checked against its size.
class TReader {
public:
    // Opens read-only and takes the size once; a file that cannot be opened or stat'ed keeps size
    // 0, so any Read of a nonzero count fails afterwards.
    explicit TReader(const std::string& FileName) {
        FFd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (FFd >= 0 && ::fstat(FFd, &st) == 0) {
            FSize = static_cast<std::uint64_t>(st.st_size);
        }
    }
    ~TReader() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    // Copying is deleted so that no two readers ever close the same descriptor.
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    bool IsOpen() const { return FFd >= 0; }
    std::uint64_t Size() const { return FSize; }
    // Refuses any range not wholly inside the size taken at open, tested as Count > FSize - At so
    // the test itself cannot overflow, then loops because pread may return fewer bytes than asked;
    // a zero return (the file shrank) or an error gives false.
    bool Read(std::uint64_t At, void* Buffer, std::size_t Count) const {
        if (FFd < 0 || At > FSize || Count > FSize - At) {
            return false;
        }
        std::size_t done = 0;
        while (done < Count) {
            const ssize_t n = ::pread(FFd, static_cast<std::uint8_t*>(Buffer) + done, Count - done,
                                      static_cast<off_t>(At + done));
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Resizes Buffer to Count before reading, so after a failure it has Count bytes whose content
    // must not be used.
    bool Read(std::uint64_t At, std::vector<std::uint8_t>& Buffer, std::size_t Count) const {
        Buffer.resize(Count);
        return Read(At, Buffer.data(), Count);
    }

private:
    // -1 when the open failed; IsOpen and Read test this.
    int FFd = -1;
    // The size seen at open; bytes the file gains later are never read.
    std::uint64_t FSize = 0;
};

// A number of the given base written with exactly Count digits; false for anything else.
bool ParseDigits(const std::uint8_t* P, int Count, int Base, std::uint64_t& Value) {
    Value = 0;
    for (int i = 0; i < Count; ++i) {
        const char c = static_cast<char>(P[i]);
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (Base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (Base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        // Refuses a digit too big for the base, such as '8' or '9' in an octal field; blanks and
        // signs fail above, so padded fields are rejected. Example: "0000001f" in base 16 gives
        // 31.
        if (d >= Base) {
            return false;
        }
        // The callers ask for at most 11 octal or 8 hex digits, so the value stays far below 64
        // bits.
        Value = Value * static_cast<std::uint64_t>(Base) + static_cast<std::uint64_t>(d);
    }
    return true;
}

// A decimal number without sign that fits 64 bits; false for anything else.
bool ParseDecimal(const std::string& Text, std::uint64_t& Value) {
    // At most nineteen digits: every such number is below 10^19, under 2^64 (about 1.8 × 10^19),
    // so the sum cannot overflow; a 20-digit value is refused even if it would fit.
    if (Text.empty() || Text.size() > 19) {
        return false;
    }
    Value = 0;
    for (const char c : Text) {
        if (c < '0' || c > '9') {
            return false;
        }
        Value = Value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Pieces of a sparse file that follow one another inside its size.
bool PiecesHoldTogether(const TSparseLayout& Layout) {
    // end is where the previous piece stopped: pieces must not overlap or go backwards but may
    // leave gaps, the holes. Example: real size 100 with (0,10),(50,50) holds, (0,10),(5,10)
    // overlaps, and (90,20) runs past 100.
    std::uint64_t end = 0;
    for (const auto& [offset, length] : Layout.Pieces) {
        if (offset < end || offset > Layout.RealSize || length > Layout.RealSize - offset) {
            return false;
        }
        end = offset + length;
    }
    return true;
}

} // namespace

// --- ARJ ----------------------------------------------------------------------------------

std::vector<TArjEntry> ReadArjEntries(const std::string& FileName) {
    // A basic header larger than this is taken as no header.
    constexpr std::size_t MaxBasicHeader = 2600;
    // The host byte value that makes an entry's time and mode be read as Unix ones.
    constexpr std::uint8_t HostUnix = 2;
    std::vector<TArjEntry> entries;
    const TReader file(FileName);
    if (!file.IsOpen()) {
        return entries;
    }
    // Room for the marker and size, the largest basic header and its CRC-32, so one read fills it.
    std::vector<std::uint8_t> h(4 + MaxBasicHeader + 4);
    // One header: marker 60 EA, the basic header's size, the header, its CRC-32, then
    // extended headers (size, data, CRC-32) up to one of size 0. False at the end marker
    // or when the bytes are no header.
    std::uint64_t at = 0;
    const auto readHeader = [&](std::size_t& Basic) {
        if (!file.Read(at, h.data(), 4) || h[0] != 0x60 || h[1] != 0xEA) {
            return false;
        }
        Basic = GetLE16(h.data() + 2);
        // Basic goes back through the caller's variable so the loop below knows how much of h
        // holds the header just read.
        if (Basic == 0 || Basic > MaxBasicHeader || !file.Read(at + 4, h.data() + 4, Basic + 4)) {
            return false;
        }
        // The CRC-32 covers the basic header alone, not the marker or the size; zlib's crc32 with
        // seed 0 is the standard CRC-32.
        if (static_cast<std::uint32_t>(::crc32(0, h.data() + 4, static_cast<uInt>(Basic))) !=
            GetLE32(h.data() + 4 + Basic)) {
            return false;
        }
        // at now lies past the basic header and its CRC; each extended header is skipped unread
        // with its own CRC, and at ends past the terminating size 0, which is where the entry's
        // packed data begin.
        at += 4 + Basic + 4;
        for (;;) {
            std::uint8_t ext[2];
            if (!file.Read(at, ext, 2)) {
                return false;
            }
            const std::uint64_t extSize = GetLE16(ext);
            at += 2;
            if (extSize == 0) {
                return true;
            }
            // Extended headers are not checked against the file's size here; a size running past
            // it makes the next Read fail.
            at += extSize + 4;
        }
    };
    std::size_t basic = 0;
    // The main header first; an archive that does not start with it (behind a
    // self-extractor's stub) gets nothing from here.
    if (!readHeader(basic)) {
        return entries;
    }
    // Each loop pass reads one local header: byte 3 is the host, 8 the time stamp, 12 the packed
    // size skipped below and 26 the mode, as the code reads them.
    while (readHeader(basic)) {
        const std::uint8_t* f = h.data() + 4;
        // Fewer than 30 bytes cannot hold the mode field at 26 and 27, so the walk stops and
        // returns the entries so far.
        if (basic < 30) {
            break;
        }
        const std::uint32_t stamp = GetLE32(f + 8);
        TArjEntry entry;
        // Archives made on Unix keep a Unix time and the file's mode, the others a local
        // DOS date-time and DOS attributes.
        entry.MadeOnUnix = f[3] == HostUnix;
        if (entry.MadeOnUnix) {
            entry.Time = UnixTicks(static_cast<std::int64_t>(stamp));
            // Only the permission bits (07777) are kept; the file type bits are dropped.
            entry.Mode = GetLE16(f + 26) & 07777;
        } else {
            const std::time_t t = DosDateTimeToUnix(stamp);
            // A result not above 0 is stored as time 0 and not converted.
            entry.Time = t > 0 ? UnixTicks(t) : 0;
        }
        entries.push_back(entry);
        // Skips the packed data to reach the next header; the end header, of basic size 0, makes
        // readHeader return false and ends the loop.
        at += GetLE32(f + 12);
    }
    return entries;
}

// Walks LHA headers of levels 0, 1 and 2 and returns, per entry, whether it is a folder and any
// Unix mode found. An empty vector means no archive this reader can follow to its end byte, so a
// caller that matches counts with the library's items takes nothing.
std::vector<TLhaEntry> ReadLhaEntries(const std::string& FileName) {
    // Type of the extended header whose first two data bytes are taken as the Unix mode.
    constexpr unsigned ExtUnixMode = 0x50;
    // Bounds how many extended headers one entry may chain.
    constexpr std::size_t MaxExtensions = 4096;
    std::vector<TLhaEntry> entries;
    const TReader file(FileName);
    if (!file.IsOpen()) {
        return entries;
    }
    // Extended headers from At on, the first of Size bytes: a type byte, its data, and
    // the size of the next one (0: none). Within Limit; false where they do not fit.
    const auto extensions = [&](std::uint64_t At, std::uint64_t Size, std::uint64_t Limit, TLhaEntry& Entry) {
        std::vector<std::uint8_t> x;
        for (std::size_t n = 0; Size != 0; ++n) {
            // Each extended header needs at least a type byte and the two-byte size of the next
            // one, and must lie wholly before Limit, tested so the sum cannot overflow.
            if (n == MaxExtensions || Size < 3 || At > Limit || Size > Limit - At) {
                return false;
            }
            x.resize(static_cast<std::size_t>(Size));
            if (!file.Read(At, x.data(), x.size())) {
                return false;
            }
            // Five bytes hold the type, the two mode bytes and the next size; a later header of
            // this type replaces the mode of an earlier one.
            if (x[0] == ExtUnixMode && x.size() >= 5) {
                Entry.Mode = GetLE16(x.data() + 1);
            }
            At += Size;
            // The last two bytes of this header give the size of the next one, and 0 ends the
            // chain.
            Size = GetLE16(x.data() + x.size() - 2);
        }
        return true;
    };
    std::uint64_t pos = 0;
    for (;;) {
        // Zero-filled so that a short read near the end leaves no bytes of an earlier header.
        std::uint8_t h[26] = {};
        const bool whole = file.Read(pos, h, sizeof h);
        // Bytes 2 to 6 hold the method id in dashes; '-', 'l' and the closing '-' are enough to
        // tell a header.
        const bool header = whole && h[2] == '-' && h[3] == 'l' && h[6] == '-';
        if (!header) {
            // The end byte, or no archive this reader knows.
            if (!(pos < file.Size() && file.Read(pos, h, 1) && h[0] == 0)) {
                // A missing end byte means the walk went wrong somewhere, and partial entries
                // would pair wrongly with the library's, so all of them are dropped.
                entries.clear();
            }
            return entries;
        }
        if (h[0] == 0 && h[20] != 2) {
            return entries; // the end byte (only a level 2 header may start with a 0 byte)
        }
        TLhaEntry entry;
        // Only the "-lhd-" method marks a folder.
        entry.IsDir = std::memcmp(h + 2, "-lhd-", 5) == 0;
        // Bytes 7 to 10 give the packed size, from which the next header's place is built.
        const std::uint64_t packed = GetLE32(h + 7);
        std::uint64_t size = 0;
        std::uint64_t next = 0;
        // Levels 0 and 1 give the header size less 2 in byte 0 and the name length in byte 21; a
        // header too short for 24 fixed bytes plus the name, and 3 more at level 1, is refused and
        // the whole list dropped.
        if (h[20] == 0 || h[20] == 1) {
            size = 2u + h[0];
            const std::uint64_t name = h[21];
            if (size < 24 + name + (h[20] == 1 ? 3 : 0)) {
                return {};
            }
            if (h[20] == 0) {
                // LHa for UNIX keeps "U", a version byte, a time, the mode, the owner and
                // group behind the name.
                std::uint8_t u[12];
                // The 12 bytes behind the name are read only if the header holds them; the mode is
                // the 16-bit value at 6 of them. Example: size 40 and name length 4 leave 40 - 24
                // - 4 = 12 bytes, just enough.
                if (size - 24 - name >= sizeof u && file.Read(pos + 24 + name, u, sizeof u) && u[0] == 'U') {
                    entry.Mode = GetLE16(u + 6);
                }
                next = pos + size + packed;
            } else {
                // The packed size counts the extended headers behind the base one.
                std::uint8_t s[2];
                // The last two bytes of the base header give the first extended header's size; the
                // extensions may run up to pos + size + packed because the packed size counts
                // them.
                if (!file.Read(pos + size - 2, s, 2) ||
                    !extensions(pos + size, GetLE16(s), pos + size + packed, entry)) {
                    return {};
                }
                // So the next header lies at the same sum as at level 0, with the extensions
                // already inside packed.
                next = pos + size + packed;
            }
        } else if (h[20] == 2) {
            // Level 2 gives a 16-bit total header size at bytes 0 and 1 that includes the extended
            // headers from byte 26 on, so they must fit inside it; the first one's size is at 24.
            size = GetLE16(h);
            if (size < 26 || !extensions(pos + 26, GetLE16(h + 24), pos + size, entry)) {
                return {};
            }
            next = pos + size + packed;
        } else {
            return {};
        }
        // A next header past the file's end means a cut archive, and nothing is returned.
        if (next > file.Size()) {
            return {};
        }
        entries.push_back(entry);
        pos = next;
    }
}

// --- cpio ---------------------------------------------------------------------------------

TArHeaders ReadArHeaders(const std::string& FileName) {
    // Caps on members and on a BSD name's length keep a broken header from making the walk run or
    // allocate without end.
    constexpr std::size_t MaxMembers = 1u << 24;
    constexpr std::uint64_t MaxName = 1u << 16;
    // Known is set only once the magic is read, so a caller can tell a file that is no ar archive
    // from an ar archive that stops early (ReachesEnd false).
    TArHeaders out;
    const TReader file(FileName);
    std::uint8_t h[60];
    if (!file.Read(0, h, 8) || std::memcmp(h, "!<arch>\n", 8) != 0) {
        return out;
    }
    out.Known = true;
    // Decimal digits from the start of a field, then blanks to its end; false for
    // anything else.
    const auto field = [](const std::uint8_t* P, int Count, std::uint64_t& Value) {
        // Example: "123" followed by seven blanks in a 10-byte field gives 123, while "12 3" or a
        // field of blanks alone fails.
        Value = 0;
        int k = 0;
        for (; k < Count && P[k] >= '0' && P[k] <= '9'; ++k) {
            Value = Value * 10 + static_cast<std::uint64_t>(P[k] - '0');
        }
        if (k == 0) {
            return false;
        }
        for (; k < Count; ++k) {
            if (P[k] != ' ') {
                return false;
            }
        }
        return true;
    };
    std::string longNames; // GNU's table of names over 15 bytes
    // Members start after the 8-byte magic.
    std::uint64_t at = 8;
    while (out.Members.size() < MaxMembers) {
        // Landing exactly on the file's end is a clean end; every failure below returns with
        // ReachesEnd still false.
        if (at == file.Size()) {
            out.ReachesEnd = true;
            return out;
        }
        // Newlines too few for a header pad the end, as ar and bsdtar take them.
        if (file.Size() - at < sizeof h && file.Read(at, h, static_cast<std::size_t>(file.Size() - at)) &&
            std::all_of(h, h + (file.Size() - at), [](std::uint8_t c) { return c == '\n'; })) {
            // Example: one or two '\n' bytes left after the last member end the archive cleanly,
            // and any other short tail does not.
            out.ReachesEnd = true;
            return out;
        }
        TArMember m;
        m.HeaderAt = at;
        std::uint64_t size = 0;
        // The header must end in "`\n" and give a size that fits behind it; the read has already
        // proved that 60 bytes remain at at, so Size - at - 60 cannot underflow.
        if (!file.Read(at, h, sizeof h) || h[58] != '`' || h[59] != '\n' || !field(h + 48, 10, size) ||
            size > file.Size() - at - sizeof h) {
            return out;
        }
        m.DataAt = at + sizeof h;
        m.Size = size;
        std::string name(reinterpret_cast<const char*>(h), 16);
        // A name field of blanks alone makes find_last_not_of return npos, and npos + 1 wraps to
        // 0, leaving an empty name.
        name.erase(name.find_last_not_of(' ') + 1);
        std::uint64_t number = 0;
        if (name.size() > 3 && name.compare(0, 3, "#1/") == 0) {
            // BSD: the name's length here, the name itself leading the data.
            std::vector<std::uint8_t> bytes;
            // The length follows "#1/" in the 13 bytes left of the field, and the name may not be
            // longer than the member's data.
            if (!field(h + 3, 13, number) || number > size || number > MaxName ||
                !file.Read(m.DataAt, bytes, static_cast<std::size_t>(number))) {
                return out;
            }
            name.assign(bytes.begin(), bytes.end());
            // A name padded with NULs in the data is cut at the first NUL.
            name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
            // NameBytes records how much of the data the name took, which the bridge checks;
            // DataAt and Size then cover the member's own bytes only.
            m.NameBytes = number;
            m.DataAt += number;
            m.Size -= number;
        } else if (name == "//") {
            std::vector<std::uint8_t> bytes;
            // GNU's table of long names is capped at 1 MiB (16 times the name cap) and kept for
            // the members after it; it counts as a table, not a member.
            if (size > MaxName * 16 || !file.Read(m.DataAt, bytes, static_cast<std::size_t>(size))) {
                return out;
            }
            longNames.assign(bytes.begin(), bytes.end());
            m.Table = true;
        } else if (name == "/" || name == "/SYM64/" || name.compare(0, 9, "__.SYMDEF") == 0) {
            // Symbol tables are marked Table so the bridge does not count them as members.
            m.Table = true;
        } else if (name.size() > 1 && name[0] == '/' && field(h + 1, 15, number)) {
            // GNU: an offset into the table of long names, the name ending with "/\n".
            const std::size_t end =
                number < longNames.size() ? longNames.find("/\n", number) : std::string::npos;
            if (end == std::string::npos) {
                return out;
            }
            name = longNames.substr(number, end - number);
        } else if (!name.empty() && name.back() == '/') {
            // A GNU short name ends in '/', which is cut; other names keep their bytes as they
            // stand.
            name.pop_back();
        }
        m.Name = name;
        out.Members.push_back(std::move(m));
        // Members start on even offsets; the pad byte of an odd one may be the file's last.
        at += sizeof h + size;
        if (size % 2 != 0 && at < file.Size()) {
            // Example: a 5-byte member with its header at 8 puts the next header at 8 + 60 + 5 + 1
            // = 74, but if the file is 73 bytes long the missing pad still gives a clean end.
            ++at;
        }
    }
    // Reached only at MaxMembers, with ReachesEnd still false.
    return out;
}

// Walks the three cpio header forms, in any mix, and keeps each entry's modification time as ticks
// until the "TRAILER!!!" entry sets ReachesTrailer or a header cannot be read, which keeps the
// entries so far. The order of the entries is the archive's, so the bridge can pair them with the
// library's items by index.
TCpioHeaders ReadCpioHeaders(const std::string& FileName) {
    constexpr std::size_t MaxEntries = 1u << 24;
    constexpr std::uint64_t MaxName = 1u << 16;
    TCpioHeaders out;
    const TReader file(FileName);
    std::uint64_t at = 0;
    std::uint8_t h[110];
    std::vector<std::uint8_t> name;
    while (out.Entries.size() < MaxEntries) {
        std::uint64_t nameSize = 0;
        std::uint64_t fileSize = 0;
        std::uint64_t mtime = 0;
        std::uint64_t nameAt = 0;
        std::uint64_t dataAt = 0;
        std::uint64_t next = 0;
        // Six bytes of magic pick the form; each branch then reads its whole fixed header and
        // works out where the name, the data and the next header start.
        if (!file.Read(at, h, 6)) {
            return out;
        }
        if (std::memcmp(h, "070701", 6) == 0 || std::memcmp(h, "070702", 6) == 0) {
            // New ASCII: thirteen fields of eight hex digits; name and data start on
            // four-byte boundaries.
            if (!file.Read(at, h, 110) || !ParseDigits(h + 46, 8, 16, mtime) ||
                !ParseDigits(h + 54, 8, 16, fileSize) || !ParseDigits(h + 94, 8, 16, nameSize)) {
                return out;
            }
            nameAt = at + 110;
            // Example: a header at 0 with name size 5 has its name at 110 and data at (110 + 5 +
            // 3) & ~3 = 116; a file size of 10 puts the next header at (116 + 10 + 3) & ~3 = 128.
            dataAt = (nameAt + nameSize + 3) & ~std::uint64_t{3};
            next = (dataAt + fileSize + 3) & ~std::uint64_t{3};
        } else if (std::memcmp(h, "070707", 6) == 0) {
            // Old ASCII: octal fields, nothing aligned.
            if (!file.Read(at, h, 76) || !ParseDigits(h + 48, 11, 8, mtime) ||
                !ParseDigits(h + 59, 6, 8, nameSize) || !ParseDigits(h + 65, 11, 8, fileSize)) {
                return out;
            }
            nameAt = at + 76;
            dataAt = nameAt + nameSize;
            next = dataAt + fileSize;
        } else if ((h[0] == 0xC7 && h[1] == 0x71) || (h[0] == 0x71 && h[1] == 0xC7)) {
            // Old binary: sixteen-bit words in the writer's byte order, 32-bit values
            // with their high word first; name and data start on even offsets.
            if (!file.Read(at, h, 26)) {
                return out;
            }
            // The magic written as a 16-bit word comes out C7 71 when its low byte is first, so
            // that order means little-endian.
            const bool little = h[0] == 0xC7;
            const auto word = [&](int Index) -> std::uint64_t {
                const std::uint8_t* p = h + 2 * Index;
                return little ? static_cast<std::uint64_t>(p[0] | (p[1] << 8))
                              : static_cast<std::uint64_t>((p[0] << 8) | p[1]);
            };
            // Words 8 and 9 hold the time, 10 the name size and 11 and 12 the file size, each
            // 32-bit value high word first; words 8 and 9 of 1 and 2 give 0x00010002.
            mtime = word(8) << 16 | word(9);
            nameSize = word(10);
            fileSize = word(11) << 16 | word(12);
            nameAt = at + 26;
            // Example: a header at 0 with name size 5 has its name at 26 and data at (26 + 5 + 1)
            // & ~1 = 32.
            dataAt = (nameAt + nameSize + 1) & ~std::uint64_t{1};
            next = (dataAt + fileSize + 1) & ~std::uint64_t{1};
        } else {
            return out;
        }
        // The name must be within the cap, read whole and end in a NUL that its size counts.
        if (nameSize == 0 || nameSize > MaxName || !file.Read(nameAt, name, nameSize) || name.back() != 0) {
            return out;
        }
        // "TRAILER!!!" and its NUL make 11 bytes; the trailer holds no entry of its own.
        if (nameSize == 11 && std::memcmp(name.data(), "TRAILER!!!", 10) == 0) {
            out.ReachesTrailer = true;
            return out;
        }
        if (dataAt > file.Size() || fileSize > file.Size() - dataAt) {
            return out; // cut short in the data
        }
        // The next header's place is not checked here; one past the end makes the next Read fail.
        out.Entries.push_back({UnixTicks(static_cast<std::int64_t>(mtime))});
        at = next;
    }
    return out;
}

// --- ISO 9660 with Rock Ridge -------------------------------------------------------------

namespace {

// Sector size of the image; directory records never cross a sector.
constexpr std::uint64_t IsoSector = 2048;

// What the system use entries of one directory record say.
struct TRockRidgeRecord {
    // Appended from every NM entry, since a long name can be split over several entries and into
    // continuation areas.
    std::string Name;
    bool HasName = false;
    // -1 while no PX entry has been found.
    int Mode = -1;
    // Components of an SL symlink, joined with '/' by Folder.
    std::vector<std::string> LinkParts;
    bool LinkAbsolute = false;
    // Set when the last component was flagged to go on, so the next part is appended to it and not
    // pushed as a new one.
    bool LinkPartContinues = false;
    bool HasLink = false;
    // From a CL entry: the extent where a moved folder really lies; 0 when there is none.
    std::uint64_t ChildLink = 0;
    // From an RE entry: this folder was moved here and is also pointed at by a child link.
    bool Relocated = false;
};

// Walks a directory tree depth first in record order, appending each entry to the caller's vector,
// so a folder's contents follow it at once and an entry's folder always comes before it. FSeen
// holds the extents already walked, so a loop of folders fails the walk.
class TRockRidgeWalk {
public:
    // Skip is SP's count of bytes to pass at the start of each system use area; File and Entries
    // are held by reference and must outlive the walk.
    TRockRidgeWalk(const TReader& File, std::uint32_t BlockSize, std::size_t Skip,
                   std::vector<TRockRidgeEntry>& Entries)
        : FFile(File), FBlock(BlockSize), FSkip(Skip), FEntries(Entries) {}

    // Reads one folder's extent whole and walks its records; false on anything malformed, a folder
    // met twice by extent, too deep or too large. Prefix is the folder's path with a trailing '/',
    // empty at the root.
    bool Folder(std::uint64_t Extent, std::uint64_t Size, const std::string& Prefix, int Depth) {
        constexpr int MaxDepth = 256;
        constexpr std::uint64_t MaxFolder = 64u << 20;
        constexpr std::size_t MaxEntries = 1u << 22;
        if (Depth > MaxDepth || Size > MaxFolder || !FSeen.insert(Extent).second) {
            return false;
        }
        std::vector<std::uint8_t> d;
        if (!FFile.Read(Extent * FBlock, d, static_cast<std::size_t>(Size))) {
            return false;
        }
        std::size_t pos = 0;
        std::string pendingName; // a file in several extents: its records so far
        std::uint64_t pendingSize = 0;
        bool pending = false;
        while (pos < d.size()) {
            // Byte 0 of each record is its length.
            const std::size_t len = d[pos];
            if (len == 0) {
                // Records never cross a sector: the rest of this one is padding.
                pos = (pos / IsoSector + 1) * IsoSector;
                continue;
            }
            // 34 bytes is the fixed part plus a one-byte name, the smallest record there can be.
            if (len < 34 || pos + len > d.size()) {
                return false;
            }
            const std::uint8_t* r = d.data() + pos;
            pos += len;
            const std::size_t nameLength = r[32];
            if (33 + nameLength > len) {
                return false;
            }
            // One-byte names 0 and 1 are the records of '.' and '..'.
            if (nameLength == 1 && (r[33] == 0 || r[33] == 1)) {
                continue; // the folder itself and its parent
            }
            const std::uint8_t flags = r[25];
            // Flag bit 0x02 marks a folder, and 0x80, used below, a file continued in another
            // extent.
            const bool isDir = (flags & 0x02) != 0;
            TRockRidgeRecord rr;
            // The system use area starts after the name padded to an even offset, then Skip more
            // bytes: a name of length 8 gives 33 + 8 + 1 + Skip.
            const std::size_t su = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + FSkip;
            // There is no system use area when su reaches the record's end; a malformed one fails
            // the walk.
            if (su < len && !SystemUse(r + su, len - su, rr)) {
                return false;
            }
            // The Rock Ridge name wins; otherwise the ISO name is used with its version and
            // trailing dot cut.
            std::string name = rr.HasName ? rr.Name : IsoName(r + 33, nameLength);
            if (name.empty()) {
                return false;
            }
            // The little-endian half of the both-endian data length at 10; the extent at 2 is read
            // the same way.
            const std::uint64_t size = GetLE32(r + 10);
            if ((flags & 0x80) != 0) {
                // Not the last extent of its file: the next record continues it.
                pendingName = name;
                // Example: extents of 1000 and 24 bytes under one name give the entry a size of
                // 1024.
                pendingSize += size;
                pending = true;
                continue;
            }
            TRockRidgeEntry entry;
            entry.Path = Prefix + name;
            entry.IsDir = isDir;
            // The pending sum counts only if its name matches this record's; otherwise it is
            // dropped and only this extent counts.
            entry.Size = (pending && pendingName == name ? pendingSize : 0) + size;
            pending = false;
            pendingSize = 0;
            entry.Mode = rr.Mode;
            entry.Extent = GetLE32(r + 2);
            entry.ChildLink = rr.ChildLink;
            // RE counts only on a folder.
            entry.Relocated = rr.Relocated && isDir;
            if (rr.HasLink) {
                // Example: parts "usr" and "lib" after a root component give "/usr/lib", and
                // "usr/lib" without one.
                std::string target = rr.LinkAbsolute ? "/" : "";
                for (std::size_t i = 0; i < rr.LinkParts.size(); ++i) {
                    target += (i == 0 ? "" : "/") + rr.LinkParts[i];
                }
                entry.SymLink = target;
            }
            if (FEntries.size() >= MaxEntries) {
                return false;
            }
            FEntries.push_back(entry);
            // Recursing at once keeps a folder's contents right behind it, which
            // PlaceRelocatedFolders relies on when it takes the last folder of a path seen before
            // an entry as that entry's parent.
            if (isDir && !Folder(GetLE32(r + 2), size, entry.Path + "/", Depth + 1)) {
                return false;
            }
        }
        return true;
    }

private:
    // The ISO 9660 name without its version number and a trailing dot.
    static std::string IsoName(const std::uint8_t* P, std::size_t Length) {
        // Example: "README.TXT;1" gives "README.TXT", and "FILE.;1" gives "FILE".
        std::string name(reinterpret_cast<const char*>(P), Length);
        const std::size_t semicolon = name.find(';');
        if (semicolon != std::string::npos) {
            name.erase(semicolon);
        }
        if (!name.empty() && name.back() == '.') {
            name.pop_back();
        }
        return name;
    }

    // The entries of one system use area and the continuation areas it leads to.
    bool SystemUse(const std::uint8_t* P, std::size_t Size, TRockRidgeRecord& Rr) {
        // The record's own area and at most 64 continuation areas after it; a longer chain fails
        // the entry.
        constexpr int MaxContinuations = 64;
        std::vector<std::uint8_t> area;
        for (int hop = 0; hop <= MaxContinuations; ++hop) {
            std::uint64_t ceBlock = 0;
            std::uint64_t ceOffset = 0;
            std::uint64_t ceLength = 0;
            std::size_t i = 0;
            // Each entry has two signature bytes, its length, a version byte and then data; a
            // length below 4 or past the area ends the walk of that area.
            while (i + 4 <= Size) {
                const std::uint8_t* e = P + i;
                const std::size_t len = e[2];
                if (len < 4 || i + len > Size) {
                    break;
                }
                i += len;
                // ST ends this area's entries, but a CE already seen still leads on.
                if (e[0] == 'S' && e[1] == 'T') {
                    break;
                }
                if (e[0] == 'N' && e[1] == 'M' && len >= 5) {
                    if ((e[4] & 0x06) == 0) { // not "." or ".."
                        // A long name is split over several NM entries, and appending each part
                        // rebuilds it.
                        Rr.Name.append(reinterpret_cast<const char*>(e + 5), len - 5);
                        Rr.HasName = true;
                    }
                } else if (e[0] == 'P' && e[1] == 'X' && len >= 12) {
                    // PX's mode is the little-endian half at 4; only its low 16 bits, type and
                    // permissions, are kept.
                    Rr.Mode = static_cast<int>(GetLE32(e + 4) & 0xFFFF);
                } else if (e[0] == 'S' && e[1] == 'L' && len >= 5) {
                    Rr.HasLink = true;
                    // Each component is a flag byte, a length and its bytes: flag 0x02 gives '.',
                    // 0x04 gives '..', 0x08 the root, and 0x01 says the component goes on in the
                    // next.
                    for (std::size_t c = 5; c + 2 <= len;) {
                        const std::uint8_t cflags = e[c];
                        const std::size_t clen = e[c + 1];
                        if (c + 2 + clen > len) {
                            break;
                        }
                        std::string part;
                        if ((cflags & 0x02) != 0) {
                            part = ".";
                        } else if ((cflags & 0x04) != 0) {
                            part = "..";
                        } else if ((cflags & 0x08) != 0) {
                            Rr.LinkAbsolute = true;
                            // A root component starts the path afresh and drops any parts before
                            // it.
                            Rr.LinkParts.clear();
                            c += 2 + clen;
                            continue;
                        } else {
                            part.assign(reinterpret_cast<const char*>(e + c + 2), clen);
                        }
                        if (Rr.LinkPartContinues && !Rr.LinkParts.empty()) {
                            Rr.LinkParts.back() += part;
                        } else {
                            Rr.LinkParts.push_back(part);
                        }
                        Rr.LinkPartContinues = (cflags & 0x01) != 0;
                        c += 2 + clen;
                    }
                } else if (e[0] == 'C' && e[1] == 'L' && len >= 12) {
                    Rr.ChildLink = GetLE32(e + 4);
                } else if (e[0] == 'R' && e[1] == 'E' && len >= 4) {
                    Rr.Relocated = true;
                } else if (e[0] == 'C' && e[1] == 'E' && len >= 28) {
                    // The next area's block, offset and length, each the little-endian half of a
                    // both-endian pair; the last CE in an area wins.
                    ceBlock = GetLE32(e + 4);
                    ceOffset = GetLE32(e + 12);
                    ceLength = GetLE32(e + 20);
                }
            }
            if (ceLength == 0) {
                return true;
            }
            // A continuation area is capped at 64 KiB and must be readable whole; the next pass of
            // the loop walks it.
            if (ceLength > 1u << 16 || !FFile.Read(ceBlock * FBlock + ceOffset, area, ceLength)) {
                return false;
            }
            P = area.data();
            Size = area.size();
        }
        return false; // a chain of continuation areas that does not end
    }

    const TReader& FFile;
    std::uint64_t FBlock;
    std::size_t FSkip;
    std::vector<TRockRidgeEntry>& FEntries;
    // Extents of the folders already walked.
    std::set<std::uint64_t> FSeen;
};

} // namespace

// Finds the first primary volume descriptor, checks its root for Rock Ridge's SP entry and walks
// the tree from the root; only then is the result true with Entries filled. Descriptors of other
// types before it are skipped; no Rock Ridge, a block size out of range, or any malformed folder
// gives false and no entries.
bool ReadRockRidgeTree(const std::string& FileName, std::vector<TRockRidgeEntry>& Entries) {
    Entries.clear();
    const TReader file(FileName);
    constexpr int MaxDescriptors = 64;
    std::uint8_t d[2048];
    for (int k = 0;
         k < MaxDescriptors && file.Read((16 + static_cast<std::uint64_t>(k)) * IsoSector, d, sizeof d);
         ++k) {
        if (std::memcmp(d + 1, "CD001", 5) != 0 || d[0] == 255) {
            break;
        }
        if (d[0] != 1) {
            continue;
        }
        // The little-endian halves of the logical block size, the root's extent and the root's
        // data length.
        const std::uint32_t block = GetLE16(d + 128);
        const std::uint64_t extent = GetLE32(d + 158);
        const std::uint64_t size = GetLE32(d + 166);
        // A block size outside 512 to 2048 is not followed.
        if (block < 512 || block > IsoSector) {
            return false;
        }
        // Rock Ridge marks the first record of the root folder ("." itself) with the
        // system use entry "SP" (bytes BE EF), which also says how many bytes of each
        // system use area to skip.
        std::uint8_t root[64];
        if (!file.Read(extent * block, root, sizeof root)) {
            return false;
        }
        const std::size_t nameLength = root[32];
        const std::size_t su = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        if (!(root[0] >= su + 7 && su + 7 <= sizeof root && root[su] == 'S' && root[su + 1] == 'P' &&
              root[su + 4] == 0xBE && root[su + 5] == 0xEF)) {
            return false;
        }
        // root[su + 6] is SP's count of bytes to skip in every system use area.
        TRockRidgeWalk walk(file, block, root[su + 6], Entries);
        // The walk starts at the root folder, whose own '.' and '..' records are passed over.
        if (!walk.Folder(extent, size, "", 0)) {
            Entries.clear();
            return false;
        }
        return true;
    }
    return false;
}

// Puts folders moved for depth back where their child links stand: rewrites every entry's Path and
// returns which entries to hide, namely the child link records and the folders that held nothing
// but moved folders. The entries must be in the walk's order; if no folder is moved, or any place
// cannot be worked out, all paths stay as they were and nothing is hidden.
std::vector<bool> PlaceRelocatedFolders(std::vector<TRockRidgeEntry>& Entries) {
    constexpr int MaxDepth = 256;
    const std::size_t n = Entries.size();
    std::vector<bool> hidden(n, false);
    std::map<std::uint64_t, std::size_t> links; // a child link's extent, and its entry
    // Each entry's folder: the last folder of its path met before it in the walk. Two
    // folders moved from different places may share a path in the folder they were
    // moved to (genisoimage keeps both names), and each holds only what follows it.
    std::vector<std::ptrdiff_t> parents(n, -1);
    std::map<std::string, std::size_t> lastFolder;
    for (std::size_t i = 0; i < n; ++i) {
        // A child link is a record that is not a folder and has a CL entry; it is keyed by the
        // extent it points at, and for the same extent the first one wins.
        if (Entries[i].ChildLink != 0 && !Entries[i].IsDir) {
            links.emplace(Entries[i].ChildLink, i);
        }
        const std::size_t slash = Entries[i].Path.rfind('/');
        if (slash != std::string::npos) {
            const auto it = lastFolder.find(Entries[i].Path.substr(0, slash));
            // -1 marks an entry at the root (no slash), and -2 one whose folder path was not seen
            // before it, which later fails the placing.
            parents[i] = it == lastFolder.end() ? -2 : static_cast<std::ptrdiff_t>(it->second);
        }
        if (Entries[i].IsDir) {
            // A later folder of the same path takes over for the entries after it.
            lastFolder[Entries[i].Path] = i;
        }
    }
    const auto moved = [&](std::size_t I) {
        // Moved means marked RE and pointed at by some child link; an RE with no link changes
        // nothing.
        return Entries[I].Relocated && links.count(Entries[I].Extent) != 0;
    };
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i) {
        any = moved(i);
    }
    if (!any) {
        return hidden;
    }
    const auto parentOf = [&](std::size_t I) { return parents[I]; };
    // Each entry's place: its link's for a moved folder, else its parent's and its name.
    std::vector<std::string> place(n);
    std::vector<int> state(n, 0); // 0 not yet, 1 being placed, 2 placed
    // A moved folder takes its link's place, and any other entry its parent's place plus its own
    // last path part, with state catching cycles. Example: folder "m/deep" linked from "a/b/c"
    // gets "a/b/c", and its file "m/deep/f" gets "a/b/c/f".
    std::function<bool(std::size_t, int)> placeOf = [&](std::size_t I, int Depth) {
        if (state[I] == 2) {
            return true;
        }
        if (state[I] == 1 || Depth > MaxDepth) {
            return false; // links that go round
        }
        state[I] = 1;
        if (moved(I)) {
            const std::size_t link = links.at(Entries[I].Extent);
            if (!placeOf(link, Depth + 1)) {
                return false;
            }
            place[I] = place[link];
        } else {
            const std::ptrdiff_t parent = parentOf(I);
            if (parent == -2) {
                return false;
            }
            if (parent < 0) {
                // An entry at the root keeps its own path.
                place[I] = Entries[I].Path;
            } else {
                if (!placeOf(static_cast<std::size_t>(parent), Depth + 1)) {
                    return false;
                }
                place[I] = place[static_cast<std::size_t>(parent)] +
                           Entries[I].Path.substr(Entries[I].Path.rfind('/'));
            }
        }
        state[I] = 2;
        return true;
    };
    // One entry that cannot be placed leaves every path as it was and hides nothing.
    for (std::size_t i = 0; i < n; ++i) {
        if (!placeOf(i, 0)) {
            return std::vector<bool>(n, false);
        }
    }
    // The child links give their place to the folders; a folder of moved folders alone
    // is where they were kept, no folder of the tree.
    std::vector<std::size_t> children(n, 0);
    std::vector<std::size_t> movedChildren(n, 0);
    // Counts each folder's children and how many of them are moved folders, and hides every child
    // link that a moved folder took its place from, since the folder now stands in for it.
    for (std::size_t i = 0; i < n; ++i) {
        const std::ptrdiff_t parent = parentOf(i);
        if (parent >= 0) {
            ++children[static_cast<std::size_t>(parent)];
            movedChildren[static_cast<std::size_t>(parent)] += moved(i) ? 1 : 0;
        }
        if (moved(i)) {
            hidden[links.at(Entries[i].Extent)] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Example: a folder whose only two children are both moved folders is hidden, and one that
        // also holds a file stays.
        if (Entries[i].IsDir && children[i] > 0 && children[i] == movedChildren[i]) {
            hidden[i] = true;
        }
    }
    // Paths are rewritten only now, after every place is known, because placeOf reads the old
    // paths.
    for (std::size_t i = 0; i < n; ++i) {
        Entries[i].Path = place[i];
    }
    return hidden;
}

// --- xar ----------------------------------------------------------------------------------

namespace {

// Replaces the five named XML entities and decimal or hex character references, the latter written
// as UTF-8; any other "&...;" and a '&' with no ';' after it are kept as written. Example:
// "a&amp;b&#x41;" gives "a&bA".
std::string DecodeEntities(const std::string& Text) {
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '&') {
            out += Text[i];
            continue;
        }
        const std::size_t end = Text.find(';', i);
        if (end == std::string::npos) {
            out += Text[i];
            continue;
        }
        const std::string entity = Text.substr(i + 1, end - i - 1);
        std::uint32_t code = 0;
        bool numeric = false;
        if (entity == "amp") {
            out += '&';
        } else if (entity == "lt") {
            out += '<';
        } else if (entity == "gt") {
            out += '>';
        } else if (entity == "quot") {
            out += '"';
        } else if (entity == "apos") {
            out += '\'';
        } else if (entity.size() > 1 && entity[0] == '#') {
            numeric = true;
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const std::string digits = entity.substr(hex ? 2 : 1);
            // More than eight digits are refused, so the sum below stays within 32 bits.
            if (digits.empty() || digits.size() > 8) {
                numeric = false;
            }
            for (const char c : digits) {
                const int v = c >= '0' && c <= '9'          ? c - '0'
                              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
                if (v < 0) {
                    numeric = false;
                    break;
                }
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            }
            // A code past the Unicode range, or bad digits, leaves the reference copied out as it
            // stands.
            if (!numeric || code > 0x10FFFF) {
                out += Text.substr(i, end - i + 1);
                i = end;
                continue;
            }
            // As UTF-8.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                // Example: code 0xE9 gives the bytes C3 A9.
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                // Example: code 0x20AC gives the bytes E2 82 AC.
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            out += Text.substr(i, end - i + 1);
        }
        i = end;
    }
    return out;
}

// Decodes base64 and skips whitespace; false on any other character or on data after '='. Bits go
// in six at a time, and a byte comes out whenever eight are held, while bits left over at the end
// are dropped. Example: "TWE=" gives "Ma".
bool DecodeBase64(const std::string& Text, std::string& Out) {
    Out.clear();
    std::uint32_t bits = 0;
    int count = 0;
    bool padded = false;
    for (const char c : Text) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            padded = true;
            continue;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        } else {
            return false;
        }
        if (padded) {
            return false; // data after the padding
        }
        // Only the low count bits are still wanted; higher ones are masked off when a byte is
        // taken.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            Out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return true;
}

// The value of attribute Name in the text of a start tag, or empty.
std::string Attribute(const std::string& Tag, const std::string& Name) {
    // Finds Name preceded by whitespace and followed by '=' (blanks allowed around it) and a
    // quoted value, whose entities are decoded. Example: in the tag text name enctype="base64",
    // the Name "enctype" gives "base64", while an attribute "xenctype" does not match.
    std::size_t at = 0;
    while ((at = Tag.find(Name, at)) != std::string::npos) {
        const bool starts = at > 0 && (Tag[at - 1] == ' ' || Tag[at - 1] == '\t' || Tag[at - 1] == '\n' ||
                                       Tag[at - 1] == '\r');
        std::size_t p = at + Name.size();
        while (p < Tag.size() && (Tag[p] == ' ' || Tag[p] == '\t')) {
            ++p;
        }
        if (starts && p < Tag.size() && Tag[p] == '=') {
            ++p;
            while (p < Tag.size() && (Tag[p] == ' ' || Tag[p] == '\t')) {
                ++p;
            }
            if (p < Tag.size() && (Tag[p] == '"' || Tag[p] == '\'')) {
                const std::size_t end = Tag.find(Tag[p], p + 1);
                if (end != std::string::npos) {
                    return DecodeEntities(Tag.substr(p + 1, end - p - 1));
                }
            }
        }
        at += Name.size();
    }
    return std::string();
}

} // namespace

namespace {

// A tar number field: octal digits (blanks and NULs around them), or a big-endian
// number behind a first byte with its top bit set (GNU's form for large values).
bool TarNumber(const std::uint8_t* P, std::size_t Count, std::uint64_t& Value) {
    Value = 0;
    if ((P[0] & 0x80) != 0) {
        if ((P[0] & 0x40) != 0) {
            return false; // negative
        }
        for (std::size_t i = 1; i < Count; ++i) {
            // Stops before a shift would lose bits, and the result must also fit 63 bits. Example:
            // a 12-byte field 80 00 … 01 00 gives 256.
            if (Value >> 56 != 0) {
                return false;
            }
            Value = Value << 8 | P[i];
        }
        return Value >> 63 == 0;
    }
    std::size_t i = 0;
    while (i < Count && P[i] == ' ') {
        ++i;
    }
    bool digits = false;
    for (; i < Count && P[i] >= '0' && P[i] <= '7'; ++i) {
        // A value using more than 60 bits would overflow when multiplied by 8.
        if (Value >> 60 != 0) {
            return false;
        }
        Value = Value * 8 + static_cast<std::uint64_t>(P[i] - '0');
        digits = true;
    }
    if (!digits) {
        // A field left empty (a volume label's size) is 0.
        return std::all_of(P + i, P + Count, [](std::uint8_t C) { return C == 0 || C == ' '; });
    }
    // The digits must be followed by the field's end, a blank or a NUL: "0000644 " gives 420, and
    // "12a" fails.
    return i == Count || P[i] == ' ' || P[i] == 0;
}

// The bytes up to the first NUL, or the whole field if it has none, as for a name of exactly 100
// bytes.
std::string TarText(const std::uint8_t* P, std::size_t Count) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(P, 0, Count));
    return std::string(reinterpret_cast<const char*>(P),
                       end != nullptr ? static_cast<std::size_t>(end - P) : Count);
}

// The stored sum counts every header byte, with the 8 checksum bytes taken as blanks; an all-zero
// end block sums to 256 against a stored 0 and fails, which ends the walk in ReadGnuTarNames.
bool TarChecksumHolds(const std::uint8_t* H) {
    std::uint64_t stored = 0;
    if (!TarNumber(H + 148, 8, stored)) {
        return false;
    }
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 512; ++k) {
        sum += k >= 148 && k < 156 ? ' ' : H[k];
    }
    return sum == stored;
}

// Keeps a lone "/", and "dir//" gives "dir".
std::string WithoutTrailingSlashes(std::string Name) {
    while (Name.size() > 1 && Name.back() == '/') {
        Name.pop_back();
    }
    return Name;
}

} // namespace

// Walks tar headers while their checksums hold, to find a volume label in the first header and,
// for archives written with GNU's access times in every header, a map from the prefixed path the
// library shows to the plain name. The label is kept however the walk ends; the map is kept only
// if the first real entry has the GNU magic and a filled access-time field.
TGnuTarNames ReadGnuTarNames(const std::string& FileName) {
    constexpr std::size_t MaxHeaders = 1u << 26;
    constexpr std::uint64_t MaxLongName = 1u << 16;
    TGnuTarNames out;
    const TReader file(FileName);
    std::uint8_t h[512];
    std::uint64_t at = 0;
    bool first = true;
    bool walk = false;
    bool longName = false; // the next entry's name is given by a record before it
    for (std::size_t n = 0; n < MaxHeaders && file.Read(at, h, sizeof h) && TarChecksumHolds(h); ++n) {
        std::uint64_t size = 0;
        // A size larger than the file itself ends the walk.
        if (!TarNumber(h + 124, 12, size) || size > file.Size()) {
            break;
        }
        // GNU's magic, which differs from POSIX ustar's.
        const bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
        const std::uint8_t type = h[156];
        // Example: size 1000 with the header at 0 puts the next header at 512 + 1024 = 1536.
        std::uint64_t next = at + 512 + (size + 511) / 512 * 512;
        if (type == 'V') {
            // Only a label in the very first header counts.
            if (n == 0) {
                out.Label = WithoutTrailingSlashes(TarText(h, 100));
            }
        } else if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            // A long name, a long link target or pax records: the library takes the
            // name they give, not the header's.
            longName = longName || type == 'L' || type == 'x';
            if (type == 'L' && size > MaxLongName) {
                break;
            }
        } else {
            if (first) {
                // Only an archive whose first entry already has GNU's access time is
                // walked through: tar -g writes it in every header.
                first = false;
                walk = gnu && h[345] != 0;
                if (!walk) {
                    break;
                }
            }
            if (gnu && !longName) {
                // The key is the access-time text, a '/' and the name, as the library joins them:
                // field text "T" and name "a/b/" give the key "T/a/b", mapped to "a/b".
                const std::string atime = TarText(h + 345, 155);
                const std::string name = WithoutTrailingSlashes(TarText(h, 100));
                if (!atime.empty() && !name.empty()) {
                    out.Renamed[atime + "/" + name] = name;
                }
            }
            // The flag covers one entry only.
            longName = false;
            if (gnu && type == 'S' && h[482] != 0) {
                // An old GNU sparse file: blocks of further pieces follow its header, each
                // saying whether another follows.
                std::uint8_t x[512];
                std::uint64_t ext = at + 512;
                bool more = true;
                // Byte 504 of each extension block says whether another follows; a file cut inside
                // this chain ends the walk, and otherwise the data start after the last block.
                while (more && file.Read(ext, x, sizeof x)) {
                    more = x[504] != 0;
                    ext += 512;
                }
                if (more) {
                    break;
                }
                next = ext + (size + 511) / 512 * 512;
            }
        }
        at = next;
    }
    // A walk that never reached an entry with GNU's access time gives no renames.
    if (!walk) {
        out.Renamed.clear();
    }
    return out;
}

bool ReadXarEntries(const std::string& FileName, std::vector<TXarEntry>& Entries) {
    constexpr std::uint64_t MaxToc = 64u << 20;
    Entries.clear();
    const TReader file(FileName);
    std::uint8_t h[28];
    if (!file.Read(0, h, sizeof h) || std::memcmp(h, "xar!", 4) != 0) {
        return false;
    }
    // The header gives its own size at 4 in 16 bits and the packed and unpacked table sizes at 8
    // and 16 in 64 bits, all big-endian.
    const std::uint64_t headerSize = Be(h + 4, 2);
    const std::uint64_t packed = Be(h + 8, 8);
    const std::uint64_t unpacked = Be(h + 16, 8);
    // Both sizes are capped at 64 MiB before anything is allocated.
    if (headerSize < 28 || packed > MaxToc || unpacked > MaxToc || unpacked == 0) {
        return false;
    }
    std::vector<std::uint8_t> z;
    if (!file.Read(headerSize, z, static_cast<std::size_t>(packed))) {
        return false;
    }
    std::string xml(static_cast<std::size_t>(unpacked), '\0');
    uLongf got = static_cast<uLongf>(unpacked);
    // The inflated size must match the header's exactly.
    if (::uncompress(reinterpret_cast<Bytef*>(xml.data()), &got, z.data(), static_cast<uLong>(z.size())) !=
            Z_OK ||
        got != unpacked) {
        return false;
    }
    // The elements open at each point, and for each <file> open its entry.
    std::vector<std::string> open;
    std::vector<std::size_t> files;
    std::size_t i = 0;
    while ((i = xml.find('<', i)) != std::string::npos) {
        // Comments are skipped whole, so no tags inside them are read.
        if (xml.compare(i, 4, "<!--") == 0) {
            const std::size_t end = xml.find("-->", i);
            if (end == std::string::npos) {
                return false;
            }
            i = end + 3;
            continue;
        }
        const std::size_t close = xml.find('>', i);
        if (close == std::string::npos) {
            return false;
        }
        std::string tag = xml.substr(i + 1, close - i - 1);
        const std::size_t tagEnd = close + 1;
        i = tagEnd;
        // Tags starting with '?' or '!' are passed over.
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') {
            continue;
        }
        if (tag[0] == '/') {
            // A closing tag must match the innermost open element, or the table is taken as
            // broken.
            const std::string name = tag.substr(1, tag.find_first_of(" \t\r\n", 1) - 1);
            if (open.empty() || open.back() != name) {
                return false;
            }
            open.pop_back();
            if (name == "file") {
                files.pop_back();
            }
            continue;
        }
        const bool empty = tag.back() == '/';
        const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (name == "file") {
            // Caps nesting of files at 1024 and entries at 2^22.
            if (files.size() >= 1024 || Entries.size() >= (1u << 22)) {
                return false;
            }
            Entries.emplace_back();
            if (!empty) {
                files.push_back(Entries.size() - 1);
            }
        } else if (name == "name" && !open.empty() && open.back() == "file" && !files.empty() && !empty) {
            const std::size_t end = xml.find("</name>", tagEnd);
            if (end == std::string::npos) {
                return false;
            }
            const std::string stored = DecodeEntities(xml.substr(tagEnd, end - tagEnd));
            std::string decoded = stored;
            // A base64 name keeps its encoded text as the stored path, which the bridge compares
            // with the library's names, and its decoded bytes as the path.
            if (Attribute(tag, "enctype") == "base64" && !DecodeBase64(stored, decoded)) {
                return false;
            }
            TXarEntry& entry = Entries[files.back()];
            // Example: file "b" inside folder "a" gets the path "a/b"; the folder's name must come
            // before the child's name.
            if (files.size() > 1) {
                const TXarEntry& parent = Entries[files[files.size() - 2]];
                if (parent.Path.empty()) {
                    return false; // a folder's content before its name
                }
                entry.Path = parent.Path + "/";
                entry.StoredPath = parent.StoredPath + "/";
            }
            entry.Path += decoded;
            entry.StoredPath += stored;
            i = end + 7;
            continue;
        }
        if (!empty) {
            open.push_back(name);
        }
    }
    // Elements left open, or any file without a name, fail the whole table.
    return open.empty() &&
           std::none_of(Entries.begin(), Entries.end(), [](const TXarEntry& E) { return E.Path.empty(); });
}

// --- pax sparse files ---------------------------------------------------------------------

bool ReadPaxSparseLayout(const std::string& Records, TSparseLayout& Layout) {
    // Reads GNU sparse records from pax header text, one "key=value" per line, ignoring lines that
    // do not start with "GNU.sparse.". Three forms are known: 1.0 leaves the map in the data
    // (MapInData), 0.1 gives it as one "map" list, and the oldest as repeated offset and numbytes
    // records. Fails on any bad number, counts that do not match, or pieces that overlap or pass
    // the real size.
    Layout = TSparseLayout{};
    std::map<std::string, std::string> values;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> lengths;
    std::size_t start = 0;
    while (start < Records.size()) {
        std::size_t end = Records.find('\n', start);
        if (end == std::string::npos) {
            end = Records.size();
        }
        const std::string line = Records.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || line.compare(0, 11, "GNU.sparse.") != 0) {
            continue;
        }
        const std::string key = line.substr(11, eq - 11);
        const std::string value = line.substr(eq + 1);
        std::uint64_t number = 0;
        // The pieces of the oldest form come as repeated records, in order.
        if (key == "offset" || key == "numbytes") {
            if (!ParseDecimal(value, number)) {
                return false;
            }
            (key == "offset" ? offsets : lengths).push_back(number);
        } else {
            // For any other key the last record wins.
            values[key] = value;
        }
    }
    const auto number = [&](const char* Key, std::uint64_t& Value) {
        const auto found = values.find(Key);
        return found != values.end() && ParseDecimal(found->second, Value);
    };
    std::uint64_t blocks = 0;
    // numblocks is optional, but when given it must equal the number of pieces.
    const bool counted = number("numblocks", blocks);
    if (values.count("major") != 0 || values.count("minor") != 0) {
        // 1.0: the list of pieces leads the data.
        if (values["major"] != "1" || values["minor"] != "0" || !number("realsize", Layout.RealSize)) {
            return false;
        }
        Layout.MapInData = true;
        Layout.RealName = values["name"];
        return true;
    }
    if (values.count("map") != 0) {
        // 0.1: the pieces as one list of offsets and lengths.
        const std::string& map = values["map"];
        std::vector<std::uint64_t> numbers;
        std::size_t at = 0;
        // at may equal the map's size, so an empty map or a trailing comma is parsed as an empty
        // number and refused. Example: "0,10,50,50" gives the pieces (0,10) and (50,50).
        while (at <= map.size()) {
            std::size_t comma = map.find(',', at);
            if (comma == std::string::npos) {
                comma = map.size();
            }
            std::uint64_t n = 0;
            if (!ParseDecimal(map.substr(at, comma - at), n)) {
                return false;
            }
            numbers.push_back(n);
            at = comma + 1;
        }
        // An odd count would leave an offset without its length.
        if (numbers.size() % 2 != 0) {
            return false;
        }
        for (std::size_t k = 0; k < numbers.size(); k += 2) {
            offsets.push_back(numbers[k]);
            lengths.push_back(numbers[k + 1]);
        }
        Layout.RealName = values["name"];
    } else if (offsets.empty()) {
        return false; // no sparse file
    }
    // In 0.1 and the oldest form the real size comes from "size", and offsets and lengths must
    // pair up.
    if (offsets.size() != lengths.size() || (counted && blocks != offsets.size()) ||
        !number("size", Layout.RealSize)) {
        return false;
    }
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        Layout.Pieces.emplace_back(offsets[k], lengths[k]);
    }
    return PiecesHoldTogether(Layout);
}

// Parses the 1.0 map leading a sparse file's data: a count, then an offset and a length per piece,
// one decimal number per line. Layout.RealSize must already be set, as by ReadPaxSparseLayout,
// because the pieces are checked against it. On success Consumed is the map rounded up to 512-byte
// blocks, where the data begin: "2\n0\n10\n50\n50\n" is 13 bytes, so Consumed is 512.
bool ReadSparseMapInData(const std::string& Data, TSparseLayout& Layout, std::size_t& Consumed,
                         bool& NeedMore) {
    constexpr std::uint64_t MaxPieces = 1u << 22;
    NeedMore = false;
    std::vector<std::uint64_t> numbers;
    std::size_t at = 0;
    std::uint64_t wanted = 1;
    while (numbers.size() < wanted) {
        const std::size_t end = Data.find('\n', at);
        if (end == std::string::npos) {
            // A tail longer than 20 characters cannot be one number still arriving, so it is a
            // failure, not a request for more bytes.
            NeedMore = Data.size() - at <= 20; // a number is never longer
            return false;
        }
        std::uint64_t n = 0;
        if (!ParseDecimal(Data.substr(at, end - at), n)) {
            return false;
        }
        numbers.push_back(n);
        at = end + 1;
        if (numbers.size() == 1) {
            // The piece count is capped before wanted = 1 + 2n is formed, so the product cannot
            // grow without bound.
            if (n > MaxPieces) {
                return false;
            }
            wanted = 1 + 2 * n;
        }
    }
    Layout.Pieces.clear();
    for (std::size_t k = 1; k < numbers.size(); k += 2) {
        Layout.Pieces.emplace_back(numbers[k], numbers[k + 1]);
    }
    Consumed = (at + 511) / 512 * 512;
    return PiecesHoldTogether(Layout);
}

} // namespace vesk
