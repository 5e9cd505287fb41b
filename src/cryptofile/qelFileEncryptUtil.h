// Single-file encryption: one file into a ".vkc" file beside it and back, keeping the
// plain file's name, size, attributes and times. This writes and reads the current
// form (version 257); the first form is read by qelFileDecryptDeprecated.
//
// A ".vkc" file: the 120-byte header, one random IV block, the CBC ciphertext of the
// (optionally raw-deflated) file with PKCS #7 padding, and the CRC-32 of the plain
// bytes. All numbers little-endian. Files already written depend on every detail here,
// the keying of the DES family with its nominal key bits included.
//
// Files are never written in place: the new file grows under a temporary name beside
// its target and replaces it only when it is complete and flushed to disk, so a failed,
// cancelled or refused run leaves an existing file of that name as it was, and leaves
// nothing of its own behind.
#pragma once

#include "qelPKEncrypt.h"
#include "qelTypes.h"
#include "rtl/Classes.h"
#include "rtl/FileInfo.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vesk {

constexpr std::size_t VkcHeaderSize = 120;
constexpr std::uint16_t VkcVersion = 257;
constexpr std::size_t VkcTrailerSize = 4;
constexpr std::size_t VkcChunkSize = 16384;
// "Vesk" CR LF, and the first form's "Vesk" LF LF.
extern const std::uint8_t VkcMagic[6];
extern const std::uint8_t VkcLegacyMagic[6];

// Flags: bit 0 always set; bits 1 to 3 compression (1 raw deflate); bits 4 to 6 cipher.
constexpr std::uint32_t VkcFlagAlways = 0x0001;
constexpr std::uint32_t VkcFlagDeflate = 0x0002;

struct TFileEncryptHeaderV2 {
    std::uint8_t Magic[6] = {};
    std::uint16_t Version = 0;
    std::uint32_t Flags = 0;
    std::int64_t Size = 0;
    std::uint32_t Attributes = 0;
    TDateTime Created = 0; // UTC, days since 1899-12-30
    TDateTime Written = 0;
    TDateTime Accessed = 0;
    std::uint32_t HeaderCrc = 0;
    std::uint8_t CheckBlock[64] = {};
    std::uint32_t CheckCrc = 0;
};

// Called once per chunk. Done: how far the input has been read; Total: its length (0
// for an empty input). Setting Cancel stops the run after the current chunk.
using TVkcProgressProc = std::function<void(bool& Cancel, std::int64_t Done, std::int64_t Total)>;

// The caller's part in a run beyond the routine's own arguments.
struct TVkcOptions {
    // Delete the source once the new file is in place: written, flushed to disk and
    // renamed over its target, and when encrypting also read back under the password
    // and found to give the size and CRC-32 that were read from the source. Only a
    // run that ends with Status 0 deletes.
    bool DeleteSource = false;
    // Decryption whose output exists while Overwrite is false: asked with the whole
    // question text; true replaces the file. Unset, the file is kept, as if the user
    // had answered No.
    std::function<bool(const std::string& Question)> AskOverwrite;
};

enum class TVkcOutcome {
    Written,   // the output is in place (for a decryption with Status 2 or 3, damaged)
    Cancelled, // through the progress procedure; nothing of the run is left
    Declined,  // the overwrite question was answered No; the source must be kept
    NotWritten // wrong password or damaged before any data: no output was made
};

struct TVkcResult {
    TVkcOutcome Outcome = TVkcOutcome::NotWritten;
    bool SourceDeleted = false;
    // DeleteSource was asked and the run succeeded but the source could not be
    // deleted: the caller says so.
    bool SourceDeleteFailed = false;
};

// Encrypts FileName (a trailing "/" is dropped) into FileName + ".vkc", replacing an
// existing file of that name once the new one is complete. Method must be one of
// emAES_256, emAES_192, emAES_128, emDES3_168, emDES_56. Status is set to 0 and stays
// 0; errors raise (the target is then as it was). The source is never changed unless
// Options.DeleteSource. A source that changes size or is written to while it is read
// raises VkcSourceChanged.
TVkcResult EncryptFileToVkc(const std::string& FileName, const std::string& Password,
                            TEncryptionMethod Method, std::uint8_t& Status, const TVkcProgressProc& Progress,
                            bool Compress, const TVkcOptions& Options = {});

// Decrypts FileName, which must end in ".vkc", into the same name without it. Status:
// 0 success, 1 wrong password, 2 damaged header, damaged data or CRC mismatch, 3 size
// different from the header's. A wrong password or a damaged header makes no output.
// A damaged result (Status 2 or 3) is kept only where no file of that name existed;
// an existing file is never replaced by one. File errors, short reads of the header or
// IV and a corrupt deflate stream raise, leaving nothing behind.
TVkcResult DecryptVkcFile(const std::string& FileName, const std::string& Password, bool Overwrite,
                          std::uint8_t& Status, const TVkcProgressProc& Progress,
                          const TVkcOptions& Options = {});

// The dialog's format test. Current: longer than 124 bytes, "Vesk" CR LF and a Version
// with a non-zero high byte. Legacy: longer than 124 bytes, "Vesk" LF LF and a zero
// high byte.
enum class TVkcFileKind { NotVkc, Current, Legacy };
TVkcFileKind VkcFileKind(const std::string& FileName, std::uint16_t& Version);

// --- Building blocks ------------------------------------------------------------------

// Magic, version, flags, Size (the source's size), attributes and times of FileName,
// HeaderCrc and a fresh check block with its CheckCrc; the check block is left plain
// for VkcEncryptCheckBlock. Raises when the system's random generator fails.
void VkcFillHeader(TStream& Source, const std::string& FileName, TEncryptionMethod Method,
                   TFileEncryptHeaderV2& Header, bool Compress);
void VkcWriteHeader(TStream& Stream, const TFileEncryptHeaderV2& Header);
// Reads the 120 bytes (EReadError when fewer remain) and returns 120.
std::int32_t VkcReadHeader(TStream& Stream, TFileEncryptHeaderV2& Header);
// The 120 stored bytes of a header, and back.
void VkcHeaderToBytes(const TFileEncryptHeaderV2& Header, std::uint8_t* Bytes);
void VkcHeaderFromBytes(const std::uint8_t* Bytes, TFileEncryptHeaderV2& Header);
// CRC-32 over header bytes 0 to 11, four zero bytes and header bytes 12 to 47.
std::uint32_t VkcHeaderCrc(const TFileEncryptHeaderV2& Header);
bool VkcHeaderCrcValid(const TFileEncryptHeaderV2& Header);
// AES-256 CBC over the 64 bytes, IV = E(zero block) under the 32-byte check key.
void VkcEncryptCheckBlock(std::uint8_t* Block, const std::uint8_t* CheckKey);
void VkcDecryptCheckBlock(std::uint8_t* Block, const std::uint8_t* CheckKey);
bool VkcCheckBlockValid(const std::uint8_t* Block, std::uint32_t CheckCrc);
// Cipher bits of Flags (already shifted into place) and back; unknown values read as
// emAES_256.
std::uint32_t VkcMethodToFlags(TEncryptionMethod Method);
TEncryptionMethod VkcFlagsToMethod(std::uint32_t Flags);
// The file's creation (birth time where the file system keeps one, else its last
// write), last-write and last-access times, UTC, to the millisecond.
void VkcGetFileTimes(const std::string& FileName, TFileEncryptHeaderV2& Header);
// Last-write and last-access times from the header (Linux cannot set a creation
// time); values that are no time at all are left alone.
void VkcSetFileTimes(const std::string& FileName, const TFileEncryptHeaderV2& Header);
// Date-time values and POSIX times (seconds and nanoseconds since 1970), to the
// millisecond (rounded down from a POSIX time).
TDateTime VkcUnixToDateTime(std::int64_t Seconds, std::uint32_t Nanoseconds);
// False for values outside the years 1601 to 9999, and for NaN.
bool VkcDateTimeToUnix(TDateTime Value, std::int64_t& Seconds, std::uint32_t& Nanoseconds);

// The method's identifier, block size and nominal key bits, and its data key (the
// first KeyBits / 8 bytes matter) from the password.
void VkcMethodKey(TEncryptionMethod Method, const std::string& Password, std::uint32_t& AlgId,
                  std::uint16_t& BlockSize, std::uint16_t& KeyBits, std::uint8_t* Key);
// Takes AlgId, BlockSize, nominal KeyBits and the key into a fresh context, writes
// BlockSize random bytes of IV to Stream and keys the cipher with them.
void StartFileEncryption(TPKContext& Context, TStream& Stream, std::uint32_t AlgId, std::uint16_t BlockSize,
                         std::uint16_t KeyBits, const std::uint8_t* Key);
// The same with the IV read from Stream (EReadError when it is short).
void StartFileDecryption(TPKContext& Context, TStream& Stream, std::uint32_t AlgId, std::uint16_t BlockSize,
                         std::uint16_t KeyBits, const std::uint8_t* Key);

// Raw CRC-32 register update (start 0xFFFFFFFF, complement at the end).
std::uint32_t Crc32Update(const void* Buffer, std::int64_t Count, std::uint32_t Crc);
// Standard CRC-32 of the rest of Stream, read in 2048-byte pieces.
std::uint32_t Crc32Stream(TStream& Stream);

// Where decrypted bytes go: a file, or nowhere when a written file is only checked.
using TVkcSink = std::function<void(const std::uint8_t* Data, std::size_t Count)>;

struct TVkcDataTotals {
    std::uint32_t Crc = 0;  // standard CRC-32 of the plain bytes
    std::int64_t Plain = 0; // plain bytes read (encryption) or decrypted (decryption)
    bool Cancelled = false;
    bool Damaged = false; // decryption: bad padding, a region not of whole blocks or bad deflate data
    bool TooLong = false; // decryption: more plain bytes than MaxPlain, of which the sink got MaxPlain
};

// The encryption loop: reads Size bytes of Source in 16 KiB chunks, deflating them
// when Compress, and writes the ciphertext to Out. Raises VkcSourceChanged when the
// source ends early or has more than Size bytes.
TVkcDataTotals EncryptFileData(TPKContext& Context, TStream& Source, std::int64_t Size, TStream& Out,
                               bool Compress, const TVkcProgressProc& Progress);
// The decryption loop over the data region [In.Position, RegionEnd): whole blocks in
// 16 KiB chunks, inflating when Compressed. Sink gets at most MaxPlain bytes; more sets
// TooLong, and the rest still counts into Plain and Crc. Progress gets Done = the
// position in In, Total = ProgressTotal. A region not of whole blocks, bad padding or a
// deflate stream that does not decode sets Damaged; a file that ends early raises.
TVkcDataTotals DecryptFileData(TPKContext& Context, TStream& In, std::int64_t RegionEnd, bool Compressed,
                               std::int64_t MaxPlain, const TVkcSink& Sink, const TVkcProgressProc& Progress,
                               std::int64_t ProgressTotal);

} // namespace vesk
