// The CAB maker component: setting FileName starts a new cabinet, AddFiles adds every
// file that matches a mask, and clearing FileName (or setting another name, or
// destroying the component) finishes the cabinet on disk. It owns one cabinet archive
// and relays the archive's events to its own handlers with itself as Sender.
#pragma once

#include "AkCabArchive.h"

#include <functional>
#include <memory>
#include <string>

namespace vesk {

// A progress meter a component may drive: a percentage, and a reset.
class IAbProgressMeter {
public:
    virtual ~IAbProgressMeter() = default;
    virtual void DoProgress(std::uint8_t Progress) = 0;
    virtual void Reset() = 0;
};

using TAkNotifyEvent = std::function<void(TAkObject& Sender)>;

class TAkBaseComponent : public TAkObject {};

class TAkBaseBrowser : public TAkBaseComponent {
public:
    TAkBaseBrowser();
    ~TAkBaseBrowser() override;

    // Sets FileName.
    void OpenArchive(const std::string& Name) { SetFileName(Name); }
    // Clears FileName when it is not empty already.
    void CloseArchive();

    const std::string& FileName() const { return FFileName; }
    virtual void SetFileName(const std::string& Name) = 0;
    const std::string& TempDirectory() const { return FTempDirectory; }
    void SetTempDirectory(const std::string& Folder);
    const std::string& BaseDirectory() const { return FBaseDirectory; }
    // Also sets the open archive's base folder, which must exist (EAkNoSuchDirectory).
    void SetBaseDirectory(const std::string& Folder);
    std::int32_t SpanningThreshold() const { return FSpanningThreshold; }
    void SetSpanningThreshold(std::int32_t Value);
    // The open archive's item count, 0 while none is open.
    std::int32_t GetCount() const;
    // The open archive's item at Index, null while none is open.
    TAkArchiveItem* Items(std::int32_t Index) const;
    TAkArchive* Archive() const { return FArchive.get(); }

    // Meters are not owned; a meter must outlive its use here.
    IAbProgressMeter* ItemProgressMeter = nullptr;
    IAbProgressMeter* ArchiveProgressMeter = nullptr;

    TAkArchiveProgressEvent OnArchiveProgress;
    TAkArchiveItemProgressEvent OnArchiveItemProgress;
    TAkArchiveItemConfirmEvent OnConfirmProcessItem;
    TAkArchiveItemFailureEvent OnProcessItemFailure;
    TAkArchiveEvent OnLoad;
    TAkRequestImageEvent OnRequestImage;
    TAkNotifyEvent OnChange;

protected:
    // Copies the component's settings and relays into the new archive.
    virtual void AttachArchive();
    // Destroys the open archive, finishing its cabinet; an error of finishing reaches
    // the caller, the archive being gone all the same.
    void DetachArchive();
    void DoChange();

    std::unique_ptr<TAkArchive> FArchive;
    std::string FFileName;
    std::string FTempDirectory;
    std::string FBaseDirectory;
    std::int32_t FSpanningThreshold = 0;
};

class TAkCustomCabBrowser : public TAkBaseBrowser {
public:
    // The open cabinet archive, or null.
    TAkCabArchive* GetCabArchive() const;
    // The open archive's value, 0 while none is open.
    std::uint16_t SetID() const;
    void SetSetID(std::uint16_t Value);

protected:
    std::uint16_t FSetID = 0;
};

class TAkCustomMakeCab : public TAkCustomCabBrowser {
public:
    // Finishes the open cabinet while OnSave, which hears of it, still exists.
    ~TAkCustomMakeCab() override;

    // Starts a new cabinet for a name that is not empty, after finishing the open one.
    void SetFileName(const std::string& Name) override;
    // Adds every file that matches FileMask; EAkNoArchive without an open cabinet.
    void AddFiles(const std::string& FileMask, std::int32_t SearchAttr);

    TAkCabCompressionType CompressionType() const { return FCompressionType; }
    void SetCompressionType(TAkCabCompressionType Value);
    TAkStoreOptions StoreOptions() const { return FStoreOptions; }
    void SetStoreOptions(TAkStoreOptions Value);
    std::int32_t FolderThreshold() const { return FFolderThreshold; }
    void SetFolderThreshold(std::int32_t Value);
    // The open archive's cabinet size, 0 while none is open.
    std::int32_t CabSize() const;

    TAkArchiveEvent OnSave;

protected:
    void AttachArchive() override;

    TAkCabCompressionType FCompressionType = TAkCabCompressionType::ctMSZIP;
    TAkStoreOptions FStoreOptions{soStripDrive, soRemoveDots};
    std::int32_t FFolderThreshold = 0;
};

class TAkMakeCab : public TAkCustomMakeCab {};

} // namespace vesk
