// The archive view for everything that is neither ZIP nor a 7-Zip library format: RAR
// archives through the RAR component, the other kinds through the outside archive
// library veskarc. Read-only: list, properties, extract (also to test), find an
// installer. Both engines call back on the GUI thread during their calls; the view
// answers their overwrite, password, progress and error questions.
#pragma once

#include "RAR5.h"
#include "ZAOptions.h"
#include "qelBaseZipFrm.h"
#include "veskarc.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk {

class TfrmArchive : public TfrmBaseZip {
    Q_OBJECT

public:
    explicit TfrmArchive(QWidget* Owner = nullptr, QWidget* HostPanel = nullptr);
    ~TfrmArchive() override;

    TStream* GetArchiveStream() override { return nullptr; }
    void GetItem(int Index, TArchiveItem& Item) override;
    bool HasInstaller() override;
    int GetItemCount() override { return FItemCount; }
    void SetTempDir(const std::string& Folder) override { FTempDir = Folder; }
    // Has no effect: passwords are asked through the prompts.
    void SetPassword(const std::string&) override {}
    void ShowProperties() override;
    void OpenArchive(const std::string& FileName) override;
    void CloseArchive(bool ClearView) override;
    void ExtractFiles(const std::string& Mask, const std::string& TargetDir, bool Recurse,
                      bool CreateDirs) override;
    void ExtractFileList(const std::vector<std::string>& List, const std::string& TargetDir, bool Recurse,
                         bool CreateDirs) override;
    void ExtractAll(const std::string& TargetDir, bool CreateDirs) override;
    void SuspendDropTarget() override {}
    void ResumeDropTarget() override {}

    // 0 ask, 1 overwrite all, 2 overwrite none, 3 only when the item is newer, 4 only
    // when it is older.
    void SetOverwriteMode(std::uint8_t Mode) { FOverwriteMode = static_cast<TZAOverwriteMode>(Mode); }
    std::uint8_t OverwriteMode() const { return FOverwriteMode; }
    std::string GetItemComment(int Index) const;

    bool RarMode() const { return FRarMode; }
    TRAR* Rar() const { return FRar.get(); }
    void* LibraryHandle() const { return FHandle; }
    std::uint8_t ArchiveType() const { return FArcType; }
    bool PasswordAsked() const { return FPasswordAsked; }
    // Whether the last extraction extracted every entry it was asked for.
    bool LastExtractSucceeded() const { return FLastExtractOk; }

    // Getters for the archive-properties dialog on a library handle.
    std::string HandleArchiveName(void* Handle) const { return Handle == FHandle ? ArchiveFileName() : ""; }
    static std::string HandleTypeName(void* Handle) { return GetXarcArcTypeName(Handle); }
    static int HandleFileCount(void* Handle) { return GetXarcFileCount(Handle); }
    static std::int64_t HandleFileSize(void* Handle) { return GetXarcFileSize(Handle); }
    static std::int64_t HandleUnpackedSize(void* Handle) { return GetXarcUnpackedSize(Handle); }
    static std::int64_t HandlePackedSize(void* Handle) { return GetXarcPackedSize(Handle); }
    static bool HandleEncrypted(void* Handle) { return GetXarcEncrypted(Handle); }

    // --- The engines' callbacks (public for tests) --------------------------------------
    void RARArchiveListFile(const TRARFileItem& Info);
    void LibraryListFile(const std::string& Name, std::int64_t Packed, std::int64_t Unpacked,
                         std::uint8_t Ratio, TDateTime Time, std::uint32_t CRC, bool Encrypted,
                         std::uint32_t Attributes, const std::string& Comment);
    void RARArchiveProgress(const std::string& FileName, std::int64_t ArchiveTotal, std::int64_t ArchiveDone);
    void RARArchiveReplace(const TRARReplaceData& Existing, const TRARReplaceData& New,
                           TRARReplaceAction& Action);
    void RARArchivePassword(const std::string& FileName, std::string& NewPassword, bool& Cancel);
    // The outside library's error (also used for the RAR component's failures).
    void LibraryError(const std::string& Text1, const std::string& Text2, int Code,
                      const std::string& Text3 = std::string());
    // True to skip the file on disk.
    bool OverwriteSkip(const std::string& FileName, std::uint32_t ItemDosTime, const std::string& ItemName);
    // Asks the cancel question when the view's cancel flag is set; true to cancel.
    bool ProgressCancel(double Percent);
    bool AskPassword(const std::string& FileName);
    const std::string& PasswordBytes() const { return FPasswordBytes; }

private:
    struct TItem {
        std::string Name;
        std::int64_t Packed = 0;
        std::int64_t Unpacked = 0;
        std::uint8_t Ratio = 0;
        TDateTime Time = 0;
        std::uint32_t CRC = 0;
        std::uint32_t Attributes = 0;
        std::string Comment;
        bool Encrypted = false;
    };
    void AddItem(TItem Item);
    void RarExtract(const std::vector<std::string>* List, const std::string& TargetDir, bool CreateDirs);
    void RarError(int Code, TRAROperation Operation);
    std::uint16_t MethodIndex() const;

    bool FRarMode = false;
    std::unique_ptr<TRAR> FRar;
    void* FHandle = nullptr;
    std::unique_ptr<TStream> FStream;
    XarcStream FXStream{};
    std::uint8_t FArcType = 0;
    std::vector<TItem> FItems;
    int FItemCount = 0;
    TZAOverwriteMode FOverwriteMode = omPrompt;
    std::string FPasswordBytes;
    bool FPasswordAsked = false;
    bool FLastExtractOk = true;
    bool FExtracting = false;
    std::string FTempDir;
};

} // namespace vesk
