#include "qel7ZipTypes.h"

#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk {

using namespace sevenzip;

namespace {

constexpr std::uint64_t TicksPerSecond = 10000000;
// Attributes whose upper half holds a POSIX mode.
constexpr std::uint32_t FileAttributeUnixExtension = 0x8000;

// The name GNU tar gives the compacted data of a sparse file in a pax archive
// ("GNUSparseFile.<digits>/" before the file's own name); readers that know the pax
// keys restore the file from it, the 7-Zip library hands it out as it is.
bool IsPaxSparseName(const std::string& Path) {
    static constexpr std::string_view Prefix = "GNUSparseFile.";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = Path.find('/', start);
        if (slash == std::string::npos) {
            return false;
        }
        const std::string_view part(Path.data() + start, slash - start);
        if (part.size() > Prefix.size() && part.substr(0, Prefix.size()) == Prefix &&
            std::all_of(part.begin() + static_cast<std::ptrdiff_t>(Prefix.size()), part.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
        start = slash + 1;
    }
}
constexpr std::int64_t UnixEpochSeconds = 11644473600; // 1601-01-01 to 1970-01-01
constexpr std::int64_t MSecsPerDay = 86400000;
constexpr std::int64_t DaysFrom1601To1899 = 109205; // 1601-01-01 to 1899-12-30

std::uint64_t TicksOf(const struct timespec& T) {
    return static_cast<std::uint64_t>(T.tv_sec + UnixEpochSeconds) * TicksPerSecond +
           static_cast<std::uint64_t>(T.tv_nsec / 100);
}

// The modification time of futimens for FILETIME Ticks and the nanoseconds below them;
// the access time is left as it is.
struct TModTime {
    struct timespec Times[2];
    TModTime(std::uint64_t Ticks, std::uint32_t Ns) {
        Times[0].tv_sec = 0;
        Times[0].tv_nsec = UTIME_OMIT;
        Times[1].tv_sec = static_cast<time_t>(Ticks / TicksPerSecond) - UnixEpochSeconds;
        Times[1].tv_nsec = static_cast<long>(Ticks % TicksPerSecond) * 100 + static_cast<long>(Ns);
    }
};

std::string Lower(std::string S) {
    for (char& c : S) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return S;
}

std::string JoinPath(const std::vector<std::string>& Parts) {
    std::string out;
    for (const std::string& p : Parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += p;
    }
    return out;
}

// The "partNN" of a name part: where its digits start and how many there are.
bool FindRarPart(const std::string& Name, std::size_t& DigitsAt, std::size_t& Digits) {
    const std::string lower = Lower(Name);
    const std::size_t at = lower.rfind(".part");
    if (at == std::string::npos) {
        return false;
    }
    std::size_t end = at + 5;
    while (end < Name.size() && std::isdigit(static_cast<unsigned char>(Name[end]))) {
        ++end;
    }
    if (end == at + 5) {
        return false;
    }
    DigitsAt = at + 5;
    Digits = end - DigitsAt;
    return true;
}

} // namespace

std::string SevenZipNameFromBytes(const std::string& Name) {
    // Back to one byte per character; a character above 0xFF means the format did
    // decode the name.
    std::string bytes;
    bool high = false;
    for (std::size_t i = 0; i < Name.size();) {
        const auto b = static_cast<unsigned char>(Name[i]);
        if (b < 0x80) {
            bytes += Name[i++];
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < Name.size()) {
            bytes += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(Name[i + 1]) & 0x3F));
            high = true;
            i += 2;
        } else {
            return Name;
        }
    }
    if (!high) {
        return Name;
    }
    // Only bytes that form UTF-8 are taken for it.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = b < 0x80           ? 1
                              : (b >> 5) == 0x6  ? 2
                              : (b >> 4) == 0xE  ? 3
                              : (b >> 3) == 0x1E ? 4
                                                 : 0;
        if (n == 0 || i + n > bytes.size()) {
            return Name;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                return Name;
            }
        }
        i += n;
    }
    return bytes;
}

TDateTime SevenZipFileTimeToLocal(std::uint64_t Ticks) {
    if (Ticks > 0x7FFFFFFFFFFFFFFFull) {
        return 0;
    }
    // To the millisecond, then by the time zone's offset at that instant.
    const std::uint64_t utcTicks = Ticks / 10000 * 10000;
    const std::time_t seconds = static_cast<std::time_t>(utcTicks / TicksPerSecond) - UnixEpochSeconds;
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    const std::int64_t shifted =
        static_cast<std::int64_t>(utcTicks) +
        static_cast<std::int64_t>(local.tm_gmtoff) * static_cast<std::int64_t>(TicksPerSecond);
    if (shifted < 0) {
        return 0;
    }
    const std::int64_t msecs = shifted / 10000;
    const std::int64_t days = msecs / MSecsPerDay - DaysFrom1601To1899;
    const double fraction = static_cast<double>(msecs % MSecsPerDay) / static_cast<double>(MSecsPerDay);
    // Before 30 December 1899 the whole part is negative and the fraction counts forward.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

bool SevenZipFileAge(const std::string& FileName, std::uint64_t& Ticks) {
    struct stat st {};
    if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0) {
        return false;
    }
    Ticks = TicksOf(st.st_mtim);
    return true;
}

std::string SevenZipNamelessItemName(const std::string& ArchiveFileName) {
    std::string name = ExtractFileName(ArchiveFileName);
    const std::string ext = ExtractFileExt(name);
    if (!ext.empty()) {
        const std::size_t at = name.find(ext);
        if (at != std::string::npos) {
            name.erase(at, ext.size());
        }
    }
    return name;
}

// --- TInStream --------------------------------------------------------------------------

const IInStreamVtbl TInStream::InVtbl = {
    {Th::Unknown,
     [](void* This, void* Data, std::uint32_t Size, std::uint32_t* Processed) noexcept {
         return Th::Self(This)->Read(Data, Size, Processed);
     }},
    [](void* This, std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) noexcept {
        return Th::Self(This)->Seek(Offset, Origin, NewPosition);
    }};
const IStreamGetSizeVtbl TInStream::SizeVtbl = {
    Th::Unknown, [](void* This, std::uint64_t* Size) noexcept { return Th::Self(This)->GetSize(Size); }};

TInStream::TInStream(const std::string& FileName, bool RarParts)
    : FFile(std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite)), FFileName(FileName),
      FFirstName(FileName) {
    FIn.lpVtbl = &InVtbl;
    FIn.Owner = this;
    FSizeFace.lpVtbl = &SizeVtbl;
    FSizeFace.Owner = this;
    FSize = FFile->Size();
    FVolumeSize = FSize;
    FTotalSize = FSize;
    const std::string ext = ExtractFileExt(FileName);
    std::size_t digitsAt = 0;
    std::size_t digits = 0;
    FRarParts = RarParts && Lower(ext) == ".rar" &&
                Lower(ExtractFileName(FileName)).find("part01") != std::string::npos &&
                FindRarPart(ChangeFileExt(ExtractFileName(FileName), ""), digitsAt, digits);
    // Positions in a set are counted in lengths of the first volume: an empty first
    // volume makes no set (it would place every byte in a volume of its own).
    FVolumeSet = FVolumeSize > 0 &&
                 (ext == ".001" || (RarParts && Lower(ext) == ".rar" &&
                                    Lower(ExtractFileName(FileName)).find("part01") != std::string::npos));
    if (FVolumeSet) {
        FVolume = 1;
        // The set ends with the last volume that follows without a gap.
        int last = 1;
        std::int64_t lastSize = FSize;
        for (int k = 2; k < 100000; ++k) {
            const std::int64_t size = FileSizeOf(VolumeName(k));
            if (size < 0) {
                break;
            }
            last = k;
            lastSize = size;
        }
        FTotalSize = static_cast<std::int64_t>(last - 1) * FVolumeSize + lastSize;
        FLastVolume = last;
    }
}

TInStream::~TInStream() = default;

void TInStream::OverlayByte(std::int64_t Position, std::uint8_t Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FOverlay[Position] = Value;
}

void TInStream::SetPieces(std::vector<TPiece> Pieces) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FVolumeSet) {
        return;
    }
    FPieces = std::move(Pieces);
    FPieceStarts.assign(1, 0);
    for (const TPiece& p : FPieces) {
        const std::int64_t length = p.FileAt < 0 ? static_cast<std::int64_t>(p.Bytes.size()) : p.Length;
        FPieceStarts.push_back(FPieceStarts.back() + length);
    }
    if (FPieces.empty()) {
        FPieceStarts.clear();
    }
}

std::int64_t TInStream::ShownSize() const {
    return !FPieces.empty() ? FPieceStarts.back() : FVolumeSet ? FTotalSize : FSize;
}

HRESULT TInStream::ReadPieces(void* Data, std::uint32_t Size, std::uint32_t* Processed) {
    auto* out = static_cast<std::uint8_t*>(Data);
    std::uint32_t done = 0;
    while (done < Size && FPosition < FPieceStarts.back()) {
        const auto next = std::upper_bound(FPieceStarts.begin(), FPieceStarts.end(), FPosition);
        const std::size_t k = static_cast<std::size_t>(next - FPieceStarts.begin()) - 1;
        const TPiece& piece = FPieces[k];
        const std::int64_t inside = FPosition - FPieceStarts[k];
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(Size - done, FPieceStarts[k + 1] - FPosition));
        if (piece.FileAt < 0) {
            std::memcpy(out + done, piece.Bytes.data() + inside, want);
        } else {
            ssize_t got;
            do {
                got = ::pread(FFile->Handle(), out + done, want, piece.FileAt + inside);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                return E_FAIL;
            }
            if (got == 0) {
                break; // the file shrank: what came is all
            }
            for (auto it = FOverlay.lower_bound(FPosition);
                 it != FOverlay.end() && it->first < FPosition + got; ++it) {
                out[done + static_cast<std::size_t>(it->first - FPosition)] = it->second;
            }
            FPosition += got;
            done += static_cast<std::uint32_t>(got);
            continue;
        }
        FPosition += static_cast<std::int64_t>(want);
        done += static_cast<std::uint32_t>(want);
    }
    if (Processed != nullptr) {
        *Processed = done;
    }
    return S_OK;
}

void* TInStream::FindInterface(const GUID& Iid) noexcept {
    if (Iid == IID_IUnknown || Iid == IID_ISequentialInStream || Iid == IID_IInStream) {
        return &FIn;
    }
    return Iid == IID_IStreamGetSize ? &FSizeFace : nullptr;
}

std::string TInStream::VolumeName(int K) const {
    if (FRarParts) {
        // name.part01.rar, name.part02.rar, ...: the part number keeps its width.
        const std::string folder = ExtractFilePath(FFirstName);
        std::string name = ExtractFileName(FFirstName);
        const std::string ext = ExtractFileExt(name);
        std::string stem = name.substr(0, name.size() - ext.size());
        std::size_t at = 0;
        std::size_t digits = 0;
        if (FindRarPart(stem, at, digits)) {
            std::string number = std::to_string(K);
            if (number.size() < digits) {
                number.insert(0, digits - number.size(), '0');
            }
            stem.replace(at, digits, number);
            return folder + stem + ext;
        }
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", K);
    return ChangeFileExt(FFirstName, suffix);
}

std::vector<std::string> TInStream::VolumeNames() const {
    std::vector<std::string> names;
    if (FVolumeSet) {
        for (int k = 1; k <= FLastVolume; ++k) {
            names.push_back(k == 1 ? FFirstName : VolumeName(k));
        }
        // The set was read as far as this one was missing: its coming would lengthen it.
        names.push_back(VolumeName(FLastVolume + 1));
    }
    return names;
}

bool TInStream::SwitchVolume(int K) {
    const std::string name = VolumeName(K);
    if (!FileExists(name)) {
        return false;
    }
    auto file = std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyWrite);
    FFile = std::move(file);
    FFileName = name;
    FVolume = K;
    FPosition = static_cast<std::int64_t>(K - 1) * FVolumeSize;
    FSize = FFile->Size();
    return true;
}

HRESULT TInStream::Read(void* Data, std::uint32_t Size, std::uint32_t* Processed) {
    if (Processed != nullptr) {
        *Processed = 0;
    }
    std::lock_guard<std::mutex> lock(FLock);
    try {
        if (!FPieces.empty()) {
            return ReadPieces(Data, Size, Processed);
        }
        std::int64_t offset = FPosition;
        if (FVolumeSet) {
            if (FPosition >= FTotalSize || Size == 0) {
                return S_OK;
            }
            const int volume = static_cast<int>(FPosition / FVolumeSize) + 1;
            if (volume != FVolume) {
                const std::int64_t keep = FPosition;
                if (!SwitchVolume(volume)) {
                    return E_FAIL;
                }
                FPosition = keep;
            }
            offset = FPosition - static_cast<std::int64_t>(FVolume - 1) * FVolumeSize;
        }
        if (offset >= FSize || Size == 0) {
            return S_OK;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(Size, FSize - offset));
        ssize_t got;
        do {
            got = ::pread(FFile->Handle(), Data, want, offset);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return E_FAIL;
        }
        for (auto it = FOverlay.lower_bound(FPosition); it != FOverlay.end() && it->first < FPosition + got;
             ++it) {
            static_cast<std::uint8_t*>(Data)[it->first - FPosition] = it->second;
        }
        FPosition += got;
        if (Processed != nullptr) {
            *Processed = static_cast<std::uint32_t>(got);
        }
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TInStream::Seek(std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) {
    std::lock_guard<std::mutex> lock(FLock);
    try {
        std::int64_t target;
        switch (Origin) {
        case 0:
            target = Offset;
            break;
        case 1:
            target = FPosition + Offset;
            break;
        case 2:
            target = ShownSize() + Offset;
            break;
        default:
            return E_FAIL;
        }
        if (target < 0) {
            return E_FAIL;
        }
        // The very end of the set needs no volume; any other position needs its own.
        if (FVolumeSet && target != FTotalSize) {
            const int volume = static_cast<int>(target / FVolumeSize) + 1;
            if (volume != FVolume && !SwitchVolume(volume)) {
                return E_FAIL;
            }
            FFile->Seek(target - static_cast<std::int64_t>(FVolume - 1) * FVolumeSize, soBeginning);
        }
        FPosition = target;
        if (NewPosition != nullptr) {
            *NewPosition = static_cast<std::uint64_t>(target);
        }
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TInStream::GetSize(std::uint64_t* Size) {
    if (Size == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> lock(FLock);
    *Size = static_cast<std::uint64_t>(ShownSize());
    return S_OK;
}

// --- TOutStream -------------------------------------------------------------------------

const IOutStreamVtbl TOutStream::OutVtbl = {
    {Th::Unknown,
     [](void* This, const void* Data, std::uint32_t Size, std::uint32_t* Processed) noexcept {
         return Th::Self(This)->Write(Data, Size, Processed);
     }},
    [](void* This, std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) noexcept {
        return Th::Self(This)->Seek(Offset, Origin, NewPosition);
    },
    [](void* This, std::uint64_t NewSize) noexcept { return Th::Self(This)->SetSize(NewSize); }};

TOutStream::TOutStream(int Handle, std::string FileName) : FHandle(Handle), FFileName(std::move(FileName)) {
    FOut.lpVtbl = &OutVtbl;
    FOut.Owner = this;
}

TOutStream::~TOutStream() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
}

void* TOutStream::FindInterface(const GUID& Iid) noexcept {
    return Iid == IID_IUnknown || Iid == IID_ISequentialOutStream || Iid == IID_IOutStream ? &FOut : nullptr;
}

HRESULT TOutStream::Write(const void* Data, std::uint32_t Size, std::uint32_t* Processed) {
    const auto* p = static_cast<const std::uint8_t*>(Data);
    if (FSparse) {
        const bool ok = WriteSparse(p, Size);
        FWritten += ok ? Size : 0;
        if (Processed != nullptr) {
            *Processed = ok ? Size : 0;
        }
        return ok ? S_OK : E_FAIL;
    }
    if (FHoles) {
        // Whole blocks of zeros stay holes; everything else is written where it belongs.
        constexpr std::uint64_t Block = 4096;
        std::uint32_t done = 0;
        bool ok = true;
        while (ok && done < Size) {
            const std::uint64_t at = FWritten + done;
            const auto length =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(Size - done, Block - at % Block));
            const std::uint8_t* chunk = p + done;
            const bool zeros =
                length == Block && chunk[0] == 0 && std::memcmp(chunk, chunk + 1, length - 1) == 0;
            ok = zeros || WriteAt(chunk, length, at);
            done += ok ? length : 0;
        }
        FWritten += done;
        if (Processed != nullptr) {
            *Processed = done;
        }
        return ok ? S_OK : E_FAIL;
    }
    std::uint32_t done = 0;
    while (done < Size) {
        const ssize_t n = ::write(FHandle, p + done, Size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    FWritten += done;
    if (Processed != nullptr) {
        *Processed = done;
    }
    return done == Size ? S_OK : E_FAIL;
}

void TOutStream::SetSparse(const TSparseLayout& Layout) {
    FSparse = true;
    FLayout = Layout;
    FMapPending = Layout.MapInData;
}

bool TOutStream::WriteAt(const std::uint8_t* Data, std::size_t Size, std::uint64_t Offset) {
    while (Size > 0) {
        const ssize_t n = ::pwrite(FHandle, Data, Size, static_cast<off_t>(Offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        Data += n;
        Size -= static_cast<std::size_t>(n);
        Offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool TOutStream::WriteSparse(const std::uint8_t* Data, std::size_t Size) {
    if (FSparseFailed) {
        return true; // the item has failed already; the rest of its data goes nowhere
    }
    std::string head; // the first piece's bytes that came with the end of the list
    if (FMapPending) {
        constexpr std::size_t MaxMapText = 64u << 20;
        FMapText.append(reinterpret_cast<const char*>(Data), Size);
        std::size_t consumed = 0;
        bool needMore = false;
        if (!ReadSparseMapInData(FMapText, FLayout, consumed, needMore)) {
            // A list that is no list fails the item once the library is done with it.
            FSparseFailed = !needMore || FMapText.size() > MaxMapText;
            if (FSparseFailed) {
                FMapText.clear();
            }
            return true;
        }
        FMapPending = false;
        if (FMapText.size() > consumed) {
            head = FMapText.substr(consumed);
        } else {
            FSkip = consumed - FMapText.size();
        }
        FMapText.clear();
        Data = reinterpret_cast<const std::uint8_t*>(head.data());
        Size = head.size();
    }
    if (FSkip > 0) {
        const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(FSkip, Size));
        FSkip -= skip;
        Data += skip;
        Size -= skip;
    }
    while (Size > 0) {
        while (FPiece < FLayout.Pieces.size() && FStored - FPieceAt >= FLayout.Pieces[FPiece].second) {
            FPieceAt += FLayout.Pieces[FPiece].second;
            ++FPiece;
        }
        if (FPiece >= FLayout.Pieces.size()) {
            FSparseFailed = true; // more data than the pieces hold
            return true;
        }
        const auto& [offset, length] = FLayout.Pieces[FPiece];
        const std::uint64_t into = FStored - FPieceAt;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - into, Size));
        if (!WriteAt(Data, n, offset + into)) {
            FSparseFailed = true;
            return false;
        }
        FStored += n;
        Data += n;
        Size -= n;
    }
    return true;
}

bool TOutStream::FinishSparse() {
    std::uint64_t stored = 0;
    for (const auto& piece : FLayout.Pieces) {
        stored += piece.second;
    }
    return FSparse && !FSparseFailed && !FMapPending && FSkip == 0 && FStored == stored &&
           ::ftruncate(FHandle, static_cast<off_t>(FLayout.RealSize)) == 0;
}

bool TOutStream::FinishHoles() {
    return FHoles && ::ftruncate(FHandle, static_cast<off_t>(FWritten)) == 0;
}

HRESULT TOutStream::Seek(std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) {
    if (Origin > 2 || FSparse || FHoles) {
        return E_FAIL; // the pieces of a sparse file come in order
    }
    const off_t at = ::lseek(FHandle, Offset, static_cast<int>(Origin));
    if (at < 0) {
        return E_FAIL;
    }
    if (NewPosition != nullptr) {
        *NewPosition = static_cast<std::uint64_t>(at);
    }
    return S_OK;
}

HRESULT TOutStream::SetSize(std::uint64_t NewSize) {
    if (FSparse) {
        return S_OK; // the whole size is set once every piece is in place
    }
    if (::lseek(FHandle, static_cast<off_t>(NewSize), SEEK_SET) < 0 ||
        ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) {
        return E_FAIL;
    }
    return S_OK;
}

// --- TMyArchiveOpenCallback -------------------------------------------------------------

const IArchiveOpenCallbackVtbl TMyArchiveOpenCallback::CallbackVtbl = {
    Th::Unknown, [](void*, const std::uint64_t*, const std::uint64_t*) noexcept { return S_OK; },
    [](void*, const std::uint64_t*, const std::uint64_t*) noexcept { return S_OK; }};
const ICryptoGetTextPasswordVtbl TMyArchiveOpenCallback::PasswordVtbl = {
    Th::Unknown,
    [](void* This, BSTR* Password) noexcept { return Th::Self(This)->CryptoGetTextPassword(Password); }};

TMyArchiveOpenCallback::TMyArchiveOpenCallback(const TSevenZipLibrary& Library,
                                               std::function<TPasswordAnswer(std::string&)> AskPassword)
    : FLibrary(Library), FAskPassword(std::move(AskPassword)) {
    FCallback.lpVtbl = &CallbackVtbl;
    FCallback.Owner = this;
    FPasswordFace.lpVtbl = &PasswordVtbl;
    FPasswordFace.Owner = this;
}

void* TMyArchiveOpenCallback::FindInterface(const GUID& Iid) noexcept {
    if (Iid == IID_IUnknown || Iid == IID_IArchiveOpenCallback) {
        return &FCallback;
    }
    return Iid == IID_ICryptoGetTextPassword ? &FPasswordFace : nullptr;
}

TMyArchiveOpenCallback::~TMyArchiveOpenCallback() {
    WipePassword();
}

void TMyArchiveOpenCallback::WipePassword() {
    WipeString(FPassword);
}

HRESULT TMyArchiveOpenCallback::CryptoGetTextPassword(BSTR* Password) {
    if (Password == nullptr) {
        return E_INVALIDARG;
    }
    *Password = nullptr;
    FPasswordAsked = true;
    if (!FAskPassword) {
        // Detection asks nobody: that the library asked is the answer.
        return S_FALSE;
    }
    try {
        WipePassword();
        FLastAnswer = FAskPassword(FPassword);
        if (FLastAnswer != TPasswordAnswer::Ok) {
            WipePassword();
            return E_ABORT;
        }
        *Password = FLibrary.AllocPassword(FPassword);
        return *Password != nullptr ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        FLastAnswer = TPasswordAnswer::Cancel;
        return E_ABORT;
    }
}

// --- TArchiveExtractCallback ------------------------------------------------------------

const IArchiveExtractCallbackVtbl TArchiveExtractCallback::CallbackVtbl = {
    {Th::Unknown, [](void* This, std::uint64_t Total) noexcept { return Th::Self(This)->SetTotal(Total); },
     [](void* This, const std::uint64_t* Completed) noexcept {
         return Th::Self(This)->SetCompleted(Completed);
     }},
    [](void* This, std::uint32_t Index, void** Out, std::int32_t AskMode) noexcept {
        return Th::Self(This)->GetStream(Index, Out, AskMode);
    },
    [](void* This, std::int32_t AskMode) noexcept { return Th::Self(This)->PrepareOperation(AskMode); },
    [](void* This, std::int32_t Result) noexcept { return Th::Self(This)->SetOperationResult(Result); }};
const ICryptoGetTextPasswordVtbl TArchiveExtractCallback::PasswordVtbl = {
    Th::Unknown,
    [](void* This, BSTR* Password) noexcept { return Th::Self(This)->CryptoGetTextPassword(Password); }};

TArchiveExtractCallback::TArchiveExtractCallback(TSevenZipBridge& Bridge) : FBridge(Bridge) {
    FCallback.lpVtbl = &CallbackVtbl;
    FCallback.Owner = this;
    FPasswordFace.lpVtbl = &PasswordVtbl;
    FPasswordFace.Owner = this;
}

TArchiveExtractCallback::~TArchiveExtractCallback() {
    DiscardCurrentFile(); // an extraction that ended by an exception leaves no private file
}

void* TArchiveExtractCallback::FindInterface(const GUID& Iid) noexcept {
    if (Iid == IID_IUnknown || Iid == IID_IProgress || Iid == IID_IArchiveExtractCallback) {
        return &FCallback;
    }
    return Iid == IID_ICryptoGetTextPassword ? &FPasswordFace : nullptr;
}

void TArchiveExtractCallback::Init(IInArchive* Archive, const std::string& TargetFolder,
                                   std::uint8_t OverwriteMode, bool UsePaths) {
    FArchive = Archive;
    FTargetFolder = IncludeTrailingPathDelimiter(TargetFolder);
    FOverwriteMode = OverwriteMode;
    FUsePaths = UsePaths;
    // The folder the user chose: a link naming it is followed; nothing below it is.
    const std::string folder = ExcludeTrailingPathDelimiter(FTargetFolder);
    if (!ForceDirectories(folder)) {
        throw Exception(Format(SCannotCreateFolderBecause, {folder, SysErrorMessage(errno)}));
    }
    FRoot = std::make_unique<TSafeFolder>(folder);
    if (!FRoot->IsOpen()) {
        throw Exception(Format(SCannotCreateFolderBecause, {folder, SysErrorMessage(errno)}));
    }
}

void TArchiveExtractCallback::SeedPassword(const std::string& Password) {
    std::lock_guard<std::mutex> lock(FPasswordLock);
    FPassword.Assign(Password);
    FPasswordKept = true;
    FPasswordFromUser = false;
}

void TArchiveExtractCallback::Synchronize(const std::function<void()>& Routine) {
    std::string name;
    bool showName = false;
    if (FCallbacks.NameCallback) {
        std::lock_guard<std::mutex> lock(FNameLock);
        showName = std::exchange(FNamePending, false);
        if (showName) {
            name = std::move(FPendingName);
            FPendingName.clear();
            FLastName = std::chrono::steady_clock::now();
        }
    }
    const auto both = [&] {
        if (showName) {
            FCallbacks.NameCallback(FThread, name);
        }
        Routine();
    };
    if (FThread != nullptr) {
        FThread->Synchronize(both);
    } else {
        both();
    }
}

void TArchiveExtractCallback::NoteName(const std::string& Target) {
    if (!FCallbacks.NameCallback) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FNameLock);
        FPendingName = Target;
        FNamePending = true;
        if (std::chrono::steady_clock::now() - FLastName < std::chrono::milliseconds(100)) {
            return;
        }
    }
    Synchronize([] {});
}

void TArchiveExtractCallback::DiscardCurrentFile() {
    if (FOutStream && FOutFolder) {
        FOutFolder->Discard(FOutTemp);
    }
    FOutStream.Reset();
    FOutFolder.reset();
    FOutTemp.clear();
    FOutName.clear();
}

bool TArchiveExtractCallback::CommitCurrentFile() {
    // A folder moved away while the file was written (a link perhaps put in its place)
    // is outside the target now: the file takes no name in it.
    bool ok = FOutStream && FOutFolder && FRoot->StillHolds(*FOutFolder, FOutFolderParts) &&
              (FOutNew ? FOutFolder->CommitNew(FOutTemp, FOutName, FOutStream->Handle())
                       : FOutFolder->Commit(FOutTemp, FOutName));
    if (!ok) {
        DiscardCurrentFile();
        return false;
    }
    FOutStream.Reset();
    FOutFolder.reset();
    FOutTemp.clear();
    FOutName.clear();
    return true;
}

bool TArchiveExtractCallback::IsSplitPiece(std::uint32_t Index) const {
    const TSevenZipLibrary& lib = FBridge.Library();
    for (const PROPID id : {kpidSplitBefore, kpidSplitAfter}) {
        TPropVariant v(lib);
        if (FArchive->GetProperty(Index, id, &v) == S_OK && v.AsBool()) {
            return true;
        }
    }
    // ARJ tells a piece only by where in the whole file its bytes belong.
    TPropVariant position(lib);
    return FArchive->GetProperty(Index, kpidPosition, &position) == S_OK && !position.Empty();
}

bool TArchiveExtractCallback::HasDeclaredSize() const {
    if (FOutStream->Holes() && !FOutStream->FinishHoles()) {
        return false;
    }
    TPropVariant size(FBridge.Library());
    if (FArchive->GetProperty(FIndex, kpidSize, &size) != S_OK || size.Empty()) {
        return true;
    }
    if (FOutStream->Sparse()) {
        // The stored pieces are the declared size; the file is as long as its layout.
        return FOutStream->Written() == size.AsUInt64() && FOutStream->FinishSparse();
    }
    struct stat st {};
    return ::fstat(FOutStream->Handle(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) == size.AsUInt64();
}

bool TArchiveExtractCallback::LastFolderStillThere(const std::vector<std::string>& Parts) const {
    if (!FLastFolder || FLastFolderParts != Parts) {
        return false;
    }
    // Level by level from the target down: a level checked alone would be reached through
    // a link put in place of a folder above it, wherever that link points.
    for (const TKeptLevel& level : FLastFolderChain) {
        struct stat st {};
        if (::fstatat(FRoot->Handle(), level.Path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_dev != level.Device || st.st_ino != level.Inode) {
            return false;
        }
    }
    return true;
}

void TArchiveExtractCallback::KeepLastFolder(const std::shared_ptr<TSafeFolder>& Folder,
                                             const std::vector<std::string>& Parts) {
    // Each check looks up every level above the one it checks: a folder deeper than
    // this is walked to for each file instead.
    constexpr std::size_t kMaxKeptDepth = 32;
    FLastFolder.reset();
    FLastFolderParts.clear();
    FLastFolderChain.clear();
    if (Parts.size() > kMaxKeptDepth) {
        return;
    }
    std::vector<TKeptLevel> chain;
    chain.reserve(Parts.size());
    std::string path;
    struct stat st {};
    for (const std::string& part : Parts) {
        path += (path.empty() ? "" : "/") + part;
        if (::fstatat(FRoot->Handle(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            return;
        }
        chain.push_back({path, st.st_dev, st.st_ino});
    }
    // The walk's folder must be the one now at the path (it may have moved since); the
    // target itself is held open and needs no check.
    if (!chain.empty() &&
        (::fstat(Folder->Handle(), &st) != 0 || st.st_dev != chain.back().Device || st.st_ino != chain.back().Inode)) {
        return;
    }
    FLastFolderChain = std::move(chain);
    FLastFolder = Folder;
    FLastFolderParts = Parts;
}

void TArchiveExtractCallback::Finish() {
    // An item still held was not finished: cancelled, or the library gave up in it.
    DiscardCurrentFile();
    FLastFolder.reset();
    FLastFolderParts.clear();
    FLastFolderChain.clear();
}

void TArchiveExtractCallback::SetRequested(std::vector<std::uint32_t> Indices, bool All) {
    FRequested = std::move(Indices);
    FAllRequested = All;
}

bool TArchiveExtractCallback::IsRequested(std::uint32_t Index) const {
    return FAllRequested || std::binary_search(FRequested.begin(), FRequested.end(), Index);
}

std::vector<std::uint32_t> TArchiveExtractCallback::TakeRetryItems() {
    std::vector<std::uint32_t> items = std::move(FRetry);
    FRetry.clear();
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::lock_guard<std::mutex> lock(FPasswordLock);
    for (TSecureString& failed : FFailedThisPass) {
        FFailedEarlier.push_back(std::move(failed));
    }
    FFailedThisPass.clear();
    FRetryPass = FRetryPass || !items.empty();
    return items;
}

HRESULT TArchiveExtractCallback::SetTotal(std::uint64_t Total) {
    FTotal = Total;
    return S_OK;
}

HRESULT TArchiveExtractCallback::SetCompleted(const std::uint64_t* Completed) {
    // A stop signal (SIGTERM, SIGINT, SIGHUP) cancels without a question.
    if (StopSignalReceived() != 0) {
        FCancelled = true;
    }
    if (FCancelled) {
        return E_ABORT;
    }
    if (Completed == nullptr || !FCallbacks.ProgressCallback) {
        return S_OK;
    }
    const std::uint64_t total = FTotal;
    const double percent =
        total > 0 ? static_cast<double>(*Completed) / static_cast<double>(total) * 100.0 : 0.0;
    {
        // The display changes by whole percents; in between, the question whether to
        // cancel is still asked a few times a second.
        std::lock_guard<std::mutex> lock(FProgressLock);
        const auto now = std::chrono::steady_clock::now();
        const int whole = static_cast<int>(percent);
        if (whole == FLastPercent && now - FLastProgress < std::chrono::milliseconds(100)) {
            return S_OK;
        }
        FLastPercent = whole;
        FLastProgress = now;
    }
    bool cancel = false;
    try {
        Synchronize([&] { FCallbacks.ProgressCallback(FThread, percent, cancel); });
    } catch (...) {
        cancel = true;
    }
    if (cancel) {
        FCancelled = true;
        return E_ABORT;
    }
    return S_OK;
}

HRESULT TArchiveExtractCallback::GetStream(std::uint32_t Index, void** OutStream, std::int32_t AskMode) {
    if (OutStream == nullptr) {
        return E_INVALIDARG;
    }
    *OutStream = nullptr;
    try {
        return GetStreamSafe(Index, OutStream, AskMode);
    } catch (...) {
        *OutStream = nullptr;
        return E_FAIL;
    }
}

// Whatever the archive names, the item lands below the target folder: no absolute path,
// no drive, no "." or ".." part.
std::vector<std::string> TArchiveExtractCallback::TargetParts(const std::string& Path,
                                                              std::uint32_t Attributes, bool* LeadsOut,
                                                              bool* Escapes) const {
    // A tab or a line feed is an ordinary character of a Linux name, and the archive's.
    const bool backslash =
        !(FBackslashInNames || (FBackslashWhenUnix && (Attributes & FileAttributeUnixExtension) != 0));
    std::vector<std::string> parts = SafeEntryPathComponents(Path, backslash, LeadsOut);
    if (!FUsePaths && parts.size() > 1) {
        parts.erase(parts.begin(), parts.end() - 1);
    }
    if (!FUsePaths && LeadsOut != nullptr) {
        *LeadsOut = false; // no path is kept at all
    }
    if (Escapes != nullptr) {
        *Escapes = FUsePaths && EntryNameEscapes(Path, backslash);
    }
    return parts;
}

bool TArchiveExtractCallback::AnyPathLeadsOut(std::uint32_t Count) const {
    for (std::uint32_t i = 0; i < Count; ++i) {
        if (EntryNameLeadsOut(ItemPath(i), true)) {
            return true;
        }
    }
    return false;
}

namespace {

// A hash of the file a name lands on, in a form rougher than TargetParts: "\" always
// separates, and every leading drive goes; only the last part counts without paths.
std::uint64_t RoughTargetHash(const std::string& Name, bool UsePaths) {
    constexpr std::uint64_t Basis = 14695981039346656037ull;
    constexpr std::uint64_t Prime = 1099511628211ull;
    std::uint64_t hash = Basis;
    bool leading = true;
    std::size_t i = 0;
    while (i <= Name.size()) {
        std::size_t end = i;
        while (end < Name.size() && Name[end] != '/' && Name[end] != '\\') {
            ++end;
        }
        const std::string_view part(Name.data() + i, end - i);
        const bool drive =
            part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
        if (!part.empty() && part != "." && part != ".." && !(leading && drive)) {
            leading = false;
            if (!UsePaths) {
                hash = Basis;
            }
            hash = (hash ^ '/') * Prime;
            for (const char c : part) {
                hash = (hash ^ static_cast<unsigned char>(c == '\0' ? '_' : c)) * Prime;
            }
        }
        i = end + 1;
    }
    return hash;
}

} // namespace

bool TArchiveExtractCallback::ScanPaths(std::uint32_t Count,
                                        std::unordered_set<std::uint64_t>& Meeting) const {
    // A Bloom filter of 16 bits an item: a hash it has seen before is a candidate. No
    // two items that share a target are missed; about one item in a thousand is watched
    // for nothing.
    bool leadsOut = false;
    const std::uint64_t bits = std::max<std::uint64_t>(64, std::uint64_t{16} * Count);
    std::vector<std::uint64_t> filter(static_cast<std::size_t>((bits + 63) / 64));
    for (std::uint32_t i = 0; i < Count; ++i) {
        std::string path = ItemPath(i);
        if (path.empty()) {
            path = SevenZipNamelessItemName(FBridge.CurrentArchiveName()); // as it is written
        }
        leadsOut = leadsOut || EntryNameLeadsOut(path, true);
        const std::uint64_t hash = RoughTargetHash(path, FUsePaths);
        const std::uint64_t step = ((hash >> 29) ^ (hash * 0x9E3779B97F4A7C15ull)) | 1;
        bool seen = true;
        for (std::uint64_t k = 0; k < 6; ++k) {
            const std::uint64_t bit = (hash + k * step) % bits;
            std::uint64_t& word = filter[static_cast<std::size_t>(bit / 64)];
            seen = seen && (word & (std::uint64_t{1} << (bit % 64))) != 0;
            word |= std::uint64_t{1} << (bit % 64);
        }
        if (seen) {
            Meeting.insert(hash);
        }
    }
    return leadsOut;
}

std::string TArchiveExtractCallback::ItemPath(std::uint32_t Index) const {
    const TItemFacts* facts = FactsOf(Index);
    if (facts != nullptr && !facts->Path.empty()) {
        return facts->Path;
    }
    TPropVariant v(FBridge.Library());
    if (FArchive == nullptr || FArchive->GetProperty(Index, kpidPath, &v) != S_OK) {
        return std::string();
    }
    return FNamesAsBytes ? SevenZipNameFromBytes(v.AsStoredName()) : v.AsStoredName();
}

void TArchiveExtractCallback::NoteMadeFolders(const std::vector<std::string>& Parts, std::size_t Made) {
    for (std::size_t k = Parts.size() - std::min(Made, Parts.size()); k < Parts.size(); ++k) {
        FMadeFolders.insert(JoinPath(std::vector<std::string>(Parts.begin(), Parts.begin() + k + 1)));
    }
}

void TArchiveExtractCallback::SetFolderAttributes() {
    // Deepest first; a folder that existed before the extraction is the user's and keeps
    // what it has.
    std::stable_sort(
        FFolderItems.begin(), FFolderItems.end(),
        [](const TFolderItem& A, const TFolderItem& B) { return A.Parts.size() > B.Parts.size(); });
    const unsigned umask = ProcessUmask();
    for (const TFolderItem& item : FFolderItems) {
        if (FMadeFolders.count(JoinPath(item.Parts)) == 0) {
            continue;
        }
        TSafeFolder folder;
        std::string failed;
        if (!FRoot->OpenSubfolder(item.Parts, false, folder, failed)) {
            continue;
        }
        if (item.HasTime) {
            ::futimens(folder.Handle(), TModTime(item.Time, item.TimeNs).Times);
        }
        if (item.Mode >= 0) {
            folder.SetMode(static_cast<unsigned>(item.Mode), umask);
        }
    }
    FFolderItems.clear();
}

// The file a password is asked for. The library asks as it starts to decode a block,
// which may be before it hands over the block's first item: while the item at hand is
// not encrypted (an empty file, a folder), the prompt names the next encrypted item that
// is to be extracted.
std::string TArchiveExtractCallback::PasswordItemPath() const {
    if (FArchive == nullptr || (FEncrypted && !FCurrentPath.empty())) {
        return FCurrentPath;
    }
    const TSevenZipLibrary& lib = FBridge.Library();
    std::uint32_t count = 0;
    if (FArchive->GetNumberOfItems(&count) != S_OK) {
        return FCurrentPath;
    }
    for (std::uint32_t i = FCurrentPath.empty() ? FIndex : FIndex + 1; i < count; ++i) {
        TPropVariant e(lib);
        if (!IsRequested(i) || FArchive->GetProperty(i, kpidEncrypted, &e) != S_OK || !e.AsBool()) {
            continue;
        }
        std::string path = ItemPath(i);
        if (path.empty()) {
            path = SevenZipNamelessItemName(FBridge.CurrentArchiveName());
        }
        std::uint32_t attributes = 0;
        TPropVariant a(lib);
        if (FArchive->GetProperty(i, kpidAttrib, &a) == S_OK) {
            attributes = static_cast<std::uint32_t>(a.AsUInt64());
        }
        return FTargetFolder + JoinPath(TargetParts(path, attributes));
    }
    return FCurrentPath;
}

HRESULT TArchiveExtractCallback::GetStreamSafe(std::uint32_t Index, void** OutStream, std::int32_t AskMode) {
    DiscardCurrentFile(); // the library never reported the previous item: it is not whole
    FCurrentPath.clear();
    FIndex = Index;
    FEncrypted = false;
    FHasTime = false;
    FTimeNs = 0;
    FAttributes = 0;
    FMode = -1;
    FFileType = 0;
    FZeroSumLink = false;
    FLibrarySkipped = false;
    FStoredName.clear();
    FSymLink.clear();
    FLinkKey.clear();
    FLinkName.clear();
    FNodeGroupFirst = false;
    if (FArchive == nullptr) {
        return S_OK;
    }
    const TItemFacts* facts = FactsOf(Index);
    if (facts != nullptr && facts->Hidden) {
        return S_OK; // no entry of the archive: nothing to write, nothing missing
    }
    const TSevenZipLibrary& lib = FBridge.Library();
    std::string path = ItemPath(Index);
    bool isDir = false;
    {
        TPropVariant d(lib);
        if (FArchive->GetProperty(Index, kpidIsDir, &d) == S_OK) {
            isDir = d.AsBool();
        }
        TPropVariant e(lib);
        if (FArchive->GetProperty(Index, kpidEncrypted, &e) == S_OK) {
            FEncrypted = e.AsBool();
        }
        TPropVariant a(lib);
        if (FArchive->GetProperty(Index, kpidAttrib, &a) == S_OK) {
            FAttributes = static_cast<std::uint32_t>(a.AsUInt64());
        }
    }
    // The pieces of a sparse file of a pax archive, where its records say how they lie.
    TSparseLayout sparse;
    bool isSparse = false;
    bool sparseMarked = false; // records of a sparse file, whether or not they hold together
    if (FPaxSparse && !isDir) {
        TPropVariant c(lib);
        if (FArchive->GetProperty(Index, kpidComment, &c) == S_OK) {
            const std::string records = c.AsString();
            sparseMarked = records.find("GNU.sparse.") != std::string::npos;
            if (ReadPaxSparseLayout(records, sparse)) {
                isSparse = true;
                if (!sparse.RealName.empty()) {
                    path = sparse.RealName;
                }
            }
        }
    }
    if (path.empty()) {
        path = SevenZipNamelessItemName(FBridge.CurrentArchiveName());
    }
    bool leadsOut = false;
    bool escapes = false;
    std::vector<std::string> parts = TargetParts(path, FAttributes, &leadsOut, &escapes);
    // A path the scan before the run did not see leading out (a sparse file's real name)
    // is checked against the files begun from here on.
    FWatchLedOut = FWatchLedOut || leadsOut;
    const std::string target = FTargetFolder + JoinPath(parts);
    if (AskMode != kAskExtract) {
        // The library passes over the item: one that was not asked for, or one it cannot
        // decode (a wrong password). Its result says which.
        FLibrarySkipped = !isDir && IsRequested(Index);
        FCurrentPath = target;
        return S_OK;
    }
    {
        TPropVariant t(lib);
        std::uint32_t nanoseconds = 0;
        if (facts != nullptr && facts->TimeWins && facts->Time != 0) {
            FTime = facts->Time;
            FHasTime = true;
        } else if (FArchive->GetProperty(Index, kpidMTime, &t) == S_OK && t.AsFileTime(FTime, &nanoseconds)) {
            FTimeNs = nanoseconds;
            FHasTime = true;
        } else if (facts != nullptr && facts->Time != 0) {
            FTime = facts->Time;
            FHasTime = true;
        } else if (!isDir) {
            // A file the archive gives no time takes the archive's; a folder keeps the
            // time of its making.
            FHasTime = SevenZipFileAge(FBridge.CurrentArchiveName(), FTime);
        }
        // The permission bits and the file type, where the archive keeps them: a mode of
        // their own (tar, cpio) or the upper half of attributes marked as holding one (7z
        // made on Unix), or what the bridge read of the headers itself.
        TPropVariant m(lib);
        int stored = -1;
        if (FArchive->GetProperty(Index, kpidPosixAttrib, &m) == S_OK && !m.Empty()) {
            stored = static_cast<int>(m.AsUInt64() & 0xFFFF);
        } else if ((FAttributes & FileAttributeUnixExtension) != 0) {
            stored = static_cast<int>((FAttributes >> 16) & 0xFFFF);
        } else if (facts != nullptr && facts->Mode >= 0) {
            stored = facts->Mode & 0xFFFF;
        }
        if (stored >= 0) {
            FMode = stored & 0777;
            FFileType = static_cast<unsigned>(stored) & S_IFMT;
        }
    }
    if (isDir) {
        if (!FUsePaths || parts.empty()) {
            return S_OK;
        }
        TSafeFolder made;
        std::string failed;
        std::size_t count = 0;
        if (!FRoot->OpenSubfolder(parts, true, made, failed, &count)) {
            // Named with the others at the end; the rest of the archive still comes out.
            FCreateFailures.push_back(target);
            return S_OK;
        }
        NoteMadeFolders(parts, count);
        FFolderItems.push_back({parts, FMode, FHasTime, FTime, FTimeNs});
        if (leadsOut && !FRetryPass) {
            FPathsLeadingOut.push_back({path, target, escapes});
        }
        return S_OK;
    }
    if (IsSplitPiece(Index)) {
        // Written alone it would be a file cut short that looks complete. The library
        // reports no result for an item it is given no file for: the error is ours.
        FCurrentPath = target;
        return FIgnoreAll ? S_OK : ReportFailure(kOpResultUnsupportedMethod);
    }
    if (FPaxSparse && !isSparse && (sparseMarked || IsPaxSparseName(path))) {
        // The compacted data of a sparse file, and no records that say where its pieces
        // go: written, it would be a wrong file with success. It fails, and nothing is
        // written for it.
        FCurrentPath = target;
        return FIgnoreAll ? S_OK : ReportFailure(kOpResultUnsupportedMethod);
    }
    if (FFileType == S_IFCHR || FFileType == S_IFBLK || FFileType == S_IFIFO || FFileType == S_IFSOCK) {
        // A device node or a FIFO is no file of data: an empty file would stand for it
        // unseen, and a device made from an archive opens whatever it names. Neither is
        // made; the extraction names it once it is over.
        FSpecialFiles.push_back(target);
        return S_OK;
    }
    ReadLinks(Index, path);
    if (FSymLink.empty() && facts != nullptr && !facts->SymLink.empty()) {
        FSymLink = facts->SymLink;
    }
    if (FZeroSumLinks && (FFileType == S_IFLNK || !FSymLink.empty())) {
        TPropVariant sum(lib);
        FZeroSumLink =
            FArchive->GetProperty(Index, kpidChecksum, &sum) == S_OK && !sum.Empty() && sum.AsUInt64() == 0;
    }
    NoteName(target);
    if (FCallbacks.FileCallback) {
        bool extract = true;
        Synchronize([&] { FCallbacks.FileCallback(FThread, target, extract); });
        if (!extract) {
            return S_OK;
        }
    }
    if (parts.empty()) {
        // A name with no part that may be created ("..", "/").
        FCreateFailures.push_back(target);
        return S_OK;
    }
    if (!FLinkKey.empty() && !FHardLinks.Available(FLinkKey)) {
        // A hard link whose target this extraction did not write has no bytes to take:
        // it fails, and no file stands for it.
        FLinkFailures.emplace_back(target, FLinkName);
        return S_OK;
    }
    if (FNamesUnique && !FRetryPass && FCreatedFiles.count(target) != 0) {
        // Two items of one image under one name: the later one would replace the earlier
        // unseen. It fails instead, and the earlier one stays.
        FDuplicateNames.push_back(target);
        return S_OK;
    }
    if (!FRetryPass && (leadsOut ? FCreatedFiles.count(target) != 0 : FLedOutTargets.count(target) != 0)) {
        // A path that led out was written inside, where another item of this extraction
        // has its file: the later item would replace the earlier unseen. It fails.
        FPathClashes.push_back({path, target, leadsOut ? escapes : FLedOutTargets.at(target)});
        return S_OK;
    }
    FCurrentMeets = FWatchSameFile && FMeeting.count(RoughTargetHash(path, FUsePaths)) != 0;
    if (FCurrentMeets) {
        // Two items land on one file ("a\b" and "a/b", a name twice): the later one
        // would replace the earlier unseen. It fails, naming both; a newer copy of the
        // same name in a tar archive replaces the older, as tar extracts it. So in a
        // pass for items whose password did not fit too: none of them has a file here.
        const auto earlier = FWrittenBy.find(target);
        const bool newerCopy =
            FNewerCopiesReplace && earlier != FWrittenBy.end() &&
            THardLinkBook::NameKey(earlier->second) == THardLinkBook::NameKey(path);
        if (earlier != FWrittenBy.end() && !newerCopy) {
            FSameFileClashes.push_back({path, target, earlier->second});
            return S_OK;
        }
    }
    const std::string fileName = parts.back();
    const std::vector<std::string> folderParts(parts.begin(), parts.end() - 1);
    std::shared_ptr<TSafeFolder> folder;
    std::string temp;
    // Created with the item's permission bits (never setuid, setgid or sticky) as the
    // umask leaves them; a symbolic link's file holds only a name and executes nothing.
    const bool link = !FSymLink.empty() || FFileType == S_IFLNK;
    const unsigned mode = FMode >= 0 && !link ? static_cast<unsigned>(FMode) : 0666u;
    bool isNew = true;
    int fd = -1;
    if (LastFolderStillThere(folderParts)) {
        // The files of a folder come one after another: the folder opened for the first
        // serves the rest, where walking to it again would cost more than an empty file.
        // Only a free name is made this way; a folder removed meanwhile has none, and is
        // walked to (and made) again below.
        if (FLastFolder->KindOf(fileName) == TSafeFolder::TKind::None) {
            fd = FLastFolder->CreateUnnamed(fileName, temp, mode);
            if (fd >= 0) {
                folder = FLastFolder;
            }
        }
    }
    if (fd < 0) {
        FLastFolder.reset();
        folder = std::make_shared<TSafeFolder>();
        std::string failed;
        std::size_t made = 0;
        if (FRoot->OpenSubfolder(folderParts, false, *folder, failed)) {
            const TSafeFolder::TKind kind = folder->KindOf(fileName);
            isNew = kind == TSafeFolder::TKind::None;
            if (kind != TSafeFolder::TKind::None) {
                if (!MayOverwrite(*folder, fileName, target)) {
                    return S_OK;
                }
                if (kind == TSafeFolder::TKind::Folder) {
                    FCreateFailures.push_back(target);
                    return S_OK;
                }
                // A file, or a link (or anything else that is no plain file), is replaced
                // by renaming over it, never written through.
            }
        } else if (!FRoot->OpenSubfolder(folderParts, true, *folder, failed, &made)) {
            FCreateFailures.push_back(target);
            return S_OK;
        } else {
            NoteMadeFolders(folderParts, made);
        }
        // A file for a free name is made without one where the file system can, and takes
        // its name by one link once whole: no creation and rename of a temporary name per
        // file, and nothing left behind should the program be killed. One that replaces
        // what is there is renamed over it.
        fd = isNew ? folder->CreateUnnamed(fileName, temp, mode) : folder->CreateTemp(fileName, temp, mode);
        if (fd < 0) {
            FCreateFailures.push_back(target);
            return S_OK;
        }
        KeepLastFolder(folder, folderParts);
    }
    try {
        FOutStream = MakeComObject<TOutStream>(fd, target);
    } catch (...) {
        ::close(fd);
        folder->Discard(temp);
        throw;
    }
    if (isSparse) {
        FOutStream->SetSparse(sparse);
    } else if (FPaxSparse) {
        // A GNU sparse file, which the library restores whole: its holes stay holes.
        TPropVariant c(lib);
        if (FArchive->GetProperty(Index, kpidCharacts, &c) == S_OK &&
            c.AsString().find("SPARSE") != std::string::npos) {
            FOutStream->SetHoles();
        }
    }
    FOutFolder = std::move(folder);
    FOutFolderParts = folderParts;
    FOutTemp = temp;
    FOutName = fileName;
    FOutNew = isNew;
    FCurrentPath = target;
    if (FNamesUnique || FEncryptedItems || FWatchLedOut) {
        FCreatedFiles.insert(target);
    }
    if (leadsOut && !FRetryPass) {
        FPathsLeadingOut.push_back({path, target, escapes});
        FLedOutTargets[target] = escapes;
    }
    FOutStream->AddRef(); // the library's reference
    *OutStream = FOutStream->AsOutStream();
    return S_OK;
}

void TArchiveExtractCallback::ReadLinks(std::uint32_t Index, const std::string& StoredName) {
    FStoredName = StoredName;
    const TSevenZipLibrary& lib = FBridge.Library();
    const auto text = [&](PROPID Id) {
        TPropVariant v(lib);
        return FArchive->GetProperty(Index, Id, &v) == S_OK ? v.AsStoredName() : std::string();
    };
    bool sized = false;
    std::uint64_t size = 0;
    {
        TPropVariant v(lib);
        if (FArchive->GetProperty(Index, kpidSize, &v) == S_OK && !v.Empty()) {
            sized = true;
            size = v.AsUInt64();
        }
    }
    FSymLink = FNamesAsBytes ? SevenZipNameFromBytes(text(kpidSymLink)) : text(kpidSymLink);
    if (FSymLink.empty() && size == 0) {
        const auto found = FSymLinks.find(StoredName);
        if (found != FSymLinks.end()) {
            FSymLink = found->second;
        }
    }
    // Only the items FirstOfNode may give are recorded by their place as well.
    if (sized) {
        TPropVariant node(lib);
        FNodeGroupFirst = FArchive->GetProperty(Index, kpidINode, &node) == S_OK && !node.Empty() &&
                          text(kpidType) == "hardlink";
    }
    if (size > 0) {
        return; // data of its own, whatever else the item says it is
    }
    const std::string target = HardLinkTarget(FArchive, lib, Index);
    if (!target.empty()) {
        FLinkName = target;
        FLinkKey = THardLinkBook::NameKey(target);
        return;
    }
    // XAR names no target: the items of a group share an inode, and the first holds the data.
    if (!sized && text(kpidType) == "hardlink") {
        TPropVariant node(lib);
        if (FArchive->GetProperty(Index, kpidINode, &node) == S_OK && !node.Empty()) {
            const std::int64_t first = FirstOfNode(node.AsUInt64());
            if (first >= 0 && first < static_cast<std::int64_t>(Index)) {
                FLinkKey = THardLinkBook::IndexKey(static_cast<std::uint32_t>(first));
                TPropVariant name(lib);
                if (FArchive->GetProperty(static_cast<std::uint32_t>(first), kpidPath, &name) == S_OK) {
                    FLinkName = name.AsStoredName();
                }
            }
        }
    }
}

std::string TArchiveExtractCallback::HardLinkTarget(IInArchive* Archive, const TSevenZipLibrary& Library,
                                                    std::uint32_t Index) {
    TPropVariant size(Library);
    if (Archive->GetProperty(Index, kpidSize, &size) == S_OK && !size.Empty() && size.AsUInt64() > 0) {
        return std::string();
    }
    for (const PROPID id : {kpidHardLink, kpidCopyLink}) {
        TPropVariant v(Library);
        if (Archive->GetProperty(Index, id, &v) == S_OK) {
            std::string target = v.AsStoredName();
            if (!target.empty()) {
                return target;
            }
        }
    }
    return std::string();
}

std::int64_t TArchiveExtractCallback::FirstOfNode(std::uint64_t Node) {
    if (!FNodesRead) {
        FNodesRead = true;
        const TSevenZipLibrary& lib = FBridge.Library();
        std::uint32_t count = 0;
        if (FArchive->GetNumberOfItems(&count) != S_OK) {
            count = 0;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            TPropVariant size(lib);
            TPropVariant node(lib);
            TPropVariant type(lib);
            if (FArchive->GetProperty(i, kpidSize, &size) == S_OK && !size.Empty() &&
                FArchive->GetProperty(i, kpidINode, &node) == S_OK && !node.Empty() &&
                FArchive->GetProperty(i, kpidType, &type) == S_OK && type.AsString() == "hardlink") {
                FNodeFirst.emplace(node.AsUInt64(), i); // the first one stays
            }
        }
    }
    const auto found = FNodeFirst.find(Node);
    return found == FNodeFirst.end() ? -1 : static_cast<std::int64_t>(found->second);
}

bool TArchiveExtractCallback::WriteLinkData() {
    if (!FOutStream || FOutStream->Written() != 0) {
        return true; // the library gave the item's bytes itself
    }
    if (!FLinkKey.empty()) {
        return FHardLinks.CopyTo(FLinkKey, FOutStream->Handle());
    }
    if (!FSymLink.empty()) {
        std::uint32_t done = 0;
        return FOutStream->Write(FSymLink.data(), static_cast<std::uint32_t>(FSymLink.size()), &done) == S_OK;
    }
    return true;
}

bool TArchiveExtractCallback::MayOverwrite(const TSafeFolder& Folder, const std::string& FileName,
                                           const std::string& Target) {
    if (FRetryPass && FCreatedFiles.count(Target) != 0) {
        return true; // an earlier pass of this extraction wrote it: the retry replaces it
    }
    const auto existingTime = [&](std::uint64_t& Ticks) {
        struct stat st {};
        if (::fstatat(Folder.Handle(), FileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        Ticks = TicksOf(st.st_mtim);
        return true;
    };
    std::uint64_t existing = 0;
    switch (FOverwriteMode) {
    case 0: {
        TOverwriteAnswer answer = TOverwriteAnswer::Other;
        if (FBridge.Prompts().AskOverwrite) {
            const std::string question = Format(SOverwriteFileQuestion, {Target, ExtractFileName(Target)});
            Synchronize([&] { answer = FBridge.Prompts().AskOverwrite(question); });
        }
        switch (answer) {
        case TOverwriteAnswer::Yes:
            return true;
        case TOverwriteAnswer::NoToAll:
            FOverwriteMode = 2;
            return false;
        case TOverwriteAnswer::YesToAll:
            FOverwriteMode = 1;
            return true;
        default:
            return false;
        }
    }
    case 1:
        return true;
    case 2:
        return false;
    case 3:
        return FHasTime && existingTime(existing) && FTime > existing;
    case 4:
        return FHasTime && existingTime(existing) && FTime < existing;
    default:
        return true;
    }
}

HRESULT TArchiveExtractCallback::PrepareOperation(std::int32_t /*AskMode*/) {
    return S_OK;
}

HRESULT TArchiveExtractCallback::SetOperationResult(std::int32_t Result) {
    try {
        if (!FOutStream && !(FLibrarySkipped && Result != kOpResultOK)) {
            // Nothing of ours was written for the item (a folder, or a file the user or
            // the overwrite mode skipped), and nothing asked for went missing.
            return S_OK;
        }
        if (Result != kOpResultOK && FCancelled) {
            DiscardCurrentFile(); // cut short by the user's cancel: no error of the item
            return E_ABORT;
        }
        if (Result == kOpResultCRCError && FZeroSumLink && FOutStream) {
            // Its writer summed nothing for the link; the name itself is checked by its
            // size below.
            Result = kOpResultOK;
        }
        if (Result == kOpResultOK) {
            // A link item the library wrote no bytes for gets them here: a hard link its
            // target's bytes, a symbolic link its target's name.
            const bool filledHere =
                FOutStream && FOutStream->Written() == 0 && (!FLinkKey.empty() || !FSymLink.empty());
            if (!WriteLinkData()) {
                DiscardCurrentFile();
                if (FLinkKey.empty()) {
                    FCreateFailures.push_back(FCurrentPath);
                } else {
                    FLinkFailures.emplace_back(FCurrentPath, FLinkName);
                }
                return S_OK;
            }
            if (FOutStream && !filledHere && !HasDeclaredSize()) {
                // The library's decoder stopped early (or ran on) without a word: the
                // file is not the item.
                Result = kOpResultDataError;
            }
        }
        if (Result == kOpResultOK) {
            if (FHasTime && FOutStream) {
                ::futimens(FOutStream->Handle(), TModTime(FTime, FTimeNs).Times);
            }
            if ((FAttributes & faReadOnly) != 0 && FOutStream) {
                struct stat st {};
                if (::fstat(FOutStream->Handle(), &st) == 0) {
                    ::fchmod(FOutStream->Handle(), st.st_mode & ~static_cast<mode_t>(0222) & 07777);
                }
            }
            if (FOutStream) {
                // Hard links name their target by its stored name, or (groups told by
                // inode) by its place in the archive. Recorded under the name the file
                // takes once in place: putting it there keeps its inode.
                const std::string key = THardLinkBook::NameKey(FStoredName);
                if (!FLinkTargetsKnown || FLinkTargets.count(key) != 0) {
                    FHardLinks.Record(key, FCurrentPath, FOutStream->Handle());
                }
                if (FNodeGroupFirst) {
                    FHardLinks.Record(THardLinkBook::IndexKey(FIndex), FCurrentPath, FOutStream->Handle());
                }
                if (!CommitCurrentFile()) {
                    FCreateFailures.push_back(FCurrentPath);
                } else if (FCurrentMeets) {
                    FWrittenBy[FCurrentPath] = FStoredName;
                }
            }
            return S_OK;
        }
        {
            // A password the user just typed that does not fit: the item is extracted
            // again once this pass is over, asking again. A password that failed in an
            // earlier pass is not the reason this time.
            std::lock_guard<std::mutex> lock(FPasswordLock);
            const auto failedBefore = [&](const std::vector<TSecureString>& List) {
                return std::find(List.begin(), List.end(), FHandedPassword) != List.end();
            };
            if (FEncrypted && FHandedFromUser && !failedBefore(FFailedEarlier)) {
                if (!failedBefore(FFailedThisPass)) {
                    FFailedThisPass.push_back(FHandedPassword);
                }
                if (FPasswordKept && FPassword == FHandedPassword) {
                    FPassword.Clear();
                    FPasswordKept = false;
                }
                FRetry.push_back(FIndex);
                DiscardCurrentFile();
                return S_OK;
            }
        }
        if (FIgnoreAll) {
            // The user chose to keep going past damaged items: what was decoded is kept.
            // The commit lets the stream go: whether there was one is known before.
            if (FOutStream) {
                if (!CommitCurrentFile()) {
                    FCreateFailures.push_back(FCurrentPath);
                } else if (FCurrentMeets) {
                    FWrittenBy[FCurrentPath] = FStoredName;
                }
            }
            return S_OK;
        }
        DiscardCurrentFile();
        return ReportFailure(Result);
    } catch (...) {
        FAborted = true;
        return E_ABORT;
    }
}

HRESULT TArchiveExtractCallback::ReportFailure(std::int32_t Result) {
    const std::uint8_t kind = Result == kOpResultUnsupportedMethod ? 1 : Result == kOpResultCRCError ? 3 : 2;
    if (!FCallbacks.ErrorCallback) {
        ++FUnreportedFailures;
        return S_OK;
    }
    ++FReportedFailures;
    bool ignoreAll = false;
    bool abort = false;
    Synchronize([&] { FCallbacks.ErrorCallback(FThread, FCurrentPath, kind, ignoreAll, abort); });
    if (ignoreAll) {
        FIgnoreAll = true;
    }
    if (abort) {
        FAborted = true;
        return E_ABORT;
    }
    return S_OK;
}

HRESULT TArchiveExtractCallback::CryptoGetTextPassword(BSTR* Password) {
    if (Password == nullptr) {
        return E_INVALIDARG;
    }
    *Password = nullptr;
    try {
        std::string given;
        // Whatever way this ends, the typed text leaves no copy behind.
        struct TWipe {
            std::string& Text;
            ~TWipe() { WipeString(Text); }
        } wipe{given};
        {
            std::lock_guard<std::mutex> lock(FPasswordLock);
            if (FPasswordKept) {
                FHandedPassword = FPassword;
                FHandedFromUser = FPasswordFromUser;
                *Password = FBridge.Library().AllocPassword(FPassword.Str());
                return *Password != nullptr ? S_OK : E_OUTOFMEMORY;
            }
        }
        TPasswordAnswer answer = TPasswordAnswer::Skip;
        if (FBridge.Prompts().AskPassword) {
            const std::string item = PasswordItemPath();
            Synchronize([&] { answer = FBridge.Prompts().AskPassword(item, given); });
        }
        std::lock_guard<std::mutex> lock(FPasswordLock);
        switch (answer) {
        case TPasswordAnswer::Ok:
            FPassword.Assign(given);
            FPasswordKept = true;
            FPasswordFromUser = true;
            FHandedPassword.Assign(given);
            FHandedFromUser = true;
            break;
        case TPasswordAnswer::Cancel:
            FAborted = true;
            return E_ABORT;
        default:
            // Skip: no password for this item; the next encrypted one asks again.
            WipeString(given);
            FHandedPassword.Clear();
            FHandedFromUser = false;
            break;
        }
        *Password = FBridge.Library().AllocPassword(given);
        return *Password != nullptr ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        FAborted = true;
        return E_ABORT;
    }
}

} // namespace vesk
