// The outside archive library over libarchive. Each kind is told by its first bytes
// (or, for self-extractors, by an archive signature within the first MiB behind a
// program header), listed in one pass over the caller's stream and extracted from the
// archive file with entry names kept below the target folder exactly as the ZIP
// engine keeps them. GZIP streams are inflated here rather than by libarchive, whose
// gzip reader leaves each member's CRC-32 and length unchecked.
#include "veskarc.h"

#include "XarcChecks.h"
#include "XarcInternal.h"
#include "XarcKinds.h"
#include "XarcNames.h"
#include "XarcSources.h"

#include "rtl/ArchiveEnds.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/HardLinks.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"
#include "rtl/TarVolumes.h"
#include "rtl/ZipKind.h"
#include "unrar/RarHeaders.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace vesk::xarc {

const XarcFallback* GFallback = nullptr;

namespace {

using vesk::TSafeFolder;

struct TStreamData {
    XarcStream* S;
    std::vector<std::uint8_t> Buf = std::vector<std::uint8_t>(1 << 16);
};
la_ssize_t StreamRead(struct archive*, void* D, const void** Out) {
    auto* d = static_cast<TStreamData*>(D);
    const std::int64_t n = d->S->Read(d->S->Data, d->Buf.data(), static_cast<std::int64_t>(d->Buf.size()));
    *Out = d->Buf.data();
    return n < 0 ? -1 : static_cast<la_ssize_t>(n);
}
la_int64_t StreamSeek(struct archive*, void* D, la_int64_t Offset, int Whence) {
    auto* d = static_cast<TStreamData*>(D);
    return d->S->Seek(d->S->Data, Offset, Whence == SEEK_SET ? 0 : Whence == SEEK_CUR ? 1 : 2);
}

// The caller-free stream of an open file, for TGzipSource and TUueSource, which only
// read it.
struct TFdStream {
    int Fd = -1;
    XarcStream S{};
    explicit TFdStream(const char* Name) : Fd(::open(Name, O_RDONLY | O_CLOEXEC)) {
        S.Data = this;
        S.Read = [](void* D, void* B, int64_t C) -> int64_t {
            ssize_t n;
            do {
                n = ::read(static_cast<TFdStream*>(D)->Fd, B, static_cast<std::size_t>(C));
            } while (n < 0 && errno == EINTR);
            return n;
        };
    }
    ~TFdStream() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    TFdStream(const TFdStream&) = delete;
    TFdStream& operator=(const TFdStream&) = delete;
};

// The entry of an empty stream, as libarchive's raw format would give it.
struct archive_entry* NewEmptyStreamEntry() {
    struct archive_entry* e = archive_entry_new();
    if (e != nullptr) {
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 0);
    }
    return e;
}

// NamesAsBytes: the reader takes names byte for byte. UnixName: the link is a RAR 5
// entry made on Unix, whose names keep their backslashes.
std::string HardLinkOf(struct archive* A, struct archive_entry* E, bool NamesAsBytes, bool UnixName) {
    std::string s = LinkText(archive_entry_hardlink_utf8(E), archive_entry_hardlink(E));
    if (NamesAsBytes) {
        s = NameBytes(s);
    }
    if (!UnixNames(A) && !UnixName) {
        std::replace(s.begin(), s.end(), '\\', '/');
    }
    return s;
}

std::uint32_t AttributesOf(struct archive_entry* E) {
    const mode_t m = archive_entry_mode(E);
    std::uint32_t a = S_ISDIR(m) ? vesk::faDirectory : vesk::faArchive;
    if ((m & S_IWUSR) == 0 && (m & 0777) != 0) {
        a |= vesk::faReadOnly;
    }
    return a;
}

// The entry's modification time as a local date-time value, to the millisecond.
double TimeOf(struct archive_entry* E) {
    const std::time_t t = archive_entry_mtime(E);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
        return vesk::DosDateTimeToDateTimeValue(vesk::UnixToDosDateTime(t));
    }
    const std::int64_t ms = (static_cast<std::int64_t>(t) + local.tm_gmtoff) * 1000 +
                            (archive_entry_mtime_is_set(E) ? archive_entry_mtime_nsec(E) / 1000000 : 0);
    constexpr std::int64_t MSecsPerDay = 86400000;
    constexpr std::int64_t UnixEpochDays = 25569; // 1899-12-30 to 1970-01-01
    std::int64_t days = ms / MSecsPerDay;
    std::int64_t rest = ms % MSecsPerDay;
    if (rest < 0) {
        rest += MSecsPerDay;
        --days;
    }
    const double fraction = static_cast<double>(rest) / static_cast<double>(MSecsPerDay);
    days += UnixEpochDays;
    // Before 30 December 1899 the whole part is negative and the fraction counts forward.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

// A single stream's time in its list: that of the archive file.
double SingleStreamTime(const std::string& ArchiveName, double Otherwise) {
    struct stat st {};
    return ::stat(ArchiveName.c_str(), &st) == 0
               ? vesk::DosDateTimeToDateTimeValue(vesk::UnixToDosDateTime(st.st_mtime))
               : Otherwise;
}

struct THandle {
    int Type = atUnknown;
    std::string FileName;
    int Count = 0;
    std::int64_t FileSize = 0;
    std::int64_t Unpacked = 0;
    std::int64_t Packed = 0;
    bool Encrypted = false;
    bool CanInstall = false;
};

std::string NamePart(const std::string& N) {
    std::string s = N;
    while (!s.empty() && s.back() == '/') {
        s.pop_back();
    }
    const std::size_t slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool SameText(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "*" and "?" wildcards, without regard to ASCII case; "*.*" matches every name.
bool MaskMatch(const char* N, const char* M) {
    if (std::strcmp(M, "*.*") == 0) {
        return true;
    }
    const char* star = nullptr;
    const char* back = nullptr;
    while (*N) {
        if (*M == '*') {
            star = M++;
            back = N;
        } else if (*M == '?' || std::tolower(static_cast<unsigned char>(*M)) ==
                                    std::tolower(static_cast<unsigned char>(*N))) {
            ++M;
            ++N;
        } else if (star != nullptr) {
            M = star + 1;
            N = ++back;
        } else {
            return false;
        }
    }
    while (*M == '*') {
        ++M;
    }
    return *M == 0;
}

struct TSelection {
    const std::string* Mask = nullptr;
    const std::vector<std::string>* List = nullptr;
    bool Recurse = true;
};

bool Selected(void* Data, const char* Stored, bool) {
    const auto& sel = *static_cast<const TSelection*>(Data);
    std::string name = Stored;
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    const bool nested = name.find('/') != std::string::npos;
    auto one = [&](const std::string& Mask) {
        if (Mask.find('/') != std::string::npos || SameText(Mask, name)) {
            return MaskMatch(name.c_str(), Mask.c_str());
        }
        if (!sel.Recurse && nested) {
            return false;
        }
        return MaskMatch(NamePart(name).c_str(), Mask.c_str());
    };
    if (sel.Mask != nullptr) {
        return one(*sel.Mask);
    }
    for (const std::string& m : *sel.List) {
        if (SameText(m, name) || one(m)) {
            return true;
        }
    }
    return false;
}

// Writes all Count bytes of Data to Fd.
bool WriteAll(int Fd, const void* Data, std::size_t Count) {
    const auto* p = static_cast<const std::uint8_t*>(Data);
    while (Count > 0) {
        const ssize_t n = ::write(Fd, p, Count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        Count -= static_cast<std::size_t>(n);
    }
    return true;
}

// The folders an extraction named, given the permission bits and times their entries
// hold once every file is in them: a file written into a folder changes its time, and
// a folder closed to its owner takes no more files. Deepest first, so that a folder is
// closed only after the folders inside it were reached; a folder named twice keeps what
// it was given last. Only folders this extraction made are touched: one that was there
// before is the user's and keeps its bits and time, as bsdtar leaves it.
class TFolderSettler {
public:
    explicit TFolderSettler(const TSafeFolder& Root) : FRoot(Root) {}
    ~TFolderSettler() { Settle(); }
    TFolderSettler(const TFolderSettler&) = delete;
    TFolderSettler& operator=(const TFolderSettler&) = delete;

    void Add(const std::vector<std::string>& Parts, struct archive_entry* E) {
        TFolder f;
        f.Parts = Parts;
        // The stored bits, none among them too (the folder is still searchable by its
        // owner); libarchive gives bits of its own choosing where a format keeps none.
        f.Mode = static_cast<unsigned>(archive_entry_perm(E) & 0777);
        f.HasTime = archive_entry_mtime_is_set(E) != 0;
        f.Time.tv_sec = archive_entry_mtime(E);
        f.Time.tv_nsec = f.HasTime ? archive_entry_mtime_nsec(E) : 0;
        FFolders.push_back(std::move(f));
    }
    // The last Made of Parts were made by the extraction (a folder made, all below it are).
    void NoteMade(const std::vector<std::string>& Parts, std::size_t Made) {
        for (std::size_t k = Parts.size() - std::min(Made, Parts.size()); k < Parts.size(); ++k) {
            FMade.insert(Key(Parts, k + 1));
        }
    }

    void Settle() noexcept {
        try {
            std::stable_sort(FFolders.begin(), FFolders.end(), [](const TFolder& A, const TFolder& B) {
                return A.Parts.size() > B.Parts.size();
            });
            const unsigned umask = FFolders.empty() ? 0 : vesk::ProcessUmask();
            for (const TFolder& f : FFolders) {
                if (FMade.count(Key(f.Parts, f.Parts.size())) == 0) {
                    continue;
                }
                TSafeFolder sub;
                std::string failed;
                if (!FRoot.OpenSubfolder(f.Parts, false, sub, failed)) {
                    continue;
                }
                sub.SetMode(f.Mode, umask);
                if (f.HasTime) {
                    struct timespec times[2];
                    times[0].tv_sec = 0;
                    times[0].tv_nsec = UTIME_OMIT;
                    times[1] = f.Time;
                    ::futimens(sub.Handle(), times);
                }
            }
        } catch (...) {
            // Out of memory while sorting: the folders keep what they were made with.
        }
        FFolders.clear();
    }

private:
    struct TFolder {
        std::vector<std::string> Parts;
        unsigned Mode = 0;
        bool HasTime = false;
        struct timespec Time {};
    };
    // The first Count parts as one path; no part holds "/".
    static std::string Key(const std::vector<std::string>& Parts, std::size_t Count) {
        std::string k;
        for (std::size_t i = 0; i < Count; ++i) {
            k += Parts[i];
            k += '/';
        }
        return k;
    }
    const TSafeFolder& FRoot;
    std::vector<TFolder> FFolders;
    std::set<std::string> FMade;
};

// Extracts the selected entries of the archive file Name; true when each of them was
// extracted or skipped by the overwrite answer.
bool ExtractEntries(void* Owner, const char* Name, int ArcType, TXarcMatch Match, void* MatchData,
                    const char* DestDir, bool UsePaths, TXarcError OnError, TXarcExtractBegin OnExtractBegin,
                    TXarcProgress OnProgress, TXarcOverwrite OnOverwrite, TXarcGetPassword OnGetPassword) {
    const std::string archiveName = Name != nullptr ? Name : "";
    if (FallbackKind(ArcType)) {
        if (GFallback == nullptr || GFallback->Extract == nullptr) {
            Error(OnError, Owner, archiveName, "", msgInvalidArchiveType);
            return false;
        }
        return GFallback->Extract(Owner, Name, ArcType, Match, MatchData, DestDir, UsePaths, OnError,
                                  OnExtractBegin, OnProgress, OnOverwrite, OnGetPassword);
    }
    if (!OwnKind(ArcType) || ((ArcType == atZip || ArcType == atZipExe) && ZipSetFile(archiveName))) {
        Error(OnError, Owner, archiveName, "", msgInvalidArchiveType);
        return false;
    }
    const TUtf8Locale utf8;
    // The folder the user chose is made when it is missing, as the folders below it are.
    const std::string dest = DestDir != nullptr ? DestDir : "";
    if (!dest.empty()) {
        vesk::ForceDirectories(dest);
    }
    TSafeFolder root(dest);
    if (!root.IsOpen()) {
        Error(OnError, Owner, DestDir != nullptr ? DestDir : "", "", msgUnableToCreateDir);
        return false;
    }
    // A GZIP stream is inflated (and checked) here, a UUE stream decoded (and checked);
    // the reader below outlives neither.
    std::unique_ptr<TFdStream> file;
    std::unique_ptr<TGzipSource> gz;
    std::unique_ptr<TUueSource> uue;
    std::unique_ptr<struct archive, int (*)(struct archive*)> a(NewReader(ArcType), archive_read_free);
    // libarchive asks for the password when encrypted data needs it: the user is asked
    // once per extraction. Each further request, the one before being refused, gets the
    // next byte form of the same password, as the ZIP engine tries them: its UTF-8 bytes,
    // the low byte of each UTF-16 unit (the traditional cipher of earlier versions of this
    // system), its code page 1252 bytes (Windows programs); then none: it was wrong.
    struct TPasswordState {
        void* Owner;
        TXarcGetPassword Ask;
        std::string Entry;
        std::vector<std::string> Forms;
        std::size_t Next = 0;
        bool Asked = false;
        bool Cancelled = false;
        ~TPasswordState() {
            for (std::string& f : Forms) {
                explicit_bzero(f.data(), f.size());
            }
        }
    } pw{Owner, OnGetPassword, {}, {}};
    archive_read_set_passphrase_callback(a.get(), &pw, [](struct archive*, void* D) -> const char* {
        auto* p = static_cast<TPasswordState*>(D);
        if (p->Asked) {
            return p->Next < p->Forms.size() ? p->Forms[p->Next++].c_str() : nullptr;
        }
        p->Asked = true;
        bool ok = false;
        const char* given = nullptr;
        if (p->Ask != nullptr) {
            p->Ask(p->Owner, p->Entry.c_str(), &given, &ok);
        }
        if (!ok) {
            p->Cancelled = true;
            return nullptr;
        }
        std::string typed = given != nullptr ? given : "";
        const auto add = [p](std::string Form) {
            if (std::find(p->Forms.begin(), p->Forms.end(), Form) == p->Forms.end()) {
                p->Forms.push_back(std::move(Form));
            } else {
                explicit_bzero(Form.data(), Form.size());
            }
        };
        add(typed);
        std::u16string units = vesk::Utf8ToUtf16(typed);
        std::string low(units.size(), '\0');
        for (std::size_t i = 0; i < units.size(); ++i) {
            low[i] = static_cast<char>(units[i] & 0xFF);
        }
        explicit_bzero(units.data(), units.size() * sizeof(char16_t));
        add(std::move(low));
        add(vesk::Utf8ToSingleByte(typed, vesk::TSingleByteCodePage::cp1252));
        explicit_bzero(typed.data(), typed.size());
        p->Next = 1;
        return p->Forms.front().c_str();
    });
    // What a failure of the reader is: a GZIP stream that stops inside a member, or a
    // UUE stream before its end line, was cut short; anything else is damage. The damaged
    // line of a UUE stream is named with it.
    const auto damage = [&] {
        return (gz != nullptr && gz->Truncated()) || (uue != nullptr && uue->Truncated()) ? msgUnexpectedEnd
                                                                                          : msgCorruptInput;
    };
    const auto damagedLine = [&] { return uue != nullptr ? uue->BadLine() : std::string(); };
    if (IsGZipKind(ArcType) || ArcType == atUUE) {
        file = std::make_unique<TFdStream>(Name);
        if (file->Fd < 0) {
            Error(OnError, Owner, archiveName, "", msgErrorOpening);
            return false;
        }
        int opened;
        if (ArcType == atUUE) {
            uue = std::make_unique<TUueSource>(&file->S);
            opened = uue->Open(a.get());
        } else {
            gz = std::make_unique<TGzipSource>(&file->S);
            opened = gz->Open(a.get());
        }
        if (opened != ARCHIVE_OK) {
            Error(OnError, Owner, archiveName, uue != nullptr ? SingleEntryName(archiveName) : archiveName,
                  damage(), damagedLine());
            return false;
        }
    } else if (archive_read_open_filename(a.get(), Name, 1 << 16) != ARCHIVE_OK) {
        Error(OnError, Owner, archiveName, "", msgErrorOpening);
        return false;
    }
    struct stat st {};
    const std::int64_t total = ::stat(Name, &st) == 0 && st.st_size > 0 ? st.st_size : 1;
    // A UUE stream is one file: without its end line it is cut short, and no file is
    // written for it at all.
    // Only the first block of a UUE file is decoded: the files of the blocks after it are
    // named, and the extraction is no success.
    std::string laterFiles;
    if (ArcType == atUUE) {
        const vesk::TUueEnd uueEnd = vesk::UueEnd(archiveName);
        if (!uueEnd.ReachesEnd) {
            Error(OnError, Owner, archiveName, SingleEntryName(archiveName), msgUnexpectedEnd);
            return false;
        }
        for (const std::string& later : uueEnd.LaterFiles) {
            laterFiles += (laterFiles.empty() ? "\"" : ", \"") + later + "\"";
        }
    }
    // The first entry of a pax volume of a GNU multi-volume set may be the rest of a file
    // begun in the volume before, which only the volume's global records tell.
    const std::string continuedFrom =
        ArcType == atTar ? vesk::TarContinuedFileName(archiveName) : std::string();
    // What our reader makes of a RAR archive's headers: the CRC-32 of each entry's data,
    // which libarchive does not check for stored data, and whether the archive reaches
    // its end.
    const bool rar = IsRarKind(ArcType);
    const vesk::unrar::TRarVolume rarHeaders = rar ? vesk::unrar::ReadRarVolume(archiveName)
                                                   : vesk::unrar::TRarVolume{};
    std::size_t headerIndex = 0; // of the entry libarchive gives next, whatever the kind
    bool namesAsBytes = false;   // the reader takes every name byte for byte
    bool allOk = true;
    vesk::THardLinkBook written;
    // Every file this extraction wrote, by its inode: a few bytes an entry, however long
    // the names.
    std::set<std::pair<dev_t, ino_t>> wrote;
    // Those of them written for an entry whose path led out: never a newer copy's.
    std::set<std::pair<dev_t, ino_t>> wroteLedOut;
    TFolderSettler folderEntries(root);
    struct archive_entry* e = nullptr;
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> emptyStream(nullptr,
                                                                                       archive_entry_free);
    for (;;) {
        if (emptyStream != nullptr) {
            break; // the one file of an empty stream was the last
        }
        const int hr = archive_read_next_header(a.get(), &e);
        if (hr == ARCHIVE_EOF) {
            // A tar archive ends with its end marker. One that stops where the next header
            // would stand lost what followed, however whole its last entry looks.
            if ((archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
                archive_filter_bytes(a.get(), 0) <= archive_read_header_position(a.get())) {
                Error(OnError, Owner, archiveName, archiveName, msgUnexpectedEnd);
                return false;
            }
            // An archive whose kind marks its end that stops before the mark lost what
            // followed: the entries our header reader saw and libarchive did not give are
            // named.
            if (rar && rarHeaders.Error == vesk::unrar::RarBadData) {
                bool named = false;
                for (std::size_t i = headerIndex; i < rarHeaders.Parts.size(); ++i) {
                    Error(OnError, Owner, archiveName, rarHeaders.Parts[i].Name, msgUnexpectedEnd);
                    named = true;
                }
                if (!named) {
                    RarEndsEarly(OnError, Owner, archiveName, rarHeaders);
                }
                return false;
            }
            if (rar && rarHeaders.EndUnmarked) {
                // No failure: said once, with the last entry, as what may be missing.
                Error(OnError, Owner, archiveName, archiveName, msgNoEndMarker,
                      vesk::unrar::LastEntryReached(rarHeaders));
            }
            if (!rar && !EndsWhole(ArcType, archiveName)) {
                Error(OnError, Owner, archiveName, archiveName, msgUnexpectedEnd);
                return false;
            }
            // Every member of a GZIP stream is checked against its trailer, the last one
            // too, before the extraction is called whole.
            if (gz != nullptr && !gz->ReadToEnd(a.get())) {
                Error(OnError, Owner, archiveName, archiveName, damage());
                return false;
            }
            // A whole GZIP stream that inflates to nothing is an empty file, as gunzip
            // gives it; so is a whole UUE stream of no data.
            if ((gz == nullptr && uue == nullptr) || (gz != nullptr && gz->Failed()) ||
                (uue != nullptr && uue->Failed()) || archive_format(a.get()) != ARCHIVE_FORMAT_EMPTY) {
                break;
            }
            emptyStream.reset(NewEmptyStreamEntry());
            if (emptyStream == nullptr) {
                throw std::bad_alloc();
            }
            e = emptyStream.get();
        } else if (hr != ARCHIVE_OK && hr != ARCHIVE_WARN) {
            if (IsLhaKind(ArcType) && !namesAsBytes &&
                ReopenWithNamesAsBytes(a, ArcType, headerIndex, [Name](struct archive* A) {
                    return archive_read_open_filename(A, Name, 1 << 16);
                })) {
                namesAsBytes = true;
                continue;
            }
            if (RarStopsWhereOurReaderDoes(rar, rarHeaders, headerIndex)) {
                // A header our reader also found damaged or cut: said after the last
                // entry reached, as the archive's end is.
                RarEndsEarly(OnError, Owner, archiveName, rarHeaders);
            } else {
                Error(OnError, Owner, archiveName, archiveName, damage(), damagedLine());
            }
            return false;
        }
        if (RarPastOurReader(rar, rarHeaders, headerIndex)) {
            RarEndsEarly(OnError, Owner, archiveName, rarHeaders);
            return false;
        }
        const vesk::unrar::TRarPart* headerSeen =
            rar && headerIndex < rarHeaders.Parts.size() ? &rarHeaders.Parts[headerIndex] : nullptr;
        const std::string stored =
            EntryName(a.get(), e, archiveName, static_cast<int>(headerIndex), namesAsBytes, headerSeen);
        const bool isDir = archive_entry_filetype(e) == AE_IFDIR;
        // The header of this entry as our reader saw it, when the two agree on its name.
        const vesk::unrar::TRarPart* rarPart = nullptr;
        if (rar && headerIndex < rarHeaders.Parts.size()) {
            const vesk::unrar::TRarPart& p = rarHeaders.Parts[headerIndex];
            if (p.NamedAs(stored)) {
                rarPart = &p;
            }
        }
        ++headerIndex;
        if (!Match(MatchData, stored.c_str(), isDir)) {
            continue;
        }
        // Linux takes every byte but "/" and NUL in a name: a tab or a newline stays.
        bool leadsOut = false;
        std::vector<std::string> parts =
            vesk::SafeEntryPathComponents(stored, !UnixNames(a.get()) && !RarUnixName(rarPart), &leadsOut);
        if (!UsePaths && !parts.empty()) {
            parts = {parts.back()};
            leadsOut = false; // no path is kept at all
        }
        if (isDir && (parts.empty() || !UsePaths)) {
            continue; // the target folder itself ("./"), or folders not wanted
        }
        if (parts.empty()) {
            // An entry without a name of its own ("", "..") names no file to make; tar and
            // bsdtar fail it too.
            Error(OnError, Owner, stored, stored, msgInvalidFileName);
            allOk = false;
            continue;
        }
        const mode_t type = archive_entry_filetype(e);
        if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK) {
            // Device nodes, FIFOs and sockets hold no data and are never made: a FIFO left
            // in the folder would stall whoever reads it. Said, not passed for a file.
            Error(OnError, Owner, stored, stored, msgUnknownFileType);
            allOk = false;
            continue;
        }
        if (headerIndex == 1 && !continuedFrom.empty() && !isDir) {
            // Named as the file it continues, as GNU tar names it.
            Error(OnError, Owner, continuedFrom, archiveName, msgPreviousVolume);
            allOk = false;
            continue;
        }
        if (type == 0 && (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
            LinkText(archive_entry_hardlink_utf8(e), archive_entry_hardlink(e)).empty()) {
            // The rest of a file that a GNU multi-volume set began in the volume before
            // (libarchive gives it no file type, as it gives none to a hard link): written
            // alone it would be a file cut short that looks whole. It is not extracted,
            // and said, as GNU tar says it; the rest of the volume still comes out.
            Error(OnError, Owner, stored, archiveName, msgPreviousVolume);
            allOk = false;
            continue;
        }
        if (OnExtractBegin != nullptr) {
            OnExtractBegin(Owner, stored.c_str(), archive_entry_size(e));
        }
        std::vector<std::string> folders(parts.begin(), parts.end() - (isDir ? 0 : 1));
        TSafeFolder sub;
        std::string failed;
        std::size_t made = 0;
        if (!root.OpenSubfolder(folders, true, sub, failed, &made)) {
            Error(OnError, Owner, failed, stored, msgUnableToCreateDir);
            allOk = false;
            continue;
        }
        folderEntries.NoteMade(folders, made);
        if (isDir) {
            folderEntries.Add(folders, e);
            if (leadsOut) {
                // Made inside the target folder; where it went is said.
                Error(OnError, Owner, stored, vesk::ExcludeTrailingPathDelimiter(sub.Path()),
                      msgInvalidFileName);
                allOk = false;
            }
            continue;
        }
        const std::string leaf = parts.back();
        const std::string target =
            sub.Path() + (sub.Path().empty() || sub.Path().back() == '/' ? "" : "/") + leaf;
        // A hard link without data of its own takes the bytes of the earlier entry it
        // names; one whose target this extraction did not write fails, and no file
        // stands for it.
        // A RAR 5 file copy (and a hard link libarchive gives no target for) holds no
        // data either: our reader names the entry whose bytes it takes.
        std::string hardLink = HardLinkOf(a.get(), e, namesAsBytes, RarUnixName(rarPart));
        if (hardLink.empty() && rarPart != nullptr && rarPart->TakesDataOfEarlierEntry()) {
            hardLink = rarPart->LinkTarget;
        }
        const std::string linkKey =
            !hardLink.empty() && (!archive_entry_size_is_set(e) || archive_entry_size(e) == 0 ||
                                  (rarPart != nullptr && rarPart->TakesDataOfEarlierEntry()))
                ? vesk::THardLinkBook::NameKey(hardLink)
                : std::string();
        if (!linkKey.empty() && !written.Available(linkKey)) {
            Error(OnError, Owner, target, stored, msgErrorCreatingFile, hardLink);
            allOk = false;
            continue;
        }
        // A file this extraction wrote is never replaced by another entry unseen (a path
        // that led out, or a name mapped onto it, lands where an earlier entry has its
        // file): the later entry fails and the earlier file stays. Only a later entry of
        // the very same name, neither leading out, replaces it without a question, as a
        // tar archive appends a newer copy of a file (bsdtar and tar replace it too); the
        // same name with the paths kept is the same file.
        const std::string key = vesk::THardLinkBook::NameKey(stored);
        struct stat there {};
        const bool ours = ::fstatat(sub.Handle(), leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(there.st_mode) && wrote.count({there.st_dev, there.st_ino}) != 0;
        const bool newerCopy = ours && !leadsOut && UsePaths && written.Available(key) &&
                               wroteLedOut.count({there.st_dev, there.st_ino}) == 0 &&
                               (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
        if (ours && !newerCopy) {
            Error(OnError, Owner, target, stored, msgErrorCreatingFile);
            allOk = false;
            continue;
        }
        const TSafeFolder::TKind kind = sub.KindOf(leaf);
        if (kind == TSafeFolder::TKind::Folder || kind == TSafeFolder::TKind::Other) {
            Error(OnError, Owner, target, stored, msgErrorCreatingFile);
            allOk = false;
            continue;
        }
        // A single stream (GZIP, UUE) has the time of its archive file, as its list shows
        // and gunzip gives it; an entry of an archive the time it stores, 0 included.
        const bool single = SingleStream(a.get());
        struct timespec mtime {};
        mtime.tv_sec = single ? st.st_mtim.tv_sec : archive_entry_mtime(e);
        mtime.tv_nsec = single ? st.st_mtim.tv_nsec : archive_entry_mtime_nsec(e);
        const std::uint32_t dos = vesk::UnixToDosDateTime(mtime.tv_sec);
        if (kind == TSafeFolder::TKind::File && !newerCopy) {
            bool skip = true;
            if (OnOverwrite != nullptr) {
                OnOverwrite(Owner, target.c_str(), static_cast<double>(dos), &skip);
            }
            if (skip) {
                continue;
            }
        }
        pw.Entry = stored;
        std::string temp;
        // The entry's permission bits (never setuid, setgid or sticky) as the umask leaves
        // them; a symbolic link's file holds only a name and executes nothing.
        const unsigned mode = type == AE_IFLNK ? 0666u : static_cast<unsigned>(archive_entry_perm(e) & 0777);
        // A file for a free name is made without one where the file system can, and takes
        // its name by one link once whole: no creation and rename of a temporary name per
        // file, and nothing left behind should the program be killed. One that replaces
        // a file is renamed over it.
        const bool isNew = kind == TSafeFolder::TKind::None;
        const int fd = isNew ? sub.CreateUnnamed(leaf, temp, mode) : sub.CreateTemp(leaf, temp, mode);
        if (fd < 0) {
            Error(OnError, Owner, target, stored, msgErrorCreatingFile);
            allOk = false;
            continue;
        }
        bool ok = true;
        bool cancel = false;
        int failCode = 0;
        if (e == emptyStream.get()) {
            // An empty stream has no data to read: the file stays empty.
        } else if (!linkKey.empty()) {
            ok = written.CopyTo(linkKey, fd);
            failCode = msgErrorCreatingFile;
        } else if (type == AE_IFLNK) {
            // A link becomes a file holding its target, as the ZIP engine writes it.
            std::string t = LinkText(archive_entry_symlink_utf8(e), archive_entry_symlink(e));
            if (namesAsBytes) {
                t = NameBytes(t);
            }
            // A RAR 1.5-4 link keeps its target as its data, which the CRC covers (a RAR
            // 5 one keeps it in its header, which has a CRC of its own).
            if (rarPart != nullptr && rarPart->HasCRC && rarPart->UnpVer < 50 &&
                static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(t.data()),
                                                   static_cast<uInt>(t.size()))) != rarPart->FileCRC) {
                ok = false;
                failCode = msgCorruptInput;
            } else {
                ok = WriteAll(fd, t.data(), t.size());
                failCode = msgErrorWriting;
            }
        } else {
            // The data comes in blocks at their offsets: the gaps between them are the
            // holes of a sparse file, left as holes.
            const bool sparse = archive_entry_sparse_count(e) > 0;
            std::int64_t end = 0;
            // The data of a RAR entry is checked against its header's CRC-32.
            const bool checkCrc = rarPart != nullptr && rarPart->HasCRC && !sparse &&
                                  (rarPart->Flags & (vesk::unrar::RarFlagSplitBefore |
                                                     vesk::unrar::RarFlagSplitAfter)) == 0;
            uLong crc = ::crc32(0L, Z_NULL, 0);
            for (;;) {
                const void* block = nullptr;
                std::size_t length = 0;
                la_int64_t offset = 0;
                const int r = archive_read_data_block(a.get(), &block, &length, &offset);
                if (r == ARCHIVE_EOF) {
                    // A sparse file may end in a hole (a file all hole is nothing else): its
                    // end is where the reader says the data ends.
                    if (sparse && offset > end) {
                        if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
                            ok = false;
                            failCode = msgErrorWriting;
                            break;
                        }
                        end = offset;
                    }
                    // Data that ended early (or ran on) without an error from the reader
                    // is not the entry: a file cut short is never passed for whole.
                    if (archive_entry_size_is_set(e) && !single && end != archive_entry_size(e)) {
                        ok = false;
                        failCode = msgSizeDifferent;
                    } else if (checkCrc && static_cast<std::uint32_t>(crc) != rarPart->FileCRC) {
                        ok = false;
                        failCode = msgCorruptInput;
                    }
                    break;
                }
                // A warning on data is the reader's word that the data is not the
                // entry's (a ZIP entry's CRC-32 that does not match, as a wrong password
                // that passes the check byte gives): never a file taken for whole.
                if (r < ARCHIVE_OK || offset < end) {
                    ok = false;
                    if (pw.Cancelled) {
                        cancel = true; // a cancelled password stops the extraction
                    } else if (archive_entry_is_data_encrypted(e) > 0) {
                        // Data this library cannot decrypt (RAR) is password protected;
                        // other encrypted data failed its password.
                        const int format = archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK;
                        failCode = format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5
                                       ? msgPasswordProtected
                                       : msgInvalidPassword;
                    } else {
                        failCode = damage();
                    }
                    break;
                }
                if ((offset > end && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) ||
                    !WriteAll(fd, block, length)) {
                    ok = false;
                    failCode = msgErrorWriting;
                    break;
                }
                end = offset + static_cast<std::int64_t>(length);
                // An empty block may come without a buffer, and zlib starts over on none.
                if (checkCrc && length > 0) {
                    crc = ::crc32(crc, static_cast<const Bytef*>(block), static_cast<uInt>(length));
                }
                if (OnProgress != nullptr) {
                    const std::int64_t done = gz != nullptr    ? gz->Consumed()
                                              : uue != nullptr ? uue->Consumed()
                                                               : archive_filter_bytes(a.get(), -1);
                    const auto percent =
                        static_cast<std::uint8_t>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
                    OnProgress(Owner, 0, percent, &cancel);
                    if (cancel) {
                        break;
                    }
                }
            }
        }
        if (ok && !cancel) {
            // The time as exactly as the archive keeps it.
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1] = mtime;
            if (::futimens(fd, times) != 0) {
                vesk::FileSetDateDos(fd, dos);
            }
            // The file keeps its inode when it is put in place.
            written.Record(key, target, fd);
            struct stat made {};
            if (::fstat(fd, &made) == 0) {
                wrote.insert({made.st_dev, made.st_ino});
                if (leadsOut) {
                    wroteLedOut.insert({made.st_dev, made.st_ino});
                }
            }
        }
        // A folder moved away while the file was written (a link perhaps put in its
        // place) is outside the target now: the file takes no name in it.
        if (ok && !cancel && !root.StillHolds(sub, folders)) {
            ok = false;
            failCode = msgErrorCreatingFile;
        }
        // Without a name, the file can take one only while it is open.
        bool named = false;
        if (ok && !cancel && isNew && temp.empty()) {
            named = sub.CommitNew(temp, leaf, fd);
        }
        if (::close(fd) != 0 && ok) {
            ok = false;
            failCode = msgErrorWriting;
            if (named) {
                sub.Discard(leaf);
            }
        }
        if (!ok || cancel) {
            sub.Discard(temp);
            if (cancel) {
                return false;
            }
            if (failCode == msgErrorWriting || failCode == msgErrorCreatingFile) {
                Error(OnError, Owner, target, stored, failCode);
            } else {
                Error(OnError, Owner, archiveName, stored, failCode, damagedLine());
            }
            allOk = false;
            if (failCode == msgCorruptInput || failCode == msgUnexpectedEnd ||
                failCode == msgInvalidPassword) {
                return false; // the rest of the archive cannot be trusted
            }
            continue;
        }
        if (!(isNew ? named || (!temp.empty() && sub.CommitNew(temp, leaf)) : sub.Commit(temp, leaf))) {
            sub.Discard(temp);
            Error(OnError, Owner, target, stored, msgErrorCreatingFile);
            allOk = false;
        } else if (leadsOut) {
            // Written inside the target folder; where it went is said.
            Error(OnError, Owner, stored, target, msgInvalidFileName);
            allOk = false;
        }
    }
    if (!laterFiles.empty()) {
        Error(OnError, Owner, archiveName, archiveName, msgLaterFilesNotRead, laterFiles);
        allOk = false;
    }
    return allOk;
}

} // namespace

} // namespace vesk::xarc

using namespace vesk::xarc;

extern "C" {

int GetXarcArcType(XarcStream* Stream) {
    if (Stream == nullptr || Stream->Read == nullptr || Stream->Seek == nullptr) {
        return atFileOpenErr;
    }
    const std::vector<std::uint8_t> head = Head(Stream, (1u << 20) + 512);
    if (head.empty()) {
        return atUnknown;
    }
    int type = DetectBytes(head);
    if ((type == atZip || type == atUnknown) && ZipSetVolume(Stream, head)) {
        type = atZipMV;
    }
    if (FallbackKind(type)) {
        const int fb =
            GFallback != nullptr && GFallback->Detect != nullptr ? GFallback->Detect(Stream) : atNA;
        return fb >= 4 ? fb : atUnsupported;
    }
    if (type == atGZip) {
        // A compressed TAR archive is its own kind.
        const TUtf8Locale utf8;
        Stream->Seek(Stream->Data, 0, 0);
        // A damaged stream is still told by the bytes before the damage. A tar archive
        // starts with an entry; a stream whose first block is a tar's end marker is read
        // as the one file it inflates to (an empty tar archive among them, as gunzip
        // gives it), so that a file beginning with zeros is never taken for no file.
        TGzipSource gz(Stream, true);
        std::unique_ptr<struct archive, int (*)(struct archive*)> a(NewReader(atTarGZip), archive_read_free);
        struct archive_entry* e = nullptr;
        if (gz.Open(a.get()) == ARCHIVE_OK) {
            const int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
                type = atTarGZip;
            }
        }
        Stream->Seek(Stream->Data, 0, 0);
    }
    if (type == atUnknown) {
        return atUnknown;
    }
    return OwnKind(type) ? type : atUnsupported;
}

void* OpenXarcArchive(void* Owner, XarcStream* Stream, const char* FileName, TXarcListFile OnListFile,
                      TXarcError OnError, TXarcNextVolume /*OnNextVolume*/) {
    try {
        const int type = GetXarcArcType(Stream);
        const std::string name = FileName != nullptr ? FileName : "";
        if (type < 4 || ((type == atZip || type == atZipExe) && !name.empty() && ZipSetFile(name))) {
            Error(OnError, Owner, name, "", msgInvalidArchiveType);
            return nullptr;
        }
        auto h = std::make_unique<THandle>();
        h->Type = type;
        h->FileName = name;
        h->FileSize = Stream->Seek(Stream->Data, 0, 2);
        Stream->Seek(Stream->Data, 0, 0);
        auto add = [&](const std::string& Stored, std::int64_t Packed, std::int64_t Unpacked, double Time,
                       std::uint32_t CRC, bool Encrypted, std::uint32_t Attr) {
            ++h->Count;
            h->Unpacked += Unpacked;
            h->Packed += Packed;
            h->Encrypted |= Encrypted;
            const std::string part = NamePart(Stored);
            h->CanInstall |= SameText(part, "setup.exe") || SameText(part, "install.exe");
            const auto ratio = static_cast<std::uint8_t>(
                Unpacked > 0 && Packed > 0 && Packed < Unpacked ? (Unpacked - Packed) * 100 / Unpacked : 0);
            if (OnListFile != nullptr) {
                OnListFile(Owner, h->Count, Stored.c_str(), Packed, Unpacked, ratio, Time, CRC, Encrypted,
                           Attr, "");
            }
        };
        if (FallbackKind(type)) {
            // The fallback lists through our own callback, which counts for the handle
            // and passes each entry on; its errors go to the caller's owner as they are.
            struct TRelay {
                decltype(add)* Add;
                void* Owner;
                TXarcError OnError;
                static void List(void* O, int, const char* N, int64_t P, int64_t U, uint8_t, double T,
                                 uint32_t C, bool E, uint32_t A, const char*) {
                    (*static_cast<TRelay*>(O)->Add)(N != nullptr ? N : "", P, U, T, C, E, A);
                }
                static void Fail(void* O, const char* T1, const char* T2, const char* T3, int Code) {
                    const auto* r = static_cast<TRelay*>(O);
                    if (r->OnError != nullptr) {
                        r->OnError(r->Owner, T1, T2, T3, Code);
                    }
                }
            };
            TRelay relay{&add, Owner, OnError};
            if (GFallback == nullptr || GFallback->List == nullptr ||
                !GFallback->List(&relay, FileName, type, &TRelay::List, &TRelay::Fail)) {
                return nullptr;
            }
            return h.release();
        }
        const TUtf8Locale utf8;
        TStreamData d{Stream};
        std::unique_ptr<TGzipSource> gz;
        std::unique_ptr<TUueSource> uue;
        std::unique_ptr<struct archive, int (*)(struct archive*)> a(NewReader(type), archive_read_free);
        int opened;
        if (IsGZipKind(type)) {
            gz = std::make_unique<TGzipSource>(Stream, true);
            opened = gz->Open(a.get());
        } else if (type == atUUE) {
            uue = std::make_unique<TUueSource>(Stream);
            opened = uue->Open(a.get());
        } else {
            archive_read_set_read_callback(a.get(), StreamRead);
            archive_read_set_seek_callback(a.get(), StreamSeek);
            archive_read_set_callback_data(a.get(), &d);
            opened = archive_read_open1(a.get());
        }
        if (opened != ARCHIVE_OK) {
            // A UUE stream damaged before its first bytes (or cut before them) says where.
            if (uue != nullptr && uue->Failed()) {
                Error(OnError, Owner, name, "", uue->Truncated() ? msgUnexpectedEnd : msgBadBlock,
                      uue->BadLine());
            } else {
                Error(OnError, Owner, name, "", msgErrorOpening);
            }
            return nullptr;
        }
        struct archive_entry* e = nullptr;
        bool damageSaid = false;
        // Our reader's view of a RAR archive's headers: where they stop, and the sizes of
        // file copies, for which libarchive gives none.
        const vesk::unrar::TRarVolume rarHeaders =
            IsRarKind(type) ? vesk::unrar::ReadRarVolume(name) : vesk::unrar::TRarVolume{};
        bool namesAsBytes = false; // the reader takes every name byte for byte
        for (;;) {
            const int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_EOF) {
                // The entries came whole, but the GZIP stream around them is damaged
                // (also behind a tar's end marker, where the reader stops).
                if (gz != nullptr && !damageSaid && (gz->Failed() || !gz->ReadToEnd(a.get()))) {
                    Error(OnError, Owner, name, "", msgBadBlock);
                } else if (!damageSaid && IsRarKind(type) && rarHeaders.Error == vesk::unrar::RarBadData) {
                    // Cut short or damaged: the entries after the last one reached are missing.
                    RarEndsEarly(OnError, Owner, name, rarHeaders);
                } else if (!damageSaid && !IsRarKind(type) && !EndsWhole(type, name)) {
                    // Cut before the mark its kind ends with: entries may be missing.
                    Error(OnError, Owner, name, "", msgBadBlock);
                } else if (((gz != nullptr && !gz->Failed()) || (uue != nullptr && !uue->Failed())) &&
                           archive_format(a.get()) == ARCHIVE_FORMAT_EMPTY) {
                    // A whole stream that inflates (or decodes) to nothing: one empty file
                    // (dated 1970, as an entry without a time, should its file have gone).
                    add(SingleEntryName(name), h->FileSize, 0, SingleStreamTime(name, 25569.0), 0, false,
                        vesk::faArchive);
                }
                break;
            }
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
                if (IsLhaKind(type) && !namesAsBytes &&
                    ReopenWithNamesAsBytes(a, type, static_cast<std::size_t>(h->Count),
                                           [&d](struct archive* A) {
                                               if (d.S->Seek(d.S->Data, 0, 0) != 0) {
                                                   return ARCHIVE_FATAL;
                                               }
                                               archive_read_set_read_callback(A, StreamRead);
                                               archive_read_set_seek_callback(A, StreamSeek);
                                               archive_read_set_callback_data(A, &d);
                                               return archive_read_open1(A);
                                           })) {
                    namesAsBytes = true;
                    continue;
                }
                if (h->Count == 0) {
                    Error(OnError, Owner, name, "", msgErrorOpening);
                    return nullptr;
                }
                const auto reached = static_cast<std::size_t>(h->Count);
                if (RarStopsWhereOurReaderDoes(IsRarKind(type), rarHeaders, reached)) {
                    RarEndsEarly(OnError, Owner, name, rarHeaders);
                } else {
                    Error(OnError, Owner, name, "", msgBadBlock);
                }
                break;
            }
            const auto index = static_cast<std::size_t>(h->Count);
            if (RarPastOurReader(IsRarKind(type), rarHeaders, index)) {
                RarEndsEarly(OnError, Owner, name, rarHeaders);
                break;
            }
            const vesk::unrar::TRarPart* headerSeen =
                index < rarHeaders.Parts.size() ? &rarHeaders.Parts[index] : nullptr;
            const std::string stored = EntryName(a.get(), e, name, h->Count, namesAsBytes, headerSeen);
            const bool single = SingleStream(a.get());
            std::int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
            if (single) {
                // The one stream's length is known only once it is read.
                size = 0;
                std::vector<std::uint8_t> buf(1 << 16);
                la_ssize_t n;
                while ((n = archive_read_data(a.get(), buf.data(), buf.size())) > 0) {
                    size += n;
                }
                if (n < 0) {
                    Error(OnError, Owner, name, "", msgBadBlock,
                          uue != nullptr ? uue->BadLine() : std::string());
                    damageSaid = true;
                }
            }
            if (index < rarHeaders.Parts.size() && rarHeaders.Parts[index].TakesDataOfEarlierEntry() &&
                rarHeaders.Parts[index].NamedAs(stored)) {
                size = static_cast<std::int64_t>(rarHeaders.Parts[index].UnpSize);
            }
            const double time = single ? SingleStreamTime(name, TimeOf(e)) : TimeOf(e);
            add(stored, single ? h->FileSize : 0, size, time, 0, archive_entry_is_encrypted(e) > 0,
                AttributesOf(e));
        }
        return h.release();
    } catch (...) {
        return nullptr;
    }
}

void CloseXarcArchive(void* Handle) {
    delete static_cast<THandle*>(Handle);
}

const char* GetXarcArcTypeName(void* Handle) {
    return Handle != nullptr ? TypeName(static_cast<THandle*>(Handle)->Type) : "";
}
int GetXarcFileCount(void* Handle) {
    return Handle != nullptr ? static_cast<THandle*>(Handle)->Count : 0;
}
int64_t GetXarcFileSize(void* Handle) {
    return Handle != nullptr ? static_cast<THandle*>(Handle)->FileSize : 0;
}
int64_t GetXarcUnpackedSize(void* Handle) {
    return Handle != nullptr ? static_cast<THandle*>(Handle)->Unpacked : 0;
}
int64_t GetXarcPackedSize(void* Handle) {
    return Handle != nullptr ? static_cast<THandle*>(Handle)->Packed : 0;
}
bool GetXarcEncrypted(void* Handle) {
    return Handle != nullptr && static_cast<THandle*>(Handle)->Encrypted;
}
bool XarcCanInstall(void* Handle) {
    return Handle != nullptr && static_cast<THandle*>(Handle)->CanInstall;
}

bool XarcExtractFile(void* Owner, const char* ArchiveName, int ArcType, const char* FileMask,
                     const char* DestDir, bool Recurse, bool UsePaths, TXarcError OnError,
                     TXarcExtractBegin OnExtractBegin, TXarcProgress OnProgress, TXarcOverwrite OnOverwrite,
                     TXarcGetPassword OnGetPassword, TXarcNextVolume /*OnNextVolume*/) {
    try {
        const std::string mask = FileMask != nullptr && *FileMask != 0 ? FileMask : "*.*";
        TSelection sel;
        sel.Mask = &mask;
        sel.Recurse = Recurse;
        return ExtractEntries(Owner, ArchiveName, ArcType, &Selected, &sel, DestDir, UsePaths, OnError,
                              OnExtractBegin, OnProgress, OnOverwrite, OnGetPassword);
    } catch (...) {
        Error(OnError, Owner, ArchiveName != nullptr ? ArchiveName : "", "", 25355);
        return false;
    }
}

bool XarcExtractFileList(void* Owner, const char* ArchiveName, int ArcType, void* FileList,
                         const char* DestDir, bool Recurse, bool UsePaths, TXarcError OnError,
                         TXarcExtractBegin OnExtractBegin, TXarcProgress OnProgress,
                         TXarcOverwrite OnOverwrite, TXarcGetPassword OnGetPassword,
                         TXarcNextVolume /*OnNextVolume*/) {
    try {
        static const std::vector<std::string> none;
        TSelection sel;
        sel.List = FileList != nullptr ? static_cast<std::vector<std::string>*>(FileList) : &none;
        sel.Recurse = Recurse;
        return ExtractEntries(Owner, ArchiveName, ArcType, &Selected, &sel, DestDir, UsePaths, OnError,
                              OnExtractBegin, OnProgress, OnOverwrite, OnGetPassword);
    } catch (...) {
        Error(OnError, Owner, ArchiveName != nullptr ? ArchiveName : "", "", 25355);
        return false;
    }
}

void* CreateStringList(void) {
    return new (std::nothrow) std::vector<std::string>();
}
void AddToStringList(void* Handle, const char* Name) {
    if (Handle != nullptr && Name != nullptr) {
        static_cast<std::vector<std::string>*>(Handle)->emplace_back(Name);
    }
}
void FreeStringList(void* Handle) {
    delete static_cast<std::vector<std::string>*>(Handle);
}

void XarcSetFallback(const XarcFallback* Fallback) {
    GFallback = Fallback;
}

} // extern "C"
