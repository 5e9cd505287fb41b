// PKWARE strong encryption: the decryption header in front of an encrypted entry or
// encrypted central directory (IV, encrypted random data, recipients, validation
// data), the master key and the per-entry file key, and the cipher state through which
// the data streams in chunks. Password and certificate recipients both.
#pragma once

#include "QECcrypt2.h"
#include "qelCryptoAPI.h"
#include "qelTypes.h"
#include "rtl/Classes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

using TPKBytes = std::vector<std::uint8_t>;

// One recipient of a certificate-encrypted header: public-key hash and wrapped key.
struct TREList {
    std::uint16_t RSize = 0; // HSize plus the wrapped key's length
    TPKBytes Hash;
    TPKBytes Key;
};

struct TReserved2 {
    std::uint16_t HashAlg = 0;
    std::uint16_t HSize = 0;
    std::vector<TREList> Recipients;
};

struct TPKDecryptHeader {
    std::uint16_t IVSize = 0;
    TPKBytes IV;
    std::uint32_t Size = 0;
    std::uint16_t Format = 0;
    std::uint16_t AlgID = 0;
    std::uint16_t BitLen = 0;
    std::uint16_t Flags = 0;
    std::uint16_t ErdSize = 0;
    TPKBytes ErdData;
    std::uint32_t Reserved1 = 0; // recipient count
    TReserved2 Reserved2;
    std::uint16_t VSize = 0;
    TPKBytes VData;
};

// Header flag bits the reader looks at.
constexpr std::uint16_t pkfPassword = 0x0001;
constexpr std::uint16_t pkfCertificates = 0x0002;
constexpr std::uint16_t pkfPkcs1Blobs = 0x0100;
constexpr std::uint16_t pkfMasterKey3Des = 0x4000;

// The cipher state of one strongly encrypted entry or file. Keys are wiped when the
// context is reset or destroyed.
struct TPKContext {
    std::uint8_t Requirement = 0; // 0 password, 1 certificate, 2 either (set by the reader)
    std::uint32_t AlgId = 0;
    std::uint16_t BlockSize = 0;
    std::uint16_t KeyBits = 0;
    std::array<std::uint8_t, 32> Key{};
    std::array<std::uint8_t, 16> IV{};
    std::uint32_t RandomLength = 0;
    TPKBytes RandomData;
    std::unique_ptr<TQEC_cipher> Cipher;
    std::uint8_t PendingCount = 0;
    std::array<std::uint8_t, 16> Pending{};

    TPKContext() = default;
    TPKContext(const TPKContext&) = delete;
    TPKContext& operator=(const TPKContext&) = delete;
    ~TPKContext();
};

// The setup of one encryption. Mode 2: password; 3: certificates; 4: either.
struct TPKRec {
    std::uint8_t Mode = 2;
    TEncryptionMethod Method = emAES_256;
    std::uint32_t Crc = 0;
    std::int64_t Size = 0;
    TPKContext Context;
    TPKDecryptHeader Header;
};

// One recipient certificate with its session key. The engine's recipient list owns
// these; destroying one frees its key record. SharesKey marks an item whose session
// key and provider handles belong to another item of the list (the master-key item
// made from a certificate selection): only its certificate is its own then.
// ForReading marks an item a reader made: it holds a private key and the session key
// it unwrapped, never a key to encrypt with; an item made to encrypt for holds no
// private key. A reader reuses only its own kind.
struct TCertItem {
    std::string Name;
    TKeyHash PublicKeyHash{};
    TRecipientKeyRec Key;
    bool SharesKey = false;
    bool ForReading = false;

    TCertItem() { InitRecipientKey(Key); }
    TCertItem(const TCertItem&) = delete;
    TCertItem& operator=(const TCertItem&) = delete;
    ~TCertItem();
};

using TCertItemList = std::vector<std::shared_ptr<TCertItem>>;

// The IV used when a header carries none: Crc and Size at the front of 16 zero bytes,
// IVSize 0. With both zero: 16 random bytes and IVSize 16, or an all-zero IV and 0
// when the generator fails (callers that need a random IV check for that).
std::uint16_t MakeStrongIV(std::uint32_t Crc, std::uint8_t* IV, std::int64_t Size);

// Fills Rec.Header and keys Rec.Context (its CBC chain standing after the validation
// data). False when the random generator fails; a failed key wrap raises the system's
// error; modes 3 and 4 with an empty list raise EInvalidArgument.
bool InitStrongEncryption(const std::string& Password, const TCertItemList& Recipients, TPKRec& Rec);

void WriteDecryptionHeader(TStream& Stream, const TPKDecryptHeader& Header);
void WriteRecipientList(TStream& Stream, const TReserved2& Reserved2);
// The stored length of a header: 2 + IVSize + 4 + Size.
std::uint32_t DecryptionHeaderLength(const TPKDecryptHeader& Header);

// Reads the header in stored order and returns its length. A short record raises the
// stream's read error; sizes that contradict each other (a Size field that does not
// cover what follows, recipients that overrun it) raise EReadError as well, before any
// of them is used. Limit, when not negative, is the most bytes the record may span.
std::uint32_t ReadDecryptionHeader(TStream& Stream, TPKDecryptHeader& Header, std::int64_t Limit = -1);

// True when the validation data proved the key; the context is then ready with its
// CBC chain after the validation data. IV (16 bytes) only when Header.IVSize is 0.
// Recipients may be null (password only); items found are appended to it.
bool InitStrongDecryption(const std::uint8_t* IV, TCertItemList* Recipients, TPKDecryptHeader& Header,
                          bool AllowMasterKey, const std::string& Password, TPKContext& Context);

// Every buffer given to StrongEncryptChunk has room for its length and this much more:
// the held-back tail in front and one block of padding behind.
constexpr std::size_t StrongChunkSpare = 32;

// Buffer must have room for Length plus two blocks (StrongChunkSpare bytes).
void StrongEncryptChunk(TPKContext& Context, std::uint8_t* Buffer, std::int64_t& Length, bool Final);
// Block ciphers: the caller hands whole blocks; the final chunk loses its padding.
// Padding whose value exceeds the block size or the data raises EReadError: changed
// bytes are never handed back as data.
void StrongDecryptChunk(TPKContext& Context, std::uint8_t* Buffer, std::int32_t& Length, bool Final);
void ResetStrongContext(TPKContext& Context);

// Supporting routines.
void StrongEncryptBuffer(TQEC_cipher& Cipher, std::uint32_t AlgId, std::uint8_t* Buffer, std::int64_t Length);
void StrongDecryptBuffer(TQEC_cipher& Cipher, std::uint32_t AlgId, std::uint8_t* Buffer, std::int64_t Length);
std::unique_ptr<TQEC_cipher> CreateCipherForAlgId(std::uint32_t AlgId);
void DesKeyBits(std::uint32_t AlgId, std::uint16_t& Bits);
TCertItem* FindCertItemByHash(const std::uint8_t* Hash, const TCertItemList& Recipients);

} // namespace vesk
