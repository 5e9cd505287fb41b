// The encrypted directory of an open archive, apart from the plain reading and writing
// of the directory so that each reads on its own: finding it when its end record is cut
// off, asking for what opens it, decrypting and unpacking it, checking a block just
// packed against the directory it came from, encrypting it again for the recipients it
// was read for, and the certificate stores the archive carries with it.
#include "StreamSco.h"
#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZipArchiverEx.h"
#include "ZipArchiverVesk.h"
#include "ZipCrypt.h"
#include "cryptoapi/CryptoApi.h"
#include "dcl/DclLib.h"
#include "qelCryptoAPI.h"
#include "qelPKEncrypt.h"
#include "rtl/Endian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesk {

namespace {

struct TExplodeBuffers {
    const std::uint8_t* In;
    std::size_t InLeft;
    TBytes Out;
    std::size_t Limit;
    bool Overrun = false;
};

std::uint32_t DirExplodeRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* b = static_cast<TExplodeBuffers*>(Param);
    const std::size_t n = std::min<std::size_t>(Size, b->InLeft);
    std::memcpy(Buffer, b->In, n);
    b->In += n;
    b->InLeft -= n;
    return static_cast<std::uint32_t>(n);
}

void DirExplodeWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* b = static_cast<TExplodeBuffers*>(Param);
    if (b->Out.size() + Size > b->Limit) {
        b->Overrun = true;
        return;
    }
    b->Out.insert(b->Out.end(), Buffer, Buffer + Size);
}

// The method the encrypted directory is packed with: the default method when the
// directory reader decodes it, else Deflate. The media methods (WavPack, Zipx JPEG) only
// pack their own kind of file, never a block of directory records.
std::uint16_t DirectoryMethodOf(std::uint16_t Method) {
    switch (Method) {
    case zcmStore:
    case zcmDeflate:
    case zcmDeflate64:
    case zcmBZip2:
    case zcmDCL:
    case zcmLZMA:
    case zcmPPMD:
        return Method;
    default:
        return zcmDeflate;
    }
}

// Decompresses the whole of In with Method; true when exactly Expected bytes come out.
// Out grows with what the data gives, never past one byte more than Expected.
bool DecompressWhole(std::uint16_t Method, const std::uint8_t* In, std::int32_t InLength,
                     std::size_t Expected, TCodecBuffer& Out) {
    try {
        CodecSetMethod(Method);
        std::int32_t outLength = 0;
        if (Method == zcmLZMA) {
            // LZMA has an entry point of its own; the stated size ends a stream written
            // without an end mark, and the decoder never goes past it.
            std::uint64_t unpackSize = Expected;
            CodecSetOutputLimit(0);
            CodecLzmaDecompress(In, InLength, Out, outLength, unpackSize, true);
            return outLength >= 0 && static_cast<std::size_t>(outLength) == Expected && !CodecOutputPending();
        }
        CodecSetExpectedSize(static_cast<std::uint64_t>(Expected) + 1);
        CodecDecompress(In, InLength, Out, outLength, true);
        return outLength >= 0 && static_cast<std::size_t>(outLength) == Expected;
    } catch (...) {
        return false;
    }
}

} // namespace

bool TZADirManager::FindEncryptedDirectoryWithoutEndRecord(std::int64_t& Offset) {
    const std::int64_t size = FStream->Size();
    constexpr auto locatorSize = static_cast<std::int64_t>(TZip64Locator::Size);
    constexpr auto recordSize =
        static_cast<std::int64_t>(TZip64EndOfCentralDir::Size + TZip64DirExtension::Size);
    if (size < locatorSize + recordSize) {
        return false;
    }
    std::uint8_t loc[TZip64Locator::Size];
    FStream->SetPosition(size - locatorSize);
    FStream->ReadBuffer(loc, sizeof loc);
    if (GetLE32(loc) != sigZip64Locator) {
        return false;
    }
    // The record lies right in front of the locator; only one that carries the
    // encrypted directory's extension counts.
    std::uint8_t rec[TZip64EndOfCentralDir::Size + TZip64DirExtension::Size];
    FStream->SetPosition(size - locatorSize - recordSize);
    FStream->ReadBuffer(rec, sizeof rec);
    const TZip64EndOfCentralDir z64 = ReadZip64EndOfCentralDir(rec, sizeof rec);
    const TZip64DirExtension ext =
        ReadZip64DirExtension(rec + TZip64EndOfCentralDir::Size, TZip64DirExtension::Size);
    if (z64.Signature != sigZip64EndOfCentralDir ||
        z64.RecordSize != static_cast<std::uint64_t>(recordSize) - 12 || z64.TotalEntries == 0 ||
        ext.AlgId == 0 || ext.CompSize == 0) {
        return false;
    }
    TEndRecordsInput in;
    in.EntryCount = z64.TotalEntries;
    in.DirSize = z64.DirSize;
    in.DirOffset = z64.DirOffset;
    in.DirectoryEncrypted = true;
    in.EndSignature = SignatureFamily(FArchiver.FStandardSignatures).EndOfCentralDir;
    EndRecord = MakeEndOfCentralDir(in);
    ArchiveComment.clear();
    // As if the end record followed the locator.
    Offset = size;
    EndRecordFound = true;
    EndRecordOffset = size;
    return true;
}

// Sizes that Count records cannot have are refused before a password is asked for or
// any memory is taken: each record needs at least 46 bytes and holds at most three
// fields of 64 KiB besides, behind an archive extra data record of a few fields.
void TZADirManager::CheckEncryptedDirectorySizes(std::uint64_t Count) const {
    const TZip64DirExtension& ext = Zip64Extension;
    constexpr std::uint64_t minRecord = TCentralDirHeader::Size;
    constexpr std::uint64_t maxRecord = TCentralDirHeader::Size + 3 * 0xFFFF;
    constexpr std::uint64_t maxExtraData = 1 << 20;
    if (Count > ext.UncompSize / minRecord) {
        throw EZAException(57);
    }
    if (Count <= (UINT64_MAX - maxExtraData) / maxRecord &&
        ext.UncompSize > Count * maxRecord + maxExtraData) {
        throw EZAException(72);
    }
}

void TZADirManager::DecryptDirectory(TStream& Source, std::uint64_t Position, std::uint64_t Count,
                                     TMemoryStream& Plain) {
    auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver);
    const std::int64_t size = Source.Size();
    const TZip64DirExtension& ext = Zip64Extension;
    if (Position >= static_cast<std::uint64_t>(size) ||
        ext.CompSize > static_cast<std::uint64_t>(size) - Position) {
        throw EZAException(72);
    }
    CheckEncryptedDirectorySizes(Count);
    Source.SetPosition(static_cast<std::int64_t>(Position));
    TPKDecryptHeader header;
    std::uint32_t headerLength = 0;
    try {
        headerLength = ReadDecryptionHeader(Source, header, static_cast<std::int64_t>(ext.CompSize));
    } catch (const EStreamError&) {
        throw EZAException(72);
    }
    std::uint8_t iv[16];
    MakeStrongIV(ext.HashData, iv, static_cast<std::int64_t>(ext.UncompSize));
    const std::uint8_t* givenIV = header.IVSize == 0 ? iv : nullptr;
    const bool masterKey = vesk != nullptr && vesk->UseMasterKey;

    TPKContext context;
    bool opened = false;
    if ((header.Flags & pkfCertificates) != 0) {
        opened = InitStrongDecryption(givenIV, &FArchiver.FRecipients, header, masterKey, "", context);
        if (!opened && (header.Flags & 3) != 3) {
            throw EZAException(71);
        }
    }
    if (!opened) {
        // Named by the archive's file name: the entries' names are what is hidden.
        const std::string name = ExtractFileName(FArchiver.FileName());
        for (;;) {
            if (!FArchiver.Password().empty() &&
                InitStrongDecryption(givenIV, &FArchiver.FRecipients, header, masterKey, FArchiver.Password(),
                                     context)) {
                break;
            }
            if (FArchiver.AskPassword(name)) {
                PasswordCancelled = true;
                FArchiver.FDirectoryPasswordCancelled = true;
                throw EZAException::WithText(44, &FArchiver, ZADirectoryPasswordNeeded);
            }
        }
    }
    if (vesk != nullptr) {
        vesk->SetEncryptionMethod(AlgIdToEncryptionMethod(header.AlgID, header.BitLen));
    }
    DirectoryAlgId = header.AlgID;
    DirectoryBitLen = header.BitLen;
    DirectoryOpenedByCertificate = opened;
    // The password that opened it is its key from now on; a certificate tells no
    // password. Opened by a certificate, the password the archiver holds becomes the
    // names' only when it proves on the header: another or a wrong one is never written
    // beside the recipients in place of the one the names had.
    bool passwordProved = !opened;
    if (opened && (header.Flags & 3) == 3 && !FArchiver.Password().empty()) {
        TPKDecryptHeader probe = header;
        TPKContext check;
        passwordProved = InitStrongDecryption(givenIV, nullptr, probe, masterKey, FArchiver.Password(), check);
    }
    DirectoryPassword = passwordProved ? FArchiver.SharedPassword() : nullptr;
    DirectoryAlsoByPassword = (header.Flags & 3) == 3;
    DirectoryRecipients.clear();
    if ((header.Flags & pkfCertificates) != 0) {
        for (const TREList& r : header.Reserved2.Recipients) {
            std::array<std::uint8_t, 20> hash{};
            std::copy_n(r.Hash.begin(), std::min(r.Hash.size(), hash.size()), hash.begin());
            DirectoryRecipients.push_back(hash);
        }
    }

    DecodeDirectoryBlock(Source, headerLength, header, context, Plain);
    ReadArchiveExtraData(Plain);
}

void TZADirManager::DecodeDirectoryBlock(TStream& Source, std::uint32_t HeaderLength,
                                         const TPKDecryptHeader& Header, TPKContext& Context,
                                         TMemoryStream& Plain) {
    const TZip64DirExtension& ext = Zip64Extension;
    const TPKDecryptHeader& header = Header;
    const std::uint32_t headerLength = HeaderLength;
    TPKContext& context = Context;
    // The encrypted bytes: what the extension counts beyond the header, all present.
    if (ext.CompSize < headerLength) {
        throw EZAException(72);
    }
    const std::uint64_t count = ext.CompSize - headerLength;
    const std::uint16_t block = header.AlgID == 0x6801 ? 1 : CryptAlgBlockSize(header.AlgID);
    if (count == 0 || count % block != 0 || count > static_cast<std::uint64_t>(INT32_MAX) - 64 ||
        ext.UncompSize > static_cast<std::uint64_t>(INT32_MAX) - 64) {
        throw EZAException(72);
    }
    TBytes data;
    try {
        data.resize(static_cast<std::size_t>(count + 32));
        Source.ReadBuffer(data.data(), static_cast<std::int64_t>(count));
    } catch (const std::bad_alloc&) {
        throw EZAException(72);
    } catch (const EStreamError&) {
        throw EZAException(72);
    }
    std::int32_t length = static_cast<std::int32_t>(count);
    try {
        StrongDecryptChunk(context, data.data(), length, true);
    } catch (const EStreamError&) {
        throw EZAException(72);
    }
    ResetStrongContext(context);

    // Stored plain bytes stay where they were decrypted; others go to a buffer of their
    // own that grows with what the decoder really gives, never past the declared size.
    const auto expected = static_cast<std::size_t>(ext.UncompSize);
    const std::uint8_t* plain = data.data();
    TBytes exploded;
    TCodecBuffer inflated;
    const auto wipe = [&] {
        std::fill(data.begin(), data.end(), 0);
        std::fill(exploded.begin(), exploded.end(), 0);
        if (inflated.Data() != nullptr) {
            std::memset(inflated.Data(), 0, inflated.Size());
        }
    };
    bool ok = true;
    if (ext.Method == 0) {
        ok = static_cast<std::size_t>(length) == expected;
    } else if (ext.Method == 10) {
        TExplodeBuffers b{data.data(), static_cast<std::size_t>(length), {}, expected};
        ok = DclExplode(DirExplodeRead, DirExplodeWrite, nullptr, &b) == DclOk && !b.Overrun &&
             b.Out.size() == expected;
        exploded = std::move(b.Out);
        plain = exploded.data();
    } else {
        ok = DecompressWhole(ext.Method, data.data(), length, expected, inflated);
        plain = inflated.Data();
    }
    if (ok && ext.HashId == 1) {
        std::uint32_t crc = CRC32Start;
        UpdateCRC32(crc, plain, expected);
        ok = ~crc == ext.HashData;
    }
    if (!ok) {
        wipe();
        throw EZAException(72);
    }
    Plain.SetSize(0);
    Plain.WriteBuffer(plain, static_cast<std::int64_t>(expected));
    wipe();
}

// The encrypted directory block just packed is decrypted and unpacked again as a reader
// would, and must give the directory it was made from: an update whose directory no
// reader could open never replaces the archive. A block that only recipients whose
// private keys are elsewhere can open is not checked here.
void TZADirManager::VerifyDirectoryBlock(const TBytes& Block, const TBytes& Directory) {
    auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver);
    TMemoryStream source;
    source.WriteBuffer(Block.data(), static_cast<std::int64_t>(Block.size()));
    source.SetPosition(0);
    TPKDecryptHeader header;
    std::uint32_t headerLength = 0;
    try {
        headerLength = ReadDecryptionHeader(source, header, static_cast<std::int64_t>(Block.size()));
    } catch (const EStreamError&) {
        throw EZAException(73);
    }
    std::uint8_t iv[16];
    MakeStrongIV(Zip64Extension.HashData, iv, static_cast<std::int64_t>(Zip64Extension.UncompSize));
    const std::uint8_t* givenIV = header.IVSize == 0 ? iv : nullptr;
    const bool masterKey = vesk != nullptr && vesk->UseMasterKey;
    TPKContext context;
    bool opened = false;
    // Keys are unwrapped into a list of the check's own: the recipients being written
    // hold certificates without private keys, which a reader's unwrapping would drop.
    TCertItemList keys;
    if ((header.Flags & pkfPassword) != 0 && !FArchiver.Password().empty()) {
        opened = InitStrongDecryption(givenIV, &keys, header, masterKey, FArchiver.Password(), context);
    }
    if (!opened && (header.Flags & pkfCertificates) != 0) {
        try {
            opened = InitStrongDecryption(givenIV, &keys, header, masterKey, "", context);
        } catch (const Exception&) {
            // The first recipient found here has no private key here.
            opened = false;
        }
    }
    if (!opened) {
        if ((header.Flags & pkfPassword) != 0) {
            // Made with this password a moment ago: a block it does not open is broken.
            throw EZAException(73);
        }
        return;
    }
    TMemoryStream plain;
    try {
        DecodeDirectoryBlock(source, headerLength, header, context, plain);
    } catch (const EZAException&) {
        throw EZAException(73);
    }
    const bool same = plain.Size() == static_cast<std::int64_t>(Directory.size()) &&
                      std::equal(Directory.begin(), Directory.end(), plain.Memory());
    std::memset(plain.Memory(), 0, static_cast<std::size_t>(plain.Size()));
    if (!same) {
        throw EZAException(73);
    }
}

void TZADirManager::ReadArchiveExtraData(TMemoryStream& Plain) {
    std::uint8_t head[8];
    Plain.SetPosition(0);
    if (Plain.Read(head, 8) != 8 || GetLE32(head) != sigArchiveExtraData) {
        Plain.SetPosition(0);
        return;
    }
    const std::uint32_t len = GetLE32(head + 4);
    const std::int64_t avail = Plain.Size() - 8;
    TBytes data(static_cast<size_t>(std::min<std::int64_t>(len, avail)));
    Plain.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    for (const auto& b : SplitExtraFields(data.data(), data.size())) {
        if (b.Tag == tagCertStore) {
            ArchiveCertStore = ParseCertStore(b.Data.data(), b.Data.size());
        } else if (b.Tag == tagDirSignature) {
            DirectorySignature = ParseSignature(b.Data.data(), b.Data.size());
        }
    }
}

const TPKCertStore& TZADirManager::CurrentCertStore() const {
    if (!ArchiveCertStore.Store.empty()) {
        return ArchiveCertStore;
    }
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        const TDirItem& e = FDirectory->ItemsPtr(i);
        if (e.HasDetails() && !e.CertStore().Store.empty()) {
            return e.CertStore();
        }
    }
    return CarriedCertStore;
}

TPKCertStore TZADirManager::BuildSigningCertStore(const TPKCertStore& Existing) {
    const auto fail = [this]() {
        return EZAException::WithText(ZASignFailedCode, &FArchiver,
                                      Format(ZASignStoreFailed, {CryptoErrorMessage(GetLastCryptoError())}));
    };
    constexpr std::uint32_t encoding = PKCS_7_ASN_ENCODING | X509_ASN_ENCODING;
    HCERTSTORE store = nullptr;
    if (!Existing.Store.empty()) {
        store = CryptGetMessageCertificates(encoding, 0, 0, Existing.Store.data(),
                                            static_cast<std::uint32_t>(Existing.Store.size()));
    }
    // A store that cannot be read served no signature: a new one takes its place.
    if (store == nullptr) {
        store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, "");
    }
    if (store == nullptr) {
        throw fail();
    }
    struct TCloser {
        HCERTSTORE Store;
        ~TCloser() { CertCloseStore(Store, 0); }
    } closer{store};
    for (const TCertContextRef& signer : FArchiver.FSigners) {
        if (!signer) {
            continue;
        }
        // The whole chain, so that a reader finds the issuers the archive needs.
        bool added = true;
        if (PCCERT_CHAIN_CONTEXT chain = GetCertChain(signer.Get())) {
            for (PCCERT_CONTEXT c : chain->Elements) {
                added =
                    added && CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_USE_EXISTING, nullptr);
            }
            CertFreeCertificateChain(chain);
        } else {
            added =
                CertAddCertificateContextToStore(store, signer.Get(), CERT_STORE_ADD_USE_EXISTING, nullptr);
        }
        if (!added) {
            throw fail();
        }
    }
    std::uint32_t length = 0;
    if (!CertSaveStore(store, encoding, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY, nullptr, length,
                       0)) {
        throw fail();
    }
    TPKCertStore result;
    result.Format = 1;
    result.Store.resize(length);
    if (!CertSaveStore(store, encoding, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY,
                       result.Store.data(), length, 0)) {
        throw fail();
    }
    result.Store.resize(length);
    return result;
}

// The encrypted directory is always strongly encrypted. A change runs with whatever
// entry cipher and password the archiver has for its own entries (often none, or
// another password than the names'): unless the user asked for the names to take the
// update's strong cipher, the directory is encrypted again as it was read or last
// written, with its own key, so that it stays readable with what opened it, instead of
// going out plain, under a password nobody chose for the names, or traditionally
// encrypted behind a header that says strong (which no reader can open).
TZADirManager::TDirectoryCipherScope::TDirectoryCipherScope(TZADirManager& Owner)
    : FArchiver(Owner.FArchiver), FSavedType(Owner.FArchiver.EncryptionType),
      FSavedStrong(Owner.FArchiver.FStrongEncryption), FSavedPassword(Owner.FArchiver.FPassword) {
    auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver);
    if (vesk == nullptr) {
        throw EZAException(73);
    }
    FSavedMethod = vesk->EncryptionMethod();
    const bool updateCipher = FArchiver.EncryptionType != 0 && FArchiver.FStrongEncryption;
    const bool hasKey = Owner.DirectoryAlgId != 0 || !Owner.DirectoryRecipients.empty();
    if (updateCipher && (Owner.DirectoryRekey || !hasKey)) {
        return;
    }
    if (hasKey && Owner.DirectoryPassword && !Owner.DirectoryPassword->Empty()) {
        FArchiver.FPassword = Owner.DirectoryPassword;
    }
    try {
        UseDirectoryKey(Owner, *vesk);
    } catch (...) {
        // A constructor that throws runs no destructor: the archiver's own password
        // comes back here.
        FArchiver.FPassword = FSavedPassword;
        throw;
    }
}

void TZADirManager::CheckDirectoryPassword() const {
    if (!DirectoryEncrypted) {
        return;
    }
    // The choice the cipher scope makes: the update's strong cipher when the names are
    // to take it or have no key of their own, with the update's password unless only
    // certificates are asked for.
    const bool updateCipher = FArchiver.EncryptionType != 0 && FArchiver.FStrongEncryption;
    const bool hasKey = DirectoryAlgId != 0 || !DirectoryRecipients.empty();
    if (!updateCipher && !hasKey && (FArchiver.EncryptionType != 0 || !FArchiver.Password().empty())) {
        // A directory has no form under the other ciphers: nothing is written for it.
        // (With neither a cipher nor a password, the missing password is what is said.)
        throw EZAException::WithText(73, &FArchiver, ZANamesNeedStrongCipher);
    }
    if (updateCipher && (DirectoryRekey || !hasKey) && FArchiver.EncryptionType != 3 &&
        FArchiver.Password().empty()) {
        throw EZAException::WithText(73, &FArchiver, ZANamesPasswordNeeded);
    }
}

void TZADirManager::TDirectoryCipherScope::UseDirectoryKey(TZADirManager& Owner, TZipArchiverVesk& Vesk) {
    // A directory encrypted for recipients stays theirs, however it was opened this time,
    // and takes a password beside them only when it had one.
    const bool byCertificate = !Owner.DirectoryRecipients.empty();
    // Beside recipients, only the password the names are known to have: the one this
    // change runs with may be another, or a wrong one a certificate made no test of.
    const bool knownPassword = Owner.DirectoryPassword && !Owner.DirectoryPassword->Empty();
    const bool byPassword = byCertificate ? Owner.DirectoryAlsoByPassword && knownPassword
                                          : !FArchiver.Password().empty();
    if (!byCertificate && !byPassword) {
        // Nothing to encrypt it with: the archive is left as it was, and the user is told
        // a password is what is missing (no damaged data is involved).
        throw EZAException::WithText(73, &FArchiver, ZADirectoryPasswordForUpdate);
    }
    if (Owner.DirectoryAlgId == 0) {
        // No strong cipher to encrypt it with: nothing unreadable is written.
        throw EZAException(73);
    }
    if (byCertificate && Owner.DirectoryAlsoByPassword && !byPassword) {
        // Encrypted for the recipients alone, the directory would lock out whoever opens
        // it with the password.
        throw EZAException::WithText(73, &FArchiver, ZADirectoryPasswordMissing);
    }
    if (byCertificate) {
        UseDirectoryRecipients(Owner);
    }
    Vesk.SetEncryptionMethod(AlgIdToEncryptionMethod(Owner.DirectoryAlgId, Owner.DirectoryBitLen));
    FArchiver.EncryptionType = byCertificate ? (byPassword ? 4 : 3) : 2;
}

// The recipient that opened the directory holds only its own key: each recipient's
// certificate is looked up by its public-key hash in the stores a reader looks in, and
// a new session key is wrapped for all of them, as when the archive was made.
void TZADirManager::TDirectoryCipherScope::UseDirectoryRecipients(TZADirManager& Owner) {
    TCertItemList recipients;
    // The master key's certificate may be the archiver's own rather than one of a store.
    auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver);
    TKeyHash masterHash{};
    const bool haveMaster = vesk != nullptr && vesk->MasterKeyCert != nullptr &&
                            CertPublicKeyHash(vesk->MasterKeyCert, masterHash);
    for (const auto& hash : Owner.DirectoryRecipients) {
        TKeyHash keyHash{};
        std::copy(hash.begin(), hash.end(), keyHash.begin());
        PCCERT_CONTEXT cert = nullptr;
        bool master = haveMaster && keyHash == masterHash;
        if (master) {
            cert = CertDuplicateCertificateContext(vesk->MasterKeyCert);
        }
        for (std::string_view store :
             {PersonalStoreName, std::string_view("MY"), std::string_view("AddressBook"),
              std::string_view("TrustedPeople"), MasterKeyStoreName}) {
            if (cert != nullptr) {
                break;
            }
            cert = FindCertByKeyHash(keyHash, false, std::string(store));
            master = master || (cert != nullptr && store == MasterKeyStoreName);
        }
        if (cert == nullptr) {
            std::string hex;
            char digits[3];
            for (const std::uint8_t b : hash) {
                std::snprintf(digits, sizeof digits, "%02X", b);
                hex += digits;
            }
            throw EZAException::WithText(71, &FArchiver,
                                         Format(ZARecipientCertMissing, {"public key SHA-1 " + hex}));
        }
        auto item = std::make_shared<TCertItem>();
        InitRecipientKey(item->Key);
        item->PublicKeyHash = keyHash;
        // Named as the packing names the master key's recipient, which it then adds no more.
        item->Name = master ? std::string("MasterKey") : CertDisplayName(cert);
        item->Key.Certificate = cert;
        recipients.push_back(std::move(item));
    }
    std::array<std::uint8_t, 32> key{};
    HCRYPTPROV provider = 0;
    HCRYPTKEY session = 0;
    std::uint16_t length = 0;
    // With a password as well, the key is the password's, so that either still opens it.
    const std::string password = Owner.DirectoryAlsoByPassword ? FArchiver.Password() : std::string();
    if (!MakeSessionKey(emDES3_168, password, key, provider, session, length)) {
        throw EZAException(73);
    }
    bool first = true;
    for (auto& item : recipients) {
        item->Key.KeyLength = length;
        std::copy(key.begin(), key.end(), item->Key.KeyBytes.begin());
        item->Key.Provider = provider;
        item->Key.SessionKey = session;
        // The first item owns the shared key and provider.
        item->Key.FreeProvider = first;
        item->SharesKey = !first;
        first = false;
    }
    key.fill(0);
    FSavedRecipients = std::move(FArchiver.FRecipients);
    FArchiver.FRecipients = std::move(recipients);
    FSwappedRecipients = true;
}

TZADirManager::TDirectoryCipherScope::~TDirectoryCipherScope() {
    if (auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver)) {
        vesk->SetEncryptionMethod(static_cast<TEncryptionMethod>(FSavedMethod));
    }
    FArchiver.EncryptionType = FSavedType;
    FArchiver.FStrongEncryption = FSavedStrong;
    FArchiver.FPassword = std::move(FSavedPassword);
    if (FSwappedRecipients) {
        FArchiver.FRecipients = std::move(FSavedRecipients);
    }
}

// One nameless entry packed and encrypted with the archiver's settings.
TBytes TZADirManager::PackEncryptedDirectory(const TBytes& Directory) {
    TMemoryStream plain;
    plain.WriteBuffer(Directory.data(), static_cast<std::int64_t>(Directory.size()));
    plain.SetPosition(0);
    TDirItem blank;
    blank.CompressionMode = FArchiver.CompressionMode();
    blank.Operation = poAdd;
    blank.Method = FArchiver.CompressionMode() != 0 ? DirectoryMethodOf(FArchiver.DefaultZipMethod()) : 0;
    const TDirectoryCipherScope cipher(*this);
    // The password the scope put in force: the directory's own, or the update's.
    blank.SetPassword(FArchiver.SharedPassword());
    const bool progress = FArchiver.FProgressActive;
    FArchiver.FProgressActive = false;
    FArchiver.FPackingDirectory = true;
    TMemoryStream packed;
    bool ok = false;
    try {
        ok = FArchiver.CompressItem(plain, packed, blank);
    } catch (...) {
        FArchiver.FProgressActive = progress;
        FArchiver.FPackingDirectory = false;
        throw;
    }
    FArchiver.FProgressActive = progress;
    FArchiver.FPackingDirectory = false;
    if (!ok) {
        throw EZAException(73);
    }
    if (DirectoryMethodOf(blank.Method) != blank.Method) {
        // Packed otherwise than planned into a method the directory reader lacks.
        throw EZAException(73);
    }
    TBytes block(packed.Memory(), packed.Memory() + packed.Size());
    Zip64Extension = TZip64DirExtension{};
    Zip64Extension.Method = blank.Method;
    Zip64Extension.CompSize = blank.CompressedSize();
    Zip64Extension.UncompSize = Directory.size();
    Zip64Extension.AlgId = blank.EncryptionInfo().AlgId;
    Zip64Extension.BitLen = blank.EncryptionInfo().BitLen;
    Zip64Extension.Flags = blank.EncryptionInfo().Flags;
    Zip64Extension.HashData = blank.Crc32;
    VerifyDirectoryBlock(block, Directory);
    // What it was written with is its key from now on, as if the archive had been
    // opened again: a later change in this session encrypts it again the same way,
    // whatever cipher or password that change gives its entries.
    DirectoryAlgId = Zip64Extension.AlgId;
    DirectoryBitLen = Zip64Extension.BitLen;
    const bool byCertificate = (Zip64Extension.Flags & pkfCertificates) != 0;
    DirectoryAlsoByPassword = byCertificate && (Zip64Extension.Flags & pkfPassword) != 0;
    DirectoryRecipients.clear();
    if (byCertificate) {
        DirectoryRecipients.assign(blank.EncryptionInfo().CertData.Hashes.begin(),
                                   blank.EncryptionInfo().CertData.Hashes.end());
    }
    DirectoryPassword =
        (Zip64Extension.Flags & pkfPassword) != 0 && !FArchiver.Password().empty() ? FArchiver.SharedPassword()
                                                                                    : nullptr;
    DirectoryRekey = false;
    return block;
}

} // namespace vesk
