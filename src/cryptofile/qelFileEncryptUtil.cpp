/*
 * Writes and reads the current ".vkc" form: a 120-byte header, one clear IV block, the ciphertext
 * of the plain or deflated file in chunks, and a 4-byte CRC-32 of the plain data as trailer.
 * EncryptFileToVkc fills the header (times first, since the header CRC covers them), keys a cipher
 * from the password, streams the data through EncryptFileData and, when the source is to be
 * deleted, reads the result back through DecryptFileData before committing it. DecryptVkcFile
 * checks the header CRC, finds the password form that opens the check block, decrypts into a sink
 * that writes the output, and sets Status from damage, CRC and size.
 */
#include "qelFileEncryptUtil.h"

#include "QECrijndael.h"
#include "VkZLib.h"
#include "VkcFileSupport.h"
#include "YqCryptUtil.h"
#include "qeCompress.h"
#include "qelCRC32.h"
#include "qelCryptoMessages.h"
#include "qelDeriveKeys.h"
#include "rtl/Endian.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace vesk {

using vkc::CheckKeyOf;
using vkc::TKeyBuffer;

// Both magics share "Vesk" and differ only in the line break: CR LF for the current form, LF LF
// for the legacy one. VkcFileKind picks which to compare by the version's high byte.
const std::uint8_t VkcMagic[6] = {'V', 'e', 's', 'k', 0x0D, 0x0A};
const std::uint8_t VkcLegacyMagic[6] = {'V', 'e', 's', 'k', 0x0A, 0x0A};

namespace {

// 1970-01-01 as a date-time value, and the range of years a file time can have.
constexpr double UnixEpochDays = 25569.0;
constexpr double FirstDay1601 = -109205.0;
constexpr double LastDay9999 = 2958466.0;
constexpr double MsPerDay = 86400000.0;

// One decompress call gives at most this much, so a small chunk of highly compressed
// data never needs more memory than this.
constexpr std::int32_t InflateCallLimit = 1 << 20;

// Stores the double's raw IEEE bits as a little-endian 64-bit word. memcpy moves the bits without
// aliasing the two types, so a time written here reads back bit for bit through GetDouble.
void PutDouble(std::uint8_t* P, double V) {
    std::uint64_t u;
    std::memcpy(&u, &V, sizeof u);
    PutLE64(P, u);
}

double GetDouble(const std::uint8_t* P) {
    const std::uint64_t u = GetLE64(P);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// The usual CRC-32 with start value all ones and a final inversion. Crc32UpdateRaw on its own does
// neither, which lets callers update across chunks and invert once at the end.
std::uint32_t StandardCrc(const void* Data, std::int64_t Count) {
    return ~Crc32UpdateRaw(0xFFFFFFFFu, Data, Count);
}

// Used wherever the file ends before a part it must hold, so truncation shows the same
// invalid-or-corrupt message as a wrong password.
[[noreturn]] void RaiseCorrupt() {
    throw EReadError(crypto_msg::VkcInvalidOrCorrupt);
}

// The five methods EncryptFileToVkc accepts. Any other method is refused before any file is
// touched.
bool WritableMethod(TEncryptionMethod Method) {
    return Method == emAES_256 || Method == emAES_192 || Method == emAES_128 || Method == emDES3_168 ||
           Method == emDES_56;
}

// An exact, case-sensitive test, so "a.VKC" fails and DecryptVkcFile refuses it rather than
// deriving an output name.
bool EndsWithVkc(const std::string& Name) {
    return Name.size() >= 4 && Name.compare(Name.size() - 4, 4, ".vkc") == 0;
}

} // namespace

// --- Header ----------------------------------------------------------------------------

void VkcHeaderToBytes(const TFileEncryptHeaderV2& Header, std::uint8_t* Bytes) {
    // The fixed 120-byte layout, little-endian: magic 0, version 6, flags 8, size 12, attributes
    // 20, the three times 24/32/40, header CRC 48, check block 52 to 115, check CRC 116.
    // VkcHeaderFromBytes must mirror these offsets exactly.
    std::memcpy(Bytes, Header.Magic, 6);
    PutLE16(Bytes + 6, Header.Version);
    PutLE32(Bytes + 8, Header.Flags);
    PutLE64(Bytes + 12, static_cast<std::uint64_t>(Header.Size));
    PutLE32(Bytes + 20, Header.Attributes);
    PutDouble(Bytes + 24, Header.Created);
    PutDouble(Bytes + 32, Header.Written);
    PutDouble(Bytes + 40, Header.Accessed);
    PutLE32(Bytes + 48, Header.HeaderCrc);
    std::memcpy(Bytes + 52, Header.CheckBlock, 64);
    PutLE32(Bytes + 116, Header.CheckCrc);
}

void VkcHeaderFromBytes(const std::uint8_t* Bytes, TFileEncryptHeaderV2& Header) {
    std::memcpy(Header.Magic, Bytes, 6);
    Header.Version = GetLE16(Bytes + 6);
    Header.Flags = GetLE32(Bytes + 8);
    Header.Size = static_cast<std::int64_t>(GetLE64(Bytes + 12));
    Header.Attributes = GetLE32(Bytes + 20);
    Header.Created = GetDouble(Bytes + 24);
    Header.Written = GetDouble(Bytes + 32);
    Header.Accessed = GetDouble(Bytes + 40);
    Header.HeaderCrc = GetLE32(Bytes + 48);
    std::memcpy(Header.CheckBlock, Bytes + 52, 64);
    Header.CheckCrc = GetLE32(Bytes + 116);
}

void VkcWriteHeader(TStream& Stream, const TFileEncryptHeaderV2& Header) {
    // The header goes out as one buffer, so the stream position afterwards is where
    // StartFileEncryption writes the IV.
    std::uint8_t bytes[VkcHeaderSize];
    VkcHeaderToBytes(Header, bytes);
    Stream.WriteBuffer(bytes, sizeof bytes);
}

std::int32_t VkcReadHeader(TStream& Stream, TFileEncryptHeaderV2& Header) {
    std::uint8_t bytes[VkcHeaderSize];
    // A short read is left to ReadBuffer. Callers compare the file length with the header size
    // first.
    Stream.ReadBuffer(bytes, sizeof bytes);
    VkcHeaderFromBytes(bytes, Header);
    return static_cast<std::int32_t>(VkcHeaderSize);
}

std::uint32_t VkcHeaderCrc(const TFileEncryptHeaderV2& Header) {
    // The CRC covers a 52-byte image, not the stored bytes. Bytes 0 to 11 (magic, version, flags)
    // are followed by four zero bytes, then size, attributes and the three times from offsets 12
    // to 47. The header CRC field itself, the check block and the check CRC are left out, so those
    // may be set after the CRC is taken.
    std::uint8_t bytes[VkcHeaderSize];
    VkcHeaderToBytes(Header, bytes);
    std::uint8_t image[52] = {};
    std::memcpy(image, bytes, 12);
    std::memcpy(image + 16, bytes + 12, 36);
    return StandardCrc(image, sizeof image);
}

bool VkcHeaderCrcValid(const TFileEncryptHeaderV2& Header) {
    return VkcHeaderCrc(Header) == Header.HeaderCrc;
}

// Encrypts the 64-byte check block in place under the password's check key. Paired with
// VkcCheckBlockValid, it tells a wrong password apart without touching the data.
void VkcEncryptCheckBlock(std::uint8_t* Block, const std::uint8_t* CheckKey) {
    TQEC_rijndael cipher;
    cipher.Init(CheckKey, 256, nullptr);
    cipher.EncryptCBC(Block, Block, 64);
    cipher.Wipe();
}

void VkcDecryptCheckBlock(std::uint8_t* Block, const std::uint8_t* CheckKey) {
    TQEC_rijndael cipher;
    cipher.Init(CheckKey, 256, nullptr);
    cipher.DecryptCBC(Block, Block, 64);
    cipher.Wipe();
}

// Called after VkcDecryptCheckBlock. The block holds random bytes, and only the right check key
// turns it back into bytes whose CRC matches the one taken before encryption.
bool VkcCheckBlockValid(const std::uint8_t* Block, std::uint32_t CheckCrc) {
    return StandardCrc(Block, 64) == CheckCrc;
}

// The cipher is kept in flag bits 4 to 6. AES-256 maps to 0, so a flags word with no cipher bits
// means AES-256. Example: emDES_56 gives 4 << 4 = 0x40.
std::uint32_t VkcMethodToFlags(TEncryptionMethod Method) {
    std::uint32_t cipher = 0;
    switch (Method) {
    case emAES_192:
        cipher = 1;
        break;
    case emAES_128:
        cipher = 2;
        break;
    case emDES3_168:
        cipher = 3;
        break;
    case emDES_56:
        cipher = 4;
        break;
    default:
        break;
    }
    return cipher << 4;
}

TEncryptionMethod VkcFlagsToMethod(std::uint32_t Flags) {
    // Reads back the three bits: 0x40 gives (0x40 >> 4) & 7 = 4, which is DES. The codes 0, 5, 6
    // and 7 all fall back to AES-256.
    switch ((Flags >> 4) & 7) {
    case 1:
        return emAES_192;
    case 2:
        return emAES_128;
    case 3:
        return emDES3_168;
    case 4:
        return emDES_56;
    default:
        return emAES_256;
    }
}

// --- Times -----------------------------------------------------------------------------

TDateTime VkcUnixToDateTime(std::int64_t Seconds, std::uint32_t Nanoseconds) {
    // Whole milliseconds, as the system's clock fields have them.
    const std::int64_t ms = Seconds * 1000 + Nanoseconds / 1000000;
    // Days counted from 1970 plus the fraction of a day. Example: 86400 s and 0 ns gives 86400000
    // ms, which is 25569 + 1 = 25570.0. Sub-millisecond nanoseconds are dropped.
    return UnixEpochDays + static_cast<double>(ms) / MsPerDay;
}

bool VkcDateTimeToUnix(TDateTime Value, std::int64_t& Seconds, std::uint32_t& Nanoseconds) {
    // Refuses NaN, infinities and days outside the 1601 to 9999 range before llround, so the
    // conversion cannot overflow. The caller then has no time to set.
    if (!std::isfinite(Value) || Value < FirstDay1601 || Value >= LastDay9999) {
        return false;
    }
    const std::int64_t ms = std::llround((Value - UnixEpochDays) * MsPerDay);
    // C++ division truncates toward zero, so times before 1970 need borrowing. Example: -1500 ms
    // gives rest -500 and Seconds -1, which become rest 500 and Seconds -2, that is -2 s +
    // 500000000 ns.
    std::int64_t rest = ms % 1000;
    Seconds = ms / 1000;
    if (rest < 0) {
        rest += 1000;
        --Seconds;
    }
    Nanoseconds = static_cast<std::uint32_t>(rest * 1000000);
    return true;
}

void VkcGetFileTimes(const std::string& FileName, TFileEncryptHeaderV2& Header) {
    struct statx sx {};
    // If statx fails, the header keeps whatever times it already holds.
    if (::statx(AT_FDCWD, FileName.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
        0) {
        return;
    }
    auto value = [](const statx_timestamp& t) { return VkcUnixToDateTime(t.tv_sec, t.tv_nsec); };
    Header.Written = value(sx.stx_mtime);
    Header.Accessed = value(sx.stx_atime);
    // Birth time is not reported on every filesystem. Without it the creation time falls back to
    // the modification time.
    Header.Created = (sx.stx_mask & STATX_BTIME) != 0 ? value(sx.stx_btime) : Header.Written;
}

void VkcSetFileTimes(const std::string& FileName, const TFileEncryptHeaderV2& Header) {
    // utimensat takes access time first and modification time second. The creation time cannot be
    // set this way and is not passed.
    const timespec times[2] = {vkc::TimeSpecOf(Header.Accessed), vkc::TimeSpecOf(Header.Written)};
    ::utimensat(AT_FDCWD, FileName.c_str(), times, 0);
}

// --- Keys and cipher start -------------------------------------------------------------

void VkcMethodKey(TEncryptionMethod Method, const std::string& Password, std::uint32_t& AlgId,
                  std::uint16_t& BlockSize, std::uint16_t& KeyBits, std::uint8_t* Key) {
    // Only the key length, KeyBits / 8 bytes, is derived into Key. The byte form of the password
    // is wiped as soon as the key exists.
    EncryptionMethodToAlgId(Method, AlgId, BlockSize, KeyBits, true);
    std::string bytes = PasswordToBytes(Password);
    DeriveSessionKey(AlgId, bytes, Key, static_cast<std::uint16_t>(KeyBits / 8));
    WipeByteString(bytes);
}

namespace {

void StartContext(TPKContext& Context, std::uint32_t AlgId, std::uint16_t BlockSize, std::uint16_t KeyBits,
                  const std::uint8_t* Key) {
    ResetStrongContext(Context);
    Context.AlgId = AlgId;
    Context.BlockSize = BlockSize;
    // The cipher is keyed with the nominal bits: DES with 7 key bytes and a zero
    // eighth, 3DES-168 with 21 bytes and three zeros. Stored files depend on it.
    Context.KeyBits = KeyBits;
    // Copies no more than the context's key buffer holds, even if KeyBits would ask for more.
    std::memcpy(Context.Key.data(), Key, std::min<std::size_t>(KeyBits / 8, Context.Key.size()));
}

// Must run after the IV is in Context.IV, since Init takes it. Both Start functions fill the IV
// first and call this last.
void KeyContext(TPKContext& Context) {
    Context.Cipher = CreateCipherForAlgId(Context.AlgId);
    if (!Context.Cipher || Context.BlockSize == 0) {
        throw EQEC_cipher(crypto_msg::VkcUnsupportedMethod);
    }
    Context.Cipher->Init(Context.Key.data(), Context.KeyBits, Context.IV.data());
}

} // namespace

void StartFileEncryption(TPKContext& Context, TStream& Stream, std::uint32_t AlgId, std::uint16_t BlockSize,
                         std::uint16_t KeyBits, const std::uint8_t* Key) {
    StartContext(Context, AlgId, BlockSize, KeyBits, Key);
    // The IV is fresh random bytes for each file and is written in the clear right after the
    // header. Decryption reads the same BlockSize bytes back from that place.
    if (BlockSize > Context.IV.size() || !RandomBuffer(Context.IV.data(), BlockSize)) {
        throw EQEC_cipher(crypto_msg::VkcRandomFailed);
    }
    Stream.WriteBuffer(Context.IV.data(), BlockSize);
    KeyContext(Context);
}

void StartFileDecryption(TPKContext& Context, TStream& Stream, std::uint32_t AlgId, std::uint16_t BlockSize,
                         std::uint16_t KeyBits, const std::uint8_t* Key) {
    StartContext(Context, AlgId, BlockSize, KeyBits, Key);
    // Refuses a block size larger than the IV buffer before reading, so the read cannot run past
    // the buffer.
    if (BlockSize > Context.IV.size()) {
        throw EQEC_cipher(crypto_msg::VkcUnsupportedMethod);
    }
    Stream.ReadBuffer(Context.IV.data(), BlockSize);
    KeyContext(Context);
}

// --- CRC -------------------------------------------------------------------------------

std::uint32_t Crc32Update(const void* Buffer, std::int64_t Count, std::uint32_t Crc) {
    // Only reorders the arguments. No inversion is done, so the caller starts with 0xFFFFFFFF and
    // inverts the final value.
    return Crc32UpdateRaw(Crc, Buffer, Count);
}

// Reads from the stream's current position to its end and does not rewind first. The result is the
// standard CRC-32 of those bytes.
std::uint32_t Crc32Stream(TStream& Stream) {
    std::uint8_t piece[2048];
    std::uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
        const std::int64_t n = Stream.Read(piece, sizeof piece);
        if (n <= 0) {
            break;
        }
        crc = Crc32UpdateRaw(crc, piece, n);
    }
    return ~crc;
}

// --- Header filling --------------------------------------------------------------------

void VkcFillHeader(TStream& Source, const std::string& FileName, TEncryptionMethod Method,
                   TFileEncryptHeaderV2& Header, bool Compress) {
    std::memcpy(Header.Magic, VkcMagic, 6);
    Header.Version = VkcVersion;
    // VkcFlagAlways is set in every file this code writes, and the cipher and deflate bits are
    // ORed in beside it.
    Header.Flags = VkcFlagAlways | (Compress ? VkcFlagDeflate : 0) | VkcMethodToFlags(Method);
    Header.Size = Source.Size();
    const std::int32_t attr = FileGetAttr(FileName);
    Header.Attributes = attr < 0 ? 0 : static_cast<std::uint32_t>(attr);
    // The CRC is taken here, so the times (set by the caller before this) and Size must already be
    // final. The check block below is outside the CRC.
    Header.HeaderCrc = VkcHeaderCrc(Header);
    if (!RandomBuffer(Header.CheckBlock, sizeof Header.CheckBlock)) {
        throw EQEC_cipher(crypto_msg::VkcRandomFailed);
    }
    // The CRC is over the plain random block. The caller encrypts the block afterwards, and only
    // the right check key recovers bytes that match this CRC.
    Header.CheckCrc = StandardCrc(Header.CheckBlock, sizeof Header.CheckBlock);
}

// --- Data loops ------------------------------------------------------------------------

TVkcDataTotals EncryptFileData(TPKContext& Context, TStream& Source, std::int64_t Size, TStream& Out,
                               bool Compress, const TVkcProgressProc& Progress) {
    TVkcDataTotals totals;
    // The spare room lets StrongEncryptChunk pad the last chunk in place without reallocating.
    std::vector<std::uint8_t> buffer(VkcChunkSize + StrongChunkSpare);
    std::vector<std::uint8_t> packed;
    std::unique_ptr<TCompressor> compressor;
    if (Compress) {
        compressor = std::make_unique<TCompressor>(6, true);
    }
    const std::string name = [&]() -> std::string {
        auto* file = dynamic_cast<vkc::TVkcInputFile*>(&Source);
        return file != nullptr ? file->FileName() : std::string();
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    std::int64_t consumed = 0;
    for (;;) {
        // Reads no further than Size, the length taken when the header was filled. With Size 0 the
        // first pass reads nothing, is already final, and still encrypts one empty final chunk, so
        // the padding is written.
        const std::int64_t want = std::min<std::int64_t>(VkcChunkSize, Size - consumed);
        const std::int64_t got = want > 0 ? Source.Read(buffer.data(), want) : 0;
        if (got < want) {
            // The file ended before the size taken at the start: it shrank.
            throw EReadError(Format(crypto_msg::VkcSourceChanged, {name}));
        }
        consumed += got;
        crc = Crc32UpdateRaw(crc, buffer.data(), got);
        // Once Size bytes are read, a one-byte probe must find end of file. Any extra byte means
        // the file grew after its size went into the header.
        const bool final = consumed >= Size;
        if (final) {
            std::uint8_t probe;
            if (Source.Read(&probe, 1) != 0) {
                throw EReadError(Format(crypto_msg::VkcSourceChanged, {name})); // it grew
            }
        }
        if (compressor) {
            TCodecBuffer out;
            std::int32_t outLen = 0;
            compressor->Compress(buffer.data(), static_cast<std::int32_t>(got), out, outLen, final);
            // The compressor may hold data back and give nothing. Such a chunk writes nothing, but
            // the final call always encrypts, even with no output, so the cipher's last padded
            // block is emitted.
            if (outLen > 0 || final) {
                packed.resize(static_cast<std::size_t>(outLen) + StrongChunkSpare);
                if (outLen > 0) {
                    std::memcpy(packed.data(), out.Data(), static_cast<std::size_t>(outLen));
                }
                std::int64_t len = outLen;
                StrongEncryptChunk(Context, packed.data(), len, final);
                Out.WriteBuffer(packed.data(), len);
            }
        } else {
            std::int64_t len = got;
            StrongEncryptChunk(Context, buffer.data(), len, final);
            Out.WriteBuffer(buffer.data(), len);
        }
        // Cancelling stops the loop before the final chunk. The caller discards the partial
        // output.
        if (Progress) {
            bool cancel = false;
            Progress(cancel, consumed, Size);
            if (cancel) {
                totals.Cancelled = true;
                break;
            }
        }
        if (final) {
            break;
        }
    }
    // Both buffers held plain data and are wiped before they are freed.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    OPENSSL_cleanse(packed.data(), packed.size());
    totals.Crc = ~crc;
    totals.Plain = consumed;
    return totals;
}

TVkcDataTotals DecryptFileData(TPKContext& Context, TStream& In, std::int64_t RegionEnd, bool Compressed,
                               std::int64_t MaxPlain, const TVkcSink& Sink, const TVkcProgressProc& Progress,
                               std::int64_t ProgressTotal) {
    TVkcDataTotals totals;
    std::int64_t pos = In.Position();
    const std::int64_t block = Context.BlockSize;
    // The region from the current position to RegionEnd must be at least one block and a whole
    // number of blocks. Otherwise nothing is read and the result is marked damaged with CRC 0.
    if (block == 0 || RegionEnd - pos < block || (RegionEnd - pos) % block != 0) {
        totals.Damaged = true;
        totals.Crc = ~0xFFFFFFFFu;
        return totals;
    }
    std::vector<std::uint8_t> buffer(VkcChunkSize);
    std::unique_ptr<TDecompressor> inflater;
    if (Compressed) {
        inflater = std::make_unique<TDecompressor>(true);
        // Caps each decompress call's output so that memory stays bounded. Any remaining output is
        // drained through OutputPending below.
        inflater->SetOutputLimit(InflateCallLimit);
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    // Counts every plain byte into the CRC and the total, but gives the sink no more
    // than MaxPlain in all: a header that understates the size (or a deflate bomb)
    // cannot fill the disk, and the status still rests on the whole data.
    auto deliver = [&](const std::uint8_t* Data, std::size_t Count) {
        if (Count == 0) {
            return;
        }
        // Example: MaxPlain 100, Plain 90 and Count 30 give room 10. The sink gets 10 bytes,
        // TooLong is set, all 30 go into the CRC, and Plain becomes 120.
        const std::int64_t room = std::max<std::int64_t>(MaxPlain - totals.Plain, 0);
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(Count), room);
        crc = Crc32UpdateRaw(crc, Data, static_cast<std::int64_t>(Count));
        if (n > 0 && Sink) {
            Sink(Data, static_cast<std::size_t>(n));
        }
        if (static_cast<std::int64_t>(Count) > n) {
            totals.TooLong = true;
        }
        totals.Plain += static_cast<std::int64_t>(Count);
    };
    while (pos < RegionEnd) {
        const std::int64_t n = std::min<std::int64_t>(VkcChunkSize, RegionEnd - pos);
        // The region was checked against the file length by the caller, so a short read here means
        // the file shrank during decryption.
        if (In.Read(buffer.data(), n) != n) {
            RaiseCorrupt(); // the file shrank while it was read
        }
        pos += n;
        // Only the last chunk of the region is final, so only there is the padding checked and
        // removed. Earlier chunks are taken to be whole blocks.
        const bool final = pos >= RegionEnd;
        std::int32_t len = static_cast<std::int32_t>(n);
        try {
            StrongDecryptChunk(Context, buffer.data(), len, final);
        } catch (const EReadError&) {
            // Padding outside 1 to BlockSize: damaged or wrongly keyed data.
            totals.Damaged = true;
            break;
        }
        if (inflater) {
            try {
                TCodecBuffer out;
                std::int32_t outLen = 0;
                inflater->Decompress(buffer.data(), len, out, outLen, final);
                deliver(out.Data(), static_cast<std::size_t>(outLen));
                // One call may leave output held back by the per-call limit. This loop drains it
                // before the next ciphertext chunk is read.
                while (inflater->OutputPending()) {
                    inflater->Decompress(nullptr, 0, out, outLen, final);
                    deliver(out.Data(), static_cast<std::size_t>(outLen));
                }
            } catch (const EZLibError&) {
                // A deflate stream that does not decode is damaged data like any other.
                totals.Damaged = true;
                break;
            }
        } else {
            deliver(buffer.data(), static_cast<std::size_t>(len));
        }
        if (Progress) {
            bool cancel = false;
            // Progress is given in file bytes, pos against ProgressTotal, not in plain bytes.
            Progress(cancel, pos, ProgressTotal);
            if (cancel) {
                totals.Cancelled = true;
                break;
            }
        }
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
    // On damage or cancel, this is the CRC of only what was delivered so far.
    totals.Crc = ~crc;
    return totals;
}

// --- Whole runs ------------------------------------------------------------------------

namespace {

// Reads a finished ".vkc" file back under the password: true when it decrypts to
// exactly Size bytes with the CRC-32 Crc.
bool ReadsBackAs(const std::string& VkcName, const std::string& Password, std::int64_t Size,
                 std::uint32_t Crc, const TVkcProgressProc& Progress, bool& Cancelled) {
    // Uses the length from when the file was opened, the same base DecryptVkcFile uses.
    vkc::TVkcInputFile in(VkcName);
    const std::int64_t length = in.Opened().st_size;
    TFileEncryptHeaderV2 header;
    if (length < static_cast<std::int64_t>(VkcHeaderSize + VkcTrailerSize)) {
        return false;
    }
    VkcReadHeader(in, header);
    TKeyBuffer checkKey;
    CheckKeyOf(Password, checkKey);
    VkcDecryptCheckBlock(header.CheckBlock, checkKey.Bytes);
    if (!VkcHeaderCrcValid(header) || !VkcCheckBlockValid(header.CheckBlock, header.CheckCrc) ||
        header.Size != Size) {
        return false;
    }
    std::uint32_t algId = 0;
    std::uint16_t blockSize = 0, keyBits = 0;
    TKeyBuffer key;
    // Keys with the password exactly as given. EncryptFileToVkc derived its key from that same
    // string, so no other password forms are tried.
    VkcMethodKey(VkcFlagsToMethod(header.Flags), Password, algId, blockSize, keyBits, key.Bytes);
    TPKContext context;
    StartFileDecryption(context, in, algId, blockSize, keyBits, key.Bytes);
    // No sink is passed, so this pass only counts and hashes the plain data. MaxPlain is the
    // expected size, so any excess sets TooLong.
    const TVkcDataTotals totals = DecryptFileData(
        context, in, length - static_cast<std::int64_t>(VkcTrailerSize), (header.Flags & VkcFlagDeflate) != 0,
        Size, {}, Progress, length - static_cast<std::int64_t>(VkcTrailerSize));
    ResetStrongContext(context);
    if (totals.Cancelled) {
        Cancelled = true;
        return false;
    }
    std::uint8_t trailer[4];
    // After a full pass the position is at the region's end, which is where the trailer is. The
    // stored trailer must also equal the CRC taken while encrypting.
    in.ReadBuffer(trailer, 4);
    return !totals.Damaged && !totals.TooLong && totals.Plain == Size && totals.Crc == Crc &&
           GetLE32(trailer) == Crc;
}

} // namespace

TVkcResult EncryptFileToVkc(const std::string& FileName, const std::string& Password,
                            TEncryptionMethod Method, std::uint8_t& Status, const TVkcProgressProc& Progress,
                            bool Compress, const TVkcOptions& Options) {
    // Status is never changed from 0 here. Problems are raised as exceptions, and a cancel shows
    // in the outcome.
    Status = 0;
    TVkcResult result;
    if (!WritableMethod(Method)) {
        throw EQEC_cipher(crypto_msg::VkcUnsupportedMethod);
    }
    // Removes a trailing path delimiter, so the target becomes "name.vkc" next to the source and
    // not a name inside it.
    const std::string source = ExcludeTrailingPathDelimiter(FileName);
    const std::string target = source + ".vkc";

    std::uint32_t algId = 0;
    std::uint16_t blockSize = 0, keyBits = 0;
    TKeyBuffer key, checkKey;
    VkcMethodKey(Method, Password, algId, blockSize, keyBits, key.Bytes);
    CheckKeyOf(Password, checkKey);

    TFileEncryptHeaderV2 header;
    // Must come before VkcFillHeader, since the header CRC taken there covers the times.
    VkcGetFileTimes(source, header);
    vkc::TVkcInputFile in(source);
    VkcFillHeader(in, source, Method, header, Compress);
    VkcEncryptCheckBlock(header.CheckBlock, checkKey.Bytes);

    // With a check to follow, the bar covers both passes: encrypting, then reading back.
    const bool check = Options.DeleteSource;
    const std::int64_t size = header.Size;
    TVkcProgressProc encryptProgress = Progress;
    if (Progress && check) {
        // During encryption, Done is reported against twice the size, so the first pass fills the
        // bar halfway.
        encryptProgress = [&](bool& Cancel, std::int64_t Done, std::int64_t) {
            Progress(Cancel, Done, 2 * size);
        };
    }

    // The ".vkc" file is no more open than its source, and keeps the bits a decrypt gives back.
    vkc::TVkcOutputFile out(target, in.Opened().st_mode);
    VkcWriteHeader(out, header);
    TPKContext context;
    // Writes the random IV right after the header, then keys the cipher.
    StartFileEncryption(context, out, algId, blockSize, keyBits, key.Bytes);
    const TVkcDataTotals totals = EncryptFileData(context, in, size, out, Compress, encryptProgress);
    ResetStrongContext(context);
    if (totals.Cancelled) {
        out.Discard();
        result.Outcome = TVkcOutcome::Cancelled;
        return result;
    }
    std::uint8_t trailer[4];
    PutLE32(trailer, totals.Crc);
    out.WriteBuffer(trailer, 4);
    // Checked after the trailer is written but before anything is committed. A source that was
    // modified while it was read raises, and the output is not committed.
    if (!in.Unchanged()) {
        // Written to while it was read: what was encrypted is not what the file holds.
        throw EReadError(Format(crypto_msg::VkcSourceChanged, {source}));
    }
    if (check) {
        // The data is flushed to disk before it is read back, so the check reads what the disk
        // holds.
        if (!FileSync(out.Handle())) {
            const int err = errno;
            throw EWriteError(Format(crypto_msg::VkcWriteFailed, {target, SysErrorMessage(err)}));
        }
        TVkcProgressProc checkProgress;
        if (Progress) {
            checkProgress = [&](bool& Cancel, std::int64_t Done, std::int64_t Total) {
                // Maps the read-back pass onto the second half of the bar. Example: size 1000 and
                // Done equal to half of Total give part 0.5, reported as 1500 of 2000.
                const double part = Total > 0 ? static_cast<double>(Done) / static_cast<double>(Total) : 1.0;
                Progress(Cancel, size + static_cast<std::int64_t>(part * static_cast<double>(size)),
                         2 * size);
            };
        }
        bool cancelled = false;
        // Reads the temporary file, since the target name does not exist until Commit.
        const bool same = ReadsBackAs(out.TempName(), Password, size, totals.Crc, checkProgress, cancelled);
        if (cancelled) {
            out.Discard();
            result.Outcome = TVkcOutcome::Cancelled;
            return result;
        }
        if (!same) {
            throw EReadError(Format(crypto_msg::VkcReadBackFailed, {target}));
        }
    }
    // The target name appears only here, after every check has passed. The source is deleted only
    // after this.
    out.Commit();
    result.Outcome = TVkcOutcome::Written;
    if (Options.DeleteSource) {
        vkc::DeleteSourceOf(in, result);
    }
    return result;
}

TVkcResult DecryptVkcFile(const std::string& FileName, const std::string& Password, bool Overwrite,
                          std::uint8_t& Status, const TVkcProgressProc& Progress,
                          const TVkcOptions& Options) {
    Status = 0;
    TVkcResult result;
    vkc::TVkcInputFile in(FileName);
    const std::int64_t length = in.Opened().st_size;
    // A file shorter than the fixed header cannot be parsed at all, so it is reported as invalid
    // or corrupt rather than given a Status.
    if (length < static_cast<std::int64_t>(VkcHeaderSize)) {
        RaiseCorrupt();
    }
    TFileEncryptHeaderV2 header;
    VkcReadHeader(in, header);
    // A bad header CRC means the flags, size or times cannot be trusted, so the method is not even
    // derived.
    if (!VkcHeaderCrcValid(header)) {
        Status = 2;
        return result;
    }
    // The password's UTF-8 bytes, then the code page 1252 form that files of earlier
    // versions were keyed with: the one whose check key opens the check block keys the data.
    const TPasswordForms forms(Password, false);
    const std::string* keyedWith = nullptr;
    for (const std::string& form : forms) {
        TKeyBuffer checkKey;
        CheckKeyOf(form, checkKey);
        std::uint8_t block[sizeof header.CheckBlock];
        // Each form decrypts its own copy, so a failed attempt leaves the stored block intact for
        // the next form. The copy is wiped either way.
        std::memcpy(block, header.CheckBlock, sizeof block);
        VkcDecryptCheckBlock(block, checkKey.Bytes);
        const bool valid = VkcCheckBlockValid(block, header.CheckCrc);
        OPENSSL_cleanse(block, sizeof block);
        if (valid) {
            keyedWith = &form;
            break;
        }
    }
    // No form opened the check block. Status 1, and no output file is created.
    if (keyedWith == nullptr) {
        Status = 1;
        return result;
    }
    std::uint32_t algId = 0;
    std::uint16_t blockSize = 0, keyBits = 0;
    TKeyBuffer key;
    // The data key comes from the form that opened the check block. The other form would give a
    // different key.
    VkcMethodKey(VkcFlagsToMethod(header.Flags), *keyedWith, algId, blockSize, keyBits, key.Bytes);

    // Raised only after the password is known good, so a wrong password still reports Status 1
    // first.
    if (!EndsWithVkc(FileName)) {
        throw Exception(crypto_msg::VkcSameName);
    }
    const std::string outName = FileName.substr(0, FileName.size() - 4);
    // The data starts after the header and one IV block. The region ends before the CRC trailer.
    const std::int64_t dataStart = static_cast<std::int64_t>(VkcHeaderSize) + blockSize;
    const std::int64_t regionEnd = length - static_cast<std::int64_t>(VkcTrailerSize);
    if (length < dataStart) {
        RaiseCorrupt(); // not even the IV
    }
    // Example: with 16-byte blocks, a region of 40 bytes fails (40 % 16 = 8), and so does a region
    // of 0 bytes. This gives Status 2 and no output, before any file is created.
    if (regionEnd - dataStart < blockSize || (regionEnd - dataStart) % blockSize != 0) {
        // Truncated or padded out: no data of whole blocks to decrypt.
        Status = 2;
        return result;
    }
    const bool existed = vkc::PathEntryExists(outName);
    // Stops the output from replacing the ".vkc" file being read, for instance through a link.
    if (existed && vkc::SameFile(outName, FileName)) {
        throw Exception(crypto_msg::VkcSameName);
    }
    // The user or the options refused to replace the existing file. Nothing is written, and Status
    // stays 0.
    if (existed && !vkc::MayReplace(outName, Overwrite, Options)) {
        result.Outcome = TVkcOutcome::Declined;
        return result;
    }

    // The ".vkc" file carries the permission bits of the file that was encrypted.
    vkc::TVkcOutputFile out(outName, in.Opened().st_mode);
    TPKContext context;
    StartFileDecryption(context, in, algId, blockSize, keyBits, key.Bytes);
    const TVkcSink sink = [&out](const std::uint8_t* Data, std::size_t Count) {
        out.WriteBuffer(Data, static_cast<std::int64_t>(Count));
    };
    // A negative stored size would allow nothing. The cap stops a header that understates the size
    // from writing more than it claims.
    const std::int64_t maxPlain = std::max<std::int64_t>(header.Size, 0);
    // The progress total is the whole file length, which matches the file positions
    // DecryptFileData reports.
    const TVkcDataTotals totals = DecryptFileData(
        context, in, regionEnd, (header.Flags & VkcFlagDeflate) != 0, maxPlain, sink, Progress, length);
    ResetStrongContext(context);
    if (totals.Cancelled) {
        out.Discard();
        result.Outcome = TVkcOutcome::Cancelled;
        return result;
    }
    // DecryptFileData may stop early on damage, so the trailer is found by seeking and not by the
    // current position.
    in.SetPosition(regionEnd);
    std::uint8_t trailer[4];
    if (in.Read(trailer, 4) != 4) {
        RaiseCorrupt();
    }
    if (totals.Plain != header.Size) {
        Status = 3;
    }
    if (totals.Damaged || totals.Crc != GetLE32(trailer)) {
        // Set after the size test, so when both fail the CRC error's 2 replaces the size error's
        // 3.
        Status = 2; // a CRC error wins over a size error
    }
    out.Stamp(header.Written, header.Accessed, header.Attributes);
    // When no file existed there, a result with Status 2 or 3 is still committed, and Status tells
    // the caller what is wrong with it.
    if (Status != 0 && existed) {
        // A damaged result never takes the place of a file the user already has.
        out.Discard();
        return result;
    }
    out.Commit();
    result.Outcome = TVkcOutcome::Written;
    // The source is deleted only when the output decrypted cleanly, not after a size or CRC error.
    if (Status == 0 && Options.DeleteSource) {
        vkc::DeleteSourceOf(in, result);
    }
    return result;
}

TVkcFileKind VkcFileKind(const std::string& FileName, std::uint16_t& Version) {
    Version = 0;
    try {
        vkc::TVkcInputFile in(FileName);
        // A file of 124 bytes or fewer is not taken for either form.
        if (in.Opened().st_size <= 124) {
            return TVkcFileKind::NotVkc;
        }
        std::uint8_t head[8];
        if (in.Read(head, sizeof head) != sizeof head) {
            return TVkcFileKind::NotVkc;
        }
        Version = GetLE16(head + 6);
        // A high version byte of 0 marks the legacy form. Example: 0x0200 has high byte 2, so the
        // current magic with CR LF is required.
        if ((Version >> 8) != 0) {
            return std::memcmp(head, VkcMagic, 6) == 0 ? TVkcFileKind::Current : TVkcFileKind::NotVkc;
        }
        return std::memcmp(head, VkcLegacyMagic, 6) == 0 ? TVkcFileKind::Legacy : TVkcFileKind::NotVkc;
    } catch (const Exception&) {
        return TVkcFileKind::NotVkc;
    }
}

} // namespace vesk
