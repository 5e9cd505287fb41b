/*
 * Builds one cabinet file through callbacks the caller supplies for memory, file I/O and progress,
 * and reports every error through the caller's ERF. FCICreate opens a temporary file and a raw
 * deflate stream. Each FCIAddFile reads a source file into 32 KiB blocks of the open folder; each
 * full block is compressed, or copied as is, and appended to the temporary file. A folder closes
 * on a change of compression type, on its size bound, on the caller's threshold, or on a flush.
 * FCIFlushCabinet then writes the header and the folder and file records, copies the temporary
 * data after them, and leaves the context Closed so it takes no more files. FCIDestroy removes the
 * temporary file and frees the context.
 */
#include "Fci.h"

#include "rtl/Endian.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace vesk {

namespace {

// The uncompressed size of every block but a folder's last: In and Dict hold one block each, and
// ReadSource emits a block as soon as InFill reaches this size.
constexpr std::uint32_t BlockSize = 32768;
// The cabinet's fixed sizes.
constexpr std::uint32_t HeaderSize = 36;
// One folder record: a 4-byte offset of its first block, a 2-byte block count and a 2-byte
// compression type, as WriteCabinet lays them out.
constexpr std::uint32_t FolderRecSize = 8;
// One file record before its name: size, offset in the folder, folder index, date, time and
// attributes; the name and a terminating 0 follow it.
constexpr std::uint32_t FileRecSize = 16;
// Each block's header: a 4-byte checksum, then the packed and the unpacked sizes in 16 bits each.
constexpr std::uint32_t DataHeaderSize = 8;
// A folder counts its blocks in 16 bits, and each holds at most 32 KiB.
constexpr std::uint64_t MaxFolderBytes = std::uint64_t{BlockSize} * 0xFFFF;
// Longer names are refused in FCIAddFile before the source file is opened.
constexpr std::size_t MaxNameBytes = 255;
// Folder and file counts are stored in 16-bit header fields.
constexpr std::uint32_t MaxRecords = 0xFFFF;
// Blocks are copied from the temporary file into the cabinet in pieces of this size.
constexpr std::uint32_t CopySize = 1u << 20;

// DataOffset is relative to the temporary file; WriteCabinet adds the size of the records in front
// to make it an offset in the cabinet.
struct TFolderRec {
    std::uint64_t DataOffset = 0; // in the temporary file
    std::uint32_t Blocks = 0;
    std::uint16_t Type = 0;
};

// FolderOffset is the file's uncompressed start in its folder (FolderBytes when it was added);
// Folder is the index the folder has in Folders.
struct TFileRec {
    std::uint32_t Size = 0;
    std::uint32_t FolderOffset = 0;
    std::uint16_t Folder = 0;
    std::uint16_t Date = 0;
    std::uint16_t Time = 0;
    std::uint16_t Attribs = 0;
    std::string Name;
};

// The cabinet checksum: the bytes taken as little-endian 32-bit words and combined by
// exclusive or; a tail of one to three bytes forms one more word, its first byte highest.
std::uint32_t CabChecksum(const std::uint8_t* Data, std::size_t Len, std::uint32_t Seed) {
    // Seed lets sums be chained: EmitBlock sums the block's data, then its four size bytes with
    // that result as seed. For 6 bytes, one word comes from bytes 0 to 3 and the tail is byte 4
    // shifted left by 8, or-ed with byte 5.
    std::uint32_t sum = Seed;
    std::size_t n = Len / 4;
    while (n-- > 0) {
        sum ^= GetLE32(Data);
        Data += 4;
    }
    std::uint32_t tail = 0;
    switch (Len & 3) {
    case 3:
        tail |= std::uint32_t{*Data++} << 16;
        [[fallthrough]];
    case 2:
        tail |= std::uint32_t{*Data++} << 8;
        [[fallthrough]];
    case 1:
        tail |= *Data;
        break;
    default:
        break;
    }
    return sum ^ tail;
}

} // namespace

// The state behind an HFCI handle. Every file and memory operation goes through the stored
// callbacks, each passed Pv.
struct TFciContext {
    ERF* Erf = nullptr;
    PFNFCIFILEPLACED FilePlaced = nullptr;
    PFNFCIALLOC Alloc = nullptr;
    PFNFCIFREE Free = nullptr;
    PFNFCIOPEN Open = nullptr;
    PFNFCIREAD Read = nullptr;
    PFNFCIWRITE Write = nullptr;
    PFNFCICLOSE Close = nullptr;
    PFNFCISEEK Seek = nullptr;
    PFNFCIDELETE Delete = nullptr;
    PFNFCIGETTEMPFILE TempFile = nullptr;
    // A copy of the caller's CCAB; this code reads only its path and name, setID, iCab and
    // cbFolderThresh.
    CCAB Ccab;
    void* Pv = nullptr;

    // The temporary file takes the blocks of every folder in order; DataSize is its length and so
    // the next folder's DataOffset.
    std::string DataName;
    std::intptr_t DataHandle = -1;
    std::uint64_t DataSize = 0;

    // Folders holds the closed folders; the open one is Folder and is added only when CloseFolder
    // runs.
    std::vector<TFolderRec> Folders;
    std::vector<TFileRec> Files;

    bool FolderOpen = false;
    TFolderRec Folder;
    std::uint64_t FolderBytes = 0;       // uncompressed, files so far
    std::uint64_t FolderPackedBytes = 0; // in the cabinet, block headers included

    // Buffers from the caller's allocator: the block being filled, the block before it
    // (the dictionary of the next), and the block as written.
    std::uint8_t* In = nullptr;
    // After each MSZIP block In and Dict are swapped, so the block just compressed becomes the
    // dictionary without a copy.
    std::uint8_t* Dict = nullptr;
    std::uint8_t* Out = nullptr;
    // The header, the two signature bytes and deflateBound of a full block.
    std::uint32_t OutCapacity = 0;
    std::uint32_t InFill = 0;
    // Zero at a folder's start, so no dictionary reaches across folders.
    std::uint32_t DictLen = 0;
    // What status reports for the current file have not yet told.
    std::uint32_t Unreported = 0;

    // A raw deflate stream, reset for each block.
    z_stream Zs{};
    bool ZsReady = false;
    // A file was left half added, or the cabinet was written: nothing more is taken.
    bool Closed = false;

    // Type carries the err value a callback set, where there is one.
    void Fail(int Oper, int Type = 0) {
        Erf->erfOper = Oper;
        Erf->erfType = Type;
        Erf->fError = true;
    }
    // Each public call starts from a cleared ERF, so an error seen afterwards is that call's.
    void Clear() { *Erf = ERF{}; }

    // A short write is a failure; the callback's err is not passed on.
    bool WriteAll(std::intptr_t Handle, const void* Data, std::uint32_t Len) {
        int err = 0;
        return Write(Handle, Data, Len, &err, Pv) == Len;
    }

    // Compresses the filled block and appends it to the temporary file.
    bool EmitBlock(PFNFCISTATUS Status) {
        std::uint32_t packed = 0;
        std::uint8_t* data = Out + DataHeaderSize;
        // An MSZIP block is "CK" and a complete deflate stream ended by Z_FINISH; from the
        // folder's second block on it may refer back into the previous block through the
        // dictionary.
        if (Folder.Type == tcompTYPE_MSZIP) {
            data[0] = 'C';
            data[1] = 'K';
            // Reset per block, so total_out counts only this block and the data stays a stream of
            // its own.
            if (deflateReset(&Zs) != Z_OK ||
                (DictLen > 0 && deflateSetDictionary(&Zs, Dict, DictLen) != Z_OK)) {
                Fail(FCIERR_MCI_FAIL);
                return false;
            }
            Zs.next_in = In;
            Zs.avail_in = InFill;
            Zs.next_out = data + 2;
            Zs.avail_out = OutCapacity - DataHeaderSize - 2;
            if (deflate(&Zs, Z_FINISH) != Z_STREAM_END) {
                Fail(FCIERR_MCI_FAIL);
                return false;
            }
            // The packed size includes the two signature bytes.
            packed = 2 + static_cast<std::uint32_t>(Zs.total_out);
            std::swap(In, Dict);
            DictLen = InFill;
        } else {
            // An uncompressed block is its input copied unchanged.
            std::memcpy(data, In, InFill);
            packed = InFill;
        }
        PutLE16(Out + 4, static_cast<std::uint16_t>(packed));
        PutLE16(Out + 6, static_cast<std::uint16_t>(InFill));
        // The checksum covers the data, then the packed and unpacked sizes at Out+4, and is stored
        // at Out+0.
        PutLE32(Out, CabChecksum(Out + 4, 4, CabChecksum(data, packed, 0)));
        if (!WriteAll(DataHandle, Out, DataHeaderSize + packed)) {
            Fail(FCIERR_TEMP_FILE);
            return false;
        }
        // Both totals grow by the header and the packed data; FCIAddFile compares
        // FolderPackedBytes with the caller's threshold.
        DataSize += DataHeaderSize + packed;
        FolderPackedBytes += DataHeaderSize + packed;
        ++Folder.Blocks;
        InFill = 0;
        // Reports this block's packed size with the source bytes read since the last report; a
        // status result of -1 aborts.
        if (Unreported > 0 && Status != nullptr) {
            const std::uint32_t told = std::exchange(Unreported, 0);
            if (Status(statusFile, packed, told, Pv) == -1) {
                Fail(FCIERR_USER_ABORT);
                return false;
            }
        }
        return true;
    }

    // Emits the folder's partly filled last block, then reports the folder's packed size plus its
    // record: one block of 100 packed bytes gives 8 + 100 + 8 = 116.
    bool CloseFolder(PFNFCISTATUS Status) {
        if (!FolderOpen) {
            return true;
        }
        if (InFill > 0 && !EmitBlock(Status)) {
            return false;
        }
        Folders.push_back(Folder);
        FolderOpen = false;
        const std::uint32_t size = static_cast<std::uint32_t>(FolderPackedBytes + FolderRecSize);
        if (Status != nullptr && Status(statusFolder, 0, size, Pv) == -1) {
            Fail(FCIERR_USER_ABORT);
            return false;
        }
        return true;
    }

    // The new folder's blocks begin at the current end of the temporary file.
    void OpenFolder(std::uint16_t Type) {
        Folder = TFolderRec{};
        Folder.DataOffset = DataSize;
        Folder.Type = Type;
        FolderOpen = true;
        FolderBytes = 0;
        FolderPackedBytes = 0;
        InFill = 0;
        DictLen = 0;
    }

    // Reads the open source file to its end into the folder's blocks.
    bool ReadSource(std::intptr_t Source, PFNFCISTATUS Status, std::uint64_t& Read_) {
        Read_ = 0;
        for (;;) {
            int err = 0;
            const std::uint32_t got = Read(Source, In + InFill, BlockSize - InFill, &err, Pv);
            if (got == static_cast<std::uint32_t>(-1)) {
                Fail(FCIERR_READ_SRC, err);
                return false;
            }
            if (got == 0) {
                break;
            }
            Read_ += got;
            // A file that grew while it was read may not pass the folder's bound either.
            if (FolderBytes + Read_ > MaxFolderBytes) {
                Fail(FCIERR_CAB_FORMAT_LIMIT);
                return false;
            }
            InFill += got;
            Unreported += got;
            if (InFill == BlockSize && !EmitBlock(Status)) {
                return false;
            }
        }
        // Bytes still in a partial block are reported here with a packed size of 0, since their
        // block is not yet written.
        if (Unreported > 0 && Status != nullptr) {
            const std::uint32_t told = std::exchange(Unreported, 0);
            if (Status(statusFile, 0, told, Pv) == -1) {
                Fail(FCIERR_USER_ABORT);
                return false;
            }
        }
        return true;
    }

    bool WriteCabinet(PFNFCISTATUS Status);
    void ReleaseTemp();
};

namespace {

// Closes a handle the context opened when the call ends early, by failure or exception.
class THandleGuard {
public:
    // Closes the handle when it is destroyed, unless Close has already run.
    THandleGuard(TFciContext& Ctx, std::intptr_t Handle) : FCtx(Ctx), FHandle(Handle) {}
    ~THandleGuard() {
        if (FHandle != -1) {
            try {
                int err = 0;
                FCtx.Close(FHandle, &err, FCtx.Pv);
            } catch (...) {
                // Already leaving with an error; this one adds nothing.
            }
        }
    }
    THandleGuard(const THandleGuard&) = delete;
    THandleGuard& operator=(const THandleGuard&) = delete;
    // Closes now; false when the close failed.
    bool Close() {
        int err = 0;
        // Taken out first, so the destructor does not close the handle again even when this close
        // fails.
        const std::intptr_t h = std::exchange(FHandle, -1);
        return FCtx.Close(h, &err, FCtx.Pv) == 0;
    }

private:
    TFciContext& FCtx;
    std::intptr_t FHandle;
};

} // namespace

// Builds the header and the folder and file records in memory, then copies the temporary file's
// blocks after them. For one folder and one file named "a.txt", the blocks start at 36 + 8 + (16 +
// 5 + 1) = 66.
bool TFciContext::WriteCabinet(PFNFCISTATUS Status) {
    if (Folders.size() > MaxRecords || Files.size() > MaxRecords) {
        Fail(FCIERR_CAB_FORMAT_LIMIT);
        return false;
    }
    std::vector<std::uint8_t> head(HeaderSize + FolderRecSize * Folders.size());
    std::uint64_t filesSize = 0;
    for (const TFileRec& f : Files) {
        filesSize += FileRecSize + f.Name.size() + 1;
    }
    const std::uint64_t dataStart = head.size() + filesSize;
    const std::uint64_t total = dataStart + DataSize;
    // The cabinet's size is stored in 32 bits.
    if (total > 0xFFFFFFFFu) {
        Fail(FCIERR_CAB_FORMAT_LIMIT);
        return false;
    }
    std::uint8_t* h = head.data();
    std::memcpy(h, "MSCF", 4);
    // At offset 8 the cabinet's size; at offset 16 where the file records begin, just after the
    // folder records.
    PutLE32(h + 8, static_cast<std::uint32_t>(total));
    PutLE32(h + 16, static_cast<std::uint32_t>(head.size()));
    h[24] = 3; // format version 1.3
    h[25] = 1;
    PutLE16(h + 26, static_cast<std::uint16_t>(Folders.size()));
    PutLE16(h + 28, static_cast<std::uint16_t>(Files.size()));
    PutLE16(h + 30, 0); // no reserved space, no neighbouring cabinets
    PutLE16(h + 32, Ccab.setID);
    // The stored cabinet number is iCab - 1, or 0 when iCab is 0.
    PutLE16(h + 34, static_cast<std::uint16_t>(Ccab.iCab > 0 ? Ccab.iCab - 1 : 0));
    std::uint8_t* p = h + HeaderSize;
    for (const TFolderRec& f : Folders) {
        // Turns the folder's offset in the temporary file into one in the cabinet.
        PutLE32(p, static_cast<std::uint32_t>(dataStart + f.DataOffset));
        PutLE16(p + 4, static_cast<std::uint16_t>(f.Blocks));
        PutLE16(p + 6, f.Type);
        p += FolderRecSize;
    }
    // The file records are appended after the folder records, in the order the files were added.
    head.reserve(static_cast<std::size_t>(dataStart));
    for (const TFileRec& f : Files) {
        std::uint8_t rec[FileRecSize];
        PutLE32(rec, f.Size);
        PutLE32(rec + 4, f.FolderOffset);
        PutLE16(rec + 8, f.Folder);
        PutLE16(rec + 10, f.Date);
        PutLE16(rec + 12, f.Time);
        PutLE16(rec + 14, f.Attribs);
        head.insert(head.end(), rec, rec + FileRecSize);
        head.insert(head.end(), f.Name.begin(), f.Name.end());
        head.push_back(0);
    }

    const std::string path = Ccab.szCabPath + Ccab.szCab;
    int err = 0;
    const std::intptr_t cab = Open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR, &err, Pv);
    if (cab == -1) {
        Fail(FCIERR_CAB_FILE, err);
        return false;
    }
    // Whatever stops the writing removes what was written.
    bool written = false;
    // Declared before the guard, so it runs after the guard has closed the handle and deletes a
    // closed file.
    struct TRemoveUnlessWritten {
        TFciContext& Ctx;
        const std::string& Path;
        const bool& Written;
        ~TRemoveUnlessWritten() {
            if (!Written) {
                try {
                    int e = 0;
                    Ctx.Delete(Path.c_str(), &e, Ctx.Pv);
                } catch (...) {
                    // The error that stopped the writing is the one to report.
                }
            }
        }
    } remover{*this, path, written};
    {
        THandleGuard guard(*this, cab);
        if (!WriteAll(cab, head.data(), static_cast<std::uint32_t>(head.size()))) {
            Fail(FCIERR_CAB_FILE);
            return false;
        }
        if (DataSize > 0) {
            // The temporary file's position is at its end after the writes, so it is rewound
            // before copying.
            if (Seek(DataHandle, 0, SEEK_SET, &err, Pv) != 0) {
                Fail(FCIERR_TEMP_FILE, err);
                return false;
            }
            std::vector<std::uint8_t> buffer(CopySize);
            std::uint64_t left = DataSize;
            while (left > 0) {
                const std::uint32_t want = left < CopySize ? static_cast<std::uint32_t>(left) : CopySize;
                const std::uint32_t got = Read(DataHandle, buffer.data(), want, &err, Pv);
                // An end of the temporary file before DataSize bytes are copied is a failure as
                // well.
                if (got == 0 || got == static_cast<std::uint32_t>(-1)) {
                    Fail(FCIERR_TEMP_FILE, err);
                    return false;
                }
                if (!WriteAll(cab, buffer.data(), got)) {
                    Fail(FCIERR_CAB_FILE);
                    return false;
                }
                left -= got;
            }
        }
        // A write the system only reports when the file is closed still fails the cabinet.
        if (!guard.Close()) {
            Fail(FCIERR_CAB_FILE);
            return false;
        }
    }
    // Set only after every write and the close succeeded, so the remover leaves the file.
    written = true;
    if (Status != nullptr) {
        // The statusCabinet report comes last, and its result is not checked.
        Status(statusCabinet, 0, static_cast<std::uint32_t>(total), Pv);
    }
    return true;
}

// Closes and deletes the temporary file once; DataHandle set to -1 makes later calls do nothing.
// The file is deleted even when the close failed; only then does it throw, and the result of the
// delete is not checked.
void TFciContext::ReleaseTemp() {
    if (DataHandle == -1) {
        return;
    }
    int err = 0;
    const std::intptr_t h = std::exchange(DataHandle, -1);
    bool closed = false;
    try {
        closed = Close(h, &err, Pv) == 0;
    } catch (...) {
        // The file is removed all the same.
    }
    Delete(DataName.c_str(), &err, Pv);
    if (!closed) {
        throw std::runtime_error("temporary file not closed");
    }
}

// Returns null with perf filled on any failure; the half-made context is then freed through
// FCIDestroy, which also removes a temporary file already opened.
HFCI FCICreate(ERF* perf, PFNFCIFILEPLACED pfnfcifp, PFNFCIALLOC pfna, PFNFCIFREE pfnf, PFNFCIOPEN pfnopen,
               PFNFCIREAD pfnread, PFNFCIWRITE pfnwrite, PFNFCICLOSE pfnclose, PFNFCISEEK pfnseek,
               PFNFCIDELETE pfndelete, PFNFCIGETTEMPFILE pfnfcigtf, CCAB* pccab, void* pv) {
    if (perf == nullptr) {
        return nullptr;
    }
    *perf = ERF{};
    // A missing callback or CCAB is reported as FCIERR_ALLOC_FAIL.
    if (pfnfcifp == nullptr || pfna == nullptr || pfnf == nullptr || pfnopen == nullptr ||
        pfnread == nullptr || pfnwrite == nullptr || pfnclose == nullptr || pfnseek == nullptr ||
        pfndelete == nullptr || pfnfcigtf == nullptr || pccab == nullptr) {
        perf->erfOper = FCIERR_ALLOC_FAIL;
        perf->fError = true;
        return nullptr;
    }
    // A maximum cabinet size or a reserved area is refused: the header is written with no flags
    // and no reserved space, and only one cabinet is made.
    if (pccab->cb != 0 || pccab->cbReserveCFHeader != 0 || pccab->cbReserveCFFolder != 0 ||
        pccab->cbReserveCFData != 0) {
        perf->erfOper = FCIERR_CAB_FORMAT_LIMIT;
        perf->fError = true;
        return nullptr;
    }
    auto ctx = std::make_unique<TFciContext>();
    ctx->Erf = perf;
    ctx->FilePlaced = pfnfcifp;
    ctx->Alloc = pfna;
    ctx->Free = pfnf;
    ctx->Open = pfnopen;
    ctx->Read = pfnread;
    ctx->Write = pfnwrite;
    ctx->Close = pfnclose;
    ctx->Seek = pfnseek;
    ctx->Delete = pfndelete;
    ctx->TempFile = pfnfcigtf;
    ctx->Ccab = *pccab;
    ctx->Pv = pv;

    // Frees the context at every early return; after ctx.release() on success it holds nothing and
    // does nothing.
    struct TFreeOnFailure {
        std::unique_ptr<TFciContext>& Ctx;
        ~TFreeOnFailure() {
            if (Ctx) {
                FCIDestroy(Ctx.release());
            }
        }
    } freeOnFailure{ctx};

    // Window bits of -15 give raw deflate data with no zlib header, which is what follows "CK".
    if (deflateInit2(&ctx->Zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        ctx->Fail(FCIERR_ALLOC_FAIL);
        return nullptr;
    }
    ctx->ZsReady = true;
    // Computed after deflateInit2, since deflateBound depends on the stream's settings.
    ctx->OutCapacity = DataHeaderSize + 2 + static_cast<std::uint32_t>(deflateBound(&ctx->Zs, BlockSize));
    ctx->In = static_cast<std::uint8_t*>(pfna(BlockSize));
    ctx->Dict = static_cast<std::uint8_t*>(pfna(BlockSize));
    ctx->Out = static_cast<std::uint8_t*>(pfna(ctx->OutCapacity));
    if (ctx->In == nullptr || ctx->Dict == nullptr || ctx->Out == nullptr) {
        ctx->Fail(FCIERR_ALLOC_FAIL);
        return nullptr;
    }
    int err = 0;
    // The callback fills DataName; false fails the creation.
    if (!pfnfcigtf(ctx->DataName, pv)) {
        ctx->Fail(FCIERR_TEMP_FILE);
        return nullptr;
    }
    ctx->DataHandle = pfnopen(ctx->DataName.c_str(), O_RDWR | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR, &err, pv);
    if (ctx->DataHandle == -1) {
        ctx->Fail(FCIERR_TEMP_FILE, err);
        return nullptr;
    }
    return ctx.release();
}

// Adds one file to the open folder, or to a new one, and records it; the execute flag and the
// next-cabinet callback are not used. On a failure after reading has begun the context stays
// Closed.
bool FCIAddFile(HFCI hfci, const char* pszSourceFile, const char* pszFileName, bool /*fExecute*/,
                PFNFCIGETNEXTCABINET /*pfnfcignc*/, PFNFCISTATUS pfnfcis, PFNFCIGETOPENINFO pfnfcigoi,
                TCOMP typeCompress) {
    if (hfci == nullptr) {
        return false;
    }
    TFciContext& c = *hfci;
    c.Clear();
    if (c.Closed || pszSourceFile == nullptr || pszFileName == nullptr || pfnfcigoi == nullptr) {
        c.Fail(FCIERR_CAB_FILE);
        return false;
    }
    // Only the type bits count; a compression level in typeCompress is ignored.
    const std::uint16_t type = typeCompress & tcompMASK_TYPE;
    if (type != tcompTYPE_NONE && type != tcompTYPE_MSZIP) {
        c.Fail(FCIERR_BAD_COMPR_TYPE);
        return false;
    }
    TFileRec rec;
    rec.Name = pszFileName;
    if (rec.Name.size() > MaxNameBytes || c.Files.size() >= MaxRecords) {
        c.Fail(FCIERR_CAB_FORMAT_LIMIT);
        return false;
    }
    int err = 0;
    // The callback opens the source and fills its date, time and attributes.
    const std::intptr_t source = pfnfcigoi(pszSourceFile, &rec.Date, &rec.Time, &rec.Attribs, &err, c.Pv);
    if (source == -1) {
        c.Fail(FCIERR_OPEN_SRC, err);
        return false;
    }
    THandleGuard guard(c, source);
    // The size as it stands, so that a file beyond a folder's bound is refused before
    // any of it is read.
    const std::int64_t size = c.Seek(source, 0, SEEK_END, &err, c.Pv);
    if (size < 0 || c.Seek(source, 0, SEEK_SET, &err, c.Pv) != 0) {
        c.Fail(FCIERR_READ_SRC, err);
        return false;
    }
    if (static_cast<std::uint64_t>(size) > MaxFolderBytes) {
        c.Fail(FCIERR_CAB_FORMAT_LIMIT);
        return false;
    }
    // Starts a new folder when the type changes or the file would pass the folder's bound: a
    // folder holding 2,000,000,000 bytes and a file of 200,000,000 bytes lead to a new folder.
    if (c.FolderOpen &&
        (c.Folder.Type != type || c.FolderBytes + static_cast<std::uint64_t>(size) > MaxFolderBytes)) {
        if (!c.CloseFolder(pfnfcis)) {
            c.Closed = true;
            return false;
        }
    }
    if (!c.FolderOpen) {
        // Checked here as well because opening a folder adds one more record when it closes.
        if (c.Folders.size() >= MaxRecords) {
            c.Fail(FCIERR_CAB_FORMAT_LIMIT);
            return false;
        }
        c.OpenFolder(type);
    }
    // The open folder gets this index when CloseFolder pushes it.
    rec.Folder = static_cast<std::uint16_t>(c.Folders.size());
    rec.FolderOffset = static_cast<std::uint32_t>(c.FolderBytes);
    // Starts this file's progress count from zero.
    c.Unreported = 0;
    // From here a failure leaves part of the file in the folder's blocks.
    c.Closed = true;
    std::uint64_t read = 0;
    if (!c.ReadSource(source, pfnfcis, read)) {
        return false;
    }
    if (!guard.Close()) {
        c.Fail(FCIERR_READ_SRC);
        return false;
    }
    c.Closed = false;
    // The size is what was read, which may differ from the size measured before reading.
    rec.Size = static_cast<std::uint32_t>(read);
    c.FolderBytes += read;
    c.Files.push_back(rec);
    // Told after the file's record is kept; its result is not checked.
    c.FilePlaced(&c.Ccab, pszFileName, static_cast<std::int64_t>(read), false, c.Pv);
    // The threshold compares packed bytes, block headers included; bytes still waiting in In are
    // not yet counted.
    if (c.Ccab.cbFolderThresh > 0 && c.FolderPackedBytes >= c.Ccab.cbFolderThresh) {
        if (!c.CloseFolder(pfnfcis)) {
            c.Closed = true;
            return false;
        }
    }
    return true;
}

// Ends the open folder, so the next file starts a new one with no dictionary; with no folder open
// it only succeeds.
bool FCIFlushFolder(HFCI hfci, PFNFCIGETNEXTCABINET /*pfnfcignc*/, PFNFCISTATUS pfnfcis) {
    if (hfci == nullptr) {
        return false;
    }
    TFciContext& c = *hfci;
    c.Clear();
    if (c.Closed) {
        c.Fail(FCIERR_CAB_FILE);
        return false;
    }
    if (!c.CloseFolder(pfnfcis)) {
        c.Closed = true;
        return false;
    }
    return true;
}

// Only one cabinet is written: a request for a next one is refused.
bool FCIFlushCabinet(HFCI hfci, bool fGetNextCab, PFNFCIGETNEXTCABINET pfnfcignc, PFNFCISTATUS pfnfcis) {
    if (hfci == nullptr) {
        return false;
    }
    TFciContext& c = *hfci;
    c.Clear();
    if (c.Closed || fGetNextCab) {
        c.Fail(FCIERR_CAB_FILE);
        return false;
    }
    if (!FCIFlushFolder(hfci, pfnfcignc, pfnfcis)) {
        return false;
    }
    // Whether it is written or not, this context's cabinet is done.
    c.Closed = true;
    return c.WriteCabinet(pfnfcis);
}

// Always frees the context; returns false only when the temporary file could not be closed. After
// this call hfci must not be used again.
bool FCIDestroy(HFCI hfci) {
    if (hfci == nullptr) {
        return false;
    }
    std::unique_ptr<TFciContext> c(hfci);
    bool ok = true;
    try {
        c->ReleaseTemp();
    } catch (...) {
        // The context goes whatever its callbacks say.
        ok = false;
    }
    if (c->ZsReady) {
        deflateEnd(&c->Zs);
    }
    for (std::uint8_t* b : {c->In, c->Dict, c->Out}) {
        if (b != nullptr) {
            c->Free(b);
        }
    }
    return ok;
}

} // namespace vesk
