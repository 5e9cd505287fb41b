// The archive object behind the CAB maker: it turns file masks into items, gives each
// item the name it is stored under, keeps the items in a list with a name hash so that a
// stored name is not added twice, and reports to its owner through events. A kind of
// archive (the cabinet) supplies its items and what loading it means.
//
// Stored names use "\" between folders, the form cabinets store. Host paths follow the
// path routines: "/" is the separator and "\" is read as one too; there are no drives.
#pragma once

#include "AkArcTyp.h"
#include "AkUtils.h"
#include "rtl/SysUtils.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

// An index outside the list.
class EListError : public Exception {
    using Exception::Exception;
};
// The process could not change its current folder; ErrorCode is the errno value.
class EInOutError : public EOSError {
    using EOSError::EOSError;
};

// The failure code of an item whose stored name the archive holds already.
inline constexpr std::int32_t AkDuplicateNameCode = 7;
// The code with which a cabinet tells of an item it stores all the same: a "\" of its
// host name, which the cabinet's readers take for a folder separator.
inline constexpr std::int32_t AkBackslashNameCode = 8;

// A file that cannot go in because another file has its stored name, raised when no
// OnProcessItemFailure handler was there to take the report: an archive made without
// the file would otherwise pass for whole. ErrorCode AkDuplicateNameCode.
class EAkNameTaken : public EAkException {
public:
    EAkNameTaken(const std::string& DiskPath, const std::string& StoredName);
};

class TAkArchiveItem;
// What becomes of an item failure that no handler took: one that leaves the item out
// (AkDuplicateNameCode) raises EAkNameTaken; one whose item is kept passes.
void AkUnheardItemFailure(const TAkArchiveItem* Item, std::int32_t ErrorCode);

class TAkArchiveItem : public TAkObject {
public:
    TAkArchiveItem() = default;

    // Next item of the same name bucket (not owned).
    TAkArchiveItem* NextInBucket = nullptr;
    // 1 at creation; 2 once the item has been added.
    std::uint8_t Action = 1;
    // Full path of the source file.
    std::string DiskPath;

    virtual const std::string& StoredName() const { return FStoredName; }
    virtual void SetStoredName(const std::string& Value) { FStoredName = Value; }
    virtual std::int64_t SourceSize() const { return FSourceSize; }
    virtual void SetSourceSize(std::int64_t Value) { FSourceSize = Value; }

private:
    std::string FStoredName;
    std::int64_t FSourceSize = 0;
};

// The items in the order they were added, each also chained into one of 1021 buckets by
// its stored name. The list owns its items.
class TAkArchiveList : public TAkObject {
public:
    static constexpr std::size_t BucketCount = 1021;

    TAkArchiveList();
    ~TAkArchiveList() override;

    // Chains Item in front of its bucket and appends it; the answer is its index.
    std::int32_t Add(std::unique_ptr<TAkArchiveItem> Item);
    // The item stored under Name, or null. Names are compared byte for byte: on this
    // platform "Stipple" and "stipple" are two files, and a cabinet holds both names.
    TAkArchiveItem* FindLiveName(const std::string& Name) const;
    bool HasLiveName(const std::string& Name) const { return FindLiveName(Name) != nullptr; }
    // Raises EListError for an index outside 0..Count-1.
    TAkArchiveItem* Get(std::int32_t Index) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    // Frees every item and empties every bucket.
    void Clear();

    // The bucket of a stored name.
    static std::uint32_t NameBucket(const std::string& Name);

private:
    std::vector<std::unique_ptr<TAkArchiveItem>> FItems;
    std::array<TAkArchiveItem*, BucketCount> FBuckets{};
};

class TAkArchive : public TAkObject {
public:
    // Mode 1 is writing, the only mode of this system.
    TAkArchive(const std::string& FileName, std::uint16_t Mode);
    ~TAkArchive() override;

    std::string ArchivePath;
    bool ShortNames = false;
    TAkStoreOptions StoreOptions;
    // Folder for temporary files; empty means the system's.
    std::string TempDirectory;

    TAkArchiveEvent OnLoad;
    TAkArchiveEvent OnSave;
    TAkArchiveProgressEvent OnArchiveProgress;
    TAkArchiveItemProgressEvent OnArchiveItemProgress;
    TAkArchiveItemConfirmEvent OnConfirmProcessItem;
    TAkArchiveItemFailureEvent OnProcessItemFailure;
    TAkRequestImageEvent OnRequestImage;

    const std::string& BaseDirectory() const { return FBaseDirectory; }
    // A trailing separator is dropped (the root keeps it). An empty value is taken; any
    // other must name an existing folder, else EAkNoSuchDirectory and the old value stays.
    void SetBaseDirectory(const std::string& Folder);
    std::uint16_t Mode() const { return FMode; }
    TAkArchiveList& ItemList() { return FItemList; }
    const TAkArchiveList& ItemList() const { return FItemList; }
    std::int32_t Count() const { return FItemList.Count(); }
    TAkArchiveItem* CurrentItem() const { return FCurrentItem; }

    // A new item for the file Path (as found by the search).
    virtual std::unique_ptr<TAkArchiveItem> NewItem(const std::string& Path) = 0;
    virtual void LoadContents() = 0;
    // To OnProcessItemFailure; without it, as AkUnheardItemFailure says.
    virtual void ReportItemFailure(TAkArchiveItem* Item, TAkProcessType ProcessType, TAkErrorClass ErrorClass,
                                   std::int32_t ErrorCode);
    virtual void ReportArchiveProgress(std::uint8_t Progress, bool& Abort);
    virtual void ConfirmItem(TAkArchiveItem* Item, TAkProcessType ProcessType, bool& Confirm);
    virtual void ReportLoad();
    virtual void ReportSave();
    // The name under which the file Path is stored, by ShortNames, BaseDirectory and the
    // store options.
    virtual std::string MakeStoredName(const std::string& Path);
    // The same name with the host's separators ("/"), before they become the archive's:
    // a "\" in it is a character of a host name.
    std::string HostStoredName(const std::string& Path);
    // Where the file Path (as found by the search) is on disk: a relative one is under
    // BaseDirectory, never under whatever folder the process happens to be in.
    std::string DiskPathOf(const std::string& Path) const;
    virtual std::int64_t SpanningThreshold() const { return FSpanningThreshold; }
    virtual void SetSpanningThreshold(std::int64_t Value) { FSpanningThreshold = Value; }
    virtual bool SupportsEmptyFolder() const { return false; }
    // Takes the item over: an item whose stored name is in the list already is freed,
    // reported to OnProcessItemFailure (ptAdd, ecArcKit, AkDuplicateNameCode) unless it is
    // the very file stored under that name (offered again by another mask), and raises
    // EAkNameTaken when there is no handler to report it to; one
    // OnConfirmProcessItem refuses is freed too; any other is added. Kinds that store the
    // item's data do so in their own version.
    virtual void AddItem(std::unique_ptr<TAkArchiveItem> Item);
    // Loads the contents, then reports the load, also when loading raised.
    virtual void Prepare();

    void AddFromMask(const std::string& FileMask, std::int32_t SearchAttr);
    // FileMasks and ExclusionMasks are lists separated by ';'. A "\" in a mask separates
    // folders, as typed the Windows way, unless the whole mask names a file as it stands
    // (a host name holding "\"). An error ends the whole operation; the items added
    // before it stay.
    void AddFromMaskExcluding(const std::string& FileMasks, const std::string& ExclusionMasks,
                              std::int32_t SearchAttr);

protected:
    // Whether Item's stored name is taken already; a clash with another file is reported.
    bool IsDuplicate(TAkArchiveItem* Item);

    TAkArchiveItem* FCurrentItem = nullptr;

private:
    void AddFound(const std::string& FileMasks, const std::string& ExclusionMasks, std::int32_t SearchAttr);

    std::string FBaseDirectory;
    std::int64_t FSpanningThreshold = 0;
    TAkArchiveList FItemList;
    std::uint16_t FMode;
};

} // namespace vesk
