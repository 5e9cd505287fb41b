// The four archive views the main window hosts, made through one factory so that tests
// can put views of their own in the slots.
#pragma once

#include "qelBaseZipFrm.h"

#include <functional>
#include <memory>

namespace vesk {

// The main window's four view slots, in the order it creates them.
enum class TViewSlot { Zip, AudioZip, Archive, SevenZip };

// Makes the view of a slot embedded in HostPanel; raises when it cannot.
using TArchiveViewFactory = std::function<std::unique_ptr<TfrmBaseZip>(TViewSlot, QWidget* HostPanel)>;

std::unique_ptr<TfrmBaseZip> CreateArchiveView(TViewSlot Slot, QWidget* HostPanel);
// Puts Factory in place (empty restores the built-in one) and returns the previous one.
TArchiveViewFactory SetArchiveViewFactory(TArchiveViewFactory Factory);

// Whether the 7-Zip view takes the file: the library, loaded when that view was made,
// detects one of the formats the view lists (bzip2, ARJ, LZH, 7z, CAB, LZMA, xz, UDF,
// HFS, DMG, ISO, CHM, RPM, TAR, GZip). The detection itself is the bridge's
// SevenZipDetectFormat (qel7zip.h).
bool SevenZipIsSupportedFormat(const std::string& FileName);

// A view whose engine is not part of this version: its list stays empty, opening an
// archive raises "This archive view is not available in this version of Vesk.", and
// extracting has nothing to extract.
class TfrmPendingView : public TfrmBaseZip {
    Q_OBJECT

public:
    explicit TfrmPendingView(QWidget* Owner = nullptr, QWidget* HostPanel = nullptr);

    TStream* GetArchiveStream() override { return nullptr; }
    void GetItem(int Index, TArchiveItem& Item) override;
    bool HasInstaller() override { return false; }
    int GetItemCount() override { return 0; }
    void SetTempDir(const std::string& Folder) override { FTempDir = Folder; }
    void SetPassword(const std::string& Password) override { FPassword = Password; }
    void ShowProperties() override;
    void OpenArchive(const std::string& FileName) override;
    void CloseArchive(bool ClearView) override;
    void ExtractFiles(const std::string&, const std::string&, bool, bool) override {}
    void ExtractFileList(const std::vector<std::string>&, const std::string&, bool, bool) override {}
    void ExtractAll(const std::string&, bool) override {}
    void SuspendDropTarget() override;
    void ResumeDropTarget() override;

    const std::string& TempDir() const { return FTempDir; }

private:
    std::string FTempDir;
    std::string FPassword;
    bool FAcceptedDrops = false;
};

} // namespace vesk
