// Reads and writes the directory of one open archive: finds the end records, reads the
// central directory (plain, Zip64, compressed or encrypted) into memory, rebuilds it
// from the local headers when the end records are missing or the directory is
// damaged, finds where the archive data really starts, and writes the directory back.
// The encrypted directory (ZADirEncrypted.cpp) and the rebuild from the local headers
// (ZADirRebuild.cpp) are units of their own.
#pragma once

#include "ZADirArray.h"
#include "ZAFormat.h"
#include "ZATypes.h"
#include "rtl/Classes.h"
#include "rtl/SecureString.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

class TZABaseArchiverEx;
class TZipArchiverVesk;
class TZAVolumeNumberInfo;
struct TPKDecryptHeader;
struct TPKContext;
struct TCertItem;

class TZADirManager {
public:
    // Stream: the archive stream (the archiver's, unless Foreign). NewArchive: the
    // archive is being created (the first volume is made current and an SFX stub,
    // when the archiver names one, is put in front).
    TZADirManager(TStream* Stream, TZABaseArchiverEx& Archiver, bool NewArchive, bool Foreign = false);
    ~TZADirManager();
    TZADirManager(const TZADirManager&) = delete;
    TZADirManager& operator=(const TZADirManager&) = delete;

    void Reset();
    // The end record search for the family's signature; with RepairDirectory on it
    // answers true in any case.
    bool HasEndRecord();
    // The backward search of the last 65600 bytes for an end record whose comment ends
    // exactly at the end of the stream. Fills the end record and the comment.
    bool FindEndRecord(std::uint32_t Signature, std::int64_t& Offset);
    void ReadDirectory();
    // Writes the central directory and end records at the end of Stream (the manager's
    // own stream when null). Where the archive has no volumes, BeforeWriting, when given,
    // is shown every byte about to be appended before the first of them is written.
    void WriteDirectory(TStream* Stream = nullptr,
                        const std::function<void(const TBytes& Appended)>& BeforeWriting = {});
    bool HasDataBeforeFirstEntry();
    void CopySFXStub();
    void SwitchVolume(TZAVolumeNumberInfo& Volume);
    void LocateArchiveStart(std::uint64_t Default);
    void MoveLocalOffsets(std::uint64_t Shift);
    bool MovedBehindPrefix(std::int64_t DirectoryAt, std::uint64_t StatedAt);
    // Where the local header that follows Entry's lies (on Entry's volume, -1 when no
    // entry's header follows), and whether another entry names the same local header.
    void LocalHeaderNeighbours(const TDirItem& Entry, std::int64_t& Next, bool& Shared);
    // How the name of Entry's local header (LocalFlags its flags) compares with Entry's
    // name, each decoded by its own flags: the same text; another text where both are
    // plain ASCII or flagged UTF-8; or another text where either one's encoding was a
    // guess (no flag, bytes beyond ASCII), which proves nothing.
    enum class TLocalName { Same, Other, Unsure };
    TLocalName CompareLocalName(const TDirItem& Entry, TBytes LocalName, std::uint16_t LocalFlags) const;
    // The next name for a masked local header: the counter, incremented first, in
    // lower-case hexadecimal.
    std::string NextMaskedName();
    // The bytes Entry's name is written with: its text encoded as it was read, or, for
    // a name read with a NUL byte inside and not renamed since, the whole bytes read.
    TBytes NameBytes(const TDirItem& Entry) const;

    TZADirArray& Directory() { return *FDirectory; }
    TZADirArray& Snapshot() { return *FSnapshot; }
    TStream* Stream() { return FStream; }
    void SetStream(TStream* Stream) { FStream = Stream; }

    // As read or written.
    TBytes ArchiveComment;
    TEndOfCentralDir EndRecord;
    TZip64EndOfCentralDir Zip64EndRecord;
    TZip64DirExtension Zip64Extension;
    TZip64Locator Zip64Locator;
    std::uint64_t ArchiveStart = 0;
    bool IsZip64 = false;
    std::uint64_t DirectoryStart = 0;
    bool DirectoryEncrypted = false;
    // Whether the file's local headers are masked (names and values hidden), as under
    // the encrypted directory it was read or last written with. The local headers
    // follow the directory: a commit masks every one of them while the directory is
    // encrypted, and writes them in clear again once it is not.
    bool LocalHeadersMasked = false;
    // The strong cipher an encrypted directory was read with (AlgId 0: none read) and
    // whether it was opened by a certificate: a delete, rename or comment rewrites the
    // directory with it when the archiver has no strong cipher in force.
    std::uint16_t DirectoryAlgId = 0;
    std::uint16_t DirectoryBitLen = 0;
    bool DirectoryOpenedByCertificate = false;
    // The public-key hashes of the recipients the encrypted directory was read for, in
    // the order its header lists them: the directory is encrypted for them again.
    std::vector<std::array<std::uint8_t, 20>> DirectoryRecipients;
    // The directory's header also opened with a password (certificates or password).
    bool DirectoryAlsoByPassword = false;
    // The password the encrypted directory was opened or last written with (none when
    // a certificate opened it): every change of the archive encrypts the directory
    // again with this key, whatever password the change gives its own entries, so that
    // the names never go out in clear nor under a password nobody chose for them.
    std::shared_ptr<const TSecureString> DirectoryPassword;
    // The user asked for the names to be encrypted with the strong cipher and the
    // password (or recipients) of the next update; that update takes the request back.
    bool DirectoryRekey = false;
    // Refuses, before anything is written, names that would be encrypted with the
    // update's cipher by a password when no password was given (native error 73 with
    // the text that says so): the write would fail after the entries.
    void CheckDirectoryPassword() const;
    // The names' key in force (the fields above, and whether the directory is encrypted
    // at all). A commit writes the key it encrypts the names with into them before it
    // knows it will succeed; one that fails puts back the key it began with, so that no
    // later change of the session writes the names under a key the file never had.
    struct TDirectoryKey {
        bool Encrypted = false;
        std::uint16_t AlgId = 0;
        std::uint16_t BitLen = 0;
        std::vector<std::array<std::uint8_t, 20>> Recipients;
        bool AlsoByPassword = false;
        std::shared_ptr<const TSecureString> Password;
    };
    TDirectoryKey DirectoryKey() const {
        return {DirectoryEncrypted, DirectoryAlgId, DirectoryBitLen, DirectoryRecipients, DirectoryAlsoByPassword,
                DirectoryPassword};
    }
    void PutBackDirectoryKey(const TDirectoryKey& Key) {
        DirectoryEncrypted = Key.Encrypted;
        DirectoryAlgId = Key.AlgId;
        DirectoryBitLen = Key.BitLen;
        DirectoryRecipients = Key.Recipients;
        DirectoryAlsoByPassword = Key.AlsoByPassword;
        DirectoryPassword = Key.Password;
    }
    bool PasswordCancelled = false;
    // The end records of the directory last read count another number of entries
    // (CountedEntries) than the directory holds, as when a writer wrapped the count at
    // 65,536. Every entry is read; the next directory written counts them right.
    bool CountDiffers = false;
    std::uint64_t CountedEntries = 0;
    // The last read rebuilt the directory from the local headers.
    bool Repaired = false;
    // The entries such a rebuild found a header of but could not take, their data not
    // being in the file whole (an archive cut short), by name.
    std::vector<std::string> Unreadable;
    std::uint32_t MaskedNameCounter = 0;
    // From the archive extra data record of an encrypted directory.
    TPKCertStore ArchiveCertStore;
    TPKSignatureInfo DirectorySignature;
    // The store the archive carried (on its first entry) when the directory was read or
    // last written: signatures of entries that stay need it also when the entry that
    // carried it is replaced or deleted.
    TPKCertStore CarriedCertStore;
    // The archive's certificate store now: ArchiveCertStore when it holds data, else that
    // of the first entry that carries one, else CarriedCertStore.
    const TPKCertStore& CurrentCertStore() const;
    // The end record was found by the last search, and where.
    bool EndRecordFound = false;
    std::int64_t EndRecordOffset = -1;

    // The last disk's number from the Zip64 locator in front of the end record, or
    // Default when there is none.
    std::int32_t LastDiskFromZip64Locator(std::int32_t Default);

private:
    // Lets the engine's tests give the read-back check of the encrypted directory a
    // block and a directory of their choosing.
    friend struct TZADirManagerProbe;
    struct TDirSource;

    // Puts a strong cipher in force on the archiver while the encrypted directory is
    // packed, and gives the archiver its own settings back afterwards.
    class TDirectoryCipherScope {
    public:
        explicit TDirectoryCipherScope(TZADirManager& Owner);
        ~TDirectoryCipherScope();
        TDirectoryCipherScope(const TDirectoryCipherScope&) = delete;
        TDirectoryCipherScope& operator=(const TDirectoryCipherScope&) = delete;

    private:
        // The recipients of the directory as read, in place of the archiver's own while the
        // directory is packed; error 71 when one's certificate is not on this system.
        void UseDirectoryRecipients(TZADirManager& Owner);
        // The directory's own cipher, recipients and password in force; 73 or 71 when
        // they cannot be had.
        void UseDirectoryKey(TZADirManager& Owner, TZipArchiverVesk& Vesk);

        TZABaseArchiverEx& FArchiver;
        std::uint8_t FSavedType;
        bool FSavedStrong;
        // The archiver's password, while the directory's own key stands in for it.
        std::shared_ptr<const TSecureString> FSavedPassword;
        int FSavedMethod = 0;
        bool FSwappedRecipients = false;
        std::vector<std::shared_ptr<TCertItem>> FSavedRecipients;
    };

    // Where an entry's data ends and the values that describe it, as a local header
    // (and the data descriptor behind the data) give them.
    struct TLocalData {
        std::uint32_t Crc32 = 0;
        std::uint64_t CompSize = 0;
        std::uint64_t UncompSize = 0;
        std::int64_t End = 0; // after the data and its descriptor
        // Local fields a rebuilt directory entry needs: the WinZip AES field, without
        // which method 99 names no method and no strength.
        TExtraFieldList Kept;
    };
    // The end records of an encrypted directory whose end record is missing, made from
    // the Zip64 record and its extension in front of a locator that ends the file; Offset
    // is where the end record would start.
    bool FindEncryptedDirectoryWithoutEndRecord(std::int64_t& Offset);
    // Refuses (error 72) an archive whose local headers were masked for an encrypted
    // directory: names and sizes rebuilt from them would replace the real ones.
    void RebuildFromLocalHeaders();
    // Reads the local header at Offset; false when it is not a plausible entry: no
    // name, a name with a NUL byte, a method the format does not define, or data that
    // does not end inside the file.
    // Cut tells a header whose data the file does not hold whole (it ends inside the
    // data, or the data descriptor is not found).
    bool ReadPlausibleLocalHeader(std::int64_t Offset, TLocalFileHeader& Header, TBytes& Name,
                                  TLocalData& Data, bool& Cut);
    // The data descriptor of the data starting at DataStart: the first descriptor
    // signature whose compressed size is the distance from DataStart.
    bool FindDataDescriptor(std::int64_t DataStart, bool Zip64, TLocalData& Data);
    // Reads Count entries; Room is how many of them the bytes known to lie there hold.
    void ReadEntries(TDirSource& Source, std::int64_t Count, std::int64_t Room);
    // Reads the entries of a single-file directory from where Source stands up to End,
    // every one it holds whatever the end records count (Counted). A count that is not
    // the directory's sets CountDiffers; error 57 when the headers do not fill the
    // directory either.
    void ReadEntriesToEnd(TDirSource& Source, std::int64_t End, std::uint64_t Counted);
    // Reads the entry at Index. HeadersOnly: false, and nothing read beyond the fixed
    // part, when the record there is no central header (its signature left in the
    // entry's Signature).
    bool ReadEntry(TDirSource& Source, std::int32_t Index, bool HeadersOnly = false);
    // Decrypts the directory of Count entries at Position of Source into Plain.
    void DecryptDirectory(TStream& Source, std::uint64_t Position, std::uint64_t Count, TMemoryStream& Plain);
    // Refuses (57, 72) an encrypted directory whose sizes Count records cannot have.
    void CheckEncryptedDirectorySizes(std::uint64_t Count) const;
    // Length bytes from Position of the open volume on, going on into the volumes that
    // follow it, into Block; a read error when the set ends first.
    void ReadAcrossVolumes(std::int64_t Position, std::int64_t Length, TMemoryStream& Block);
    // Decrypts and unpacks the encrypted directory that follows its decryption header in
    // Source, as Zip64Extension describes it, into Plain; 72 when it does not check out.
    void DecodeDirectoryBlock(TStream& Source, std::uint32_t HeaderLength, const TPKDecryptHeader& Header,
                              TPKContext& Context, TMemoryStream& Plain);
    void VerifyDirectoryBlock(const TBytes& Block, const TBytes& Directory);
    // Packs and encrypts Directory (the central headers) into the block written in its
    // place, sets the Zip64 extension that describes it, and checks it reads back.
    TBytes PackEncryptedDirectory(const TBytes& Directory);
    void ReadArchiveExtraData(TMemoryStream& Plain);
    // The text of a local header's name (Flagged: its UTF-8 flag); Utf8 tells how it
    // was read.
    static std::string LocalNameText(const TBytes& Name, bool Flagged, bool& Utf8);
    bool FindEndRecordBeforeTrailingData(std::uint32_t Signature, std::int64_t& Offset);
    // Whether the end record Record at At describes a directory that starts with a
    // central header right in front of it (or one that only the Zip64 records or
    // another volume can show).
    bool EndRecordDescribesDirectory(const TEndOfCentralDir& Record, std::int64_t At);
    // Forward search from Start in windows of WindowSize bytes; -1 when not found. A
    // local header needs 30 bytes after its signature to count.
    std::int64_t SearchForward(std::uint32_t Signature, std::int64_t Start, std::int64_t WindowSize,
                               std::int64_t MinFollowing);
    std::int32_t CurrentVolumeNumber() const;
    bool MultiVolume() const;
    void WriteBytes(TStream*& Out, const TBytes& Data, std::int64_t MinRoom);
    // The store of Existing with the certificates of every signer's chain added, as a
    // new PKCS #7 store of format 1.
    TPKCertStore BuildSigningCertStore(const TPKCertStore& Existing);

    // Volume and local header offset of every entry, in order; made when first asked
    // for after the directory was read or written.
    std::vector<std::pair<std::int64_t, std::uint64_t>> FHeaderOrder;
    std::pair<std::int64_t, std::uint64_t> HeaderKey(const TDirItem& Entry) const;
    void SortHeaders();

    TStream* FStream;
    bool FForeign;
    TZABaseArchiverEx& FArchiver;
    std::unique_ptr<TZADirArray> FSnapshot;
    std::unique_ptr<TZADirArray> FDirectory;
};

} // namespace vesk
