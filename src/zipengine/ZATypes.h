// Enumerations and parsed extra-field records shared by every part of the engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

using TBytes = std::vector<std::uint8_t>;

// ZIP method numbers of the compression methods the engine writes.
enum TZACompressionMethod : std::uint16_t {
    zcmStore = 0,
    zcmDeflate = 8,
    zcmDeflate64 = 9,
    zcmDCL = 10,
    zcmBZip2 = 12,
    zcmLZMA = 14,
    zcmJPEG = 96,
    zcmWAVPACK = 97,
    zcmPPMD = 98,
};

// Method number that marks WinZip AES data; the real method is in field 0x9901.
constexpr std::uint16_t ZipMethodWinZipAES = 99;

// Passed to every progress, confirmation and failure event.
enum TZAProcessOperation : std::uint8_t {
    poAdd = 0,
    poMove = 1,
    poDelete = 2,
    poUpdate = 3,
    poExtract = 4,
    poTest = 5,
    poRename = 6,
    poChangeAttr = 7,
    poChangeComment = 8,
    poMakeSFX = 9,
    poEncrypt = 10,
    poSign = 11,
    poVerify = 12,
    poPlay = 13,
    poRenameLF = 14,
};

enum TZAProgressPhase : std::uint8_t { ppStart, ppProcess, ppEnd };

enum TZAAction : std::uint8_t { fxaRetry = 0, fxaIgnore = 1, fxaAbort = 2 };

// What the step of one entry of an extract or test run came to, beyond success and
// failure (a failure is reported through OnProcessFileFailure).
enum TZAItemOutcome : std::uint8_t {
    ioDone,            // extracted or tested
    ioPasswordSkipped, // its password was skipped: nothing was checked or written
    ioFolder,          // a folder entry: there is no data to check or write
    ioCancelled,       // the run was cancelled before its step ended: it was not checked to its end
};

// One extra field as read: tag, size and its own copy of the data bytes.
struct TZAExtraFieldDataBlock {
    std::uint16_t Tag = 0;
    std::uint16_t Size = 0;
    TBytes Data;
};

using THashType = std::array<std::uint8_t, 20>;

// Recipient list of a strong-encryption header.
struct TCertData {
    std::uint32_t RCount = 0;
    std::uint16_t HashAlg = 0;
    std::uint16_t HSize = 0;
    std::vector<THashType> Hashes;
};

// Parsed 0x0017 strong-encryption header.
struct TPKEncryptionInfo {
    std::uint16_t Format = 0;
    std::uint16_t AlgId = 0;
    std::uint16_t BitLen = 0;
    std::uint16_t Flags = 0;
    TCertData CertData;
    // Data size the field had when it was read; 0 for a header made here. Written
    // again as it was so that a rewritten directory keeps the peer's layout.
    std::uint16_t StoredSize = 0;
};

// Issuer and serial number of a signing certificate.
struct TCertID {
    std::uint32_t Len1 = 0; // the two values at data offsets 6 and 10: L1 + L2 + 12
    std::uint32_t Len2 = 0;
    std::uint32_t IssuerLen = 0;
    TBytes Issuer;
    std::uint32_t SerialLen = 0;
    TBytes Serial;
};

// Parsed 0x0015 signature field.
struct TPKSignatureInfo {
    std::uint16_t Format = 1;
    std::uint16_t HashAlg = 0;
    std::uint16_t CertIDLen = 0;
    TCertID CertID;
    std::uint16_t SigLen = 0;
    TBytes Signature;
    // Whether the record read is exactly the form the format gives it: format 1, every
    // length agreeing with what follows it and with the field's size, nothing missing
    // and nothing behind. Only such a record can verify as valid. Any other keeps the
    // bytes it was read as (Stored), which are written back unchanged.
    bool WellFormed = true;
    TBytes Stored;
    // Filled by signature verification.
    bool SignatureValid = false;
    bool CertificateValid = false;
};

// Parsed 0x0014 certificate store: a PKCS#7 message.
struct TPKCertStore {
    std::uint16_t Format = 0;
    TBytes Store;
};

// Parsed 0x8855 audio-track field.
struct TAudioTrackInfo {
    std::uint16_t TrackNumber = 0;
    std::string Title;
    std::string Artist;
    std::string Album;
    std::uint16_t Seconds = 0;
};

// What a source file's open handle tells of it, to say why its read came out short.
struct TSourceState {
    bool Valid = false;
    std::int64_t Size = 0;
    std::int64_t MTimeNs = 0;
    std::int64_t CTimeNs = 0;
};

} // namespace vesk
