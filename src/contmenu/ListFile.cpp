#include "ListFile.h"

#include "ContMenuStrings.h"
#include "rtl/CodePage.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace vesk {

using namespace contmenu;

namespace {

constexpr std::size_t OutBufferSize = 131072;
constexpr int ListLevel = 8;
constexpr std::size_t MaxPathUnits = 32767;

using TSink = std::function<void(const char*, std::size_t)>;

void AppendLe(std::string& Out, std::uint32_t Value, int Bytes) {
    for (int i = 0; i < Bytes; ++i) {
        Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
    }
}

std::string EncodeEntries(const std::vector<std::string>& Paths) {
    std::string out;
    for (const auto& path : Paths) {
        if (!IsValidUtf8(path)) {
            throw EListFileError(Format(SPathNotUtf8, {path}));
        }
        const std::u16string text = Utf8ToUtf16(path);
        if (text.size() > MaxPathUnits) {
            throw EListFileError(Format(SPathTooLong, {path}));
        }
        AppendLe(out, static_cast<std::uint32_t>(text.size() * 2), 2);
        for (char16_t u : text) {
            AppendLe(out, u, 2);
        }
    }
    return out;
}

// Writes the list of Count entries (already encoded) through Sink; FileName names the
// target in messages.
void EmitFileList(std::size_t Count, const std::string& entries, bool Compressed, const std::string& FileName,
                  const TSink& Sink) {
    std::string head(1, static_cast<char>(Compressed ? 1 : 0));
    AppendLe(head, static_cast<std::uint32_t>(static_cast<std::int32_t>(Count)), 4);
    Sink(head.data(), head.size());
    if (Count == 0) {
        return;
    }
    if (!Compressed) {
        Sink(entries.data(), entries.size());
        return;
    }
    z_stream z{};
    if (deflateInit2(&z, ListLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw EListFileError(Format(SListCompressFailed, {FileName}));
    }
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
        const int rc = deflate(&z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            throw EListFileError(Format(SListCompressFailed, {FileName}));
        }
        Sink(out.data(), out.size() - z.avail_out);
        if (rc == Z_STREAM_END) {
            break;
        }
    }
}

} // namespace

std::string EncodeFileList(const std::vector<std::string>& Paths, bool Compressed) {
    const std::string entries = EncodeEntries(Paths);
    std::string bytes;
    EmitFileList(Paths.size(), entries, Compressed, "",
                 [&](const char* p, std::size_t n) { bytes.append(p, n); });
    return bytes;
}

std::string ListFileFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/' && DirectoryExists(tmp)) {
        return ExcludeTrailingPathDelimiter(tmp);
    }
    return "/tmp";
}

void WriteFileList(const std::vector<std::string>& Paths, bool Compressed, std::string& FileName) {
    // A path the layout cannot carry stops the writer before a file is made.
    const std::string entries = EncodeEntries(Paths);
    const std::string folder = ListFileFolder();
    std::string name = folder + "/vksXXXXXX.tmp";
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        FileName.clear();
        throw EListFileError(Format(SNoTempFile, {folder, SysErrorMessage(err)}));
    }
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
    guard.Fd = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
}

} // namespace vesk
