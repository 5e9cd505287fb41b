// The extraction: each selected entry of an archive file written below the target
// folder as the ZIP engine keeps names there, through a new file that takes its name
// once whole, with hard links, RAR file copies, sparse files, folders' bits and times,
// passwords and the checks of what the reader gave. Apart from the listing and the
// exports, being the largest road of the library by far.
#include "XarcExtract.h"

#include "XarcChecks.h"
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
#include "unrar/RarHeaders.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace vesk::xarc {

namespace {

using vesk::TSafeFolder;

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

} // namespace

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
    // A GZIP, BZIP2 or XZ stream is decoded (and checked) here, a UUE stream too;
    // the reader below outlives neither.
    std::unique_ptr<TFdStream> file;
    std::unique_ptr<TDecodedSource> gz;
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
    if (IsDecodedKind(ArcType) || ArcType == atUUE) {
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
            gz = NewDecodedSource(ArcType, &file->S, false);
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
    const vesk::unrar::TRarVolume rarHeaders =
        rar ? vesk::unrar::ReadRarVolume(archiveName) : vesk::unrar::TRarVolume{};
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
            const bool checkCrc =
                rarPart != nullptr && rarPart->HasCRC && !sparse &&
                (rarPart->Flags & (vesk::unrar::RarFlagSplitBefore | vesk::unrar::RarFlagSplitAfter)) == 0;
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

} // namespace vesk::xarc
