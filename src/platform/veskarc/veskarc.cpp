// The outside archive library over libarchive. Each kind is told by its first bytes
// (or, for self-extractors, by an archive signature within the first MiB behind a
// program header), listed in one pass over the caller's stream and extracted from the
// archive file with entry names kept below the target folder exactly as the ZIP
// engine keeps them. GZIP streams are inflated here rather than by libarchive, whose
// gzip reader leaves each member's CRC-32 and length unchecked.
// This unit holds the exports: telling the kind, the listing, the handle's figures,
// the selection of entries to extract by mask or list, and the host's fallback. The
// rest sits in the Xarc units beside it: kinds (XarcKinds), the GZIP and UUE sources
// (XarcSources), names (XarcNames), end and damage checks (XarcChecks) and the
// extraction (XarcExtract).
#include "veskarc.h"

#include "XarcChecks.h"
#include "XarcExtract.h"
#include "XarcInternal.h"
#include "XarcKinds.h"
#include "XarcNames.h"
#include "XarcSources.h"

#include "rtl/FileInfo.h"
#include "unrar/RarHeaders.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vesk::xarc {

const XarcFallback* GFallback = nullptr;

namespace {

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
    if (type == atGZip || type == atTarBZip2 || type == atTarXz) {
        // A compressed TAR archive is its own kind.
        const TUtf8Locale utf8;
        Stream->Seek(Stream->Data, 0, 0);
        // A damaged stream is still told by the bytes before the damage. A tar archive
        // starts with an entry; a stream whose first block is a tar's end marker is read
        // as the one file it inflates to (an empty tar archive among them, as gunzip
        // gives it), so that a file beginning with zeros is never taken for no file.
        // A BZIP2 or XZ stream of one file is the 7-Zip library's, as it always was.
        const int tarType = type == atGZip ? atTarGZip : type;
        const int otherwise = type == atGZip ? atGZip : atUnknown;
        type = otherwise;
        const std::unique_ptr<TDecodedSource> source = NewDecodedSource(tarType, Stream, true);
        std::unique_ptr<struct archive, int (*)(struct archive*)> a(NewReader(tarType), archive_read_free);
        struct archive_entry* e = nullptr;
        if (source->Open(a.get()) == ARCHIVE_OK) {
            const int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
                type = tarType;
            }
        }
        // A BZIP2 or XZ stream damaged or cut before its first bytes decode is read here
        // too, which says so, rather than as the one file nothing can be decoded of.
        if (type == atUnknown && source->Failed()) {
            type = tarType;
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
        std::unique_ptr<TDecodedSource> gz;
        std::unique_ptr<TUueSource> uue;
        std::unique_ptr<struct archive, int (*)(struct archive*)> a(NewReader(type), archive_read_free);
        int opened;
        if (IsDecodedKind(type)) {
            gz = NewDecodedSource(type, Stream, true);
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
