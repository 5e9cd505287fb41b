/*
 * Recognises ARJ archives, either at the start of a file or behind an MZ program stub, and lists
 * or extracts them through the shared 7-Zip bridge, exposed as a fallback table of detect, list
 * and extract. Detect checks the stream's first bytes with ArjStart and reports atArj or atArjExe,
 * or atUnsupported when the library cannot load. List and Extract open the archive through
 * TArjFile, which copies a stubbed archive out to a temporary file, and TArchiveCloser closes the
 * bridge's archive on every way out. Extract maps the caller's C callbacks onto the bridge's
 * prompts and callbacks. The prompts capture locals, so they are reset before each return.
 */
#include "xarcSevenZip.h"

#include "qel7zip.h"
#include "rtl/FileInfo.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace vesk {

namespace {

// TArcType values and message identifiers of the program's table used here.
constexpr int atUnsupported = 1;
constexpr int atArj = 8;
constexpr int atArjExe = 9;
constexpr int msgErrorCreatingFile = 25237;
constexpr int msgErrorOpening = 25235;
constexpr int msgInvalidArchiveType = 25244;
constexpr int msgUnsupportedMethod = 25326;
constexpr int msgDecompressionError = 25153;
constexpr int msgCrcError = 25151;
constexpr int msgUnknownError = 25355;
constexpr int msgCorruptInput = 25140;

constexpr int ArjFormatIndex = 3; // of the 7-Zip library's format table

// How far behind a program header the archive may start.
constexpr std::size_t ArjSearchLimit = 1u << 20;

// Bytes are assembled one by one, so the result depends neither on host byte order nor on
// alignment.
std::uint16_t Le16(const std::uint8_t* P) {
    return static_cast<std::uint16_t>(P[0] | (P[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* P) {
    return static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
           (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}

// Whether an ARJ main header starts at Pos: its signature, a header length the format
// allows, a header that fits, its CRC and the main header's file type (2).
bool ArjHeaderAt(const std::vector<std::uint8_t>& B, std::size_t Pos) {
    // The two signature bytes and the 2-byte length must be inside B.
    if (Pos + 4 > B.size() || B[Pos] != 0x60 || B[Pos + 1] != 0xEA) {
        return false;
    }
    const std::size_t size = Le16(B.data() + Pos + 2);
    // The header and the 4-byte CRC after it must both lie inside B.
    if (size < 30 || size > 2600 || Pos + 4 + size + 4 > B.size()) {
        return false;
    }
    const std::uint8_t* header = B.data() + Pos + 4;
    if (header[0] > size || header[6] != 2) {
        return false;
    }
    // zlib's CRC-32 over the header's size bytes, compared with the 4 bytes that follow it.
    const auto crc = static_cast<std::uint32_t>(::crc32(0L, header, static_cast<uInt>(size)));
    return crc == Le32(header + size);
}

// Reads up to Max bytes from the stream's start, looping because a read may return fewer bytes. It
// then seeks back to the position the stream had before. The result is empty when a callback is
// missing or the first seeks fail.
std::vector<std::uint8_t> Head(XarcStream* S, std::size_t Max) {
    std::vector<std::uint8_t> b(Max);
    if (S == nullptr || S->Read == nullptr || S->Seek == nullptr) {
        return {};
    }
    const std::int64_t start = S->Seek(S->Data, 0, 1);
    if (start < 0 || S->Seek(S->Data, 0, 0) < 0) {
        return {};
    }
    std::size_t got = 0;
    while (got < Max) {
        const std::int64_t n = S->Read(S->Data, b.data() + got, static_cast<std::int64_t>(Max - got));
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    b.resize(got);
    S->Seek(S->Data, start, 0);
    return b;
}

// Does nothing without OnError; the volume text is always empty.
void Report(TXarcError OnError, void* Owner, const std::string& T1, const std::string& T2, int Code) {
    if (OnError != nullptr) {
        OnError(Owner, T1.c_str(), T2.c_str(), "", Code);
    }
}

// Where the ARJ archive of Data starts: at 0, or behind a program stub; -1 for neither.
std::int64_t ArjStart(const std::vector<std::uint8_t>& Data) {
    // Behind an MZ stub, only bytes equal to the first signature byte between offset 2 and the 1
    // MiB limit are checked in full, and the first header that passes wins.
    if (ArjHeaderAt(Data, 0)) {
        return 0;
    }
    if (Data.size() >= 2 && Data[0] == 'M' && Data[1] == 'Z') {
        for (std::size_t i = 2; i < Data.size() && i < ArjSearchLimit; ++i) {
            if (Data[i] == 0x60 && ArjHeaderAt(Data, i)) {
                return static_cast<std::int64_t>(i);
            }
        }
    }
    return -1;
}

// The file the 7-Zip library reads an ARJ archive from. The library reads ARJ only from
// the start of its stream, so the archive behind a self-extractor's program stub is
// copied out to a private temporary file, which goes when this does. Path is empty when
// the copy could not be made.
class TArjFile {
public:
    // When the file cannot be opened, or has no stub (start 0 or -1), the name itself is handed on
    // so that the library opens it or reports the failure.
    explicit TArjFile(const std::string& Name) {
        const int in = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            FPath = Name; // the library reports what it cannot open
            return;
        }
        // The extra 4096 bytes give room past the 1 MiB limit for the largest allowed header (2600
        // bytes) plus its 8 bytes of signature, length and CRC.
        std::vector<std::uint8_t> head(ArjSearchLimit + 4096);
        const ssize_t got = ::pread(in, head.data(), head.size(), 0);
        head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        const std::int64_t start = ArjStart(head);
        if (start <= 0) {
            ::close(in);
            FPath = Name;
            return;
        }
        const char* env = std::getenv("TMPDIR");
        // TMPDIR is used when it is set and not empty.
        std::string pattern = IncludeTrailingPathDelimiter(env != nullptr && *env != 0 ? env : "/tmp");
        pattern += "vkarj-XXXXXX";
        // mkostemp fills in the X's in place, which is why pattern's own buffer is passed; pattern
        // then holds the real name. If this fails, Path stays empty and OpenArj refuses.
        const int out = ::mkostemp(pattern.data(), O_CLOEXEC); // mode 0600
        if (out < 0) {
            ::close(in);
            return;
        }
        FTemp = pattern;
        std::vector<std::uint8_t> buffer(1 << 16);
        // The archive is copied from its start to the end of the file in 64 KiB blocks.
        off_t at = static_cast<off_t>(start);
        bool ok = true;
        for (;;) {
            const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
            if (n == 0) {
                break;
            }
            // A short write counts as a failure; nothing is retried.
            if (n < 0 || ::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
                ok = false;
                break;
            }
            at += n;
        }
        // The result of close counts too, since a write error can first show up there.
        ok = ::close(out) == 0 && ok;
        ::close(in);
        // After a failed copy Path stays empty, but FTemp is set, so the partial file is still
        // removed.
        if (ok) {
            FPath = FTemp;
        }
    }
    ~TArjFile() {
        if (!FTemp.empty()) {
            ::unlink(FTemp.c_str());
        }
    }
    // Not copyable, so the temporary file cannot be unlinked twice.
    TArjFile(const TArjFile&) = delete;
    TArjFile& operator=(const TArjFile&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    std::string FTemp;
};

// Opens the ARJ archive of File in the bridge; false when the library is missing or
// cannot read it.
bool OpenArj(TSevenZipBridge& Bridge, const TArjFile& File) {
    if (File.Path().empty() || !Bridge.InitSevenZip()) {
        return false;
    }
    const std::string& Name = File.Path();
    try {
        return Bridge.OpenArchive(Name, ArjFormatIndex);
    } catch (const std::exception&) {
        return false; // the file cannot be opened
    }
}

// Closes the bridge's archive when it goes out of scope.
struct TArchiveCloser {
    TSevenZipBridge& Bridge;
    ~TArchiveCloser() {
        // Runs on every exit after a successful open, exceptions included.
        Bridge.CloseArchive();
        Bridge.ReleaseArchive();
    }
};

// 0 means "not ARJ"; any exception also gives 0.
int Detect(XarcStream* Stream) {
    try {
        const std::int64_t start = ArjStart(Head(Stream, ArjSearchLimit + 4096));
        if (start < 0) {
            return 0;
        }
        const int type = start == 0 ? atArj : atArjExe;
        // Without the library nothing here reads the kind.
        return XarcSevenZipBridge().InitSevenZip() ? type : atUnsupported;
    } catch (...) {
        return 0;
    }
}

bool List(void* Owner, const char* FileName, int ArcType, TXarcListFile OnListFile, TXarcError OnError) {
    const std::string name = FileName != nullptr ? FileName : "";
    try {
        if (ArcType != atArj && ArcType != atArjExe) {
            Report(OnError, Owner, name, "", msgInvalidArchiveType);
            return false;
        }
        TSevenZipBridge& bridge = XarcSevenZipBridge();
        // file is declared before closer, so the archive is closed before the temporary file is
        // unlinked.
        const TArjFile file(name);
        if (!OpenArj(bridge, file)) {
            Report(OnError, Owner, name, "", msgErrorOpening);
            return false;
        }
        const TArchiveCloser closer{bridge};
        const std::uint32_t count = bridge.ItemCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            TFileInfo info;
            if (!bridge.GetFileInfo(i, info)) {
                continue;
            }
            if (OnListFile != nullptr) {
                // Items are numbered from 1. Items the bridge cannot describe are skipped, but
                // their numbers are still used up.
                OnListFile(Owner, static_cast<int>(i) + 1, info.Path.c_str(), info.PackedSize, info.Size,
                           info.Ratio, info.Modified, info.CRC, info.Encrypted, info.Attributes, "");
            }
        }
        return true;
    } catch (...) {
        Report(OnError, Owner, name, "", msgUnknownError);
        return false;
    }
}

// One selected item, by the relative path the bridge writes it to.
struct TSelected {
    std::string Stored;
    std::int64_t Size = 0;
    std::uint32_t DosTime = 0;
};

std::string JoinParts(const std::vector<std::string>& Parts) {
    std::string out;
    for (const std::string& p : Parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += p;
    }
    return out;
}

bool Extract(void* Owner, const char* ArchiveName, int ArcType, TXarcMatch Match, void* MatchData,
             const char* DestDir, bool UsePaths, TXarcError OnError, TXarcExtractBegin OnExtractBegin,
             TXarcProgress OnProgress, TXarcOverwrite OnOverwrite, TXarcGetPassword OnGetPassword) {
    const std::string name = ArchiveName != nullptr ? ArchiveName : "";
    const std::string dest = DestDir != nullptr ? DestDir : "";
    // The first pass collects what Match selects and where each file lands. The bridge then
    // extracts all of them at once, and its file callback looks each target up again.
    try {
        if (ArcType != atArj && ArcType != atArjExe) {
            Report(OnError, Owner, name, "", msgInvalidArchiveType);
            return false;
        }
        TSevenZipBridge& bridge = XarcSevenZipBridge();
        const TArjFile file(name);
        if (!OpenArj(bridge, file)) {
            Report(OnError, Owner, name, "", msgErrorOpening);
            return false;
        }
        const TArchiveCloser closer{bridge};
        bridge.SetCurrentArchiveName(name);

        // The items the caller's match takes, and where each of them lands.
        std::vector<std::uint32_t> indices;
        std::map<std::string, TSelected> byTarget;
        const std::uint32_t count = bridge.ItemCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            TFileInfo info;
            if (!bridge.GetFileInfo(i, info) || Match == nullptr ||
                !Match(MatchData, info.Path.c_str(), info.IsDir)) {
                continue;
            }
            indices.push_back(i);
            std::vector<std::string> parts = SafeEntryPathComponents(info.Path);
            // Example: "docs/a/readme.txt" lands as "readme.txt" when paths are not used.
            if (!UsePaths && parts.size() > 1) {
                parts.erase(parts.begin(), parts.end() - 1);
            }
            if (!info.IsDir) {
                // Only files are keyed. When two items land on the same path, the later one
                // replaces the earlier in the map.
                byTarget[JoinParts(parts)] = {info.Path, info.Size, DateTimeToDosDateTime(info.Modified)};
            }
        }
        // An empty selection is a success with nothing extracted.
        if (indices.empty()) {
            return true;
        }

        // The outside library's callbacks decide: the bridge itself overwrites what they
        // let through and asks nothing.
        bridge.SetOverwriteMode(1);
        TSevenZipPrompts& prompts = bridge.Prompts();
        prompts.AskOverwrite = {};
        prompts.AskOpenPassword = {};
        bool cancelled = false;
        // Without OnGetPassword, or when it does not set ok, the password is refused and the
        // extraction counts as cancelled.
        prompts.AskPassword = [&](const std::string& FileName, std::string& Password) {
            bool ok = false;
            const char* given = nullptr;
            if (OnGetPassword != nullptr) {
                OnGetPassword(Owner, FileName.c_str(), &given, &ok);
            }
            if (!ok) {
                cancelled = true; // a cancelled password stops the extraction
                return TPasswordAnswer::Cancel;
            }
            Password = given != nullptr ? given : "";
            return TPasswordAnswer::Ok;
        };
        const std::string prefix = IncludeTrailingPathDelimiter(dest);
        bool allOk = true;
        TSevenZipCallbacks callbacks;
        // The target's path below dest is looked up to find the stored name and size. A target
        // outside dest, or one not in the map, is reported by its full path with size 0.
        callbacks.FileCallback = [&](TBaseThread*, const std::string& Target, bool& Take) {
            const auto it = Target.compare(0, prefix.size(), prefix) == 0
                                ? byTarget.find(Target.substr(prefix.size()))
                                : byTarget.end();
            const TSelected* item = it != byTarget.end() ? &it->second : nullptr;
            if (OnExtractBegin != nullptr) {
                OnExtractBegin(Owner, item != nullptr ? item->Stored.c_str() : Target.c_str(),
                               item != nullptr ? item->Size : 0);
            }
            struct stat st {};
            // Only an existing regular file is asked about; lstat keeps a symbolic link from
            // passing as one. skip starts true, so without OnOverwrite an existing file is kept.
            if (::lstat(Target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                bool skip = true;
                if (OnOverwrite != nullptr) {
                    OnOverwrite(Owner, Target.c_str(),
                                static_cast<double>(item != nullptr ? item->DosTime : 0), &skip);
                }
                Take = !skip;
            }
        };
        callbacks.ProgressCallback = [&](TBaseThread*, double Percent, bool& Cancel) {
            if (OnProgress != nullptr) {
                // Clamped before the narrowing cast: 123.4 becomes 100 and -1 becomes 0.
                const auto percent = static_cast<std::uint8_t>(Percent < 0     ? 0
                                                               : Percent > 100 ? 100
                                                                               : Percent);
                OnProgress(Owner, 0, percent, &Cancel);
                // Once cancelled, later progress calls do not undo it.
                cancelled = cancelled || Cancel;
            }
        };
        callbacks.ErrorCallback = [&](TBaseThread*, const std::string& FileName, std::uint8_t Kind,
                                      bool& IgnoreAll, bool& Abort) {
            allOk = false;
            IgnoreAll = false;
            Abort = false;
            Report(OnError, Owner, name, FileName,
                   Kind == 1   ? msgUnsupportedMethod
                   : Kind == 3 ? msgCrcError
                               : msgDecompressionError);
        };
        try {
            bridge.ExtractAtAddr(indices.data(), static_cast<std::uint32_t>(indices.size()), dest, UsePaths,
                                 callbacks);
        } catch (const std::exception& e) {
            // The prompts capture this call's locals, so they are cleared before returning.
            prompts = TSevenZipPrompts{};
            // The bridge names a file it could not create; anything else is the archive's.
            const std::string what = e.what();
            // A starts-with test on the bridge's message.
            if (what.rfind("Cannot create", 0) == 0) {
                Report(OnError, Owner, what, name, msgErrorCreatingFile);
            } else {
                Report(OnError, Owner, name, name, msgCorruptInput);
            }
            return false;
        }
        prompts = TSevenZipPrompts{};
        // True only when no item failed and nothing was cancelled.
        return allOk && !cancelled;
    } catch (...) {
        // The prompts are reset on this path too, since they may still capture this call's locals.
        XarcSevenZipBridge().Prompts() = TSevenZipPrompts{};
        Report(OnError, Owner, name, "", msgUnknownError);
        return false;
    }
}

// Entries in the order detect, list, extract.
const XarcFallback Table{&Detect, &List, &Extract};

} // namespace

const XarcFallback& XarcSevenZipFallback() {
    return Table;
}

// One bridge per process, created on first use, shared by Detect, List and Extract.
TSevenZipBridge& XarcSevenZipBridge() {
    static TSevenZipBridge bridge;
    return bridge;
}

void XarcUseSevenZip() {
    XarcSetFallback(&Table);
}

} // namespace vesk
