/*
 * Writes and reads the list file that carries a selection of paths from the extension to the
 * action program. EncodeEntries turns every path into a 16-bit byte length plus UTF-16LE text and
 * applies all size limits before any output exists. EmitFileList then puts the flag byte and the
 * count in front and passes the entries, plain or deflated, to a sink. That sink either appends to
 * a string (EncodeFileList) or writes to a new temporary file (WriteFileList). ReadFileList
 * reverses the layout through TListReader, which answers reads of an exact size from one buffer,
 * directly or through inflate, and IsOwnListFile checks whether a named file looks like one
 * WriteFileList made.
 */
#include "ListFile.h"

#include "ContMenuStrings.h"
#include "rtl/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace vesk {

using namespace contmenu;

namespace {

// Size of the deflate output chunk; a stream longer than this is passed to the sink in several
// passes of the loop in EmitFileList.
constexpr std::size_t OutBufferSize = 131072;
constexpr int ListLevel = 8;
// At 2 bytes per unit, 32767 units is 65534 bytes, which still fits the unsigned 16-bit length
// field (at most 65535).
constexpr std::size_t MaxPathUnits = 32767;

using TSink = std::function<void(const char*, std::size_t)>;

// Least significant byte first: Value 0x0102 with Bytes 2 appends 0x02, then 0x01.
void AppendLe(std::string& Out, std::uint32_t Value, int Bytes) {
    for (int i = 0; i < Bytes; ++i) {
        Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
    }
}

// All entries are built before anything is written, so a path that cannot be carried raises while
// no file or output exists yet. The count is checked first, then each path's length, then the
// running byte total.
std::string EncodeEntries(const std::vector<std::string>& Paths) {
    if (Paths.size() > static_cast<std::size_t>(MaxListEntries)) {
        throw EListFileError(SSelectionTooLarge);
    }
    std::string out;
    for (const auto& path : Paths) {
        // A name that is not UTF-8 keeps its bytes as lone surrogates.
        const std::u16string text = PathToUtf16(path);
        if (text.size() > MaxPathUnits) {
            throw EListFileError(Format(SPathTooLong, {path}));
        }
        // The length field counts bytes, not units: a 3-unit path writes 6, then its 6 bytes of
        // text.
        AppendLe(out, static_cast<std::uint32_t>(text.size() * 2), 2);
        for (char16_t u : text) {
            AppendLe(out, u, 2);
        }
        // Checked after every entry; the total includes the 2-byte lengths, just as ReadFileList
        // adds 2 + n per entry.
        if (out.size() > MaxListBytes) {
            throw EListFileError(SSelectionTooLarge);
        }
    }
    return out;
}

// Writes the list of Count entries (already encoded) through Sink; FileName names the
// target in messages.
void EmitFileList(std::size_t Count, const std::string& entries, bool Compressed, const std::string& FileName,
                  const TSink& Sink) {
    // The head is 5 bytes: the flag, then the count as a signed 32-bit little-endian value. The
    // count fits because EncodeEntries caps it at MaxListEntries.
    std::string head(1, static_cast<char>(Compressed ? 1 : 0));
    AppendLe(head, static_cast<std::uint32_t>(static_cast<std::int32_t>(Count)), 4);
    Sink(head.data(), head.size());
    // With no entries nothing follows the head, not even an empty zlib stream, which matches a
    // reader that reads nothing past a count of 0.
    if (Count == 0) {
        return;
    }
    if (!Compressed) {
        Sink(entries.data(), entries.size());
        return;
    }
    z_stream z{};
    // windowBits 15 makes a zlib-wrapped stream (header and checksum), which is what the reader's
    // inflateInit2 with 15 expects.
    if (deflateInit2(&z, ListLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw EListFileError(Format(SListCompressFailed, {FileName}));
    }
    // Runs deflateEnd on every exit, including a throw from the sink or from a failed deflate
    // call.
    struct TEnd {
        z_stream* Z;
        ~TEnd() { deflateEnd(Z); }
    } end{&z};
    std::string out(OutBufferSize, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entries.data()));
    z.avail_in = static_cast<uInt>(entries.size());
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // Z_FINISH on every pass: Z_OK means the output buffer filled before the end, so its chunk
        // goes to the sink and the loop calls again; Z_STREAM_END follows the last chunk.
        const int rc = deflate(&z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            throw EListFileError(Format(SListCompressFailed, {FileName}));
        }
        // Only the bytes produced in this pass: the buffer size minus the space deflate left free.
        Sink(out.data(), out.size() - z.avail_out);
        if (rc == Z_STREAM_END) {
            break;
        }
    }
}

} // namespace

// The same bytes WriteFileList would write, gathered into a string; the empty name only appears in
// a compression-failure message.
std::string EncodeFileList(const std::vector<std::string>& Paths, bool Compressed) {
    const std::string entries = EncodeEntries(Paths);
    std::string bytes;
    EmitFileList(Paths.size(), entries, Compressed, "",
                 [&](const char* p, std::size_t n) { bytes.append(p, n); });
    return bytes;
}

// TMPDIR counts only when it is absolute and an existing folder; its trailing slash is dropped so
// the prefix IsOwnListFile compares against matches the names built here.
std::string ListFileFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/' && DirectoryExists(tmp)) {
        return ExcludeTrailingPathDelimiter(tmp);
    }
    return "/tmp";
}

// Because the entries are encoded first, a refused selection leaves no file behind and FileName
// untouched.
void WriteFileList(const std::vector<std::string>& Paths, bool Compressed, std::string& FileName) {
    // A path the layout cannot carry stops the writer before a file is made.
    const std::string entries = EncodeEntries(Paths);
    const std::string folder = ListFileFolder();
    std::string name = folder + "/vksXXXXXX.tmp";
    // mkostemps replaces the six X's and keeps the 4-character ".tmp" suffix, creating and opening
    // the file exclusively; O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        FileName.clear();
        throw EListFileError(Format(SNoTempFile, {folder, SysErrorMessage(err)}));
    }
    // Set before any write, so after a write error the caller still knows which file was created.
    FileName = name;
    struct TClose {
        int Fd;
        ~TClose() {
            if (Fd >= 0) {
                ::close(Fd);
            }
        }
    } guard{fd};
    const auto fail = [&](int err) {
        throw EListFileError(Format(SListWriteFailed, {name, SysErrorMessage(err)}));
    };
    EmitFileList(Paths.size(), entries, Compressed, name, [&](const char* p, std::size_t n) {
        // write may take fewer bytes than asked, so the loop goes on until the chunk is done,
        // retrying after EINTR.
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(errno);
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    });
    // Disarms the guard so the descriptor is closed exactly once, here, where a failing close can
    // still be reported.
    guard.Fd = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
}

namespace {

constexpr std::size_t InBufferSize = 131072;

// Reads the list file through one input buffer, either as it is or through an inflate
// stream over the rest of the file; every read gives exactly what it asks or raises.
class TListReader {
public:
    // Opening fails at construction, so every read below can assume a valid descriptor.
    explicit TListReader(const std::string& FileName) : FName(FileName), FIn(InBufferSize) {
        FFd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0) {
            throw EListFileError(Format(SListOpenFailed, {FileName, SysErrorMessage(errno)}));
        }
    }
    // inflateEnd is needed only once inflateInit2 has succeeded.
    ~TListReader() {
        if (FInflating) {
            inflateEnd(&FZ);
        }
        ::close(FFd);
    }
    TListReader(const TListReader&) = delete;
    TListReader& operator=(const TListReader&) = delete;

    // Takes bytes from the buffer and refills it as it empties; running out of file before Count
    // bytes raises "too short".
    void ReadPlain(void* Buffer, std::size_t Count) {
        auto* out = static_cast<unsigned char*>(Buffer);
        while (Count > 0) {
            if (FPos == FHave && !Fill()) {
                throw EListFileError(Format(SListTooShort, {FName}));
            }
            const std::size_t n = std::min(Count, FHave - FPos);
            std::copy_n(FIn.data() + FPos, n, out);
            FPos += n;
            out += n;
            Count -= n;
        }
    }

    // Inflate starts at the first compressed read, so the stream begins right after the 5-byte
    // head that ReadPlain has already taken from the same buffer. Later calls continue the same
    // stream.
    void ReadInflated(void* Buffer, std::size_t Count) {
        if (!FInflating) {
            if (inflateInit2(&FZ, 15) != Z_OK) {
                throw EListFileError(Format(SListDamaged, {FName}));
            }
            FInflating = true;
        }
        FZ.next_out = static_cast<Bytef*>(Buffer);
        FZ.avail_out = static_cast<uInt>(Count);
        while (FZ.avail_out > 0) {
            // The stream is over but more bytes are wanted: the count promised more entries than
            // the data holds.
            if (FEnded) {
                throw EListFileError(Format(SListTooShort, {FName}));
            }
            if (FPos == FHave && !Fill()) {
                // The stream stops inside the file's last bytes: cut off.
                throw EListFileError(Format(SListDamaged, {FName}));
            }
            FZ.next_in = FIn.data() + FPos;
            FZ.avail_in = static_cast<uInt>(FHave - FPos);
            const int rc = inflate(&FZ, Z_NO_FLUSH);
            // Keeps the input inflate did not use, so the next call resumes there. Z_BUF_ERROR
            // only means no progress in this pass; the loop then refills.
            FPos = FHave - FZ.avail_in;
            if (rc == Z_STREAM_END) {
                FEnded = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                throw EListFileError(Format(SListDamaged, {FName}));
            }
        }
    }

private:
    // Replaces the buffer with the next read and resets the position; false at end of file.
    bool Fill() {
        for (;;) {
            const ssize_t r = ::read(FFd, FIn.data(), FIn.size());
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw EListFileError(Format(SListReadFailed, {FName, SysErrorMessage(errno)}));
            }
            FPos = 0;
            FHave = static_cast<std::size_t>(r);
            return r > 0;
        }
    }

    std::string FName;
    int FFd = -1;
    std::vector<unsigned char> FIn;
    // FPos is the next unread byte of FIn, FHave the number of valid bytes in it; FPos == FHave
    // means empty.
    std::size_t FPos = 0;
    std::size_t FHave = 0;
    z_stream FZ{};
    bool FInflating = false;
    bool FEnded = false;
};

} // namespace

// Paths are collected in a local vector and appended only at the end, so any raise leaves Paths as
// it was.
void ReadFileList(const std::string& FileName, std::vector<std::string>& Paths) {
    TListReader reader(FileName);
    unsigned char head[5];
    reader.ReadPlain(head, sizeof head);
    const bool compressed = head[0] != 0;
    // Assembled little-endian and read as signed, so a negative count skips the loop and gives no
    // paths.
    const auto count = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(head[1]) | (static_cast<std::uint32_t>(head[2]) << 8) |
        (static_cast<std::uint32_t>(head[3]) << 16) | (static_cast<std::uint32_t>(head[4]) << 24));
    // Refused before anything is inflated or kept.
    if (count > MaxListEntries) {
        throw EListFileError(Format(SListTooLarge, {FileName}));
    }
    std::vector<std::string> found;
    std::string bytes;
    std::size_t total = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        unsigned char len[2];
        compressed ? reader.ReadInflated(len, 2) : reader.ReadPlain(len, 2);
        const std::size_t n = static_cast<std::size_t>(len[0]) | (static_cast<std::size_t>(len[1]) << 8);
        // Checked before the entry's text is read, with the same per-entry sum the writer uses.
        total += 2 + n;
        if (total > MaxListBytes) {
            throw EListFileError(Format(SListTooLarge, {FileName}));
        }
        bytes.resize(n);
        if (n > 0) {
            compressed ? reader.ReadInflated(bytes.data(), n) : reader.ReadPlain(bytes.data(), n);
        }
        // An odd last byte is read and dropped.
        std::u16string text(n / 2, u'\0');
        // Each byte pair is one little-endian unit: bytes 0x41 0x00 give u'A'.
        for (std::size_t k = 0; k < text.size(); ++k) {
            text[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                            (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
        }
        // An entry of length 0 (or 1) gives no path.
        if (!text.empty()) {
            found.push_back(Utf16ToPath(text));
        }
    }
    Paths.insert(Paths.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

bool IsOwnListFile(const std::string& FileName) {
    const std::size_t slash = FileName.rfind('/');
    // The folder part must equal ListFileFolder() exactly: "/tmp/vksAb12Cd.tmp" gives "/tmp".
    if (slash == std::string::npos || FileName.substr(0, slash) != ListFileFolder()) {
        return false;
    }
    // "vks", the six characters mkostemps puts in, ".tmp".
    const std::string name = FileName.substr(slash + 1);
    // 13 characters: 3 for "vks", 6 letters or digits, 4 for ".tmp".
    if (name.size() != 13 || name.compare(0, 3, "vks") != 0 || name.compare(9, 4, ".tmp") != 0 ||
        !std::all_of(name.begin() + 3, name.begin() + 9, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        })) {
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails S_ISREG; a size below 5 cannot hold
    // the head.
    if (::lstat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        st.st_size < 5) {
        return false;
    }
    // O_NOFOLLOW keeps a symbolic link put in the file's place after the lstat check from being
    // opened.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // Starts above 1 so a failed read cannot pass the check.
    unsigned char flag = 0xFF;
    const bool read = ::read(fd, &flag, 1) == 1;
    ::close(fd);
    return read && flag <= 1;
}

} // namespace vesk
