// The 7-Zip bridge's streams: the input stream over the archive file or a set of numbered
// volumes (with bytes overlaid or pieced together), and the output stream over each
// extracted file, sparse files and holes included.
#include "qel7ZipTypes.h"

#include "qel7ZipTypesInternal.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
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
using namespace sevenzipdetail;

namespace {

// Each character passes through unsigned char before tolower, because a negative char value is
// undefined for tolower; the string is taken by value, so the caller's text is not changed.
std::string Lower(std::string S) {
    for (char& c : S) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return S;
}

// The "partNN" of a name part: where its digits start and how many there are.
bool FindRarPart(const std::string& Name, std::size_t& DigitsAt, std::size_t& Digits) {
    const std::string lower = Lower(Name);
    // The lowered copy has the same length as Name, so positions found in it index Name directly.
    // rfind takes the last '.part': in 'a.part.b.part07' it finds index 8, which gives DigitsAt 13
    // and Digits 2.
    const std::size_t at = lower.rfind(".part");
    if (at == std::string::npos) {
        return false;
    }
    std::size_t end = at + 5;
    while (end < Name.size() && std::isdigit(static_cast<unsigned char>(Name[end]))) {
        ++end;
    }
    // A '.part' with no digit right after it, as in 'x.parts', is not a part number.
    if (end == at + 5) {
        return false;
    }
    DigitsAt = at + 5;
    Digits = end - DigitsAt;
    return true;
}

} // namespace

// --- TInStream --------------------------------------------------------------------------

const IInStreamVtbl TInStream::InVtbl = {
    {Th::Unknown,
     [](void* This, void* Data, std::uint32_t Size, std::uint32_t* Processed) noexcept {
         // The slots are captureless lambdas marked noexcept, so they fit the table's plain
         // function pointers and no exception leaves through them.
         return Th::Self(This)->Read(Data, Size, Processed);
     }},
    [](void* This, std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) noexcept {
        return Th::Self(This)->Seek(Offset, Origin, NewPosition);
    }};
// This is a second interface of the same object, handed out by FindInterface for
// IID_IStreamGetSize.
const IStreamGetSizeVtbl TInStream::SizeVtbl = {
    Th::Unknown, [](void* This, std::uint64_t* Size) noexcept { return Th::Self(This)->GetSize(Size); }};

// Opens the given file at once. In a volume set this is volume 1, and the later volumes are probed
// here to fix the set's total size.
TInStream::TInStream(const std::string& FileName, bool RarParts)
    : FFile(std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite)), FFileName(FileName),
      FFirstName(FileName) {
    // Each face records its owner, so calls through the tables reach this object.
    FIn.lpVtbl = &InVtbl;
    FIn.Owner = this;
    FSizeFace.lpVtbl = &SizeVtbl;
    FSizeFace.Owner = this;
    // FSize is always the size of the file open now. FVolumeSize stays the first volume's size,
    // and FTotalSize covers the whole set.
    FSize = FFile->Size();
    FVolumeSize = FSize;
    FTotalSize = FSize;
    const std::string ext = ExtractFileExt(FileName);
    std::size_t digitsAt = 0;
    std::size_t digits = 0;
    // Part naming needs all four: the caller's permission, a .rar extension, 'part01' in the
    // lowered name, and a digit run after the stem's last '.part'. VolumeName then renumbers that
    // run.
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
        // Probing stops at the first volume whose size comes back negative, so a gap ends the set.
        // With .001, .002 and .004, the last volume is 2.
        for (int k = 2; k < 100000; ++k) {
            const std::int64_t size = FileSizeOf(VolumeName(k));
            if (size < 0) {
                break;
            }
            last = k;
            lastSize = size;
        }
        // Every volume but the last is counted as long as the first. A first volume of 100 bytes,
        // three volumes and a last one of 30 bytes give 2 * 100 + 30 = 230.
        FTotalSize = static_cast<std::int64_t>(last - 1) * FVolumeSize + lastSize;
        FLastVolume = last;
    }
}

TInStream::~TInStream() = default;

// The overlay byte replaces what lies at that position on every later read: plain, volumed, or
// from a file-backed piece. Another call for the same position replaces the value.
void TInStream::OverlayByte(std::int64_t Position, std::uint8_t Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FOverlay[Position] = Value;
}

// Ignored for a volume set. FPieceStarts ends up one longer than FPieces and holds running totals:
// pieces of 10 and 20 bytes give 0, 10, 30 and a shown size of 30. An empty list clears both, so
// reads go back to the file.
void TInStream::SetPieces(std::vector<TPiece> Pieces) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FVolumeSet) {
        return;
    }
    FPieces = std::move(Pieces);
    FPieceStarts.assign(1, 0);
    for (const TPiece& p : FPieces) {
        // A piece with a negative FileAt serves its own Bytes, and its Length is unused. Any other
        // piece serves Length bytes of the file from offset FileAt.
        const std::int64_t length = p.FileAt < 0 ? static_cast<std::int64_t>(p.Bytes.size()) : p.Length;
        FPieceStarts.push_back(FPieceStarts.back() + length);
    }
    if (FPieces.empty()) {
        FPieceStarts.clear();
    }
}

// Pieces come first, then the volume set, then the single file. End-relative seeks and GetSize
// both answer with this size.
std::int64_t TInStream::ShownSize() const {
    return !FPieces.empty() ? FPieceStarts.back() : FVolumeSet ? FTotalSize : FSize;
}

// Runs under the lock Read holds. It goes piece by piece until Size bytes are served or the
// position reaches the last start.
HRESULT TInStream::ReadPieces(void* Data, std::uint32_t Size, std::uint32_t* Processed) {
    auto* out = static_cast<std::uint8_t*>(Data);
    std::uint32_t done = 0;
    while (done < Size && FPosition < FPieceStarts.back()) {
        // upper_bound finds the first start past FPosition, so the piece before it holds the
        // position. With starts 0, 10, 30, position 10 gives k = 1 and position 9 gives k = 0.
        const auto next = std::upper_bound(FPieceStarts.begin(), FPieceStarts.end(), FPosition);
        const std::size_t k = static_cast<std::size_t>(next - FPieceStarts.begin()) - 1;
        const TPiece& piece = FPieces[k];
        const std::int64_t inside = FPosition - FPieceStarts[k];
        // One pass never goes past the current piece's end.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(Size - done, FPieceStarts[k + 1] - FPosition));
        if (piece.FileAt < 0) {
            std::memcpy(out + done, piece.Bytes.data() + inside, want);
        } else {
            ssize_t got;
            do {
                // pread takes the offset explicitly and may return fewer bytes than asked; the
                // outer loop carries on from where it stopped.
                got = ::pread(FFile->Handle(), out + done, want, piece.FileAt + inside);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                return E_FAIL;
            }
            if (got == 0) {
                break; // the file shrank: what came is all
            }
            // Overlay keys are positions in the pieced view, not file offsets. Only file-backed
            // pieces are patched; memory pieces are returned as stored.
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
    // A read at or past the end answers S_OK with zero bytes processed.
    if (Processed != nullptr) {
        *Processed = done;
    }
    return S_OK;
}

// IUnknown and both stream IIDs share FIn, and the size interface is its own face. Any other IID
// yields null.
void* TInStream::FindInterface(const GUID& Iid) noexcept {
    if (Iid == IID_IUnknown || Iid == IID_ISequentialInStream || Iid == IID_IInStream) {
        return &FIn;
    }
    return Iid == IID_IStreamGetSize ? &FSizeFace : nullptr;
}

// K counts from 1. Without part naming, or when the stem has no part digits, the extension becomes
// a number of at least three digits: 'a.001' with K 12 gives 'a.012'.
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
            // Padding keeps the first name's width: part01 with K 3 gives part03. A wider number
            // such as 100 is written in full.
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

// Empty outside a volume set. Otherwise it lists volumes 1 through FLastVolume, then the name of
// the first missing one.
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

// If the volume is missing, it returns false and leaves the open file as it was. Otherwise it
// swaps the file and moves FPosition to that volume's first byte.
bool TInStream::SwitchVolume(int K) {
    const std::string name = VolumeName(K);
    if (!FileExists(name)) {
        return false;
    }
    auto file = std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyWrite);
    FFile = std::move(file);
    FFileName = name;
    FVolume = K;
    // With a volume size of 100, K 3 gives position 200.
    FPosition = static_cast<std::int64_t>(K - 1) * FVolumeSize;
    FSize = FFile->Size();
    return true;
}

// Processed is zeroed first, so every early return and failure reports zero bytes.
HRESULT TInStream::Read(void* Data, std::uint32_t Size, std::uint32_t* Processed) {
    if (Processed != nullptr) {
        *Processed = 0;
    }
    std::lock_guard<std::mutex> lock(FLock);
    try {
        if (!FPieces.empty()) {
            return ReadPieces(Data, Size, Processed);
        }
        // offset is the byte within the open file; for a single file it equals FPosition.
        std::int64_t offset = FPosition;
        if (FVolumeSet) {
            if (FPosition >= FTotalSize || Size == 0) {
                return S_OK;
            }
            // Volume numbers come from the first volume's length: with 100-byte volumes, position
            // 250 lies in volume 3 at offset 50.
            const int volume = static_cast<int>(FPosition / FVolumeSize) + 1;
            if (volume != FVolume) {
                // SwitchVolume moves FPosition to the volume's start, so the wanted position is
                // saved and restored.
                const std::int64_t keep = FPosition;
                if (!SwitchVolume(volume)) {
                    return E_FAIL;
                }
                FPosition = keep;
            }
            offset = FPosition - static_cast<std::int64_t>(FVolume - 1) * FVolumeSize;
        }
        // This also ends the read when the open volume is shorter than the first and the position
        // lies past its end.
        if (offset >= FSize || Size == 0) {
            return S_OK;
        }
        // A read stops at the end of the open file and returns fewer bytes than asked. The next
        // call carries on in the following volume.
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(Size, FSize - offset));
        ssize_t got;
        do {
            got = ::pread(FFile->Handle(), Data, want, offset);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return E_FAIL;
        }
        // Overlay keys are set-wide positions, shifted by FPosition into the buffer. Only the
        // bytes actually read are patched.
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

// Origins 0, 1 and 2 count from the start, from the current position and from the shown size. Any
// other origin or a negative target fails; a target past the end is accepted.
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
            // The open volume's own position is set to the target's offset within that volume.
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

// The lock keeps SetPieces from rebuilding the starts while the size is read.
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

// Takes an open descriptor; the destructor closes it when it is non-negative.
TOutStream::TOutStream(int Handle, std::string FileName) : FHandle(Handle), FFileName(std::move(FileName)) {
    FOut.lpVtbl = &OutVtbl;
    FOut.Owner = this;
}

TOutStream::~TOutStream() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
}

// All three IIDs map to the one face; any other IID yields null.
void* TOutStream::FindInterface(const GUID& Iid) noexcept {
    return Iid == IID_IUnknown || Iid == IID_ISequentialOutStream || Iid == IID_IOutStream ? &FOut : nullptr;
}

// Three modes, checked in this order: sparse layout, hole mode (FHoles), then plain sequential
// writing. FWritten adds up the bytes accepted in each mode.
HRESULT TOutStream::Write(const void* Data, std::uint32_t Size, std::uint32_t* Processed) {
    const auto* p = static_cast<const std::uint8_t*>(Data);
    // WriteSparse answers true for data it drops after the item has failed, so Size is still
    // reported as taken. FinishSparse is where such an item shows as failed.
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
        // Chunks end on 4096-byte boundaries of the output file. With FWritten 4000 and Size
        // 10000, the chunks are 96, 4096, 4096 and 1712 bytes, and only the two full ones can stay
        // holes.
        while (ok && done < Size) {
            const std::uint64_t at = FWritten + done;
            const auto length =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(Size - done, Block - at % Block));
            const std::uint8_t* chunk = p + done;
            // A block is all zeros when its first byte is zero and it equals itself shifted by one
            // byte.
            const bool zeros =
                length == Block && chunk[0] == 0 && std::memcmp(chunk, chunk + 1, length - 1) == 0;
            // A zero block is skipped, not written. FinishHoles later sets the length, so a zero
            // block at the very end still counts.
            ok = zeros || WriteAt(chunk, length, at);
            done += ok ? length : 0;
        }
        FWritten += done;
        if (Processed != nullptr) {
            *Processed = done;
        }
        return ok ? S_OK : E_FAIL;
    }
    // write may take fewer bytes than given, so the loop sends the rest. It stops on any error but
    // EINTR and reports the bytes that did land.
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

// Must come before the first Write to apply from the start. When the map travels in the data, the
// first bytes written are its text.
void TOutStream::SetSparse(const TSparseLayout& Layout) {
    FSparse = true;
    FLayout = Layout;
    FMapPending = Layout.MapInData;
}

// Each pwrite names its offset and leaves the descriptor's position alone. A zero result counts as
// failure, so the loop cannot spin.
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

// Places the stored data into the layout's pieces in order. FStored counts the bytes placed so
// far; FPiece is the current piece and FPieceAt the stored bytes before it.
bool TOutStream::WriteSparse(const std::uint8_t* Data, std::size_t Size) {
    if (FSparseFailed) {
        return true; // the item has failed already; the rest of its data goes nowhere
    }
    std::string head; // the first piece's bytes that came with the end of the list
    if (FMapPending) {
        // Map text collects across writes until ReadSparseMapInData can parse it. While the parser
        // still wants more, at most 64 MiB is kept.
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
        // If the map ended inside what has arrived, the rest begins the first piece. If the parser
        // consumed more than has arrived, FSkip drops the difference from the coming data: 120
        // consumed of 100 arrived skips 20.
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
        // Steps past full pieces, zero-length ones included. With pieces of 5 and 3 bytes and
        // FStored 6, the byte goes into the second piece at its offset + 1.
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
        // A failed write marks the item failed and returns false, so this Write answers E_FAIL.
        // Later data is dropped.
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

// Succeeds only when all of these hold: sparse mode, no failure, the map was read, nothing left to
// skip, and exactly the pieces' total stored. The file then gets the layout's real size, which
// also covers a hole at its end.
bool TOutStream::FinishSparse() {
    std::uint64_t stored = 0;
    for (const auto& piece : FLayout.Pieces) {
        stored += piece.second;
    }
    return FSparse && !FSparseFailed && !FMapPending && FSkip == 0 && FStored == stored &&
           ::ftruncate(FHandle, static_cast<off_t>(FLayout.RealSize)) == 0;
}

// Gives the file its full length, since zero blocks at the end were never written.
bool TOutStream::FinishHoles() {
    return FHoles && ::ftruncate(FHandle, static_cast<off_t>(FWritten)) == 0;
}

// Both sparse and hole modes work out write offsets from their own counters (FStored, FWritten),
// so seeking is refused there. Origins 0 to 2 go to lseek unchanged.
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

// Moves the descriptor to NewSize, then cuts or extends the file to it, so later plain writes
// carry on from there.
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

} // namespace vesk
