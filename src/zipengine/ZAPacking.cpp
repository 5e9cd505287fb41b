// Packing one entry: the source is read, compressed with the entry's method,
// encrypted and written behind its local header; sizes, CRC-32 and method are left in
// the entry for the commit to rewrite the header.
#include "JPEGCompress.h"
#include "JPEGDecLib.h"
#include "StreamSco.h"
#include "VkWavpackImpl.h"
#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZAPackDrivers.h"
#include "ZipArchiverVesk.h"
#include "ZipCrypt.h"
#include "dcl/DclLib.h"
#include "qeCompress.h"
#include "qeLZMA.h"
#include "qePPMd.h"
#include "qelAESCrypt.h"
#include "qelPKEncrypt.h"
#include "rtl/SysUtils.h"

#include <LzmaEnc.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace vesk {

namespace {

// A short write of the archive: the system's cause is kept for the entry's failure.
template <typename TState>
[[noreturn]] void WriteFailed(TState& S) {
    if (S.WriteError == 0) {
        S.WriteError = errno != 0 ? errno : EIO;
    }
    throw EWriteError("Stream write error");
}

} // namespace

struct TZipArchiverVesk::TPackState {
    TStream& Source;
    TStream& Archive;
    TDirItem& Entry;
    std::int64_t Size = 0;
    std::int64_t Read = 0;
    std::int64_t Written = 0;
    std::uint32_t Crc = CRC32Start;
    bool Encrypt = false;
    bool Traditional = false; // the CRC comes from the pre-read of the traditional header
    ZipCryptoCipher Keys;
    std::int64_t ChunkSize = 1048576;
    bool Refused = false;
    std::int64_t DataStart = 0;
    // Strong encryption: the header and cipher state, and room for a chunk plus the
    // two blocks the cipher may add.
    bool Strong = false;
    std::unique_ptr<TPKRec> Pk;
    std::vector<std::uint8_t> Scratch;
    std::int64_t Overhead = 0; // bytes of the encryption header
    // WinZip AES: salt and verifier in front, the authentication code behind.
    bool WinZip = false;
    std::unique_ptr<TWinZipAesContext> Aes;
    // The entry as a worker packed it ahead: the chunk loop or the driver replays its
    // records of this pass (1: the fallback after a refused Zipx JPEG or WavPack pass).
    TPackedSource* Packed = nullptr;
    std::uint8_t PackedPass = 0;
    // Why a write of the archive fell short (errno), for the entry's failure.
    int WriteError = 0;

    TPackState(TStream& S, TStream& A, TDirItem& E) : Source(S), Archive(A), Entry(E) {}
};

void TZipArchiverVesk::PackingProgress(TPackState& S, std::int64_t Done) {
    if (!FProgressActive) {
        return;
    }
    FCurrentFilePosition = Done;
    const double part = S.Size > 0 ? static_cast<double>(Done) / static_cast<double>(S.Size) : 0.0;
    DoFileProgress(S.Entry.SourceFileName(), S.Entry.Operation, part * 100.0, ppProcess, FCancelled);
    if (FCancelled) {
        return;
    }
    const double overall = FTotalCount > 0 ? (part + FProcessedCount) / FTotalCount * 100.0 : part * 100.0;
    DoOverallProgress(S.Entry.Operation, ppProcess, overall, FCancelled);
}

void TZipArchiverVesk::EncryptAndWrite(TPackState& S, std::uint8_t* Data, std::size_t Length) {
    if (Length == 0) {
        return;
    }
    if (S.Strong) {
        StrongWrite(S, Data, Length, false);
        return;
    }
    if (S.WinZip) {
        WinZipAesEncrypt(*S.Aes, Data, static_cast<std::uint32_t>(Length));
    } else if (S.Encrypt) {
        ZipCryptoEncryptBuffer(Data, 0, Length, S.Keys);
    }
    const std::int64_t w = S.Archive.Write(Data, static_cast<std::int64_t>(Length));
    S.Written += w;
    if (w != static_cast<std::int64_t>(Length)) {
        WriteFailed(S);
    }
}

void TZipArchiverVesk::StrongWrite(TPackState& S, const std::uint8_t* Data, std::size_t Length, bool Final) {
    if (S.Scratch.size() < Length + 32) {
        S.Scratch.resize(Length + 32);
    }
    if (Length > 0) {
        std::memcpy(S.Scratch.data(), Data, Length);
    }
    std::int64_t n = static_cast<std::int64_t>(Length);
    StrongEncryptChunk(S.Pk->Context, S.Scratch.data(), n, Final);
    if (n > 0) {
        const std::int64_t w = S.Archive.Write(S.Scratch.data(), n);
        S.Written += w;
        if (w != n) {
            WriteFailed(S);
        }
    }
}

void TZipArchiverVesk::WriteStrongHeader(TPackState& S) {
    if (!S.Pk) {
        S.Pk = std::make_unique<TPKRec>();
    }
    TPKRec& rec = *S.Pk;
    // Type 1 with a strong method is encrypted with the password.
    rec.Mode = EncryptionType >= 2 && EncryptionType <= 4 ? EncryptionType : 2;
    rec.Method = FEncryptionMethod;
    // Entries always get a random IV.
    rec.Crc = 0;
    rec.Size = 0;
    if (!InitStrongEncryption(S.Entry.Password(), FRecipients, rec)) {
        throw Exception("The random generator failed");
    }
    TMemoryStream header;
    WriteDecryptionHeader(header, rec.Header);
    const std::int64_t w = S.Archive.Write(header.Memory(), header.Size());
    S.Written += w;
    if (w != header.Size()) {
        WriteFailed(S);
    }
    S.Overhead = header.Size();
}

void TZipArchiverVesk::WriteWinZipHeader(TPackState& S) {
    const std::uint32_t saltLength = WinZipAesSaltLength(WinZipAesStrength);
    std::uint8_t head[16 + 2];
    if (!RandomBuffer(head, saltLength)) {
        throw Exception("The random generator failed");
    }
    std::string bytes = PasswordToBytes(S.Entry.Password());
    S.Aes = std::make_unique<TWinZipAesContext>();
    const int rc = WinZipAesInit(WinZipAesStrength, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<std::uint32_t>(bytes.size()), head, head + saltLength, *S.Aes);
    WipeByteString(bytes);
    if (rc != 0) {
        throw EZAException(75);
    }
    const std::int64_t n = saltLength + 2;
    const std::int64_t w = S.Archive.Write(head, n);
    S.Written += w;
    if (w != n) {
        WriteFailed(S);
    }
    S.Overhead = n + WinZipAesCodeLength;
}

void TZipArchiverVesk::FinishWinZip(TPackState& S) {
    std::uint8_t code[WinZipAesCodeLength];
    WinZipAesFinish(*S.Aes, code);
    const std::int64_t w = S.Archive.Write(code, sizeof code);
    S.Written += w;
    if (w != static_cast<std::int64_t>(sizeof code)) {
        WriteFailed(S);
    }
}

bool TZipArchiverVesk::AddMasterKeyRecipient(const TDirItem& Entry) {
    if (EncryptionType == 2) {
        EncryptionType = 4;
    }
    TKeyHash masterHash{};
    if (!CertPublicKeyHash(MasterKeyCert, masterHash)) {
        return false;
    }
    // Keys a reader found are no recipients the user chose, and they cannot encrypt:
    // the entries are not encrypted for them. The directory of an archive opened by
    // certificate is re-encrypted for the certificates that opened it.
    if (!FPackingDirectory) {
        std::erase_if(FRecipients, [](const auto& Item) { return !Item || Item->ForReading; });
    }
    const std::shared_ptr<TCertItem> current = FMasterKeyItem.lock();
    const TCertItem* first = nullptr;
    for (const auto& item : FRecipients) {
        if (item && item != current) {
            first = item.get();
            break;
        }
    }
    const bool shareKey = EncryptionType == 3 && first != nullptr;
    const auto& password = Entry.HasDetails() ? Entry.Details().Password : nullptr;
    // One master-key recipient serves the entries as long as it stands for the same
    // key: that of the certificates chosen, or of the same password, for the same
    // master certificate. Each entry's header names it once.
    if (current && std::find(FRecipients.begin(), FRecipients.end(), current) != FRecipients.end() &&
        current->PublicKeyHash == masterHash &&
        (shareKey ? current->SharesKey && current->Key.SessionKey == first->Key.SessionKey
                  : !current->SharesKey && FMasterKeyPassword && password &&
                        FMasterKeyPassword->Str() == password->Str())) {
        return true;
    }
    std::erase(FRecipients, current);
    FMasterKeyItem.reset();
    FMasterKeyPassword.reset();

    auto item = std::make_shared<TCertItem>();
    item->Name = "MasterKey";
    if (shareKey) {
        // The certificates' session key, shared: it is the master key of the entry.
        item->Key.KeyLength = first->Key.KeyLength;
        item->Key.KeyBytes = first->Key.KeyBytes;
        item->Key.Provider = first->Key.Provider;
        item->Key.SessionKey = first->Key.SessionKey;
        item->SharesKey = true;
    } else {
        // The master key of a password entry is a 3DES-168 key from the password, the
        // key a reader derives from the same password.
        std::array<std::uint8_t, 32> key{};
        HCRYPTPROV prov = 0;
        HCRYPTKEY session = 0;
        std::uint16_t length = 0;
        if (!MakeSessionKey(emDES3_168, Entry.Password(), key, prov, session, length)) {
            return false;
        }
        item->Key.KeyLength = length;
        std::copy(key.begin(), key.end(), item->Key.KeyBytes.begin());
        key.fill(0);
        item->Key.Provider = prov;
        item->Key.SessionKey = session;
        item->Key.FreeProvider = true;
        FMasterKeyPassword = password;
    }
    item->Key.Certificate = CertDuplicateCertificateContext(MasterKeyCert);
    if (item->Key.Certificate == nullptr) {
        FMasterKeyPassword.reset();
        return false;
    }
    item->PublicKeyHash = masterHash;
    FMasterKeyItem = item;
    FRecipients.push_back(std::move(item));
    return true;
}

void TZipArchiverVesk::ReadForPacking(TPackState& S, std::uint8_t* Data, std::size_t Length) {
    if (!S.Traditional) {
        UpdateCRC32(S.Crc, Data, Length);
    }
    if (FItemHash) {
        FItemHash->Update(Data, static_cast<std::uint32_t>(Length));
    }
}

void TZipArchiverVesk::WriteTraditionalHeader(TPackState& S) {
    if (S.Packed) {
        // The worker read the whole source already.
        S.Crc = S.Packed->Entry().WaitCrc();
    } else if (S.Entry.Operation != poEncrypt) {
        // The header carries bytes of the CRC-32, so the whole source is read first.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(S.ChunkSize, std::max<std::int64_t>(S.Size, 1))));
        std::uint32_t crc = CRC32Start;
        for (std::int64_t done = 0; done < S.Size;) {
            const std::int64_t n = S.Source.Read(buf.data(), std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), S.Size - done));
            if (n <= 0) {
                break;
            }
            UpdateCRC32(crc, buf.data(), static_cast<std::size_t>(n));
            done += n;
        }
        S.Source.SetPosition(0);
        S.Crc = crc;
    }
    const std::uint32_t finalCrc = S.Entry.Operation == poEncrypt ? S.Entry.Crc32 : ~S.Crc;
    std::uint8_t header[ZipCryptoHeaderSize];
    if (!ZipCryptoMakeHeader(finalCrc, header)) {
        throw Exception("The random generator failed");
    }
    {
        std::string bytes = PasswordToBytes(S.Entry.Password());
        ZipCryptoInit(bytes, S.Keys);
        WipeByteString(bytes);
    }
    EncryptAndWrite(S, header, sizeof header);
}

void TZipArchiverVesk::PackChunks(TPackState& S) {
    std::vector<std::uint8_t> in(static_cast<std::size_t>(std::min<std::int64_t>(S.ChunkSize, std::max<std::int64_t>(S.Size, 1))));
    // A large Deflate entry is deflated in blocks, each primed with the input before it,
    // as the workers deflate it: the same bytes on one thread as on many.
    std::unique_ptr<TCompressor> blocks;
    std::vector<std::uint8_t> dictionary;
    if (FCompressionMethod == zcmDeflate && S.Size >= DeflateBlocksFrom) {
        blocks = std::make_unique<TCompressor>(S.Entry.CompressionMode, true);
    }
    try {
        while (S.Read < S.Size) {
            PackingProgress(S, S.Read);
            if (FCancelled) {
                break;
            }
            const std::int64_t n = std::min<std::int64_t>(S.ChunkSize, S.Size - S.Read);
            if (S.Source.Read(in.data(), n) != n) {
                break;
            }
            ReadForPacking(S, in.data(), static_cast<std::size_t>(n));
            const bool final = S.Size - S.Read <= S.ChunkSize;
            TCodecBuffer out;
            std::int32_t outLen = 0;
            if (blocks) {
                blocks->CompressBlock(dictionary.data(), dictionary.size(), in.data(),
                                      static_cast<std::int32_t>(n), out, outLen, final);
                const auto keep = static_cast<std::size_t>(std::min<std::int64_t>(n, DeflateBlockDictionary));
                dictionary.assign(in.data() + n - keep, in.data() + n);
            } else {
                CodecCompress(in.data(), static_cast<std::int32_t>(n), out, outLen, final);
            }
            EncryptAndWrite(S, out.Data(), static_cast<std::size_t>(outLen));
            S.Read += n;
        }
    } catch (const Exception&) {
        // The pass ends short; the caller reports the size mismatch.
    }
}

// The chunk loop over chunks a worker read and compressed: the same events, checks and
// writes in the same order, only without the reading and compressing.
void TZipArchiverVesk::ReplayChunks(TPackState& S) {
    TPackedEntry& packed = S.Packed->Entry();
    // Packed data larger than its source is cut off again and the source stored: when
    // that is sure before the first chunk, the chunks are counted, not written.
    const bool storedAnyway = StoreIfLarger && !S.Encrypt && FCompressionMethod != zcmStore &&
                              packed.PackedSize(S.PackedPass) > S.Size;
    TPackedChunk chunk;
    try {
        while (S.Read < S.Size) {
            PackingProgress(S, S.Read);
            if (FCancelled) {
                break;
            }
            if (!packed.Next(chunk, S.PackedPass) || chunk.Kind != TPackedChunk::Packed || chunk.Failed ||
                chunk.Position != S.Read) {
                break;
            }
            if (storedAnyway) {
                S.Written += static_cast<std::int64_t>(chunk.Data.Size());
            } else {
                EncryptAndWrite(S, chunk.Data.Data(), chunk.Data.Size());
            }
            S.Read += chunk.Length;
        }
    } catch (const Exception&) {
        // The pass ends short; the caller reports the size mismatch.
    }
    if (S.Read == S.Size && !S.Traditional) {
        S.Crc = packed.WaitCrc();
    }
}

std::uint32_t TZipArchiverVesk::DclPackRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* l = static_cast<TDclLink*>(Param);
    TPackState& S = *l->Pack;
    TZipArchiverVesk& A = *l->Self;
    try {
        if (A.OnOverallProgress) {
            const double part = S.Size > 0 ? static_cast<double>(S.Read) / static_cast<double>(S.Size) : 0.0;
            const double overall = A.FTotalCount > 0 ? (part + A.FProcessedCount) / A.FTotalCount * 100.0 : part * 100.0;
            A.OnOverallProgress(&A, overall, S.Entry.Operation, ppProcess, A.FCancelled);
        }
        if (A.FCancelled) {
            return 0;
        }
        const std::int64_t n = S.Source.Read(Buffer, std::min<std::int64_t>(Size, S.Size - S.Read));
        if (n <= 0) {
            return 0;
        }
        A.ReadForPacking(S, Buffer, static_cast<std::size_t>(n));
        S.Read += n;
        return static_cast<std::uint32_t>(n);
    } catch (...) {
        l->Failure = std::current_exception();
        return 0;
    }
}

void TZipArchiverVesk::DclPackWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* l = static_cast<TDclLink*>(Param);
    try {
        if (!l->Failure) {
            std::vector<std::uint8_t> copy(Buffer, Buffer + Size);
            l->Self->EncryptAndWrite(*l->Pack, copy.data(), copy.size());
        }
    } catch (...) {
        l->Failure = std::current_exception();
    }
}

void TZipArchiverVesk::PackDCL(TPackState& S) {
    TDclLink link{this, &S, nullptr, nullptr};
    const std::uint32_t rc = DclImplode(DclPackRead, DclPackWrite, nullptr, &link, DclBinary, 4096);
    if (rc != DclOk || link.Failure) {
        if (!FCancelled) {
            S.Read = 0;
        }
    }
}

void TZipArchiverVesk::PackWithDriver(TPackState& S, void (*Driver)(TDriverRun&)) {
    // Straight into the archive, with the events as the driver reports its progress.
    struct TArchiveSink final : TPackSink {
        TZipArchiverVesk& A;
        TPackState& S;
        TArchiveSink(TZipArchiverVesk& Archiver, TPackState& State) : A(Archiver), S(State) {}
        void Write(std::uint8_t* Data, std::size_t Length) override { A.EncryptAndWrite(S, Data, Length); }
        bool Progress(std::int64_t Done) override {
            A.PackingProgress(S, Done);
            return !A.FCancelled;
        }
        bool Stopped() override { return A.FCancelled; }
    } sink(*this, S);
    TDriverRun run{S.Source, S.Size, FItemHash.get(), sink};
    Driver(run);
    S.Read = run.Read;
    S.Refused = run.Refused;
    // Under the traditional cipher the CRC-32 came from the read before the header.
    if (!S.Traditional) {
        S.Crc = run.Crc;
    }
}

// A driver's run by a worker, replayed: its progress events and its data in the order
// it gave them, and its outcome. A failed write ends the pass as it ends the driver's own
// run: the LZMA encoder stops on it; the other drivers pass it on.
void TZipArchiverVesk::ReplayDriver(TPackState& S) {
    TPackedEntry& packed = S.Packed->Entry();
    TPackedChunk chunk;
    for (;;) {
        if (!packed.Next(chunk, S.PackedPass)) {
            S.Read = 0;
            return;
        }
        switch (chunk.Kind) {
        case TPackedChunk::Mark:
            PackingProgress(S, chunk.Position);
            if (FCancelled) {
                S.Read = 0;
                return;
            }
            break;
        case TPackedChunk::Packed:
            if (FCompressionMethod == zcmLZMA) {
                try {
                    EncryptAndWrite(S, chunk.Data.Data(), chunk.Data.Size());
                } catch (...) {
                    S.Read = 0;
                    return;
                }
            } else {
                EncryptAndWrite(S, chunk.Data.Data(), chunk.Data.Size());
            }
            break;
        case TPackedChunk::End:
            S.Read = chunk.Position;
            S.Refused = chunk.Failed;
            if (!S.Traditional) {
                S.Crc = chunk.Crc;
            }
            return;
        default:
            throw std::bad_alloc();
        }
    }
}

void TZipArchiverVesk::CompressItemDispatch(TPackState& S) {
    switch (FCompressionMethod) {
    case zcmStore:
        CodecSetMethod(CodecMethodStored);
        break;
    case zcmDeflate:
    case zcmDeflate64:
    case zcmBZip2:
        CodecSetMethod(FCompressionMethod);
        CodecSetLevel(S.Entry.CompressionMode);
        break;
    case zcmPPMD:
        CodecSetMethod(CodecMethodPPMd);
        break;
    default:
        break;
    }
    FBytesWritten = 0;
    S.Written = 0;
    S.Read = 0;
    S.Crc = CRC32Start;
    // A pass after a refused JPEG or WAVE packs with another method and must end its cipher
    // stream: the refusal belongs to the pass that made it.
    S.Refused = false;
    // The CRC comes from the pre-read only when the traditional header needed it.
    S.Traditional = S.Encrypt && !S.Strong && !S.WinZip;
    S.Overhead = 0;
    if (S.Strong) {
        WriteStrongHeader(S);
    } else if (S.WinZip) {
        WriteWinZipHeader(S);
    } else if (S.Encrypt) {
        WriteTraditionalHeader(S);
        S.Overhead = ZipCryptoHeaderSize;
    }
    FCurrentFileSize = S.Size;
    try {
        switch (FCompressionMethod) {
        case zcmWAVPACK:
        case zcmLZMA:
        case zcmJPEG:
            if (S.Packed) {
                ReplayDriver(S);
            } else {
                PackWithDriver(S, FCompressionMethod == zcmWAVPACK ? PackWavPackDriver
                                  : FCompressionMethod == zcmLZMA  ? PackLzmaDriver
                                                                   : PackJpegDriver);
            }
            break;
        case zcmDCL:
            PackDCL(S);
            break;
        default:
            if (S.Packed) {
                ReplayChunks(S);
            } else {
                PackChunks(S);
            }
            break;
        }
        // The last block, padded, ends the strongly encrypted data.
        if (S.Strong && !S.Refused) {
            StrongWrite(S, nullptr, 0, true);
            ResetStrongContext(S.Pk->Context);
        }
        if (S.WinZip && !S.Refused) {
            FinishWinZip(S);
        }
    } catch (const Exception&) {
        if (FCompressionMethod == zcmJPEG) {
            S.Refused = true;
        } else {
            S.Read = 0;
        }
    }
    if (S.Pk) {
        ResetStrongContext(S.Pk->Context);
    }
}

void TZipArchiverVesk::RecordWinZipValues(TDirItem& Entry) {
    // Method 99 in the headers, the real method in the 0x9901 field; vendor version 2
    // stores no CRC.
    TZAExtraFieldDataBlock b;
    b.Tag = tagWinZipAES;
    b.Size = 7;
    b.Data = {static_cast<std::uint8_t>(WinZipAesVersion), static_cast<std::uint8_t>(WinZipAesVersion >> 8),
              'A', 'E', WinZipAesStrength, static_cast<std::uint8_t>(Entry.Method),
              static_cast<std::uint8_t>(Entry.Method >> 8)};
    auto& fields = Entry.ExtraFields;
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [](const TZAExtraFieldDataBlock& f) { return f.Tag == tagWinZipAES; }),
                 fields.end());
    fields.push_back(std::move(b));
    Entry.Method = ZipMethodWinZipAES;
    if (WinZipAesVersion == 2) {
        Entry.Crc32 = 0;
    }
}

void TZipArchiverVesk::RecordStrongValues(TPackState& S) {
    TDirItem& e = S.Entry;
    e.HasStrongEncryption = S.Strong;
    e.EncryptionInfo() = TPKEncryptionInfo{};
    if (!S.Strong) {
        return;
    }
    const TPKDecryptHeader& h = S.Pk->Header;
    TPKEncryptionInfo& info = e.EncryptionInfo();
    info.Format = 2;
    info.AlgId = h.AlgID;
    info.BitLen = h.BitLen;
    info.Flags = h.Flags;
    info.CertData.RCount = h.Reserved1;
    info.CertData.HashAlg = 0x8004;
    info.CertData.HSize = 20;
    for (const TREList& r : h.Reserved2.Recipients) {
        THashType hash{};
        std::copy_n(r.Hash.begin(), std::min<std::size_t>(r.Hash.size(), hash.size()), hash.begin());
        info.CertData.Hashes.push_back(hash);
    }
}

namespace {

// Whether workers can pack ahead with a packing path: the chunk loop's codecs, each
// with codec objects of its own, and the drivers, which they run over their own reading
// of the file. The DCL coder is the commit's alone.
// The codecs that take a level take modes 1 to 9 only.
bool WorkersPack(TZACompressionMethod Path, std::uint8_t Mode) {
    switch (Path) {
    case zcmDeflate:
    case zcmDeflate64:
    case zcmBZip2:
        return Mode >= 1 && Mode <= 9;
    case zcmStore:
    case zcmPPMD:
    case zcmLZMA:
    case zcmWAVPACK:
    case zcmJPEG:
        return true;
    default:
        return false;
    }
}

// What packing an entry of Size bytes with Path holds beside its packed data, roughly:
// the LZMA encoder's match finder, the PPMd model as it grows. A picture's coefficients
// follow its pixels, not its bytes, and are not known before the file is read: each
// worker holds one picture's at a time, as the commit does.
std::int64_t WorkMemoryOf(TZACompressionMethod Path, std::int64_t Size) {
    switch (Path) {
    case zcmLZMA:
        return 13 * static_cast<std::int64_t>(LzmaDictionarySize(Size)) + (2 << 20);
    case zcmPPMD:
        return std::min<std::int64_t>(std::int64_t{PPMdMemoryMiB} << 20, 16 * Size + (1 << 20));
    default:
        return 0;
    }
}

bool IsAutomaticMethodExtension(const std::string& Ext, bool Wav, bool Jpeg) {
    return (Wav && (Ext == ".wav" || Ext == ".wave")) ||
           (Jpeg && (Ext == ".jpg" || Ext == ".jpeg" || Ext == ".jpe" || Ext == ".jif" || Ext == ".jfi" ||
                     Ext == ".jfif"));
}

} // namespace

// Workers pack every entry whose packing reads nothing but its source file: with the
// chunk loop's codecs (PPMd on a model of their own) and with the LZMA, WavPack and Zipx
// JPEG drivers, the Zipx JPEG check and fallback included, and they make the automatic
// WAVE and JPEG choice by the same checks over the file they read. Implode is the
// commit's alone. So are signed entries (their digest runs beside the reading) and
// entries being encrypted in place (their data comes from the archive).
bool TZipArchiverVesk::PackAheadSpec(const TDirItem& Entry, TPackAheadSpec& Spec) {
    if (!CodecLibraryLoaded() || SignFiles || !Entry.Pending || Entry.Operation == poEncrypt ||
        Entry.Operation == poRename || Entry.Operation == poRenameLF || Entry.Operation == poChangeComment ||
        Entry.Operation == poSign || Entry.Operation == poChangeAttr) {
        return false;
    }
    const std::string& file = Entry.SourceFileName();
    const bool isFolder =
        (Entry.ExternalAttr & faDirectory) != 0 || (!Entry.Name.empty() && Entry.Name.back() == '/');
    if (Entry.SourceStream() || file.empty() || file.size() >= PATH_MAX || isFolder) {
        return false;
    }
    Spec.AutomaticPath = -1;
    if (FCompressionMode != 0) {
        std::string ext = ExtractFileExt(file);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (IsAutomaticMethodExtension(ext, WavCompression, false)) {
            Spec.AutomaticPath = zcmWAVPACK;
        } else if (IsAutomaticMethodExtension(ext, false, JpegCompression)) {
            Spec.AutomaticPath = zcmJPEG;
        }
    }
    const TZACompressionMethod path = MethodToCompressionMethod(Entry.Method, Entry.CompressionMode);
    if (!WorkersPack(path, Entry.CompressionMode)) {
        return false;
    }
    Spec.Name = Entry.Name;
    Spec.SourceFileName = file;
    Spec.Method = Entry.Method;
    Spec.Mode = Entry.CompressionMode;
    Spec.Path = path;
    Spec.ChunkSize = ChunkSizeOfMode(Entry.CompressionMode);
    const bool encrypt = EncryptionType != 0;
    const bool strong = encrypt && FStrongEncryption;
    Spec.Whole = encrypt && !strong && !(WinZipAesStrength >= 1 && WinZipAesStrength <= 3);
    // A refused WavPack pass falls back to Deflate. A refused Zipx JPEG pass falls back
    // to the method the entry had before the automatic choice, or, planned with method
    // 96, to the archiver's word as it is now (the commit checks it again when it gets
    // there).
    Spec.FallbackPath = -1;
    Spec.FallbackMethod = 0;
    const auto size = static_cast<std::int64_t>(Entry.UncompressedSize());
    Spec.WorkMemory = std::max(WorkMemoryOf(path, size),
                               Spec.AutomaticPath >= 0
                                   ? WorkMemoryOf(static_cast<TZACompressionMethod>(Spec.AutomaticPath), size)
                                   : 0);
    const bool jpeg = path == zcmJPEG || Spec.AutomaticPath == zcmJPEG;
    if (jpeg || path == zcmWAVPACK || Spec.AutomaticPath == zcmWAVPACK) {
        std::uint16_t fallback = !jpeg                     ? static_cast<std::uint16_t>(zcmDeflate)
                                 : Entry.Method != zcmJPEG ? Entry.Method
                                                           : FJpegFallbackMethod;
        if (fallback == zcmJPEG) {
            fallback = zcmDeflate;
        }
        const TZACompressionMethod fallbackPath = MethodToCompressionMethod(fallback, Entry.CompressionMode);
        if (fallbackPath != zcmJPEG && WorkersPack(fallbackPath, Entry.CompressionMode)) {
            Spec.FallbackPath = fallbackPath;
            Spec.FallbackMethod = fallback;
            Spec.WorkMemory = std::max(Spec.WorkMemory, WorkMemoryOf(fallbackPath, size));
        }
    }
    return true;
}

bool TZipArchiverVesk::CompressItem(TStream& Source, TStream& Archive, TDirItem& Entry) {
    TPackState s(Source, Archive, Entry);
    Source.SetPosition(0);
    s.Size = Source.Size();
    s.DataStart = Archive.Position();
    FItemHash.reset();

    if (s.Size == 0) {
        // An empty source is stored: no data, no encryption header. Its name keeps its
        // UTF-8 mark.
        Entry.Method = 0;
        Entry.Crc32 = 0;
        Entry.Flags &= flagUtf8;
        Entry.CompSize = 0;
        Entry.UncompSize = 0;
        Entry.VersionNeeded = VersionNeededToExtract(Entry);
        return true;
    }
    if (Entry.Operation != poEncrypt) {
        SetSizeField(Entry, Entry.UncompSize, &TZip64Values::UncompSize, static_cast<std::uint64_t>(s.Size));
    }
    // Signatures are over the uncompressed data: an entry re-encrypted in place passes
    // its compressed data through and keeps the signatures it has; the directory packed
    // as one block is never signed.
    const bool sign = SignFiles && !FSigners.empty() && Entry.Operation != poEncrypt && !FPackingDirectory;
    if (sign) {
        FItemHash = std::make_unique<TMultiHash>(false, true, false, false, false);
    }
    if (Entry.Operation != poEncrypt && Entry.CompressionMode != 0 && !MethodHasEncoder(Entry.Method)) {
        // Packed otherwise, the data would carry a label that no reader can unpack.
        throw EZAException::WithText(55, this, Format(ZAMethodNotWritable, {std::int64_t{Entry.Method}}));
    }
    FCompressionMethod = MethodToCompressionMethod(Entry.Method, Entry.CompressionMode);
    s.ChunkSize = ChunkSizeOfMode(Entry.CompressionMode);
    s.Encrypt = EncryptionType != 0;
    s.Strong = s.Encrypt && FStrongEncryption;
    s.WinZip = s.Encrypt && !s.Strong && WinZipAesStrength >= 1 && WinZipAesStrength <= 3;
    if (s.Strong && UseMasterKey && MasterKeyCert != nullptr && !AddMasterKeyRecipient(Entry)) {
        return false;
    }

    // The path a worker packed the entry with must be the one this pass takes.
    auto* packed = dynamic_cast<TPackedSource*>(&Source);
    if (packed && Entry.Operation != poEncrypt && FCompressionMethod == packed->Entry().Path()) {
        s.Packed = packed;
    }
    const auto repack = [&](TZACompressionMethod Method, std::uint16_t ZipMethod, bool Replayed) {
        // A second pass replays the worker's fallback pass, or reads the source itself.
        if (!Replayed) {
            s.Packed = nullptr;
        }
        s.PackedPass = 1;
        Source.SetPosition(0);
        Archive.SetPosition(s.DataStart);
        Archive.SetSize(s.DataStart);
        Entry.Method = ZipMethod;
        FCompressionMethod = Method;
        if (sign) {
            FItemHash = std::make_unique<TMultiHash>(false, true, false, false, false);
        }
        CompressItemDispatch(s);
    };

    if (Entry.Operation == poEncrypt) {
        const TZACompressionMethod saved = FCompressionMethod;
        FCompressionMethod = zcmStore;
        CompressItemDispatch(s);
        FCompressionMethod = saved;
    } else {
        CompressItemDispatch(s);
        // A media method never fails an entry by itself: a file the Zipx JPEG coder
        // refuses is packed with its fallback method, one WavPack refuses (not a WAVE
        // file it takes) with Deflate. A fallback of method 96 would fail the same way
        // and falls back to Deflate; a fallback of method 97 refused in turn does too.
        for (int pass = 1; s.Refused && (FCompressionMethod == zcmJPEG || FCompressionMethod == zcmWAVPACK);
             ++pass) {
            std::uint16_t fallback = zcmDeflate;
            if (pass == 1 && FCompressionMethod == zcmJPEG && FJpegFallbackMethod != zcmJPEG) {
                fallback = FJpegFallbackMethod;
            }
            const TZACompressionMethod path = MethodToCompressionMethod(fallback, Entry.CompressionMode);
            repack(path, fallback,
                   pass == 1 && s.Packed && s.Packed->Entry().PacksFallback() &&
                       s.Packed->Entry().Spec().FallbackMethod == fallback &&
                       s.Packed->Entry().Spec().FallbackPath == path);
        }
        if (StoreIfLarger && !FCancelled && s.Read == s.Size && s.Written - s.Overhead > s.Size) {
            repack(zcmStore, 0, false);
        }
    }

    if (s.Read != s.Size) {
        if (FCancelled) {
            return false;
        }
        // A full disk or a file-size limit is said as such.
        const std::string cause = ZAWriteFailureText(s.WriteError);
        if (!cause.empty()) {
            throw EZAException::WithText(ZAWriteFailedCode, this, cause);
        }
        throw EZAException::WithText(34, this, SourceChangedText(Entry));
    }
    RecordStrongValues(s);
    SetSizeField(Entry, Entry.CompSize, &TZip64Values::CompSize, static_cast<std::uint64_t>(s.Written));
    if (Entry.Operation != poEncrypt) {
        Entry.Crc32 = ~s.Crc;
    }
    if (s.WinZip) {
        RecordWinZipValues(Entry);
    }
    if (FItemHash) {
        TBytes& sha1 = Entry.SHA1Digest();
        sha1.assign(20, 0);
        FItemHash->Final(nullptr, sha1.data(), nullptr, nullptr, nullptr);
        FItemHash.reset();
        // Every signer signs, or the entry fails: it is never stored looking signed.
        Entry.Signatures() = SignDigest(Entry);
        Entry.HasSignature = true;
    }
    FBytesWritten = s.Written;
    FCommitBytesDone += s.Size;
    if (Entry.NeedsZip64 && FZip64Mode == zmDisabled) {
        throw EZAException(41, this, {Entry.SourceFileName()});
    }
    return true;
}

} // namespace vesk
