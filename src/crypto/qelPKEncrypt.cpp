/*
 * Builds and reads the decryption header that comes before strongly encrypted data, and keys the
 * cipher that then streams that data. InitStrongEncryption chooses the file cipher and IV and
 * wraps a session key for each certificate recipient or derives a master key from the password. It
 * encrypts padded random data under that master key, hashes the IV and random data into the file
 * key, and encrypts validation data with it; WriteDecryptionHeader then stores the record. On the
 * reading side, ReadDecryptionHeader parses the record within its own Size field, and
 * InitStrongDecryption tries certificate recipients and then password forms through ProveKeys,
 * which accepts a key only when the stored CRC-32 matches. StrongEncryptChunk and
 * StrongDecryptChunk then carry the same CBC chain through the data, adding or removing padding on
 * the final chunk.
 */
#include "qelPKEncrypt.h"

#include "PCCryptoCommon.h"
#include "QECdes.h"
#include "QECrc2.h"
#include "QECrc4.h"
#include "QECrijndael.h"
#include "YqCryptUtil.h"
#include "qelCRC32.h"
#include "qelDeriveKeys.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vesk {

namespace {

constexpr std::uint16_t HeaderFormat = 3;
constexpr std::uint16_t HashAlgSha1 = 0x8004;
constexpr std::uint16_t KeyHashSize = 20;
// Bytes of random data whose encryption under the master key the header carries; the file key is
// hashed from the plain form of these bytes.
constexpr std::uint32_t RandomSize = 128;
// Validation data is 124 random bytes and their 4-byte CRC-32.
constexpr std::uint16_t ValidationSize = 128;
constexpr std::uint32_t AlgRc4 = 0x6801;
constexpr std::uint32_t Alg3Des168 = 0x6603;

// Writing through a volatile pointer keeps the compiler from dropping these stores as dead writes
// before the memory is freed or reused.
void Wipe(void* Data, std::size_t Size) {
    volatile auto* p = static_cast<volatile std::uint8_t*>(Data);
    for (std::size_t i = 0; i < Size; ++i) {
        p[i] = 0;
    }
}

// The bytes are zeroed before clear, because clear does not overwrite them.
void WipeBytes(TPKBytes& Bytes) {
    Wipe(Bytes.data(), Bytes.size());
    Bytes.clear();
}

// These are the identifiers that CreateCipherForAlgId maps to the DES, RC2, triple-DES and
// rijndael classes; the buffer routines cast the cipher to TQEC_blockcipher only for these.
bool IsBlockAlg(std::uint32_t AlgId) {
    switch (AlgId) {
    case 0x6601:
    case 0x6602:
    case 0x6603:
    case 0x6609:
    case 0x660E:
    case 0x660F:
    case 0x6610:
    case ZIP_ALG_RC2:
        return true;
    default:
        return false;
    }
}

// Creates the cipher for AlgId and keys it with Key, Bits (before the DES rule) and
// IV; false for an identifier without a cipher class.
bool KeyCipher(std::unique_ptr<TQEC_cipher>& Cipher, std::uint32_t AlgId, const std::uint8_t* Key,
               std::uint16_t Bits, const std::uint8_t* IV) {
    Cipher = CreateCipherForAlgId(AlgId);
    if (!Cipher) {
        return false;
    }
    // Replaces Bits for the DES identifiers, so the 168 passed for Alg3Des168 keys the cipher with
    // 192 bits.
    DesKeyBits(AlgId, Bits);
    // RC4 is keyed without an IV.
    Cipher->Init(Key, Bits, AlgId == AlgRc4 ? nullptr : IV);
    return true;
}

// CRC-32 that starts from all ones and inverts the result.
std::uint32_t ValidationCrc(const std::uint8_t* Data, std::size_t Size) {
    return ~Crc32UpdateRaw(0xFFFFFFFFu, Data, static_cast<std::int64_t>(Size));
}

// Little-endian, low byte first: 0x1234 is written as 34 12, the order THeaderReader reads back.
void Put16(TStream& S, std::uint16_t V) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8)};
    S.WriteBuffer(b, 2);
}

void Put32(TStream& S, std::uint32_t V) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8),
                               static_cast<std::uint8_t>(V >> 16), static_cast<std::uint8_t>(V >> 24)};
    S.WriteBuffer(b, 4);
}

void PutBytes(TStream& S, const TPKBytes& B) {
    if (!B.empty()) {
        S.WriteBuffer(B.data(), static_cast<std::int64_t>(B.size()));
    }
}

// Reads the record's fields while keeping count of what its Size field still covers.
class THeaderReader {
public:
    explicit THeaderReader(TStream& S) : FStream(S) {}
    std::uint16_t U16() {
        std::uint8_t b[2];
        Take(2);
        FStream.ReadBuffer(b, 2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t U32() {
        std::uint8_t b[4];
        Take(4);
        FStream.ReadBuffer(b, 4);
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    // A zero N still goes through Take, so an empty field is accepted even when nothing is left of
    // the bound.
    TPKBytes Bytes(std::size_t N) {
        Take(N);
        TPKBytes out(N);
        if (N > 0) {
            FStream.ReadBuffer(out.data(), static_cast<std::int64_t>(N));
        }
        return out;
    }
    // From here on the Size field bounds every field.
    void Bound(std::uint32_t Size) {
        FBounded = true;
        FLeft = Size;
    }
    std::uint32_t Left() const { return FLeft; }
    // Counts N bytes against the bound and moves the stream past them without reading.
    void Skip(std::uint32_t N) {
        Take(N);
        FStream.SetPosition(FStream.Position() + N);
    }

private:
    // Before Bound, only the stream's own read error limits reads. After it, asking for more than
    // remains raises EReadError before any byte is read and leaves FLeft unchanged.
    void Take(std::size_t N) {
        if (FBounded) {
            if (N > FLeft) {
                throw EReadError("Stream read error");
            }
            FLeft -= static_cast<std::uint32_t>(N);
        }
    }
    TStream& FStream;
    bool FBounded = false;
    std::uint32_t FLeft = 0;
};

// Decrypts the random data with the master key (already in Context.Key) and, when it
// checks out, derives the file key, keys the file cipher and proves it on the
// validation data. Steps 5 to 8 of the password path; the certificate path shares
// them. MasterAlg, MasterBits: the cipher the master key belongs to.
bool ProveKeys(TPKDecryptHeader& Header, std::uint32_t MasterAlg, std::uint16_t MasterBits,
               TPKContext& Context) {
    // The master cipher decrypts only the random data and is wiped right after.
    std::unique_ptr<TQEC_cipher> master;
    if (!KeyCipher(master, MasterAlg, Context.Key.data(), MasterBits, Context.IV.data())) {
        return false;
    }
    // The header keeps the encrypted copy, and the context gets the plaintext.
    Context.RandomData = Header.ErdData;
    Context.RandomLength = static_cast<std::uint32_t>(Context.RandomData.size());
    StrongDecryptBuffer(*master, MasterAlg, Context.RandomData.data(),
                        static_cast<std::int64_t>(Context.RandomData.size()));
    master->Wipe();
    const std::uint16_t masterBlock = MasterAlg == AlgRc4 ? 0 : CryptAlgBlockSize(MasterAlg);
    if (masterBlock != 0) {
        if (Context.RandomData.empty() || Context.RandomData.size() % masterBlock != 0) {
            return false;
        }
        // The writer appended one block of BlockSize bytes, each equal to BlockSize. For example,
        // 128 random bytes plus 8 bytes of 8 under triple DES give 136; dropping the count in the
        // last byte leaves 128, which must again be whole blocks.
        const std::uint8_t pad = Context.RandomData.back();
        if (pad == 0 || pad > masterBlock || pad > Context.RandomData.size()) {
            return false;
        }
        Context.RandomLength -= pad;
        if (Context.RandomLength % masterBlock != 0) {
            return false;
        }
    }

    // File key: SHA-1 of the IV and the random data.
    const std::size_t ivLength = Header.IVSize == 0 ? 12 : Header.IVSize;
    // IV bytes hashed: IVSize when an IV is stored, else 12, the Crc and Size bytes that
    // MakeStrongIV writes when it makes no random IV.
    TPKBytes hashed(Context.IV.begin(), Context.IV.begin() + ivLength);
    hashed.insert(hashed.end(), Context.RandomData.begin(),
                  Context.RandomData.begin() + Context.RandomLength);
    std::uint8_t digest[20];
    Sha1Buffer(digest, hashed.data(), hashed.size());
    WipeBytes(hashed);
    // The key is cleared first so bytes past KeyBits/8 stay zero; 16 bytes derived for a 128-bit
    // key leave the other 16 of 32 at zero.
    Context.Key.fill(0);
    DeriveSessionKeyFromHash(Context.AlgId, digest, Context.Key.data(),
                             static_cast<std::uint16_t>(Context.KeyBits / 8));
    Wipe(digest, sizeof digest);
    // The file cipher stays in the context, and its chain runs on from the validation data into
    // the entry's data.
    if (!KeyCipher(Context.Cipher, Context.AlgId, Context.Key.data(), Context.KeyBits, Context.IV.data())) {
        return false;
    }

    // Validation data: 124 bytes and their CRC-32, decrypted in a copy so that a failed
    // attempt leaves the header as it was.
    if (Header.VSize < 4 || Header.VData.size() != Header.VSize) {
        return false;
    }
    TPKBytes check = Header.VData;
    // RC4 takes any length, but a block cipher must get whole blocks.
    if (Context.AlgId != AlgRc4 && check.size() % Context.BlockSize != 0) {
        return false;
    }
    StrongDecryptBuffer(*Context.Cipher, Context.AlgId, check.data(),
                        static_cast<std::int64_t>(check.size()));
    // The last four bytes hold the stored CRC, low byte first; the VSize check above guarantees
    // they exist.
    const std::size_t n = check.size() - 4;
    const std::uint32_t stored =
        static_cast<std::uint32_t>(check[n]) | (static_cast<std::uint32_t>(check[n + 1]) << 8) |
        (static_cast<std::uint32_t>(check[n + 2]) << 16) | (static_cast<std::uint32_t>(check[n + 3]) << 24);
    const bool ok = ValidationCrc(check.data(), n) == stored;
    WipeBytes(check);
    return ok;
}

// Context fields that the password and certificate paths start from.
void PrepareContext(const std::uint8_t* IV, const TPKDecryptHeader& Header, TPKContext& Context) {
    Context.AlgId = Header.AlgID;
    Context.KeyBits = Header.BitLen;
    Context.BlockSize = CryptAlgBlockSize(Header.AlgID);
    // Zeroed first because the header's IV may be shorter than 16 bytes, for example 8, which
    // leaves the rest zero.
    Context.IV.fill(0);
    // A caller-supplied IV is taken whole, 16 bytes, in place of the header's.
    if (IV != nullptr) {
        std::memcpy(Context.IV.data(), IV, 16);
    } else {
        std::copy_n(Header.IV.begin(), std::min<std::size_t>(Header.IV.size(), 16), Context.IV.begin());
    }
}

bool InitStrongDecryptionByCert(TPKContext& Context, const std::uint8_t* IV, const std::string& Name,
                                TPKDecryptHeader& Header, TCertItemList& Recipients, std::size_t Index) {
    // Index names the recipient whose certificate the caller already found on the system.
    const TREList& r = Header.Reserved2.Recipients[Index];
    // Wrapped keys are read as OAEP unless the header flags PKCS#1 blobs.
    const bool useOaep = (Header.Flags & pkfPkcs1Blobs) == 0;
    TKeyHash hash{};
    std::copy_n(r.Hash.begin(), std::min<std::size_t>(r.Hash.size(), hash.size()), hash.begin());
    // An item made to encrypt for the same certificate has no private key to unwrap
    // with, and its key must stay as it is for the entries still to be packed.
    TCertItem* item = nullptr;
    for (const auto& candidate : Recipients) {
        if (candidate && candidate->ForReading && candidate->PublicKeyHash == hash) {
            item = candidate.get();
            break;
        }
    }
    if (item != nullptr) {
        UnwrapRecipientKey(hash, item->Key, useOaep, r.Key);
    } else {
        auto fresh = std::make_shared<TCertItem>();
        fresh->PublicKeyHash = hash;
        fresh->ForReading = true;
        UnwrapRecipientKey(hash, fresh->Key, useOaep, r.Key);
        fresh->Name = Name;
        Recipients.push_back(fresh);
        item = fresh.get();
    }
    // ResetStrongContext zeroes Requirement, so it is saved across the reset.
    const std::uint8_t requirement = Context.Requirement;
    ResetStrongContext(Context);
    Context.Requirement = requirement;
    PrepareContext(IV, Header, Context);
    // An unwrapped key of zero length, or one longer than the 32-byte context key, fails this
    // recipient.
    if (item->Key.KeyLength == 0 || item->Key.KeyLength > Context.Key.size()) {
        ResetStrongContext(Context);
        return false;
    }
    std::copy_n(item->Key.KeyBytes.begin(), item->Key.KeyLength, Context.Key.begin());
    // With pkfMasterKey3Des the master key is triple DES at 168 bits whatever the file cipher is;
    // otherwise it uses the file cipher's own algorithm and bits.
    const bool des3Master = (Header.Flags & pkfMasterKey3Des) != 0;
    const bool ok = des3Master ? ProveKeys(Header, Alg3Des168, 168, Context)
                               : ProveKeys(Header, Context.AlgId, Context.KeyBits, Context);
    if (!ok) {
        ResetStrongContext(Context);
    }
    return ok;
}

} // namespace

// Keys and cipher state are wiped however the context's life ends.
TPKContext::~TPKContext() {
    ResetStrongContext(*this);
}

TCertItem::~TCertItem() {
    if (SharesKey) {
        // The handles belong to the item the key was taken from.
        Key.SessionKey = 0;
        Key.Provider = 0;
        Key.FreeProvider = false;
    }
    // With the shared handles zeroed above, FreeRecipientKey is not handed another item's handles.
    FreeRecipientKey(Key);
}

// For example, Crc 0x12345678 and Size 1000 give IV bytes 78 56 34 12 E8 03 followed by ten zero
// bytes, and the function returns 0, so no IV is stored.
std::uint16_t MakeStrongIV(std::uint32_t Crc, std::uint8_t* IV, std::int64_t Size) {
    std::memset(IV, 0, 16);
    if (Crc != 0 || Size != 0) {
        for (int i = 0; i < 4; ++i) {
            IV[i] = static_cast<std::uint8_t>(Crc >> (8 * i));
        }
        for (int i = 0; i < 8; ++i) {
            IV[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(Size) >> (8 * i));
        }
        return 0;
    }
    // Returns 16 only when the generator filled the IV; InitStrongEncryption detects the all-zero
    // failure case by its 0 result.
    if (!RandomBuffer(IV, 16)) {
        std::memset(IV, 0, 16);
        return 0;
    }
    return 16;
}

// Returns null for any other identifier, which KeyCipher and InitStrongDecryption treat as
// unsupported.
std::unique_ptr<TQEC_cipher> CreateCipherForAlgId(std::uint32_t AlgId) {
    switch (AlgId) {
    case 0x6601:
        return std::make_unique<TQEC_des>();
    case 0x6602:
    case ZIP_ALG_RC2:
        return std::make_unique<TQEC_rc2>();
    case 0x6603:
    case 0x6609:
        return std::make_unique<TQEC_3des>();
    case 0x660E:
    case 0x660F:
    case 0x6610:
        return std::make_unique<TQEC_rijndael>();
    case AlgRc4:
        return std::make_unique<TQEC_rc4>();
    default:
        return nullptr;
    }
}

// Bits is left unchanged for every other identifier.
void DesKeyBits(std::uint32_t AlgId, std::uint16_t& Bits) {
    switch (AlgId) {
    case 0x6601:
        Bits = 64;
        break;
    case 0x6609:
        Bits = 128;
        break;
    case 0x6603:
        Bits = 192;
        break;
    default:
        break;
    }
}

// A whole number of blocks of every block cipher, within a 32-bit length.
constexpr std::int64_t StrongPiece = std::int64_t{1} << 30;

// Works in place; an identifier that is neither a block algorithm nor RC4 leaves the buffer
// untouched. For example, 3 GiB goes to the cipher as three 1 GiB calls.
void StrongEncryptBuffer(TQEC_cipher& Cipher, std::uint32_t AlgId, std::uint8_t* Buffer,
                         std::int64_t Length) {
    if (Length <= 0) {
        return;
    }
    // The ciphers take 32-bit lengths; pieces of a whole number of blocks keep the chain.
    for (std::int64_t done = 0; done < Length; done += StrongPiece) {
        const auto size = static_cast<std::uint32_t>(std::min(Length - done, StrongPiece));
        if (IsBlockAlg(AlgId)) {
            static_cast<TQEC_blockcipher&>(Cipher).EncryptCBC(Buffer + done, Buffer + done, size);
        } else if (AlgId == AlgRc4) {
            Cipher.Encrypt(Buffer + done, Buffer + done, size);
        }
    }
}

// Mirrors StrongEncryptBuffer, so decryption sees the same piece boundaries as encryption.
void StrongDecryptBuffer(TQEC_cipher& Cipher, std::uint32_t AlgId, std::uint8_t* Buffer,
                         std::int64_t Length) {
    if (Length <= 0) {
        return;
    }
    for (std::int64_t done = 0; done < Length; done += StrongPiece) {
        const auto size = static_cast<std::uint32_t>(std::min(Length - done, StrongPiece));
        if (IsBlockAlg(AlgId)) {
            static_cast<TQEC_blockcipher&>(Cipher).DecryptCBC(Buffer + done, Buffer + done, size);
        } else if (AlgId == AlgRc4) {
            Cipher.Decrypt(Buffer + done, Buffer + done, size);
        }
    }
}

// Returns the first non-null item whose whole PublicKeyHash equals the leading bytes of Hash, so
// Hash must hold at least that many bytes.
TCertItem* FindCertItemByHash(const std::uint8_t* Hash, const TCertItemList& Recipients) {
    for (const auto& item : Recipients) {
        if (item && std::memcmp(item->PublicKeyHash.data(), Hash, item->PublicKeyHash.size()) == 0) {
            return item.get();
        }
    }
    return nullptr;
}

// The cipher is wiped before it is released; RandomData is emptied, while Key, IV and Pending keep
// their sizes as zeros.
void ResetStrongContext(TPKContext& Context) {
    if (Context.Cipher) {
        Context.Cipher->Wipe();
        Context.Cipher.reset();
    }
    WipeBytes(Context.RandomData);
    Wipe(Context.Key.data(), Context.Key.size());
    Wipe(Context.IV.data(), Context.IV.size());
    Wipe(Context.Pending.data(), Context.Pending.size());
    // Requirement is cleared as well, so callers that need it save it first.
    Context.Requirement = 0;
    Context.AlgId = 0;
    Context.BlockSize = 0;
    Context.KeyBits = 0;
    Context.RandomLength = 0;
    Context.PendingCount = 0;
}

// Before each failing return or throw below, the context is reset, so it keeps no key material.
bool InitStrongEncryption(const std::string& Password, const TCertItemList& Recipients, TPKRec& Rec) {
    ResetStrongContext(Rec.Context);
    Rec.Header = TPKDecryptHeader{};
    TPKContext& c = Rec.Context;
    TPKDecryptHeader& h = Rec.Header;
    // Modes 3 and 4 carry certificate recipients; mode 2 is password only.
    const bool certificates = Rec.Mode == 3 || Rec.Mode == 4;
    if (certificates && Recipients.empty()) {
        throw std::invalid_argument("Strong encryption with certificates needs a recipient");
    }

    // 1. The file cipher.
    std::uint32_t fileAlg = 0;
    std::uint16_t fileBlock = 0, fileBits = 0;
    EncryptionMethodToAlgId(Rec.Method, fileAlg, fileBlock, fileBits, true);
    c.AlgId = fileAlg;
    c.BlockSize = fileBlock;
    c.KeyBits = fileBits;

    // 2. IV. A random IV the generator could not give is an error, never a zero IV.
    h.IVSize = MakeStrongIV(Rec.Crc, c.IV.data(), Rec.Size);
    // With Crc and Size both zero, an IVSize of 0 means the generator failed.
    if (Rec.Crc == 0 && Rec.Size == 0 && h.IVSize == 0) {
        ResetStrongContext(c);
        return false;
    }
    if (h.IVSize != 0) {
        // The stored IV length follows the file cipher's block size: 16 when it is nonzero, else
        // 8.
        h.IVSize = fileBlock != 0 ? 16 : 8;
        h.IV.assign(c.IV.begin(), c.IV.begin() + h.IVSize);
    }

    // 3. Record values and flags.
    h.Format = HeaderFormat;
    h.AlgID = static_cast<std::uint16_t>(fileAlg);
    h.BitLen = fileBits;
    // Certificate headers use a triple-DES master key unless the file cipher already is
    // Alg3Des168.
    const bool des3Master = certificates && fileAlg != Alg3Des168;
    // Mode 2 sets pkfPassword, mode 3 sets pkfPkcs1Blobs with pkfCertificates, and mode 4 sets
    // both plus pkfPassword. The reader maps these to Requirement 0, 1 and 2.
    switch (Rec.Mode) {
    case 3:
        h.Flags = 0x0102;
        break;
    case 4:
        h.Flags = 0x0103;
        break;
    default:
        h.Flags = 0x0001;
        break;
    }
    if (des3Master) {
        h.Flags |= pkfMasterKey3Des;
    }

    // 4. Recipients: each one's session key wrapped for its certificate.
    std::uint32_t recipientPart = 0;
    if (certificates) {
        h.Reserved1 = static_cast<std::uint32_t>(Recipients.size());
        h.Reserved2.HashAlg = HashAlgSha1;
        h.Reserved2.HSize = KeyHashSize;
        // HashAlg and HSize take 4 bytes, and each recipient adds its 2-byte RSize plus RSize
        // bytes; a 20-byte hash and a 256-byte blob add 278.
        recipientPart = 4;
        for (const auto& item : Recipients) {
            std::uint32_t blobLength = 0;
            std::vector<std::uint8_t> blob;
            if (!WrapSessionKeyForCert(item->Key.SessionKey, item->Key.Provider, item->Key.Certificate,
                                       blobLength, blob)) {
                ResetStrongContext(c);
                RaiseLastCryptoAPIError();
            }
            // RSize is 16 bits, so the hash plus the blob may not exceed 65535.
            if (blobLength + KeyHashSize > 0xFFFF) {
                ResetStrongContext(c);
                throw std::length_error("A wrapped key is too long for the header");
            }
            TREList r;
            r.Hash.assign(item->PublicKeyHash.begin(), item->PublicKeyHash.end());
            r.Key.assign(blob.begin(), blob.begin() + blobLength);
            r.RSize = static_cast<std::uint16_t>(KeyHashSize + blobLength);
            recipientPart += r.RSize + 2u;
            h.Reserved2.Recipients.push_back(std::move(r));
        }
    }

    // 5. The master key's cipher.
    if (des3Master) {
        // The master key's cipher replaces the file cipher in the context for steps 6 to 9, and
        // step 11 restores it.
        c.AlgId = Alg3Des168;
        c.BlockSize = 8;
        c.KeyBits = 168;
    }

    // 6. and 7. Random data with one block of padding.
    c.RandomLength = RandomSize;
    c.RandomData.assign(RandomSize, 0);
    if (!RandomBuffer(c.RandomData.data(), RandomSize)) {
        ResetStrongContext(c);
        return false;
    }
    h.ErdData = c.RandomData;
    // The padding is BlockSize bytes each equal to BlockSize; with 8 bytes of 8 for triple DES,
    // ErdSize becomes 136, and ProveKeys strips the padding by its last byte.
    h.ErdData.insert(h.ErdData.end(), c.BlockSize, static_cast<std::uint8_t>(c.BlockSize));
    h.ErdSize = static_cast<std::uint16_t>(h.ErdData.size());

    // 8. The master key.
    if (certificates) {
        // The first recipient's key bytes become the master key, capped at the 32-byte context
        // key.
        const TRecipientKeyRec& k = Recipients.front()->Key;
        std::copy_n(k.KeyBytes.begin(), std::min<std::size_t>(k.KeyLength, c.Key.size()), c.Key.begin());
    } else {
        // The password bytes are wiped once the key is derived.
        std::string bytes = PasswordToBytes(Password);
        DeriveSessionKey(c.AlgId, bytes, c.Key.data(), static_cast<std::uint16_t>(c.KeyBits / 8));
        WipeByteString(bytes);
    }

    // 9. Random data under the master key.
    {
        std::unique_ptr<TQEC_cipher> master;
        // This chain also starts from c.IV, so the master and file ciphers begin from the same IV.
        KeyCipher(master, c.AlgId, c.Key.data(), c.KeyBits, c.IV.data());
        StrongEncryptBuffer(*master, c.AlgId, h.ErdData.data(), static_cast<std::int64_t>(h.ErdData.size()));
        master->Wipe();
    }

    // 10. and 11. The file key.
    const std::size_t ivLength = h.IVSize == 0 ? 12 : h.IVSize;
    // Hashes the 128 unpadded random bytes, the same RandomLength bytes that ProveKeys hashes
    // after stripping padding.
    TPKBytes hashed(c.IV.begin(), c.IV.begin() + ivLength);
    hashed.insert(hashed.end(), c.RandomData.begin(), c.RandomData.end());
    std::uint8_t digest[20];
    Sha1Buffer(digest, hashed.data(), hashed.size());
    WipeBytes(hashed);
    c.AlgId = fileAlg;
    c.BlockSize = fileBlock;
    c.KeyBits = fileBits;
    c.Key.fill(0);
    DeriveSessionKeyFromHash(c.AlgId, digest, c.Key.data(), static_cast<std::uint16_t>(c.KeyBits / 8));
    Wipe(digest, sizeof digest);

    // 12. Validation data.
    h.VSize = ValidationSize;
    h.VData.assign(ValidationSize, 0);
    // The CRC of these 124 bytes fills the last four, low byte first, and ProveKeys recomputes it
    // after decryption.
    if (!RandomBuffer(h.VData.data(), ValidationSize - 4)) {
        ResetStrongContext(c);
        return false;
    }
    const std::uint32_t crc = ValidationCrc(h.VData.data(), ValidationSize - 4);
    for (int i = 0; i < 4; ++i) {
        h.VData[ValidationSize - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }

    // 13. Size.
    h.Size = recipientPart + h.ErdSize + h.VSize + 16u;

    // 14. The file cipher, its chain continuing after the validation data.
    KeyCipher(c.Cipher, c.AlgId, c.Key.data(), c.KeyBits, c.IV.data());
    // The validation data is encrypted with the file cipher that stays in the context, so the
    // entry's data continues this CBC chain, as ProveKeys does on reading.
    StrongEncryptBuffer(*c.Cipher, c.AlgId, h.VData.data(), h.VSize);
    return true;
}

// Writes no count, because Reserved1 written before it already gives the number of recipients.
void WriteRecipientList(TStream& Stream, const TReserved2& Reserved2) {
    Put16(Stream, Reserved2.HashAlg);
    Put16(Stream, Reserved2.HSize);
    for (const TREList& r : Reserved2.Recipients) {
        Put16(Stream, r.RSize);
        PutBytes(Stream, r.Hash);
        PutBytes(Stream, r.Key);
    }
}

// Fields go out in the order ReadDecryptionHeader reads them; byte fields are written as held, so
// their lengths must agree with IVSize, ErdSize, VSize and RSize.
void WriteDecryptionHeader(TStream& Stream, const TPKDecryptHeader& Header) {
    Put16(Stream, Header.IVSize);
    PutBytes(Stream, Header.IV);
    Put32(Stream, Header.Size);
    Put16(Stream, Header.Format);
    Put16(Stream, Header.AlgID);
    Put16(Stream, Header.BitLen);
    Put16(Stream, Header.Flags);
    Put16(Stream, Header.ErdSize);
    PutBytes(Stream, Header.ErdData);
    Put32(Stream, Header.Reserved1);
    if (Header.Reserved1 > 0) {
        WriteRecipientList(Stream, Header.Reserved2);
    }
    Put16(Stream, Header.VSize);
    PutBytes(Stream, Header.VData);
}

// Size counts everything after itself: 16 fixed bytes (Format, AlgID, BitLen, Flags, ErdSize,
// Reserved1, VSize) plus ErdData, VData and the recipient part. For example, IVSize 16 and Size
// 300 give 322.
std::uint32_t DecryptionHeaderLength(const TPKDecryptHeader& Header) {
    return 2u + Header.IVSize + 4u + Header.Size;
}

std::uint32_t ReadDecryptionHeader(TStream& Stream, TPKDecryptHeader& Header, std::int64_t Limit) {
    Header = TPKDecryptHeader{};
    THeaderReader r(Stream);
    Header.IVSize = r.U16();
    // The IV may be at most 16 bytes, the size of the context IV it is copied into.
    if (Header.IVSize > 16) {
        throw EReadError("Stream read error");
    }
    Header.IV = r.Bytes(Header.IVSize);
    Header.Size = r.U32();
    const std::uint32_t length = 2u + Header.IVSize + 4u + Header.Size;
    // The first test keeps the whole record length within 32 bits; Limit, when given, caps it at
    // what the caller has room for.
    if (Header.Size > 0xFFFFFFFFu - 6u - Header.IVSize || (Limit >= 0 && length > Limit)) {
        throw EReadError("Stream read error");
    }
    // Every field below must lie inside the Size the record gives itself.
    r.Bound(Header.Size);
    Header.Format = r.U16();
    Header.AlgID = r.U16();
    Header.BitLen = r.U16();
    Header.Flags = r.U16();
    Header.ErdSize = r.U16();
    Header.ErdData = r.Bytes(Header.ErdSize);
    Header.Reserved1 = r.U32();
    // The recipient part is present only with a nonzero count, matching WriteDecryptionHeader.
    if (Header.Reserved1 > 0) {
        Header.Reserved2.HashAlg = r.U16();
        Header.Reserved2.HSize = r.U16();
        // A recipient takes at least its 2-byte size: a count the record cannot hold is
        // refused before anything is allocated for it.
        if (Header.Reserved1 > r.Left() / 2) {
            throw EReadError("Stream read error");
        }
        // The check above bounds this reservation by half the bytes the record has left.
        Header.Reserved2.Recipients.reserve(Header.Reserved1);
        for (std::uint32_t i = 0; i < Header.Reserved1; ++i) {
            TREList e;
            e.RSize = r.U16();
            // RSize includes the hash, so it cannot be below HSize; the rest of it is the wrapped
            // key.
            if (e.RSize < Header.Reserved2.HSize) {
                throw EReadError("Stream read error");
            }
            e.Hash = r.Bytes(Header.Reserved2.HSize);
            e.Key = r.Bytes(e.RSize - Header.Reserved2.HSize);
            Header.Reserved2.Recipients.push_back(std::move(e));
        }
    }
    Header.VSize = r.U16();
    Header.VData = r.Bytes(Header.VSize);
    // Bytes the record counts beyond its fields are passed over: the data starts where
    // the record says it ends.
    if (r.Left() > 0) {
        // The skip is counted against the bound, so the stream stops exactly at the record's end.
        r.Skip(r.Left());
    }
    return length;
}

bool InitStrongDecryption(const std::uint8_t* IV, TCertItemList* Recipients, TPKDecryptHeader& Header,
                          bool AllowMasterKey, const std::string& Password, TPKContext& Context) {
    ResetStrongContext(Context);
    // The low two flag bits say who may open the data: 1 password (Requirement 0), 2 certificate
    // (1), 3 either (2); neither bit set is refused.
    switch (Header.Flags & 3) {
    case 3:
        Context.Requirement = 2;
        break;
    case 2:
        Context.Requirement = 1;
        break;
    case 1:
        Context.Requirement = 0;
        break;
    default:
        return false;
    }
    // An algorithm without a cipher class is refused before anything is keyed.
    if (!CreateCipherForAlgId(Header.AlgID) || Header.BitLen == 0 || Header.BitLen > 256 ||
        (Header.IVSize != 0 && Header.IV.size() != Header.IVSize)) {
        ResetStrongContext(Context);
        return false;
    }

    // Certificates are tried only when the header allows them and the caller gave a list to add
    // found items to.
    if (Context.Requirement != 0 && Recipients != nullptr) {
        // The first recipient whose certificate the system has.
        for (std::size_t i = 0; i < Header.Reserved2.Recipients.size(); ++i) {
            const TREList& r = Header.Reserved2.Recipients[i];
            // Only a 20-byte hash fits TKeyHash, so any other recipient is passed over.
            if (r.Hash.size() != 20) {
                continue;
            }
            TKeyHash hash{};
            std::copy(r.Hash.begin(), r.Hash.end(), hash.begin());
            std::string name;
            // A recipient whose certificate the system cannot name is skipped.
            if (!FindRecipientName(hash, name)) {
                continue;
            }
            // A recipient named MasterKey is used only when the caller allows it.
            if (name == "MasterKey" && !AllowMasterKey) {
                continue;
            }
            try {
                if (InitStrongDecryptionByCert(Context, IV, name, Header, *Recipients, i)) {
                    return true;
                }
            } catch (const Exception&) {
                // This recipient's certificate is here without its private key (one of
                // the address book, say): a recipient further down the list may be ours.
                continue;
            }
            // A recipient the system has whose key fails the validation data ends the certificate
            // search, though the password may still be tried.
            break;
        }
    }
    // Certificate-only headers, and calls without a password, end here.
    if (Context.Requirement == 1 || Password.empty()) {
        ResetStrongContext(Context);
        return false;
    }

    // Password: its UTF-8 bytes, then the forms that earlier versions and Windows
    // programs keyed with, each proved on the validation data.
    const std::uint8_t requirement = Context.Requirement;
    const TPasswordForms forms(Password, false);
    for (const std::string& bytes : forms) {
        // Each form starts from a clean context with the saved Requirement, so a failed form
        // leaves nothing behind for the next one.
        ResetStrongContext(Context);
        Context.Requirement = requirement;
        PrepareContext(IV, Header, Context);
        bool ok;
        if ((Header.Flags & pkfMasterKey3Des) != 0) {
            // 21 bytes hold the 168 bits of the triple-DES master key.
            DeriveSessionKey(Alg3Des168, bytes, Context.Key.data(), 21);
            ok = ProveKeys(Header, Alg3Des168, 168, Context);
        } else {
            DeriveSessionKey(Context.AlgId, bytes, Context.Key.data(),
                             static_cast<std::uint16_t>(Context.KeyBits / 8));
            ok = ProveKeys(Header, Context.AlgId, Context.KeyBits, Context);
        }
        if (ok) {
            return true;
        }
    }
    ResetStrongContext(Context);
    return false;
}

// For a block cipher with Final false, bytes past the last whole block wait in Pending and go in
// front of the next chunk. With 16-byte blocks, 37 bytes give 32 encrypted and 5 pending; a final
// 37 become 48 with 11 bytes of 11, and a final 32 gain a whole block of 16s.
void StrongEncryptChunk(TPKContext& Context, std::uint8_t* Buffer, std::int64_t& Length, bool Final) {
    // RC4, or a context with no block size, is encrypted as it comes, with nothing held back and
    // no padding.
    if (Context.AlgId == AlgRc4 || Context.BlockSize == 0) {
        StrongEncryptBuffer(*Context.Cipher, Context.AlgId, Buffer, Length);
        return;
    }
    const std::int64_t block = Context.BlockSize;
    if (Context.PendingCount > 0) {
        // The new bytes move forward first and the held bytes are copied in front; memmove is used
        // because source and destination overlap.
        std::memmove(Buffer + Context.PendingCount, Buffer, static_cast<std::size_t>(Length));
        std::memcpy(Buffer, Context.Pending.data(), Context.PendingCount);
        Length += Context.PendingCount;
        Context.PendingCount = 0;
    }
    if (Final) {
        // The pad runs from 1 to block and is never 0, so the reader can always strip it by the
        // last byte.
        const auto pad = static_cast<std::uint8_t>(block - Length % block);
        std::memset(Buffer + Length, pad, pad);
        Length += pad;
    } else {
        // PendingCount is at most block minus 1, which fits the 16-byte Pending.
        Context.PendingCount = static_cast<std::uint8_t>(Length % block);
        Length -= Context.PendingCount;
        std::memcpy(Context.Pending.data(), Buffer + Length, Context.PendingCount);
    }
    StrongEncryptBuffer(*Context.Cipher, Context.AlgId, Buffer, Length);
}

void StrongDecryptChunk(TPKContext& Context, std::uint8_t* Buffer, std::int32_t& Length, bool Final) {
    StrongDecryptBuffer(*Context.Cipher, Context.AlgId, Buffer, Length);
    // Only the final chunk of a block cipher carries padding; RC4 data is returned at full length.
    if (Final && Context.AlgId != AlgRc4) {
        const std::uint8_t pad = Length > 0 ? Buffer[Length - 1] : 0;
        // The pad must be from 1 to BlockSize and no longer than the chunk; with 16-byte blocks, a
        // last byte of 11 drops 11 bytes.
        if (pad == 0 || pad > Context.BlockSize || pad > Length) {
            throw EReadError("Stream read error");
        }
        Length -= pad;
    }
}

} // namespace vesk
