// The archiver every client creates: the base archiver with the compression methods
// beyond Deflate, WinZip AES reading, encryption and signing of entries, audio tracks
// and playing, and the queries the views ask. Packing, unpacking and signing live in
// ZAPacking.cpp, ZAUnpacking.cpp and ZASigning.cpp.
#pragma once

#include "ZipArchiverEx.h"
#include "cryptoapi/CryptoApi.h"
#include "qelTypes.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace vesk {

class TMultiHash;
struct TDriverRun;
struct TWinZipAesContext;

// The audio player of the views, as the archiver drives it.
class TMeMPPlayer {
public:
    virtual ~TMeMPPlayer() = default;
    // Plays the bytes of Window; nothing happens for an empty window.
    virtual void PlayStream(std::shared_ptr<TStream> Window, int Flags) = 0;
    // Stops playback and drops the current stream.
    virtual void CloseStream() = 0;
};

class TZipArchiverVesk : public TZipArchiverEx {
public:
    TZipArchiverVesk();
    ~TZipArchiverVesk() override;

    TZACompressionMethod CompressionMethod() const { return FCompressionMethod; }
    // Refuses a method this program has no encoder for (see MethodHasEncoder).
    void SetCompressionMethod(TZACompressionMethod Value);
    // Whether entries can be packed with ZIP method Method.
    static bool MethodHasEncoder(std::uint16_t Method);
    TEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
    void SetEncryptionMethod(TEncryptionMethod Value);

    // Switches without published names.
    std::uint8_t& EncryptMode() { return EncryptionType; }
    bool StoreDOSNames = false;
    bool StoreIfLarger = true;
    bool UseMasterKey = false;
    // The master-key certificate whose holder can open every strongly encrypted entry
    // packed while UseMasterKey is set (not owned).
    PCCERT_CONTEXT MasterKeyCert = nullptr;
    TMeMPPlayer* Player = nullptr; // not owned
    // Entries encrypted with a password and no strong method are WinZip AES entries
    // when WinZipAesStrength is 1, 2 or 3 (128, 192, 256 bits), of vendor version
    // WinZipAesVersion (1: the CRC is stored, 2: it is not); 0 keeps traditional
    // encryption.
    std::uint8_t WinZipAesStrength = 0;
    std::uint16_t WinZipAesVersion = 2;

    // Queries.
    std::int32_t GetItemCount();
    bool GetItemInfo(std::int32_t Index, TZAArchiveItem& Item);
    TDirItem& MarkItem(std::int32_t Index);
    std::int64_t GetTotalCompressedSize();
    std::int64_t GetTotalUncompressedSize();
    double GetCompressionRatio();
    bool IsZip64();
    bool HasSFXStub();
    bool IsItemSFXCompatible(std::int32_t Index);
    bool IsSFXCompatible();
    bool IsArchiveEncrypted();
    bool HasUnencryptedItems();
    bool GetEncryptCentralDirectory();
    void SetEncryptCentralDirectory(bool Value);
    bool DirectoryPasswordCancelled();

    std::int32_t EncryptItems();
    // Signs the marked entries, or all when none is marked, with every signer, inside an
    // update: each gets one more signature per signer over the SHA-1 of its data. An
    // entry whose data does not unpack, or that a signer cannot sign, fails through
    // OnProcessFileFailure and stays as it was.
    std::int32_t SignItems();
    // Signs a SHA-1 Digest with Certificate (its private key) into a signature record
    // naming the certificate by issuer and serial number. False when the certificate
    // cannot sign, with Info zeroed and the reason in GetLastCryptoError.
    bool BuildSignatureInfo(PCCERT_CONTEXT Certificate, const TBytes& Digest, TPKSignatureInfo& Info);
    void StopPlaying();
    void AddCDTrack(TStream& Stream, std::int32_t TrackNumber, const std::string& Title, const std::string& Artist,
                    const std::string& Album, std::uint16_t Seconds);

    static TZACompressionMethod MethodToCompressionMethod(std::uint16_t Method, std::uint8_t Mode);

    // Overrides.
    bool CompressItem(TStream& Source, TStream& Archive, TDirItem& Entry) override;
    bool PlayItem(TStream& Archive, TDirItem& Entry) override;
    bool VerifyItemSignature(TStream& Archive, TDirItem& Entry) override;
    bool SignItem(TStream& Archive, TDirItem& Entry) override;
    bool ExtractItem(TStream& Archive, TStream* Dest, TDirItem& Entry) override;
    // An entry of a single-file archive is read by its offset (ZAUnpacking.cpp).
    bool ExtractItemFindsItsEntry() const override { return FSpanningMode == smNone; }
    bool PacksWinZipAes() const override {
        return EncryptionType != 0 && !FStrongEncryption && WinZipAesStrength >= 1 && WinZipAesStrength <= 3;
    }
    void ReadOnlyRunEnded() override;
    void ClearRecipients() override;
    void ClearCertificates() override;
    void BuildDirItem(std::int32_t Index, const std::string& SourceFileName, bool ReadDisk) override;
    bool PackAheadSpec(const TDirItem& Entry, TPackAheadSpec& Spec) override;
    bool UnpackAheadSpec(const TDirItem& Entry, TUnpackAheadSpec& Spec) override;
    void TestItem(std::int32_t Index, const std::string& Name) override;
    std::string BuildStoredPath(const std::string& FileName, const std::string& BaseFolder,
                                const std::string& CurrentFolder, TZAStorePathMode Mode) override;

    // Encryption found on the entry being read: 0 none or traditional, 1 PKWARE
    // strong, 2 WinZip AES.
    std::uint8_t EntryEncryption = 0;

private:
    // Signing (ZASigning.cpp). One record per signer over Entry's SHA-1 buffer, or the
    // signing failure raised for the first signer that cannot sign.
    std::vector<TPKSignatureInfo> SignDigest(const TDirItem& Entry);
    // Entries signed by a run that was stopped get back the signatures they had.
    void DropUncommittedSignatures();

    // Unpacking (ZAUnpacking.cpp).
    struct TUnpackState;
    bool ExtractItemDispatch(TUnpackState& S);
    // The entry's data decoded, decrypted as S says, once SetUpDecryption has set it up.
    bool UnpackData(TUnpackState& S);
    // Decodes the traditionally encrypted data of S from the archive's position with Keys,
    // writing nothing and showing no progress; true when it comes out whole with the
    // entry's CRC. The archive is left wherever the decoding stopped.
    bool TrialDecode(const TUnpackState& S, const ZipCryptoCipher& Keys);
    // An entry a worker decoded ahead, delivered as ExtractItemDispatch would deliver it.
    bool ReplayUnpacked(TUnpackState& S, const TUnpackedData& D);
    bool UnpackChunks(TUnpackState& S);
    bool UnpackDCL(TUnpackState& S);
    bool UnpackWavPack(TUnpackState& S);
    bool UnpackJPEG(TUnpackState& S);
    std::int64_t ReadWithVolumes(void* Buffer, std::int64_t Count, TStream*& Stream);
    // An entry's bytes in a split or spanned set: every read goes on into the next
    // volume where the open one ends, so that no header, field, code or data is cut at
    // a volume's end, whoever reads it. Positions are those of the open volume.
    class TVolumeReader;
    bool SetUpDecryption(TUnpackState& S);
    // Where an entry's data starts (its volume and offset), to come back to after a check
    // has read it.
    struct TDataMark {
        TZAVolumeNumberInfo Volume;
        std::int64_t Position;
    };
    TDataMark MarkData(TStream& Archive) const;
    void BackToData(const TDataMark& Mark, TStream*& Archive);
    // A check that reads an entry's data before it is decoded shows Done of it as the
    // entry's progress; false once the user or a stop signal cancels.
    bool CheckGoesOn(const TUnpackState& S, std::uint64_t Done);
    // Decrypts in place and returns the length of the plaintext (strong encryption drops
    // its padding from the final chunk).
    std::size_t DecryptChunk(TUnpackState& S, std::uint8_t* Data, std::size_t Length, bool Final);
    bool SetUpStrongDecryption(TUnpackState& S);
    std::int64_t ReadStrongPlain(TUnpackState& S, std::uint8_t* Buffer, std::int64_t Count);
    void Deliver(TUnpackState& S, const std::uint8_t* Data, std::size_t Length, bool Checksum = true);
    bool InflateWhole(TUnpackState& S, const std::uint8_t* Data, std::size_t Length);
    // The codec stream of an entry: started, fed one chunk (whose output is delivered,
    // with progress while a chunk expands), and the progress between output blocks.
    enum class TFeedResult { Go, Failed, Cancelled };
    void StartCodecStream(TUnpackState& S);
    TFeedResult FeedCodec(TUnpackState& S, const std::uint8_t* Data, std::int32_t Length, bool Final,
                          std::uint64_t& UnpackSize);
    bool PendingOutputProgress(TUnpackState& S);

    // Packing (ZAPacking.cpp).
    struct TPackState;
    void CompressItemDispatch(TPackState& S);
    void PackChunks(TPackState& S);
    void ReplayChunks(TPackState& S);
    // LZMA, WavPack and Zipx JPEG: their driver into the archive, or what a worker's run
    // of it gave, replayed.
    void PackWithDriver(TPackState& S, void (*Driver)(TDriverRun&));
    void ReplayDriver(TPackState& S);
    void PackDCL(TPackState& S);
    void WriteTraditionalHeader(TPackState& S);
    void WriteStrongHeader(TPackState& S);
    void StrongWrite(TPackState& S, const std::uint8_t* Data, std::size_t Length, bool Final);
    void RecordStrongValues(TPackState& S);
    void WriteWinZipHeader(TPackState& S);
    void FinishWinZip(TPackState& S);
    void RecordWinZipValues(TDirItem& Entry);
    // The master-key recipient of the entry being packed, made or reused; false when
    // it cannot be made.
    bool AddMasterKeyRecipient(const TDirItem& Entry);
    void EncryptAndWrite(TPackState& S, std::uint8_t* Data, std::size_t Length);
    void ReadForPacking(TPackState& S, std::uint8_t* Data, std::size_t Length);
    void PackingProgress(TPackState& S, std::int64_t Done);

public:
    // Unpacking's buffers, kept from entry to entry so that many small entries cost no
    // allocation each; blocks of large entries are given back when the entry is done.
    struct TUnpackBuffers {
        // Bytes of the archive read at once for small entries: the local header and
        // data of one and of those that follow it, kept for the rest of the run.
        TCodecBuffer ReadAhead;
        std::int64_t ReadAheadStart = 0;
        std::int64_t ReadAheadHave = 0;
        const TStream* ReadAheadStream = nullptr;
        std::uint64_t ReadAheadRun = 0; // FReadOnlyRunSerial when they were read
        TCodecBuffer Packed;            // a Deflate entry's data and what it inflates to, whole
        TCodecBuffer Unpacked;
    };
    // The DCL coders call back through plain functions, which catch everything: nothing
    // may be thrown through the coder.
    struct TDclLink {
        TZipArchiverVesk* Self;
        struct TPackState* Pack;
        struct TUnpackState* Unpack;
        std::exception_ptr Failure;
    };

private:
    static std::uint32_t DclPackRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept;
    static void DclPackWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept;
    static std::uint32_t DclUnpackRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept;
    static void DclUnpackWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept;

    TZACompressionMethod FCompressionMethod = zcmStore;
    TEncryptionMethod FEncryptionMethod = emPKTraditional;
    std::unique_ptr<TMultiHash> FItemHash;
    std::shared_ptr<TStream> FPlayWindow;
    TUnpackBuffers FUnpackBuffers;
    // The master-key recipient made for packing (held by the recipient list) and the
    // password its key was made from.
    std::weak_ptr<TCertItem> FMasterKeyItem;
    std::shared_ptr<const TSecureString> FMasterKeyPassword;
};

class TZipArchiverVesk::TVolumeReader final : public TStream {
public:
    explicit TVolumeReader(TZipArchiverVesk& Owner) : FOwner(Owner) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        TStream* volume = FOwner.FArchiveStream.get();
        return FOwner.ReadWithVolumes(Buffer, Count, volume);
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // A skip past the open volume's end (a record that counts bytes beyond its fields,
    // data behind a name) goes on into the next volumes as a read would.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t GetSize() override { return FOwner.FArchiveStream->Size(); }

private:
    TZipArchiverVesk& FOwner;
};

} // namespace vesk
