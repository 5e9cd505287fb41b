#include "ZipArchiverVesk.h"

#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "rtl/FileInfo.h"
#include "rtl/StreamWindow.h"

#include <optional>

namespace vesk {

TZipArchiverVesk::TZipArchiverVesk() {
    StoreIfLarger = true;
}

TZipArchiverVesk::~TZipArchiverVesk() {
    // Closing commits what is pending, which may still need the recipients and signers.
    CloseArchive();
    ClearRecipients();
    ClearCertificates();
}

bool TZipArchiverVesk::MethodHasEncoder(std::uint16_t Method) {
    switch (Method) {
    case zcmStore:
    case zcmDeflate:
    case zcmDeflate64:
    case zcmDCL:
    case zcmBZip2:
    case zcmLZMA:
    case zcmJPEG:
    case zcmWAVPACK:
    case zcmPPMD:
        return true;
    default:
        return false;
    }
}

void TZipArchiverVesk::SetCompressionMethod(TZACompressionMethod Value) {
    // Entries are labelled with the method they are given: one this program cannot
    // write would label data packed otherwise, which no reader could unpack.
    if (!MethodHasEncoder(Value)) {
        throw EZAException::WithText(55, this,
                                     Format(ZAMethodNotWritable, {static_cast<std::int64_t>(Value)}));
    }
    FCompressionMethod = Value;
    if (Value != zcmStore) {
        FDefaultZipMethod = Value;
    }
    ResetMethod();
}

void TZipArchiverVesk::SetEncryptionMethod(TEncryptionMethod Value) {
    FEncryptionMethod = Value;
    FStrongEncryption = Value != emPKTraditional;
}

TZACompressionMethod TZipArchiverVesk::MethodToCompressionMethod(std::uint16_t Method, std::uint8_t Mode) {
    if (Mode == 0) {
        return zcmStore;
    }
    switch (Method) {
    case zcmDeflate64:
    case zcmDCL:
    case zcmBZip2:
    case zcmLZMA:
    case zcmJPEG:
    case zcmWAVPACK:
    case zcmPPMD:
        return static_cast<TZACompressionMethod>(Method);
    default:
        return zcmDeflate;
    }
}

// --- Queries ---------------------------------------------------------------------------

std::int32_t TZipArchiverVesk::GetItemCount() {
    return FIsOpen && FDirManager ? FDirManager->Directory().Count() : 0;
}

bool TZipArchiverVesk::GetItemInfo(std::int32_t Index, TZAArchiveItem& Item) {
    Item = TZAArchiveItem{};
    if (!FIsOpen || !FDirManager || Index < 0 || Index >= FDirManager->Directory().Count()) {
        return false;
    }
    FillItem(Index, Item);
    return true;
}

TDirItem& TZipArchiverVesk::MarkItem(std::int32_t Index) {
    CheckActive();
    TZADirArray& dir = FDirManager->Directory();
    if (Index < 0 || Index >= dir.Count()) {
        throw EZAException(24, this);
    }
    TDirItem& e = dir.ItemsPtr(Index);
    e.Selected = true;
    return e;
}

std::int64_t TZipArchiverVesk::GetTotalCompressedSize() {
    CheckActive();
    std::int64_t total = 0;
    const TZADirArray& dir = FDirManager->Directory();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        total += static_cast<std::int64_t>(dir.ItemsPtr(i).CompressedSize());
    }
    return total;
}

std::int64_t TZipArchiverVesk::GetTotalUncompressedSize() {
    CheckActive();
    std::int64_t total = 0;
    const TZADirArray& dir = FDirManager->Directory();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        total += static_cast<std::int64_t>(dir.ItemsPtr(i).UncompressedSize());
    }
    return total;
}

double TZipArchiverVesk::GetCompressionRatio() {
    const std::int64_t u = GetTotalUncompressedSize();
    if (u <= 0) {
        return 0.0;
    }
    const std::int64_t c = GetTotalCompressedSize();
    return static_cast<double>((u - c) * 100) / static_cast<double>(u);
}

bool TZipArchiverVesk::IsZip64() {
    CheckActive();
    return FDirManager->IsZip64;
}

bool TZipArchiverVesk::HasSFXStub() {
    CheckActive();
    const TZADirArray& dir = FDirManager->Directory();
    return dir.Count() > 0 && dir.ItemsPtr(0).LocalOffset() != 0;
}

bool TZipArchiverVesk::IsItemSFXCompatible(std::int32_t Index) {
    CheckActive();
    const TDirItem& e = FDirManager->Directory().ItemsPtr(Index);
    TWinZipAESInfo aes;
    return (e.Method == zcmStore || e.Method == zcmDeflate) && !e.HasStrongEncryption && !FindWinZipAESInfo(e, aes);
}

bool TZipArchiverVesk::IsSFXCompatible() {
    CheckActive();
    for (std::int32_t i = 0; i < FDirManager->Directory().Count(); ++i) {
        if (!IsItemSFXCompatible(i)) {
            return false;
        }
    }
    return true;
}

bool TZipArchiverVesk::IsArchiveEncrypted() {
    CheckActive();
    // Any entry: archives mix encrypted and plain entries, in any order.
    const TZADirArray& dir = FDirManager->Directory();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        if ((dir.ItemsPtr(i).Flags & flagEncrypted) != 0) {
            return true;
        }
    }
    return false;
}

bool TZipArchiverVesk::HasUnencryptedItems() {
    CheckActive();
    const TZADirArray& dir = FDirManager->Directory();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        if ((dir.ItemsPtr(i).Flags & flagEncrypted) == 0) {
            return true;
        }
    }
    return false;
}

bool TZipArchiverVesk::GetEncryptCentralDirectory() {
    CheckActive();
    return FDirManager->DirectoryEncrypted;
}

void TZipArchiverVesk::SetEncryptCentralDirectory(bool Value) {
    CheckActive();
    // Encrypting the names, with a new key or at all, or showing them is a change of the
    // archive; leaving them as they are is none.
    if (Value || FDirManager->DirectoryEncrypted) {
        CheckWritable();
    }
    FDirManager->DirectoryEncrypted = Value;
    // Asked for by the user: the names take the next update's strong cipher and key.
    FDirManager->DirectoryRekey = Value;
}

bool TZipArchiverVesk::DirectoryPasswordCancelled() {
    return FDirectoryPasswordCancelled;
}

// --- Operations ------------------------------------------------------------------------

std::int32_t TZipArchiverVesk::EncryptItems() {
    CheckActive();
    CheckCanModify();
    // Refused before every entry is read through for it: there is nothing to encrypt
    // with (a cipher for certificates alone needs none).
    if (EncryptionType != 0 && EncryptionType != 3 && Password().empty()) {
        throw EZAException::WithText(73, this, ZAEntriesPasswordNeeded);
    }
    FDirManager->CheckDirectoryPassword();
    SelectUnencrypted();
    BeginUpdate();
    try {
        ArchiverProcessFiles(poEncrypt);
    } catch (...) {
        CancelUpdate();
        throw;
    }
    EndUpdate();
    return 0;
}

void TZipArchiverVesk::StopPlaying() {
    if (Player != nullptr) {
        Player->CloseStream();
    }
}

void TZipArchiverVesk::AddCDTrack(TStream& Stream, std::int32_t TrackNumber, const std::string& Title,
                                  const std::string& Artist, const std::string& Album, std::uint16_t Seconds) {
    const std::string name = "track" + std::to_string(TrackNumber) + ".wav";
    AddFromStream(name, Stream, false, 0, 0, faArchive, DosDateTimeToDateTimeValue(NowDosDateTime()));
    TZADirArray& dir = FDirManager->Directory();
    std::int32_t index = -1;
    if (!dir.FindExactName(name, index)) {
        return;
    }
    TDirItem& e = dir.ItemsPtr(index);
    e.AudioTrack().TrackNumber = static_cast<std::uint16_t>(TrackNumber);
    e.AudioTrack().Title = Title.empty() ? e.Name.str() : Title;
    e.AudioTrack().Artist = Artist;
    e.AudioTrack().Album = Album;
    e.AudioTrack().Seconds = Seconds;
    e.HasAudioTrack = true;
}

bool TZipArchiverVesk::PlayItem(TStream& Archive, TDirItem& Entry) {
    if (Player == nullptr) {
        return false;
    }
    // In a split or spanned set the header and the data may go on in the next volume.
    std::optional<TVolumeReader> volumes;
    TStream& in = FSpanningMode != smNone && &Archive == FArchiveStream.get() ? volumes.emplace(*this) : Archive;
    std::uint8_t h[TLocalFileHeader::Size];
    in.ReadBuffer(h, sizeof h);
    const TLocalFileHeader lh = ReadLocalFileHeader(h, sizeof h);
    const std::int64_t start = in.Position() + lh.NameLength + lh.ExtraLength;
    const std::int64_t end = start + Entry.CompSize;
    // The player reads at its own pace, possibly after this archive was closed or
    // rewritten by a commit: the window reads through a handle of its own, or from a
    // copy when the archive is not one file.
    auto* file = dynamic_cast<TFileStream*>(&Archive);
    if (file != nullptr && !volumes) {
        auto own = std::make_shared<TFileStream>(file->FileName(), fmOpenRead | fmShareDenyNone);
        FPlayWindow = std::make_shared<TGpStreamWindow>(std::move(own), start, end);
    } else {
        auto copy = std::make_shared<TMemoryStream>();
        in.SetPosition(start);
        if (Entry.CompSize > 0) {
            copy->CopyFrom(in, Entry.CompSize);
        }
        FPlayWindow = std::make_shared<TGpStreamWindow>(std::move(copy), 0, Entry.CompSize);
    }
    Player->PlayStream(FPlayWindow, 0);
    return true;
}

void TZipArchiverVesk::ClearRecipients() {
    FRecipients.clear();
    FMasterKeyItem.reset();
    FMasterKeyPassword.reset();
}

void TZipArchiverVesk::BuildDirItem(std::int32_t Index, const std::string& SourceFileName, bool ReadDisk) {
    TZABaseArchiverEx::BuildDirItem(Index, SourceFileName, ReadDisk);
    if (!Password().empty() && FStrongEncryption) {
        FDirManager->Directory().ItemsPtr(Index).Flags |= flagStrongEncryption;
    }
}

void TZipArchiverVesk::TestItem(std::int32_t Index, const std::string& Name) {
    static_cast<void>(Name);
    TDirItem& e = FDirManager->Directory().ItemsPtr(Index);
    // A folder has no data; a name ending in "/" marks one as well as the attribute
    // does (tools that keep only Unix modes leave the attribute's folder bit clear).
    if (EntryNamesFolder(e)) {
        return;
    }
    // An encryption reads each entry through before it marks it: its progress is the
    // encryption's, so that a question about cancelling it names the encryption.
    if (e.Operation != poEncrypt) {
        e.Operation = poTest;
    }
    // Keeping damaged data is a choice for extraction; a test that met damage has
    // failed, whatever that choice.
    const bool keepCorrupted = FExtractCorruptedFiles;
    FExtractCorruptedFiles = false;
    try {
        ExtractEntryToStream(Index, nullptr);
    } catch (...) {
        FExtractCorruptedFiles = keepCorrupted;
        throw;
    }
    FExtractCorruptedFiles = keepCorrupted;
}

std::string TZipArchiverVesk::BuildStoredPath(const std::string& FileName, const std::string& BaseFolder,
                                              const std::string& CurrentFolder, TZAStorePathMode Mode) {
    return vesk::BuildStoredPath(FileName, BaseFolder, CurrentFolder, Mode, StoreDOSNames);
}

} // namespace vesk
