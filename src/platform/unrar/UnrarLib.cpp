#include "UnrarLib.h"

#include "RarHeaders.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/HardLinks.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace vesk::unrar {

// Names and paths are bytes, not always UTF-8, and the interface carries them as wide
// text: each byte that is no part of a UTF-8 character travels as the lone surrogate
// U+DC00 + byte, which no UTF-8 text gives, and becomes that byte again.
std::string WideToUtf8(const wchar_t* Text) {
    std::string out;
    for (; Text != nullptr && *Text != 0; ++Text) {
        const auto cp = static_cast<char32_t>(*Text);
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out += static_cast<char>(cp - 0xDC00);
            continue;
        }
        AppendUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? U'\uFFFD' : cp);
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& Text) {
    std::wstring out;
    std::size_t pos = 0;
    while (pos < Text.size()) {
        const std::size_t at = pos;
        const char32_t cp = NextCodePoint(Text, pos);
        if (pos == at + 1 && static_cast<unsigned char>(Text[at]) >= 0x80) {
            out.push_back(static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(Text[at])));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
    return out;
}

namespace {

// Copies Text into a fixed buffer of Chars characters, cut and terminated.
template <typename C> void CopyCut(C* Dst, std::size_t Chars, const std::basic_string<C>& Text) {
    const std::size_t n = std::min(Chars - 1, Text.size());
    std::memcpy(Dst, Text.data(), n * sizeof(C));
    Dst[n] = 0;
}

// libarchive gives names in the thread's locale: the calls into it run under a UTF-8
// one, whatever the process's locale is.
class TUtf8Locale {
public:
    TUtf8Locale() {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr)) {
            FPrevious = ::uselocale(utf8);
        }
    }
    ~TUtf8Locale() {
        if (FPrevious != static_cast<locale_t>(nullptr)) {
            ::uselocale(FPrevious);
        }
    }
    TUtf8Locale(const TUtf8Locale&) = delete;
    TUtf8Locale& operator=(const TUtf8Locale&) = delete;

private:
    locale_t FPrevious = static_cast<locale_t>(nullptr);
};

// An entry as the header loop reports it: one part, or a split entry joined.
struct TRecord {
    TRarPart Part;
    bool Joined = false;
};

class TArchiveHandle;

// libarchive reads the volumes as one stream: at the end of a volume that says another
// follows, reading goes on in the next one.
struct TVolumeStream {
    TArchiveHandle* Owner = nullptr;
    std::size_t Volume = 0;
    int Fd = -1;
    std::vector<std::uint8_t> Buf = std::vector<std::uint8_t>(1 << 16);
    bool VolumeFailed = false;
};

class TArchiveHandle {
public:
    unsigned Mode = 0;
    TUnrarCallback Callback = nullptr;
    std::intptr_t UserData = 0;
    TChangeVolProc ChangeVolProc = nullptr;
    TProcessDataProc ProcessDataProc = nullptr;

    std::vector<std::string> VolumeNames;
    std::vector<TRarVolume> Volumes;
    // Position of the header loop.
    std::size_t Vol = 0;
    std::size_t PartIndex = 0;
    bool HaveCurrent = false;
    TRecord Current;
    bool Failed = false; // a volume could not be had: the loop ends
    bool SaidEndUnmarked = false;

    // Extraction through libarchive, opened on the first processed entry.
    struct archive* Reader = nullptr;
    TVolumeStream Stream;
    bool ReaderBroken = false;
    // The files this handle's extraction wrote, for the hard links and file copies that
    // follow.
    THardLinkBook Written;

    ~TArchiveHandle() {
        const TUtf8Locale utf8;
        if (Reader != nullptr) {
            archive_read_free(Reader);
        }
        if (Stream.Fd >= 0) {
            ::close(Stream.Fd);
        }
    }

    bool NewNaming() const {
        return !Volumes.empty() && (Volumes[0].Rar5 || (Volumes[0].ArcFlags & RarArcNewNaming));
    }

    int Call(unsigned Msg, std::intptr_t P1, std::intptr_t P2) {
        return Callback != nullptr ? Callback(Msg, UserData, P1, P2) : 0;
    }

    // The file name of volume K (K > 0), asking the callback when the file is not
    // there; false when no volume can be had.
    bool ResolveVolume(std::size_t K) {
        if (K < VolumeNames.size()) {
            return true;
        }
        if (K != VolumeNames.size() || Failed) {
            return false;
        }
        std::string name = NextVolumeName(VolumeNames.back(), NewNaming());
        while (!FileExists(name)) {
            // Ask in the wide form first; a callback that leaves it unhandled (0) is
            // asked in the 8-bit form.
            std::vector<wchar_t> wide(RarVolumeNameChars);
            CopyCut(wide.data(), wide.size(), Utf8ToWide(name));
            int r = Call(UcmChangeVolumeW, reinterpret_cast<std::intptr_t>(wide.data()), RarVolAsk);
            std::string answer;
            if (r == 0) {
                std::vector<char> ansi(RarVolumeNameChars);
                CopyCut(ansi.data(), ansi.size(), Utf8ToSingleByte(name, TSingleByteCodePage::cp1252));
                r = Call(UcmChangeVolume, reinterpret_cast<std::intptr_t>(ansi.data()), RarVolAsk);
                if (r == 0 && ChangeVolProc != nullptr) {
                    r = ChangeVolProc(ansi.data(), RarVolAsk);
                }
                answer = SingleByteToUtf8(ansi.data(), TSingleByteCodePage::cp1252);
                if (r == 0 && Callback == nullptr && ChangeVolProc == nullptr) {
                    r = -1;
                }
            } else {
                answer = WideToUtf8(wide.data());
            }
            // A refusal, the same missing name again, or a volume already read (which
            // would go round for ever) ends the search.
            if (r < 0 || answer == name ||
                std::find(VolumeNames.begin(), VolumeNames.end(), answer) != VolumeNames.end()) {
                Failed = true;
                return false;
            }
            name = answer;
        }
        if (std::find(VolumeNames.begin(), VolumeNames.end(), name) != VolumeNames.end()) {
            Failed = true;
            return false;
        }
        VolumeNames.push_back(name);
        {
            std::vector<wchar_t> wide(RarVolumeNameChars);
            CopyCut(wide.data(), wide.size(), Utf8ToWide(name));
            if (Call(UcmChangeVolumeW, reinterpret_cast<std::intptr_t>(wide.data()), RarVolNotify) == 0) {
                std::vector<char> ansi(RarVolumeNameChars);
                CopyCut(ansi.data(), ansi.size(), Utf8ToSingleByte(name, TSingleByteCodePage::cp1252));
                Call(UcmChangeVolume, reinterpret_cast<std::intptr_t>(ansi.data()), RarVolNotify);
            }
        }
        return true;
    }

    // The headers of volume K, read once; null when it cannot be had.
    const TRarVolume* Volume(std::size_t K) {
        while (Volumes.size() <= K) {
            if (!ResolveVolume(Volumes.size())) {
                return nullptr;
            }
            Volumes.push_back(ReadRarVolume(VolumeNames[Volumes.size()]));
        }
        return &Volumes[K];
    }

    // The next part of the header loop: RarSuccess, RarEndArchive, or a failure.
    int NextPart(TRarPart& Part) {
        for (;;) {
            const TRarVolume* v = Volume(Vol);
            if (v == nullptr) {
                return RarEOpen;
            }
            if (PartIndex < v->Parts.size()) {
                Part = v->Parts[PartIndex++];
                return RarSuccess;
            }
            if (v->Error != RarOk) {
                return v->Error == RarOpenError ? RarEOpen : RarBadDataCode;
            }
            if (v->ArcFlags & RarArcEncryptedHeaders) {
                return RarMissingPassword;
            }
            if (!v->MoreVolumes) {
                if (v->EndUnmarked && !SaidEndUnmarked) {
                    SaidEndUnmarked = true;
                    const std::wstring name = Utf8ToWide(VolumeNames[std::min(Vol, VolumeNames.size() - 1)]);
                    Call(UcmArchiveEndUnmarked, reinterpret_cast<std::intptr_t>(name.c_str()), 0);
                }
                return RarEndArchive;
            }
            ++Vol;
            PartIndex = 0;
        }
    }

    int ReadHeader() {
        HaveCurrent = false;
        TRarPart part;
        int r = NextPart(part);
        if (r != RarSuccess) {
            return r;
        }
        Current = TRecord{part, false};
        if (Mode != RarOmListIncSplit) {
            // Join the parts of a split entry: sizes add up, the last part's CRC and
            // flags count.
            while (part.Flags & RarFlagSplitAfter) {
                r = NextPart(part);
                if (r != RarSuccess) {
                    return r == RarEndArchive ? RarBadDataCode : r;
                }
                Current.Part.PackSize += part.PackSize;
                Current.Part.FileCRC = part.FileCRC;
                Current.Part.HasCRC = part.HasCRC;
                Current.Part.Flags =
                    (Current.Part.Flags & ~RarFlagSplitAfter) | (part.Flags & RarFlagSplitAfter);
                Current.Joined = true;
            }
            Current.Part.Flags &= ~(RarFlagSplitBefore | RarFlagSplitAfter);
        }
        HaveCurrent = true;
        return RarSuccess;
    }

    // --- Unpacking ---------------------------------------------------------------

    static la_ssize_t ReadCb(struct archive*, void* Data, const void** Buffer) {
        auto* s = static_cast<TVolumeStream*>(Data);
        for (;;) {
            if (s->Fd < 0) {
                const TRarVolume* v = s->Volume == 0 ? &s->Owner->Volumes[0] : nullptr;
                if (s->Volume > 0) {
                    const TRarVolume* prev = s->Owner->Volume(s->Volume - 1);
                    if (prev == nullptr || !prev->MoreVolumes) {
                        return 0;
                    }
                    v = s->Owner->Volume(s->Volume);
                    if (v == nullptr) {
                        s->VolumeFailed = true;
                        return -1;
                    }
                }
                (void)v;
                s->Fd = ::open(s->Owner->VolumeNames[s->Volume].c_str(), O_RDONLY | O_CLOEXEC);
                if (s->Fd < 0) {
                    s->VolumeFailed = true;
                    return -1;
                }
            }
            const ssize_t n = ::read(s->Fd, s->Buf.data(), s->Buf.size());
            if (n < 0) {
                return -1;
            }
            if (n > 0) {
                *Buffer = s->Buf.data();
                return n;
            }
            ::close(s->Fd);
            s->Fd = -1;
            ++s->Volume;
        }
    }

    bool OpenReader() {
        if (Reader != nullptr) {
            return true;
        }
        Reader = archive_read_new();
        if (Reader == nullptr) {
            return false;
        }
        archive_read_support_format_rar(Reader);
        archive_read_support_format_rar5(Reader);
        Stream.Owner = this;
        if (archive_read_open(Reader, &Stream, nullptr, &ReadCb, nullptr) != ARCHIVE_OK) {
            ReaderBroken = true;
            return false;
        }
        return true;
    }

    int ErrorOfReader() const {
        if (Stream.VolumeFailed) {
            return RarEOpen;
        }
        const char* msg = archive_error_string(Reader);
        if (msg != nullptr && std::strstr(msg, "ncrypt") != nullptr) {
            return RarMissingPassword;
        }
        return RarBadDataCode;
    }

    int Process(int Operation, const std::string& Target) {
        if (!HaveCurrent) {
            return RarBadArchive;
        }
        HaveCurrent = false;
        if (Mode != RarOmExtract) {
            return RarSuccess; // listing: nothing to unpack
        }
        if (ReaderBroken || !OpenReader()) {
            return ErrorOfReader();
        }
        struct archive_entry* e = nullptr;
        const int hr = archive_read_next_header(Reader, &e);
        if (hr != ARCHIVE_OK && hr != ARCHIVE_WARN) {
            ReaderBroken = true;
            return ErrorOfReader();
        }
        const char* path = archive_entry_pathname_utf8(e);
        if (path == nullptr) {
            path = archive_entry_pathname(e);
        }
        if (path == nullptr || !Current.Part.NamedAs(path)) {
            // The two readers disagree about the archive's entries: trust neither.
            ReaderBroken = true;
            return RarBadDataCode;
        }
        const bool encrypted =
            (Current.Part.Flags & RarFlagEncrypted) != 0 || archive_entry_is_data_encrypted(e) > 0;
        if (Operation == RarSkip || encrypted) {
            if (archive_read_data_skip(Reader) != ARCHIVE_OK) {
                ReaderBroken = true;
                return encrypted ? RarMissingPassword : ErrorOfReader();
            }
            return encrypted && Operation != RarSkip ? RarMissingPassword : RarSuccess;
        }
        const bool extract = Operation == RarExtract;
        if (Current.Part.IsDirectory() || archive_entry_filetype(e) == AE_IFDIR) {
            if (extract && !ForceDirectories(Target)) {
                return RarECreate;
            }
            return RarSuccess;
        }
        return Unpack(e, extract, Target);
    }

    // Writes the entry's data to a temporary file beside Target and puts it in place
    // only when all of it was read and checked; a link is written as a file holding
    // its target, and a hard link or file copy gets the bytes of the earlier entry it
    // names, which this extraction must have written.
    int Unpack(struct archive_entry* E, bool Extract, const std::string& Target) {
        const bool copy = Current.Part.TakesDataOfEarlierEntry();
        const std::string copyKey = THardLinkBook::NameKey(Current.Part.LinkTarget);
        if (copy && Extract && !Written.Available(copyKey)) {
            archive_read_data_skip(Reader);
            return RarECreate;
        }
        int fd = -1;
        std::string temp;
        // The permission bits a Unix host stored (never setuid, setgid or sticky), as the
        // umask leaves them; other hosts store none. A link's file holds only a name and
        // executes nothing.
        const unsigned mode = Current.Part.HostOS == 3 && archive_entry_filetype(E) != AE_IFLNK
                                  ? Current.Part.FileAttr & 0777u
                                  : 0666u;
        if (Extract) {
            const std::string folder = ExtractFilePath(Target);
            if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder)) {
                return RarECreate;
            }
            static std::mt19937_64 rng{std::random_device{}()};
            static std::mutex rngLock;
            for (int tries = 0; tries < 16 && fd < 0; ++tries) {
                std::uint64_t tag;
                {
                    const std::lock_guard<std::mutex> g(rngLock);
                    tag = rng();
                }
                temp = Target + Format(".vk%x.tmp", {static_cast<std::int64_t>(tag & 0xFFFFFFF)});
                fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            }
            if (fd < 0) {
                return RarECreate;
            }
        }
        auto fail = [&](int Code) {
            if (fd >= 0) {
                ::close(fd);
                ::unlink(temp.c_str());
            }
            return Code;
        };
        auto deliver = [&](const void* Data, std::size_t Size) -> int {
            if (fd >= 0) {
                const auto* p = static_cast<const std::uint8_t*>(Data);
                std::size_t left = Size;
                while (left > 0) {
                    const ssize_t n = ::write(fd, p, left);
                    if (n <= 0) {
                        return RarEWrite;
                    }
                    p += n;
                    left -= static_cast<std::size_t>(n);
                }
            }
            int answer =
                Call(UcmProcessData, reinterpret_cast<std::intptr_t>(Data), static_cast<std::intptr_t>(Size));
            if (answer >= 0 && ProcessDataProc != nullptr) {
                answer = ProcessDataProc(static_cast<unsigned char*>(const_cast<void*>(Data)),
                                         static_cast<int>(Size));
            }
            return answer < 0 ? RarUnknown : RarSuccess;
        };
        if (copy) {
            // The archive holds no data for it, and its CRC is not that of the bytes.
            archive_read_data_skip(Reader);
            if (fd >= 0 && !Written.CopyTo(copyKey, fd)) {
                return fail(RarEWrite);
            }
        } else if (archive_entry_filetype(E) == AE_IFLNK) {
            const char* link = archive_entry_symlink_utf8(E);
            if (link == nullptr) {
                link = archive_entry_symlink(E);
            }
            const std::string target = link != nullptr ? link : "";
            // A RAR 1.5-4 link keeps its target as its data, which the CRC covers (a RAR
            // 5 one keeps it in its header, which has a CRC of its own).
            if (Current.Part.HasCRC && Current.Part.UnpVer < 50 &&
                static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(target.data()),
                                                   static_cast<uInt>(target.size()))) !=
                    Current.Part.FileCRC) {
                archive_read_data_skip(Reader);
                return fail(RarBadDataCode);
            }
            if (const int r = deliver(target.data(), target.size()); r != RarSuccess) {
                return fail(r);
            }
            archive_read_data_skip(Reader);
        } else {
            // libarchive does not check the CRC of stored RAR 5 data: the header's CRC
            // is checked here for every entry that has one, so that damaged data never
            // passes for a good file.
            uLong crc = ::crc32(0L, Z_NULL, 0);
            std::uint64_t delivered = 0;
            std::vector<std::uint8_t> buf(1 << 16);
            for (;;) {
                const la_ssize_t n = archive_read_data(Reader, buf.data(), buf.size());
                if (n < 0) {
                    // Only this entry failed (its data is damaged or fails its CRC): the
                    // next entry's header is read and checked against ours as usual, so
                    // a reader that lost its place is noticed there.
                    return fail(ErrorOfReader());
                }
                if (n == 0) {
                    break;
                }
                crc = ::crc32(crc, buf.data(), static_cast<uInt>(n));
                delivered += static_cast<std::uint64_t>(n);
                if (const int r = deliver(buf.data(), static_cast<std::size_t>(n)); r != RarSuccess) {
                    ReaderBroken = true; // the rest of this entry stays unread
                    return fail(r);
                }
            }
            if (Current.Part.HasCRC && static_cast<std::uint32_t>(crc) != Current.Part.FileCRC) {
                return fail(RarBadDataCode);
            }
            // Stored data ends where its packed size says, whatever the header claims the
            // file holds: a file shorter (or longer) than its size is not the entry.
            if (Current.Part.SizeKnown && delivered != Current.Part.UnpSize) {
                return fail(RarBadDataCode);
            }
        }
        if (fd >= 0) {
            FileSetDateDos(fd, Current.Part.FileTime);
            // The file keeps its inode when it is put in place.
            Written.Record(THardLinkBook::NameKey(Current.Part.Name), Target, fd);
            if (::close(fd) != 0) {
                fd = -1;
                ::unlink(temp.c_str());
                return RarEWrite;
            }
            fd = -1;
            if (::rename(temp.c_str(), Target.c_str()) != 0) {
                ::unlink(temp.c_str());
                return RarECreate;
            }
        }
        return RarSuccess;
    }
};

void FillHeader(const TArchiveHandle& H, RARHeaderDataEx& D) {
    const TRarPart& p = H.Current.Part;
    const std::string arc = H.VolumeNames[std::min(H.Vol, H.VolumeNames.size() - 1)];
    CopyCut(D.ArcName, sizeof D.ArcName, Utf8ToSingleByte(arc, TSingleByteCodePage::cp1252));
    CopyCut(D.ArcNameW, std::size(D.ArcNameW), Utf8ToWide(arc));
    CopyCut(D.FileName, sizeof D.FileName, Utf8ToSingleByte(p.Name, TSingleByteCodePage::cp1252));
    CopyCut(D.FileNameW, std::size(D.FileNameW), Utf8ToWide(p.Name));
    D.Flags = p.Flags;
    D.PackSize = static_cast<unsigned>(p.PackSize & 0xFFFFFFFFu);
    D.PackSizeHigh = static_cast<unsigned>(p.PackSize >> 32);
    D.UnpSize = static_cast<unsigned>(p.UnpSize & 0xFFFFFFFFu);
    D.UnpSizeHigh = static_cast<unsigned>(p.UnpSize >> 32);
    D.HostOS = p.HostOS;
    D.FileCRC = p.FileCRC;
    D.FileTime = p.FileTime;
    D.UnpVer = p.UnpVer;
    D.Method = p.Method;
    D.FileAttr = p.FileAttr;
    // No file comments: RAR 2.x kept them in a form libarchive does not read.
    D.CmtSize = 0;
    D.CmtState = 0;
    D.DictSize = static_cast<unsigned>(std::min<std::uint64_t>(p.DictSize, 0xFFFFFFFFu) / 1024);
    D.RedirType = p.LinkType;
    CopyCut(D.RedirNameW, std::size(D.RedirNameW), Utf8ToWide(p.LinkTarget));
}

TArchiveHandle* AsHandle(void* Handle) {
    return static_cast<TArchiveHandle*>(Handle);
}

std::map<std::string, TUnrarModule>& Modules() {
    static std::map<std::string, TUnrarModule> modules{{UnrarDefaultLibraryName, UnrarBuiltInModule()}};
    return modules;
}

} // namespace

void* RAROpenArchiveEx(RAROpenArchiveDataEx* Data) {
    if (Data == nullptr) {
        return nullptr;
    }
    try {
        Data->CmtSize = 0;
        Data->CmtState = 0;
        Data->Flags = 0;
        const std::string name = Data->ArcNameW != nullptr ? WideToUtf8(Data->ArcNameW)
                                 : Data->ArcName != nullptr
                                     ? SingleByteToUtf8(Data->ArcName, TSingleByteCodePage::cp1252)
                                     : std::string();
        auto h = std::make_unique<TArchiveHandle>();
        h->Mode = Data->OpenMode;
        h->Callback = Data->Callback;
        h->UserData = Data->UserData;
        h->VolumeNames.push_back(name);
        h->Volumes.push_back(ReadRarVolume(name));
        const TRarVolume& v = h->Volumes[0];
        if (v.Error == RarOpenError || v.Error == RarUnknownFormat) {
            Data->OpenResult = v.Error == RarOpenError ? RarEOpen : RarUnknownFormatCode;
            return nullptr;
        }
        if (v.Error != RarOk && v.Parts.empty() && v.ArcFlags == 0) {
            Data->OpenResult = RarBadDataCode;
            return nullptr;
        }
        Data->Flags = v.ArcFlags;
        Data->OpenResult = RarSuccess;
        return h.release();
    } catch (const std::bad_alloc&) {
        Data->OpenResult = RarNoMemory;
    } catch (...) {
        Data->OpenResult = RarUnknown;
    }
    return nullptr;
}

void* RAROpenArchive(RAROpenArchiveData* Data) {
    if (Data == nullptr) {
        return nullptr;
    }
    RAROpenArchiveDataEx ex;
    ex.ArcName = Data->ArcName;
    ex.OpenMode = Data->OpenMode;
    void* h = RAROpenArchiveEx(&ex);
    Data->OpenResult = ex.OpenResult;
    Data->CmtSize = 0;
    Data->CmtState = 0;
    return h;
}

int RARCloseArchive(void* Handle) {
    if (Handle == nullptr) {
        return RarEClose;
    }
    delete AsHandle(Handle);
    return RarSuccess;
}

int RARReadHeaderEx(void* Handle, RARHeaderDataEx* Header) {
    if (Handle == nullptr || Header == nullptr) {
        return RarBadArchive;
    }
    TArchiveHandle& h = *AsHandle(Handle);
    try {
        const int r = h.ReadHeader();
        if (r == RarSuccess) {
            FillHeader(h, *Header);
        }
        return r;
    } catch (const std::bad_alloc&) {
        return RarNoMemory;
    } catch (...) {
        return RarUnknown;
    }
}

int RARReadHeader(void* Handle, RARHeaderData* Header) {
    if (Header == nullptr) {
        return RarBadArchive;
    }
    auto ex = std::make_unique<RARHeaderDataEx>();
    const int r = RARReadHeaderEx(Handle, ex.get());
    if (r == RarSuccess) {
        std::memcpy(Header->ArcName, ex->ArcName, sizeof Header->ArcName - 1);
        Header->ArcName[sizeof Header->ArcName - 1] = 0;
        std::memcpy(Header->FileName, ex->FileName, sizeof Header->FileName - 1);
        Header->FileName[sizeof Header->FileName - 1] = 0;
        Header->Flags = ex->Flags;
        Header->PackSize = ex->PackSize;
        Header->UnpSize = ex->UnpSize;
        Header->HostOS = ex->HostOS;
        Header->FileCRC = ex->FileCRC;
        Header->FileTime = ex->FileTime;
        Header->UnpVer = ex->UnpVer;
        Header->Method = ex->Method;
        Header->FileAttr = ex->FileAttr;
        Header->CmtSize = 0;
        Header->CmtState = 0;
    }
    return r;
}

int RARProcessFileW(void* Handle, int Operation, const wchar_t* DestPath, const wchar_t* DestName) {
    if (Handle == nullptr) {
        return RarBadArchive;
    }
    TArchiveHandle& h = *AsHandle(Handle);
    try {
        std::string target;
        if (DestName != nullptr && *DestName != 0) {
            target = WideToUtf8(DestName);
        } else if (DestPath != nullptr && *DestPath != 0) {
            target = IncludeTrailingPathDelimiter(WideToUtf8(DestPath)) + h.Current.Part.Name;
        } else {
            target = h.Current.Part.Name;
        }
        const TUtf8Locale utf8;
        return h.Process(Operation, target);
    } catch (const std::bad_alloc&) {
        return RarNoMemory;
    } catch (...) {
        return RarUnknown;
    }
}

int RARProcessFile(void* Handle, int Operation, const char* DestPath, const char* DestName) {
    const std::wstring path = DestPath != nullptr
                                  ? Utf8ToWide(SingleByteToUtf8(DestPath, TSingleByteCodePage::cp1252))
                                  : std::wstring();
    const std::wstring name = DestName != nullptr
                                  ? Utf8ToWide(SingleByteToUtf8(DestName, TSingleByteCodePage::cp1252))
                                  : std::wstring();
    return RARProcessFileW(Handle, Operation, DestPath != nullptr ? path.c_str() : nullptr,
                           DestName != nullptr ? name.c_str() : nullptr);
}

void RARSetCallback(void* Handle, TUnrarCallback Callback, std::intptr_t UserData) {
    if (Handle != nullptr) {
        AsHandle(Handle)->Callback = Callback;
        AsHandle(Handle)->UserData = UserData;
    }
}

void RARSetChangeVolProc(void* Handle, TChangeVolProc Proc) {
    if (Handle != nullptr) {
        AsHandle(Handle)->ChangeVolProc = Proc;
    }
}

void RARSetProcessDataProc(void* Handle, TProcessDataProc Proc) {
    if (Handle != nullptr) {
        AsHandle(Handle)->ProcessDataProc = Proc;
    }
}

// A password could not be used: libarchive does not decrypt RAR data.
void RARSetPassword(void*, const char*) {}

int RARGetDllVersion() {
    return 8;
}

TUnrarModule UnrarBuiltInModule() {
    return {
        {"RAROpenArchive", reinterpret_cast<void*>(&RAROpenArchive)},
        {"RAROpenArchiveEx", reinterpret_cast<void*>(&RAROpenArchiveEx)},
        {"RARCloseArchive", reinterpret_cast<void*>(&RARCloseArchive)},
        {"RARReadHeader", reinterpret_cast<void*>(&RARReadHeader)},
        {"RARReadHeaderEx", reinterpret_cast<void*>(&RARReadHeaderEx)},
        {"RARProcessFile", reinterpret_cast<void*>(&RARProcessFile)},
        {"RARProcessFileW", reinterpret_cast<void*>(&RARProcessFileW)},
        {"RARSetCallback", reinterpret_cast<void*>(&RARSetCallback)},
        {"RARSetChangeVolProc", reinterpret_cast<void*>(&RARSetChangeVolProc)},
        {"RARSetProcessDataProc", reinterpret_cast<void*>(&RARSetProcessDataProc)},
        {"RARSetPassword", reinterpret_cast<void*>(&RARSetPassword)},
        {"RARGetDllVersion", reinterpret_cast<void*>(&RARGetDllVersion)},
    };
}

const TUnrarModule* UnrarLoadModule(const std::string& FileName) {
    const std::size_t slash = FileName.rfind('/');
    const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    auto& m = Modules();
    const auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
}

void UnrarRegisterModule(const std::string& Name, const TUnrarModule& Module) {
    if (Module.empty()) {
        Modules().erase(Name);
    } else {
        Modules()[Name] = Module;
    }
}

} // namespace vesk::unrar
