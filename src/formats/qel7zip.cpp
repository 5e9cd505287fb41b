// The 7-Zip library bridge itself: loading the library, the format table, the worker
// thread, detecting and opening an archive, and the items' properties. What the bridge
// reads of some formats itself is in qel7zipFormats.cpp, the extraction in
// qel7zipExtract.cpp: together the unit had grown past what one reads through.
#include "qel7zip.h"

#include "StreamSco.h"
#include "qelFormatStrings.h"
#include "rtl/ArchiveEnds.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace sevenzip;

namespace {

std::mutex& PumpLock() {
    static std::mutex lock;
    return lock;
}

TSevenZipEventPump& Pump() {
    static TSevenZipEventPump pump;
    return pump;
}

void WakeWaiter() {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(PumpLock());
        wake = Pump().Wake;
    }
    if (wake) {
        wake();
    }
}

std::string Lower(std::string S) {
    for (char& c : S) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return S;
}

// Tells a format whose decoders take settings how much memory they may use. Formats
// without settings, and settings a format does not know, are passed over.
void LimitDecoderMemory(IInArchive* Archive) {
    TComPtr<ISetProperties> settings;
    if (Archive->QueryInterface(IID_ISetProperties, settings.Receive()) != S_OK || !settings) {
        return;
    }
    static const wchar_t* const Names[] = {L"memuse"};
    PROPVARIANT value{};
    value.vt = VT_UI8;
    value.uhVal = SevenZipDecoderMemoryLimit();
    settings->SetProperties(Names, &value, 1);
}

// Whether the archive detection opened serves the open that follows: not where the open
// first hides or renames bytes of the file (disc images, Debian packages).
bool Keepable(int Index) {
    return Index != SevenZipIndexIso && Index != SevenZipIndexUdf && Index != SevenZipIndexDeb;
}

std::string ProgramFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return std::string();
    }
    return ExtractFilePath(std::string(buffer, static_cast<std::size_t>(n)));
}

// A volume of a split set named name_001.zip, name_002.zip ... (a naming the library does
// not know, as it knows name.z01) is read as the set, by its last volume, whose records
// name the volumes the library then asks for.
std::string SplitSetOpenedAs(const std::string& FileName) {
    if (!ZipVolumeNameShape(FileName)) {
        return FileName;
    }
    const TZipKindInfo kind = DetectZipKind(FileName);
    if (kind.Kind == TZipKind::SplitSet && kind.Missing.empty() &&
        Lower(ExtractFileExt(kind.OpenName)) == Lower(ExtractFileExt(FileName))) {
        return kind.OpenName;
    }
    return FileName;
}

} // namespace

std::uint64_t SevenZipDecoderMemoryLimitFor(std::uint64_t PhysicalMemory) {
    return std::max(SevenZipDecoderMemoryFloor, PhysicalMemory / 8);
}

std::uint64_t SevenZipDecoderMemoryLimit() {
    static const std::uint64_t limit = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        const std::uint64_t physical = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                                       static_cast<std::uint64_t>(pageSize)
                                                                 : 0;
        return SevenZipDecoderMemoryLimitFor(physical);
    }();
    return limit;
}

GUID SevenZipFormatClassId(int Index) {
    const int classByte = Index <= 12 ? Index + 1 : 0xD2 + (Index - 13);
    return SevenZipHandlerClassId(static_cast<std::uint8_t>(classByte));
}

const std::array<GUID, SevenZipFormatCount> SevenZipFormatTable = [] {
    std::array<GUID, SevenZipFormatCount> table{};
    for (int i = 0; i < SevenZipFormatCount; ++i) {
        table[static_cast<std::size_t>(i)] = SevenZipFormatClassId(i);
    }
    return table;
}();

void SetSevenZipEventPump(TSevenZipEventPump NewPump) {
    std::lock_guard<std::mutex> lock(PumpLock());
    Pump() = std::move(NewPump);
}

// --- Threads ----------------------------------------------------------------------------

TBaseThread::TBaseThread() = default;

TBaseThread::~TBaseThread() {
    if (FThread.joinable()) {
        FThread.join();
    }
}

void TBaseThread::Start() {
    FOwner = std::this_thread::get_id();
    FThread = std::thread([this] {
        try {
            Execute();
        } catch (...) {
            // Execute reports through its own results.
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            FFinished = true;
        }
        FChanged.notify_all();
        WakeWaiter();
    });
}

bool TBaseThread::Finished() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFinished;
}

void TBaseThread::ServePending(std::unique_lock<std::mutex>& Lock) {
    if (FPending == nullptr || FPendingDone) {
        return;
    }
    const std::function<void()>* routine = FPending;
    Lock.unlock();
    std::exception_ptr error;
    try {
        (*routine)();
    } catch (...) {
        error = std::current_exception();
    }
    Lock.lock();
    FPendingError = error;
    FPendingDone = true;
    FChanged.notify_all();
}

void TBaseThread::WaitFor() {
    std::function<void()> processEvents;
    {
        std::lock_guard<std::mutex> lock(PumpLock());
        processEvents = Pump().ProcessEvents;
    }
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        ServePending(lock);
        if (FFinished) {
            break;
        }
        if (processEvents) {
            lock.unlock();
            processEvents();
            lock.lock();
        } else {
            FChanged.wait(lock, [this] { return FFinished || (FPending != nullptr && !FPendingDone); });
        }
    }
    lock.unlock();
    if (FThread.joinable()) {
        FThread.join();
    }
}

void TBaseThread::Synchronize(const std::function<void()>& Routine) {
    if (std::this_thread::get_id() == FOwner) {
        Routine();
        return;
    }
    std::lock_guard<std::mutex> turn(FTurn);
    std::unique_lock<std::mutex> lock(FLock);
    FPending = &Routine;
    FPendingDone = false;
    FPendingError = nullptr;
    FChanged.notify_all();
    lock.unlock();
    WakeWaiter();
    lock.lock();
    FChanged.wait(lock, [this] { return FPendingDone; });
    FPending = nullptr;
    const std::exception_ptr error = FPendingError;
    FPendingError = nullptr;
    lock.unlock();
    if (error) {
        std::rethrow_exception(error);
    }
}


// --- The bridge -------------------------------------------------------------------------

TSevenZipBridge::TSevenZipBridge() : FCandidates(DefaultLibraryCandidates()) {}

std::vector<std::string> TSevenZipBridge::DefaultLibraryCandidates() {
    return {ProgramFolder() + SevenZipLibraryFileName, SevenZipSystemLibrary};
}

TSevenZipBridge::~TSevenZipBridge() {
    CloseArchive();
    ReleaseArchive();
}

bool TSevenZipBridge::InitSevenZip() {
    if (LibraryLoaded()) {
        return true;
    }
    FLoadError = "no 7-Zip library found";
    for (const std::string& path : FCandidates) {
        if (FileExists(path) && LoadLibraryFile(path)) {
            return true;
        }
    }
    return false;
}

bool TSevenZipBridge::LoadLibraryFile(const std::string& Path) {
    if (LibraryLoaded() && FLibrary->FileName() == Path) {
        return true;
    }
    CloseArchive();
    ReleaseArchive();
    FLibrary = std::make_unique<TSevenZipLibrary>();
    FLoadError.clear();
    return FLibrary->Load(Path, &FLoadError);
}

bool TSevenZipBridge::FormatFromExtension(const std::string& Extension, GUID& ClassId, int& Index) {
    static const std::pair<const char*, int> Map[] = {
        {".zip", 0},  {".gz", 42},  {".gzip", 42}, {".tgz", 42}, {".tpz", 42}, {".bz2", 1},  {".bzip2", 1},
        {".tbz2", 1}, {".tbz", 1},  {".rar", 2},   {".r00", 2},  {".arj", 3},  {".z", 4},    {".taz", 4},
        {".lzh", 5},  {".lha", 5},  {".7z", 6},    {".cab", 7},  {".nsis", 8}, {".lzma", 9}, {".iso", 34},
        {".dmg", 31}, {".msi", 32}, {".xz", 11},   {".chm", 36}, {".rpm", 38}, {".tar", 41}};
    for (const auto& [ext, index] : Map) {
        if (Extension == ext) {
            Index = index;
            ClassId = SevenZipFormatTable[static_cast<std::size_t>(index)];
            return true;
        }
    }
    return false;
}

TComRef<TInStream> TSevenZipBridge::NewInStream(const std::string& FileName) {
    // A later piece of a ZIP archive cut into numbered pieces is read from the first
    // piece on, as the set it is part of.
    std::string source = SplitSetOpenedAs(FileName);
    if (ZipVolumeNameShape(FileName) && ExtractFileExt(FileName) != ".001") {
        const TZipKindInfo kind = DetectZipKind(FileName);
        if (kind.Kind == TZipKind::NumberedSet && kind.Missing.empty()) {
            source = kind.OpenName;
        }
    }
    TComRef<TInStream> stream = MakeComObject<TInStream>(source, FRarPartVolumes);
    FCurrentArchiveName = FileName;
    return stream;
}

TComPtr<IInArchive> TSevenZipBridge::CreateArchive(const GUID& ClassId, bool RaiseOnFailure) {
    TComPtr<IInArchive> archive;
    if (!LibraryLoaded()) {
        return archive;
    }
    const HRESULT r = FLibrary->CreateObject(ClassId, IID_IInArchive, archive.Receive());
    if (Failed(r)) {
        archive.Reset();
        if (RaiseOnFailure) {
            throw EOleSysError(r);
        }
    }
    return archive;
}

bool TSevenZipBridge::TryOpen(const std::string& FileName, const GUID& ClassId) {
    return TryOpenKept(FileName, ClassId, false);
}

bool TSevenZipBridge::TryOpenKept(const std::string& FileName, const GUID& ClassId, bool Keep) {
    TComPtr<IInArchive> archive = CreateArchive(ClassId, true);
    if (!archive) {
        return false;
    }
    // As OpenArchive opens it, so that the archive kept serves it unchanged.
    LimitDecoderMemory(archive.Get());
    struct stat before {};
    const bool known = Keep && ::stat(FileName.c_str(), &before) == 0;
    TComRef<TInStream> stream = NewInStream(FileName);
    auto callback = MakeComObject<TMyArchiveOpenCallback>(*FLibrary);
    if (ClassId == SevenZipFormatTable[SevenZipIndexZip]) {
        callback->OfferVolumes(SplitSetOpenedAs(FileName));
    }
    const std::uint64_t maxCheck = SevenZipMaxCheckStartPosition;
    const HRESULT r = archive->Open(stream->AsInStream(), &maxCheck, callback->AsCallback());
    // An archive whose item names are encrypted asks for its password: it is of this
    // format even though it cannot be opened without one. Any other failure, error
    // results included, is no archive of this format.
    const bool opened = r == S_OK || callback->PasswordAsked();
    if (known && r == S_OK && !callback->PasswordAsked()) {
        auto detected = std::make_unique<TDetected>();
        detected->Archive = std::move(archive);
        detected->Stream = std::move(stream);
        detected->ClassId = ClassId;
        detected->FileName = FileName;
        detected->RarPartVolumes = FRarPartVolumes;
        detected->Identity = before;
        detected->Unreached = callback->UnreachedVolumes();
        FDetected = std::move(detected);
        return true;
    }
    archive->Close();
    return opened;
}

void TSevenZipBridge::DropDetected() {
    if (FDetected) {
        FDetected->Archive->Close();
        FDetected.reset();
    }
}

bool TSevenZipBridge::DetectedIsOf(const std::string& FileName) const {
    if (!FDetected) {
        return false;
    }
    struct stat now {};
    const struct stat& was = FDetected->Identity;
    return FDetected->FileName == FileName && FDetected->RarPartVolumes == FRarPartVolumes &&
           ::stat(FileName.c_str(), &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino &&
           now.st_size == was.st_size && now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == was.st_mtim.tv_nsec && now.st_ctim.tv_sec == was.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == was.st_ctim.tv_nsec;
}

bool TSevenZipBridge::KeptFormat(const std::string& FileName, int& Index) {
    if (!DetectedIsOf(FileName) || FDetected->Index < 0) {
        return false;
    }
    Index = FDetected->Index;
    return true;
}

bool TSevenZipBridge::TakeDetected(const std::string& FileName, const GUID& ClassId) {
    const bool same = DetectedIsOf(FileName) && FDetected->ClassId == ClassId;
    std::unique_ptr<TDetected> detected = std::move(FDetected);
    if (!detected) {
        return false;
    }
    if (!same) {
        detected->Archive->Close();
        return false;
    }
    FArchive = std::move(detected->Archive);
    FInStream = std::move(detected->Stream);
    FCurrentArchiveName = FileName;
    FDetectedUnreached = std::move(detected->Unreached);
    return true;
}

std::string TSevenZipBridge::UnreachedZipVolume(const std::string& FileName,
                                                const std::vector<std::string>& Unreached) {
    if (FInStream->VolumeSet() || ZipVolumeNameShape(FileName)) {
        // Numbered pieces laid end to end: the set stops at the first piece missing, and
        // the pieces before it lack the archive's end (or those after it its start).
        const TZipKindInfo kind = DetectZipKind(FileName);
        if (kind.Kind == TZipKind::NumberedSet) {
            return kind.Missing;
        }
    }
    // The format reads a split set's other volumes itself, asking for each by name; one
    // it did not get it reads around, saying only that the archive has an error.
    TPropVariant error(*FLibrary);
    if (Unreached.empty() || FArchive->GetArchiveProperty(kpidError, &error) != S_OK ||
        error.AsString().empty()) {
        return {};
    }
    return Unreached.front();
}

bool TSevenZipBridge::DetectFormat(const std::string& FileName, int& Index) {
    DropDetected();
    if (!LibraryLoaded()) {
        return false;
    }
    const std::string ext = Lower(ExtractFileExt(FileName));
    // A file whose own format begins at its first byte (a cpio, a tar ...) is that
    // format, even where its last file is a ZIP archive that the ZIP format, tried
    // first, would find behind it as behind a self-extractor's program.
    const bool otherFormat = !OtherFormatOfFile(FileName).empty();
    const auto zipTakenFor = [&](int Candidate) { return otherFormat && Candidate == SevenZipIndexZip; };
    if (ext == ".iso") {
        // Disc images are opened with bytes of their own hidden: nothing is kept.
        for (const int candidate : {SevenZipIndexUdf, SevenZipIndexIso}) {
            if (TryOpen(FileName, SevenZipFormatTable[static_cast<std::size_t>(candidate)])) {
                Index = candidate;
                return true;
            }
        }
    } else {
        GUID classId{};
        int mapped = -1;
        if (FormatFromExtension(ext, classId, mapped) && !zipTakenFor(mapped) &&
            TryOpenKept(FileName, classId, Keepable(mapped))) {
            Index = mapped;
            if (FDetected) {
                FDetected->Index = mapped;
            }
            return true;
        }
    }
    if (IsEmptyTar(FileName)) {
        Index = SevenZipIndexTar;
        return true;
    }
    for (int i = 0; i < SevenZipFormatCount; ++i) {
        if (i == SevenZipIndexBkf || zipTakenFor(i)) {
            continue;
        }
        if (TryOpenKept(FileName, SevenZipFormatTable[static_cast<std::size_t>(i)], Keepable(i))) {
            Index = i;
            if (FDetected) {
                FDetected->Index = i;
            }
            return true;
        }
    }
    return false;
}

bool TSevenZipBridge::OpenArchive(const std::string& FileName, int Index) {
    // The worker reads the open archive while it extracts; another one would pull it away.
    if (FCurrentThread != nullptr) {
        throw Exception(std::string(SSevenZipBusy));
    }
    FOpenPasswordCancelled = false;
    FOpenPasswordSkipped = false;
    FPasswordWasWrong = false;
    FOpenFailure.clear();
    if (Index < 0 || Index >= SevenZipFormatCount) {
        DropDetected();
        return false;
    }
    // A hybrid image with Rock Ridge names is read by them, as an ISO 9660 image: its
    // UDF (and Joliet) names are cut short and changed, and keep no modes or links.
    if (Index == SevenZipIndexUdf && HideJolietBehindRockRidge(FileName, nullptr) &&
        OpenAs(FileName, SevenZipIndexIso)) {
        return true;
    }
    return OpenAs(FileName, Index);
}

bool TSevenZipBridge::OpenAs(const std::string& FileName, int Index) {
    FOpenPasswordCancelled = false;
    FOpenPasswordSkipped = false;
    FPasswordWasWrong = false;
    FClassId = SevenZipFormatTable[static_cast<std::size_t>(Index)];
    FDetectedUnreached.clear();
    FOpenFileName = FileName;
    bool opened = Keepable(Index) && TakeDetected(FileName, FClassId);
    DropDetected();
    if (!opened) {
        FArchive = CreateArchive(FClassId, false);
        if (!FArchive) {
            return false;
        }
        LimitDecoderMemory(FArchive.Get());
        FInStream = NewInStream(FileName);
    }
    FRockRidge = Index == SevenZipIndexIso && HideJolietBehindRockRidge(FileName, FInStream.Get());
    FDebianBinaryShown = Index == SevenZipIndexDeb && ShowDebianBinary(FileName, *FInStream);
    FEmptyTar = false;
    FArComplete = true;
    FArMembers = 0;
    FArNames.clear();
    if (Index == SevenZipIndexDeb) {
        ReadArLayout(FileName, *FInStream);
    }
    FItemFacts.clear();
    FShown.clear();
    FShownMapped = false;
    FCpioComplete = true;
    FOpenCallback = MakeComObject<TMyArchiveOpenCallback>(*FLibrary, [this, FileName](std::string& Password) {
        return FPrompts.AskOpenPassword ? FPrompts.AskOpenPassword(FileName, Password)
                                        : TPasswordAnswer::Skip;
    });
    if (Index == SevenZipIndexZip) {
        FOpenCallback->OfferVolumes(SplitSetOpenedAs(FileName));
    }
    const std::uint64_t maxCheck = SevenZipMaxCheckStartPosition;
    for (;;) {
        std::uint64_t start = 0;
        const HRESULT r = std::exchange(opened, false)
                              ? S_OK
                              : (FInStream->Seek(0, 0, &start),
                                 FArchive->Open(FInStream->AsInStream(), &maxCheck, FOpenCallback->AsCallback()));
        if (r == S_OK && Index == SevenZipIndexZip) {
            // Part of a split archive is not the archive: the entries of the volumes the
            // format could not reach would be missing without a word.
            const std::string unreached =
                UnreachedZipVolume(FileName, FDetectedUnreached.empty() ? FOpenCallback->UnreachedVolumes()
                                                                        : FDetectedUnreached);
            if (!unreached.empty()) {
                FOpenFailure = Format(SZipVolumeUnreached, {ExtractFileName(FileName), unreached});
                FArchive->Close();
                break;
            }
        }
        if (r == S_OK) {
            ReadItemFacts(FileName);
            if (FOpenCallback->PasswordAsked()) {
                FOpenPassword.Assign(FOpenCallback->Password());
            }
            FPasswordWasWrong = false;
            FOpenCallback->WipePassword();
            return true;
        }
        FArchive->Close();
        if (Index == SevenZipIndexTar && IsEmptyTar(FileName)) {
            // Open, with nothing in it, as tar and bsdtar take it.
            FEmptyTar = true;
            FOpenCallback->WipePassword();
            return true;
        }
        if (!FOpenCallback->PasswordAsked()) {
            break;
        }
        if (FOpenCallback->LastAnswer() != TPasswordAnswer::Ok) {
            FOpenPasswordCancelled = true;
            FOpenPasswordSkipped = FOpenCallback->LastAnswer() == TPasswordAnswer::Skip;
            break;
        }
        // A password that does not open the archive: ask again, saying so.
        FPasswordWasWrong = true;
    }
    FPasswordWasWrong = false;
    FOpenCallback->WipePassword();
    FInStream.Reset();
    FOpenCallback.Reset();
    FRockRidge = false;
    FDebianBinaryShown = false;
    return false;
}

void TSevenZipBridge::CloseArchive() {
    // Whoever started the running extraction closes the archive once it is over.
    if (FCurrentThread != nullptr) {
        return;
    }
    // What detection kept stays for the open that follows the close of the archive
    // before: a view closes what it showed before it opens the next one.
    FRockRidge = false;
    FDebianBinaryShown = false;
    FItemFacts.clear();
    FCpioComplete = true;
    FShown.clear();
    FShownMapped = false;
    FEmptyTar = false;
    FArComplete = true;
    FArMembers = 0;
    FArNames.clear();
    FInStream.Reset();
    FOpenCallback.Reset();
    FOpenPassword.Clear();
    if (FArchive) {
        FArchive->Close();
    }
}

void TSevenZipBridge::ReleaseArchive() {
    if (FCurrentThread != nullptr) {
        return;
    }
    DropDetected();
    FArchive.Reset();
}

std::uint32_t TSevenZipBridge::LibraryItemCount() {
    std::uint32_t count = 0;
    if (!FArchive || !FInStream || FEmptyTar || FArchive->GetNumberOfItems(&count) != S_OK) {
        return 0;
    }
    return count;
}

std::uint32_t TSevenZipBridge::ItemCount() {
    // Items that are no entries of the archive (the library's own, the places of
    // relocated folders) are not shown.
    return FShownMapped ? static_cast<std::uint32_t>(FShown.size()) : LibraryItemCount();
}

std::uint32_t TSevenZipBridge::LibraryIndex(std::uint32_t Shown) const {
    return FShownMapped ? FShown[Shown] : Shown;
}

bool TSevenZipBridge::GetFileInfo(std::uint32_t Shown, TFileInfo& Info) {
    if (Shown >= ItemCount()) {
        return false;
    }
    const std::uint32_t Index = LibraryIndex(Shown);
    Info = TFileInfo{};
    const auto read = [&](PROPID Id, TPropVariant& Value) {
        return FArchive->GetProperty(Index, Id, &Value) == S_OK && !Value.Empty();
    };
    TPropVariant v(*FLibrary);
    if (read(kpidIsDir, v)) {
        Info.IsDir = v.AsBool();
    }
    const TItemFacts* facts = Index < FItemFacts.size() ? &FItemFacts[Index] : nullptr;
    v.Clear();
    if (facts != nullptr && !facts->Path.empty()) {
        Info.Path = facts->Path;
    } else if (read(kpidPath, v)) {
        Info.Path = FRockRidge ? SevenZipNameFromBytes(v.AsStoredName()) : v.AsStoredName();
    }
    v.Clear();
    if (read(kpidPackSize, v)) {
        Info.PackedSize = static_cast<std::int64_t>(v.AsUInt64());
    }
    v.Clear();
    if (read(kpidSize, v)) {
        Info.Size = static_cast<std::int64_t>(v.AsUInt64());
    }
    v.Clear();
    // A sparse file of a pax archive is listed as the file it stands for.
    TSparseLayout sparse;
    if (FClassId == SevenZipFormatTable[SevenZipIndexTar] && !Info.IsDir && read(kpidComment, v) &&
        ReadPaxSparseLayout(v.AsString(), sparse)) {
        Info.Size = static_cast<std::int64_t>(sparse.RealSize);
        if (!sparse.RealName.empty()) {
            Info.Path = sparse.RealName;
        }
    }
    if (Info.PackedSize > 0 && Info.Size > 0) {
        double ratio = (1.0 - static_cast<double>(Info.PackedSize) / static_cast<double>(Info.Size)) * 100.0;
        ratio = std::clamp(ratio, 0.0, 100.0);
        // Halves to even.
        Info.Ratio = static_cast<std::uint8_t>(std::nearbyint(ratio));
    }
    v.Clear();
    if (read(kpidEncrypted, v)) {
        Info.Encrypted = v.AsBool();
    }
    v.Clear();
    std::uint64_t ticks = 0;
    bool hasTime = false;
    if (facts != nullptr && facts->TimeWins && facts->Time != 0) {
        ticks = facts->Time;
        hasTime = true;
    } else {
        hasTime = read(kpidMTime, v) && v.AsFileTime(ticks);
    }
    if (!hasTime && facts != nullptr && facts->Time != 0) {
        ticks = facts->Time;
        hasTime = true;
    }
    if (hasTime) {
        Info.Modified = SevenZipFileTimeToLocal(ticks);
    }
    v.Clear();
    if (read(kpidCRC, v)) {
        Info.CRC = static_cast<std::uint32_t>(v.AsUInt64());
    }
    v.Clear();
    if (read(kpidAttrib, v)) {
        Info.Attributes = static_cast<std::uint32_t>(v.AsUInt64());
    }
    if (Info.IsDir) {
        Info.Attributes |= faDirectory;
    }
    if (Info.Path.empty()) {
        Info.Path = SevenZipNamelessItemName(FCurrentArchiveName);
    }
    if (!hasTime && SevenZipFileAge(FCurrentArchiveName, ticks)) {
        Info.Modified = SevenZipFileTimeToLocal(ticks);
    }
    return true;
}

void TSevenZipBridge::GetArchiveInfo(TArchiveInfo& Info) {
    Info = TArchiveInfo{};
    if (FInStream) {
        Info.FileName = FInStream->FileName();
        Info.FileSize = FInStream->FileSize();
    }
    Info.ItemCount = static_cast<std::int32_t>(ItemCount());
    if (FArchive && FInStream && !FEmptyTar) {
        TPropVariant method(*FLibrary);
        if (FArchive->GetArchiveProperty(kpidMethod, &method) == S_OK) {
            Info.Encrypted = method.AsString().find("AES") != std::string::npos;
        }
    }
}

TStream* TSevenZipBridge::InputFileStream() {
    return FInStream ? FInStream->FileStream() : nullptr;
}

// --- The main program's bridge ------------------------------------------------------------

TSevenZipBridge& SevenZipBridge() {
    static TSevenZipBridge bridge;
    return bridge;
}

TSevenZipBridge& WizardSevenZipBridge() {
    // Only numbered volume sets (name.001) are read as one stream here.
    static struct TWizardBridge {
        TWizardBridge() { Bridge.SetRarPartVolumes(false); }
        TSevenZipBridge Bridge;
    } wizard;
    return wizard.Bridge;
}

bool InitSevenZip() {
    return SevenZipBridge().InitSevenZip();
}

bool SevenZipLoadLibraryFile(const std::string& Path) {
    return SevenZipBridge().LoadLibraryFile(Path);
}

bool SevenZipFormatFromExtension(const std::string& Extension, GUID& ClassId, int& Index) {
    return TSevenZipBridge::FormatFromExtension(Extension, ClassId, Index);
}

bool SevenZipTryOpen(const std::string& FileName, const GUID& ClassId) {
    return SevenZipBridge().TryOpen(FileName, ClassId);
}

bool SevenZipDetectFormat(const std::string& FileName, int& Index) {
    return SevenZipBridge().DetectFormat(FileName, Index);
}

bool SevenZipOpenArchive(const std::string& FileName, int Index) {
    return SevenZipBridge().OpenArchive(FileName, Index);
}

void SevenZipCloseArchive() {
    SevenZipBridge().CloseArchive();
}

void SevenZipReleaseArchive() {
    SevenZipBridge().ReleaseArchive();
}

std::uint32_t SevenZipItemCount() {
    return SevenZipBridge().ItemCount();
}

bool SevenZipGetFileInfo(std::uint32_t Index, TFileInfo& Info) {
    return SevenZipBridge().GetFileInfo(Index, Info);
}

void SevenZipGetArchiveInfo(TArchiveInfo& Info) {
    SevenZipBridge().GetArchiveInfo(Info);
}

TStream* SevenZipInputFileStream() {
    return SevenZipBridge().InputFileStream();
}

void SevenZipExtractAll(const std::string& TargetFolder, bool UsePaths, const TSevenZipCallbacks& Callbacks) {
    SevenZipBridge().ExtractAll(TargetFolder, UsePaths, Callbacks);
}

void SevenZipExtractAtIndex(std::uint32_t Index, const std::string& TargetFolder, bool UsePaths,
                            const TSevenZipCallbacks& Callbacks) {
    SevenZipBridge().ExtractAtIndex(Index, TargetFolder, UsePaths, Callbacks);
}

void SevenZipExtractAtAddr(const std::uint32_t* Indices, std::uint32_t Count, const std::string& TargetFolder,
                           bool UsePaths, const TSevenZipCallbacks& Callbacks) {
    SevenZipBridge().ExtractAtAddr(Indices, Count, TargetFolder, UsePaths, Callbacks);
}

} // namespace vesk
