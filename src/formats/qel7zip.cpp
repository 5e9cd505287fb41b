#include "qel7zip.h"

#include "StreamSco.h"
#include "qelFormatStrings.h"
#include "rtl/ArchiveEnds.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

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

void TExtractAllThread::Execute() {
    FResult = RunExtract();
}

HRESULT TExtractAllThread::RunExtract() {
    return FArchive->Extract(nullptr, 0xFFFFFFFF, 0, FCallback.AsCallback());
}

HRESULT TExtractAtIndexThread::RunExtract() {
    return FArchive->Extract(&FIndex, 1, 0, FCallback.AsCallback());
}

HRESULT TExtractAtAddrThread::RunExtract() {
    return FArchive->Extract(FIndices, FCount, 0, FCallback.AsCallback());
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
    TComRef<TInStream> stream = MakeComObject<TInStream>(FileName, FRarPartVolumes);
    FCurrentArchiveName = FileName;
    return stream;
}

bool TSevenZipBridge::HideJolietBehindRockRidge(const std::string& FileName, TInStream* Stream) {
    // The volume descriptors start at sector 16 (2048 bytes each) and end with type 255.
    constexpr std::int64_t DescriptorStart = 16 * 2048;
    constexpr int MaxDescriptors = 64;
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const auto readAt = [fd](std::int64_t Offset, std::uint8_t* Buffer, std::size_t Size) {
        return Offset >= 0 && ::pread(fd, Buffer, Size, Offset) == static_cast<ssize_t>(Size);
    };
    bool rockRidge = false;
    std::vector<std::int64_t> joliet;
    std::uint8_t d[2048];
    for (int k = 0; k < MaxDescriptors && readAt(DescriptorStart + k * 2048, d, sizeof d); ++k) {
        if (std::memcmp(d + 1, "CD001", 5) != 0 || d[0] == 255) {
            break;
        }
        const std::int64_t at = DescriptorStart + k * 2048;
        if (d[0] == 2 && d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E')) {
            joliet.push_back(at + 88); // the escape sequence that makes it Joliet
        } else if (d[0] == 1 && !rockRidge) {
            // Rock Ridge marks the first record of the root directory ("." itself) with
            // the system use entry "SP" (bytes BE EF) right after its one-byte name.
            const std::uint32_t block =
                static_cast<std::uint32_t>(d[128]) | (static_cast<std::uint32_t>(d[129]) << 8);
            const std::uint32_t extent =
                static_cast<std::uint32_t>(d[158]) | (static_cast<std::uint32_t>(d[159]) << 8) |
                (static_cast<std::uint32_t>(d[160]) << 16) | (static_cast<std::uint32_t>(d[161]) << 24);
            std::uint8_t root[64];
            if (block >= 512 && readAt(static_cast<std::int64_t>(extent) * block, root, sizeof root)) {
                const std::size_t nameLength = root[32];
                const std::size_t su = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
                rockRidge = root[0] >= su + 7 && su + 7 <= sizeof root && root[su] == 'S' &&
                            root[su + 1] == 'P' && root[su + 4] == 0xBE && root[su + 5] == 0xEF;
            }
        }
    }
    ::close(fd);
    if (rockRidge && Stream != nullptr) {
        for (const std::int64_t at : joliet) {
            Stream->OverlayByte(at, 0);
        }
    }
    return rockRidge;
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
    return true;
}

bool TSevenZipBridge::DetectFormat(const std::string& FileName, int& Index) {
    DropDetected();
    if (!LibraryLoaded()) {
        return false;
    }
    const std::string ext = Lower(ExtractFileExt(FileName));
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
        if (FormatFromExtension(ext, classId, mapped) && TryOpenKept(FileName, classId, Keepable(mapped))) {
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
        if (i == SevenZipIndexBkf) {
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
    const std::uint64_t maxCheck = SevenZipMaxCheckStartPosition;
    for (;;) {
        std::uint64_t start = 0;
        const HRESULT r = std::exchange(opened, false)
                              ? S_OK
                              : (FInStream->Seek(0, 0, &start),
                                 FArchive->Open(FInStream->AsInStream(), &maxCheck, FOpenCallback->AsCallback()));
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

bool TSevenZipBridge::IsEmptyTar(const std::string& FileName) {
    constexpr std::size_t Block = 512;
    constexpr std::int64_t MaxSize = 1 << 20;
    const std::int64_t size = FileSizeOf(FileName);
    if (size < static_cast<std::int64_t>(2 * Block) || size > MaxSize || size % Block != 0) {
        return false;
    }
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const bool read = ::pread(fd, bytes.data(), bytes.size(), 0) == size;
    ::close(fd);
    return read && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c == 0; });
}

bool TSevenZipBridge::ShowDebianBinary(const std::string& FileName, TInStream& Stream) {
    // The global header, then the first member's 16-byte name field: "debian-binary",
    // padded with blanks, or with "/" and blanks in the GNU form.
    constexpr std::size_t NameAt = 8;
    constexpr std::size_t NameField = 16;
    static constexpr char Magic[] = "!<arch>\n";
    constexpr std::size_t MemberLength = sizeof DebianBinaryName - 1;
    char head[NameAt + NameField];
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool read = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    if (!read || std::memcmp(head, Magic, NameAt) != 0 ||
        std::memcmp(head + NameAt, DebianBinaryName, MemberLength) != 0) {
        return false;
    }
    std::size_t k = NameAt + MemberLength;
    if (head[k] == '/') {
        ++k;
    }
    for (; k < sizeof head; ++k) {
        if (head[k] != ' ') {
            return false;
        }
    }
    // An upper-case last letter: no name the library knows, and no longer the package's.
    Stream.OverlayByte(static_cast<std::int64_t>(NameAt + MemberLength - 1), 'Y');
    return true;
}

void TSevenZipBridge::ReadArLayout(const std::string& FileName, TInStream& Stream) {
    const TArHeaders headers = ReadArHeaders(FileName);
    // Only the archives the bridge knows how to read are judged by it.
    FArComplete = !headers.Known || headers.ReachesEnd;
    bool misread = false;
    for (const TArMember& m : headers.Members) {
        FArMembers += m.Table ? 0 : 1;
        misread = misread || m.NameBytes % 2 != 0;
    }
    if (!misread || !FArComplete) {
        return;
    }
    std::set<std::string> names;
    for (const TArMember& m : headers.Members) {
        names.insert(m.Name);
    }
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::vector<TInStream::TPiece> pieces;
    pieces.push_back({-1, 0, "!<arch>\n"});
    std::map<std::string, std::string> given;
    bool ok = true;
    for (std::size_t k = 0; ok && k < headers.Members.size(); ++k) {
        const TArMember& m = headers.Members[k];
        const auto length = static_cast<std::int64_t>(m.Size);
        if (m.NameBytes == 0) {
            pieces.push_back({static_cast<std::int64_t>(m.HeaderAt), 60 + length, {}});
        } else {
            // A short name of the bridge's own, and the size of the data alone.
            std::string header(60, ' ');
            const std::string name = "vk-ar-" + std::to_string(k);
            const std::string size = std::to_string(m.Size);
            ok = ::pread(fd, header.data(), header.size(), static_cast<off_t>(m.HeaderAt)) == 60 &&
                 names.count(name) == 0 && name.size() <= 16 && size.size() <= 10;
            header.replace(0, 16, name + std::string(16 - std::min<std::size_t>(16, name.size()), ' '));
            header.replace(48, 10, size + std::string(10 - std::min<std::size_t>(10, size.size()), ' '));
            given[name] = m.Name;
            pieces.push_back({-1, 0, header});
            pieces.push_back({static_cast<std::int64_t>(m.DataAt), length, {}});
        }
        if (m.Size % 2 != 0) {
            pieces.push_back({-1, 0, "\n"});
        }
    }
    ::close(fd);
    if (ok) {
        Stream.SetPieces(std::move(pieces));
        FArNames = std::move(given);
    }
}

void TSevenZipBridge::ReadItemFacts(const std::string& FileName) {
    const std::uint32_t count = LibraryItemCount();
    // Made only for the formats that have facts to give: a tar archive of many items
    // holds none, and the library's own list of them is in memory already.
    struct TLazyFacts {
        std::vector<TItemFacts> Items;
        std::uint32_t Count;
        TItemFacts& operator[](std::uint32_t Index) {
            if (Items.size() != Count) {
                Items.resize(Count);
            }
            return Items[Index];
        }
    } facts{{}, count};
    const auto path = [&](std::uint32_t Index) {
        TPropVariant v(*FLibrary);
        if (FArchive->GetProperty(Index, kpidPath, &v) != S_OK) {
            return std::string();
        }
        return FRockRidge ? SevenZipNameFromBytes(v.AsStoredName()) : v.AsStoredName();
    };
    const auto split = [](const std::string& Path) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = Path.find('/', start);
            parts.push_back(
                Path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) {
                return parts;
            }
            start = slash + 1;
        }
    };
    bool any = false;
    if (FClassId == SevenZipFormatTable[SevenZipIndexArj]) {
        // The library takes the Unix time of an entry made on Unix for a DOS one, and
        // keeps no Unix mode.
        const std::vector<TArjEntry> entries = ReadArjEntries(FileName);
        if (entries.size() == count) {
            for (std::uint32_t i = 0; i < count; ++i) {
                facts[i].Time = entries[i].Time;
                facts[i].TimeWins = entries[i].MadeOnUnix;
                facts[i].Mode = entries[i].Mode;
            }
            any = true;
        }
    } else if (FClassId == SevenZipFormatTable[SevenZipIndexCpio]) {
        // The library stops at a damaged header as if the archive ended there, and gives
        // no time for a stored time of 0.
        const TCpioHeaders headers = ReadCpioHeaders(FileName);
        FCpioComplete = headers.ReachesTrailer;
        if (headers.Entries.size() == count) {
            for (std::uint32_t i = 0; i < count; ++i) {
                facts[i].Time = headers.Entries[i].Time;
            }
            any = true;
        }
    } else if (FRockRidge) {
        // The library reads only the first part of a Rock Ridge entry: a long name (and a
        // mode or link) that continues in a continuation area comes out cut short. Its
        // items follow the same walk of the tree; each must agree in kind and size, and
        // its name be a beginning of the full one, or nothing is taken.
        std::vector<TRockRidgeEntry> tree;
        bool agree = ReadRockRidgeTree(FileName, tree) && tree.size() <= count;
        for (std::uint32_t i = 0; agree && i < tree.size(); ++i) {
            TPropVariant dir(*FLibrary);
            TPropVariant size(*FLibrary);
            const bool isDir = FArchive->GetProperty(i, kpidIsDir, &dir) == S_OK && dir.AsBool();
            FArchive->GetProperty(i, kpidSize, &size);
            const std::vector<std::string> theirs = split(path(i));
            const std::vector<std::string> ours = split(tree[i].Path);
            agree = isDir == tree[i].IsDir && (isDir || size.AsUInt64() == tree[i].Size) &&
                    theirs.size() == ours.size();
            for (std::size_t k = 0; agree && k < ours.size(); ++k) {
                agree = ours[k].compare(0, theirs[k].size(), theirs[k]) == 0;
            }
        }
        if (agree) {
            // Folders moved for depth go back to their place.
            const std::vector<bool> hidden = PlaceRelocatedFolders(tree);
            for (std::uint32_t i = 0; i < tree.size(); ++i) {
                facts[i].Path = tree[i].Path;
                facts[i].Mode = tree[i].Mode;
                facts[i].SymLink = tree[i].SymLink;
                facts[i].Hidden = hidden[i];
            }
            any = true;
        }
    } else if (FClassId == SevenZipFormatTable[SevenZipIndexTar]) {
        // The library takes the access time of a GNU header for a name prefix, and lists
        // a volume label as an empty file.
        const TGnuTarNames gnu = ReadGnuTarNames(FileName);
        if (!gnu.Label.empty() && count > 0 && path(0) == gnu.Label) {
            facts[0].Hidden = true;
            any = true;
        }
        for (std::uint32_t i = 0; !gnu.Renamed.empty() && i < count; ++i) {
            const auto it = gnu.Renamed.find(path(i));
            if (it != gnu.Renamed.end()) {
                facts[i].Path = it->second;
                any = true;
            }
        }
    } else if (FClassId == SevenZipFormatTable[SevenZipIndexXar]) {
        // The library gives names stored encoded as their stored text, and lists its
        // table of contents as an item of its own, after the archive's.
        std::vector<TXarEntry> toc;
        const bool read = ReadXarEntries(FileName, toc);
        if (read && toc.size() <= count) {
            bool agree = true;
            for (std::uint32_t i = 0; agree && i < toc.size(); ++i) {
                agree = path(i) == toc[i].StoredPath;
            }
            for (std::uint32_t i = 0; agree && i < toc.size(); ++i) {
                facts[i].Path = toc[i].Path;
            }
        }
        if (count > 0 && path(count - 1) == "[TOC].xml") {
            TPropVariant time(*FLibrary);
            std::uint64_t ticks = 0;
            facts[count - 1].Hidden =
                read ? toc.size() + 1 == count
                     : FArchive->GetProperty(count - 1, kpidMTime, &time) != S_OK || !time.AsFileTime(ticks);
        }
        any = true;
    }
    for (std::uint32_t i = 0; !FArNames.empty() && i < count; ++i) {
        const auto it = FArNames.find(path(i));
        if (it != FArNames.end()) {
            facts[i].Path = it->second;
            any = true;
        }
    }
    if (FDebianBinaryShown && count > 0 && path(0) == DebianBinaryShownName) {
        // The package's first member, listed under the name the bridge gave it.
        facts[0].Path = DebianBinaryName;
        any = true;
    }
    if (any) {
        facts.Items.resize(count);
        FItemFacts = std::move(facts.Items);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!FItemFacts[i].Hidden) {
                FShown.push_back(i);
            }
        }
        FShownMapped = FShown.size() != count;
        if (!FShownMapped) {
            FShown.clear();
        }
    }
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

std::uint32_t TSevenZipBridge::ArchiveErrors() {
    if (!FArchive || !FInStream || FEmptyTar) {
        return 0;
    }
    TPropVariant flags(*FLibrary);
    if (FArchive->GetArchiveProperty(kpidErrorFlags, &flags) != S_OK) {
        return 0;
    }
    // Bytes after the archive's end (padding, a tail) lose no entry; a cpio archive
    // whose headers break off before its trailer does, whatever the library took the
    // rest for.
    std::uint32_t errors = static_cast<std::uint32_t>(flags.AsUInt64()) & ~kArcErrorDataAfterEnd;
    if (!FCpioComplete && (errors & kArcErrorUnexpectedEnd) == 0) {
        errors |= kArcErrorHeaders;
    }
    // Nor does it always say that a LHA archive stops before its end byte, or a CAB file
    // before the size its header declares: entries are missing.
    if ((errors & kArcErrorUnexpectedEnd) == 0 &&
        ((FClassId == SevenZipFormatTable[SevenZipIndexLzh] && !LhaReachesEnd(FInStream->FileName(), true)) ||
         (FClassId == SevenZipFormatTable[SevenZipIndexCab] && !CabReachesEnd(FInStream->FileName())))) {
        errors |= kArcErrorUnexpectedEnd;
    }
    // Nor does the library say so when it stops at a damaged ar header.
    if ((!FArComplete || LibraryItemCount() < FArMembers) && (errors & kArcErrorUnexpectedEnd) == 0) {
        errors |= kArcErrorHeaders;
    }
    return errors;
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

std::map<std::string, std::string> TSevenZipBridge::RockRidgeSymLinks() {
    std::map<std::string, std::string> links;
    if (!FInStream) {
        return links;
    }
    try {
        TComPtr<IInArchive> iso = CreateArchive(SevenZipFormatTable[SevenZipIndexIso], false);
        if (!iso) {
            return links;
        }
        TComRef<TInStream> stream = MakeComObject<TInStream>(FInStream->FileName(), FRarPartVolumes);
        const bool rockRidge = HideJolietBehindRockRidge(FInStream->FileName(), stream.Get());
        const auto name = [rockRidge](const TPropVariant& Value) {
            return rockRidge ? SevenZipNameFromBytes(Value.AsStoredName()) : Value.AsStoredName();
        };
        auto callback = MakeComObject<TMyArchiveOpenCallback>(*FLibrary);
        const std::uint64_t maxCheck = SevenZipMaxCheckStartPosition;
        if (iso->Open(stream->AsInStream(), &maxCheck, callback->AsCallback()) == S_OK) {
            std::uint32_t count = 0;
            if (iso->GetNumberOfItems(&count) != S_OK) {
                count = 0;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                TPropVariant path(*FLibrary);
                TPropVariant link(*FLibrary);
                if (iso->GetProperty(i, kpidSymLink, &link) == S_OK && !link.AsStoredName().empty() &&
                    iso->GetProperty(i, kpidPath, &path) == S_OK) {
                    links[name(path)] = name(link);
                }
            }
        }
        iso->Close();
    } catch (...) {
        links.clear(); // no links known: the items stay as the UDF directory has them
    }
    return links;
}

TStream* TSevenZipBridge::InputFileStream() {
    return FInStream ? FInStream->FileStream() : nullptr;
}

void TSevenZipBridge::ExtractAll(const std::string& TargetFolder, bool UsePaths,
                                 const TSevenZipCallbacks& Callbacks) {
    Extract(TExtractKind::All, nullptr, 0, TargetFolder, UsePaths, Callbacks);
}

void TSevenZipBridge::ExtractAtIndex(std::uint32_t Index, const std::string& TargetFolder, bool UsePaths,
                                     const TSevenZipCallbacks& Callbacks) {
    Extract(TExtractKind::AtIndex, &Index, 1, TargetFolder, UsePaths, Callbacks);
}

void TSevenZipBridge::ExtractAtAddr(const std::uint32_t* Indices, std::uint32_t Count,
                                    const std::string& TargetFolder, bool UsePaths,
                                    const TSevenZipCallbacks& Callbacks) {
    Extract(TExtractKind::AtAddr, Indices, Count, TargetFolder, UsePaths, Callbacks);
}

void TSevenZipBridge::Extract(TExtractKind Kind, const std::uint32_t* Indices, std::uint32_t Count,
                              const std::string& TargetFolder, bool UsePaths,
                              const TSevenZipCallbacks& Callbacks) {
    const std::string_view message = Kind == TExtractKind::All       ? SCouldNotExtractAll
                                     : Kind == TExtractKind::AtIndex ? SCouldNotExtractAtIndex
                                                                     : SCouldNotExtractAtAddr;
    if (!FArchive || !FInStream) {
        throw Exception(std::string(message));
    }
    if (FCurrentThread != nullptr) {
        throw Exception(std::string(SSevenZipBusy));
    }
    if (FEmptyTar) {
        return; // nothing in it
    }
    // The library wants the indices in ascending order; a list in the order the user
    // picked them would have it pass over items.
    std::vector<std::uint32_t> indices;
    if (Kind != TExtractKind::All) {
        const std::uint32_t count = ItemCount();
        for (std::uint32_t i = 0; i < Count; ++i) {
            if (Indices[i] < count) {
                indices.push_back(LibraryIndex(Indices[i]));
            }
        }
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        if (indices.empty()) {
            return;
        }
    }
    FPasswordWasWrong = false;
    TComRef<TArchiveExtractCallback> callback = MakeComObject<TArchiveExtractCallback>(*this);
    callback->Init(FArchive.Get(), TargetFolder, FOverwriteMode, UsePaths);
    callback->SetCallbacks(Callbacks);
    if (!FOpenPassword.Empty()) {
        callback->SeedPassword(FOpenPassword.Str());
    }
    callback->SetItemFacts(&FItemFacts);
    {
        // Only an encrypted item is ever extracted again (for a password that did not fit),
        // and only the files that hard links name are looked for again: an archive of many
        // files keeps no record of each.
        bool encrypted = false;
        std::unordered_set<std::string> targets;
        const std::uint32_t count = LibraryItemCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            TPropVariant e(*FLibrary);
            encrypted = encrypted || (FArchive->GetProperty(i, kpidEncrypted, &e) == S_OK && e.AsBool());
            const std::string target = TArchiveExtractCallback::HardLinkTarget(FArchive.Get(), *FLibrary, i);
            if (!target.empty()) {
                targets.insert(THardLinkBook::NameKey(target));
            }
        }
        callback->SetEncryptedItems(encrypted);
        callback->SetLinkTargets(std::move(targets));
    }
    const bool udf = FClassId == SevenZipFormatTable[SevenZipIndexUdf];
    if (udf) {
        callback->SetSymLinks(RockRidgeSymLinks());
    }
    // Names made on Unix keep their backslashes; the 7z format says per item.
    const bool tarLike = FClassId == SevenZipFormatTable[SevenZipIndexTar] ||
                         FClassId == SevenZipFormatTable[SevenZipIndexCpio] ||
                         FClassId == SevenZipFormatTable[SevenZipIndexRpm] ||
                         FClassId == SevenZipFormatTable[SevenZipIndexDeb] ||
                         FClassId == SevenZipFormatTable[SevenZipIndexXar];
    callback->SetBackslashInNames(tarLike || FRockRidge, FClassId == SevenZipFormatTable[SevenZipIndex7z]);
    callback->SetPaxSparse(FClassId == SevenZipFormatTable[SevenZipIndexTar]);
    callback->SetZeroSumLinks(FClassId == SevenZipFormatTable[SevenZipIndexCpio]);
    callback->SetNamesUnique(udf || FClassId == SevenZipFormatTable[SevenZipIndexIso]);
    callback->SetNamesAsBytes(FRockRidge);
    std::unordered_set<std::uint64_t> meeting;
    callback->SetWatchLedOut(callback->ScanPaths(LibraryItemCount(), meeting));
    callback->SetWatchSameFile(std::move(meeting), FClassId == SevenZipFormatTable[SevenZipIndexTar]);
    bool firstPass = true;
    for (;;) {
        std::unique_ptr<TExtractAllThread> thread;
        if (firstPass && Kind == TExtractKind::All) {
            thread = std::make_unique<TExtractAllThread>(FArchive.Get(), *callback);
        } else if (firstPass && Kind == TExtractKind::AtIndex && indices.size() == 1) {
            thread = std::make_unique<TExtractAtIndexThread>(FArchive.Get(), *callback, indices.front());
        } else {
            thread = std::make_unique<TExtractAtAddrThread>(FArchive.Get(), *callback, indices.data(),
                                                            static_cast<std::uint32_t>(indices.size()));
        }
        callback->SetRequested(indices, firstPass && Kind == TExtractKind::All);
        callback->SetThread(thread.get());
        FCurrentThread = thread.get();
        try {
            thread->Start();
            thread->WaitFor();
        } catch (...) {
            FCurrentThread = nullptr;
            callback->SetThread(nullptr);
            throw Exception(std::string(message));
        }
        FCurrentThread = nullptr;
        callback->SetThread(nullptr);
        callback->Finish();
        if (callback->Cancelled() || callback->Aborted()) {
            callback->SetFolderAttributes();
            return; // the user stopped it
        }
        if (Failed(thread->Result())) {
            throw Exception(std::string(message));
        }
        indices = callback->TakeRetryItems();
        if (indices.empty()) {
            break;
        }
        // Items are extracted again only for a password that did not fit.
        FPasswordWasWrong = true;
        firstPass = false;
    }
    FPasswordWasWrong = false;
    callback->SetFolderAttributes();
    // Every item that was not extracted is named, grouped by why, and whatever the
    // archive lost besides: the first cause alone would hide the others' files.
    std::vector<std::string> lines;
    for (const std::string& file : callback->CreateFailures()) {
        lines.push_back(Format(SCannotCreateFile, {file}));
    }
    for (const auto& [file, target] : callback->LinkFailures()) {
        lines.push_back(Format(SHardLinkNotExtracted, {file, target}));
    }
    for (const std::string& file : callback->DuplicateNames()) {
        lines.push_back(Format(SDuplicateItemName, {file}));
    }
    for (const std::string& file : callback->SpecialFiles()) {
        lines.push_back(Format(SSpecialFileNotExtracted, {file}));
    }
    // A path that was changed was written inside the target folder: where it went is
    // said, as is the item that could not be written for it. Only a path that would
    // have ended outside is said to lead out.
    for (const auto& changed : callback->PathsLeadingOut()) {
        lines.push_back(Format(changed.LeadsOut ? SPathLeadsOut : SPathChanged, {changed.Stored, changed.Target}));
    }
    for (const auto& clash : callback->PathClashes()) {
        lines.push_back(Format(clash.LeadsOut ? SPathLeadsOutClash : SPathChangedClash, {clash.Stored, clash.Target}));
    }
    for (const auto& clash : callback->SameFileClashes()) {
        lines.push_back(Format(SSameFileClash, {clash.Stored, clash.Target, clash.Earlier}));
    }
    if (callback->UnreportedFailures() > 0) {
        lines.emplace_back(message);
    }
    // The items before a cut or a damaged header are whole and stay; that the rest of
    // the archive could not be read is still a failure the user must see (unless an item
    // it cost was already shown as failed).
    const std::uint32_t errors = callback->ReportedFailures() == 0 ? ArchiveErrors() : 0;
    const std::string archiveName = FCurrentArchiveName.empty() ? FInStream->FileName() : FCurrentArchiveName;
    if ((errors & kArcErrorUnexpectedEnd) != 0) {
        lines.push_back(Format(SArchiveUnexpectedEnd, {archiveName}));
    } else if (errors != 0) {
        lines.push_back(Format(SArchiveHeadersDamaged, {archiveName}));
    }
    if (!lines.empty()) {
        std::string text;
        for (const std::string& line : lines) {
            text += (text.empty() ? "" : "\n") + line;
        }
        throw Exception(text);
    }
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
