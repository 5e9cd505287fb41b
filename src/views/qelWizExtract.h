// The archive wizard's extraction window "Extracting...": shown modeless in front of the
// wizard, it extracts every file of one archive into a folder and shows the progress.
// ZIP archives go through its own ZIP engine driven by a hidden ZIP view; archives of
// the wizard's 7-Zip list through a hidden wizard 7-Zip view over the wizard's own
// bridge; RAR archives through a hidden generic view; everything else straight through
// the outside archive library. The views are made for one extraction and never shown;
// their questions (cancel, passwords, overwrite, failures) are this window's.
//
// Every progress handler but the outside library's lets pending events run, so that the
// Cancel button is heard while the work runs on this thread.
#pragma once

#include "RAR5.h"
#include "qelWizProgress.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk {

class TBaseThread;
class TfrmArchive;

class TfrmWizExtract : public TfrmWizProgress {
    Q_OBJECT

public:
    explicit TfrmWizExtract(QWidget* Owner = nullptr);

    // Runs the extraction of ArchiveName into ExtractDir by ArchiveKind, then closes the
    // window. What fails is raised.
    void Execute();

    // --- Fields, set by the wizard before Execute -----------------------------------------

    std::string ArchiveName;
    std::string ExtractDir;
    std::uint8_t ArchiveKind = 0; // avkZip, avkSevenZip or avkOther

    // Set by Execute when a failure was reported (the archive refused, a file not
    // extracted).
    bool Failed = false;

    // --- Event handlers -----------------------------------------------------------------

    // Also stops a RAR extraction that is running.
    void btnCancelClick() override;
    void ZipArchivePassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile);
    // The outside archive library's calls.
    void ArchiveError(const std::string& Text1, const std::string& Text2, const std::string& Text3, int Id);
    void ArchiveExtractBegin(const std::string& FileName);
    void ArchiveProgress(std::uint8_t Unused, std::uint8_t Percent, bool& Abort);
    void ArchiveOverwrite(const std::string& Path, double FileDate, bool& Skip);
    void ArchiveGetPassword(const std::string& FilePath, bool& Continue);
    void ArchiveNextVolume(const std::string& Name, std::uint8_t Flag, int& Answer);
    const std::string& LibraryPassword() const { return FPassword; }

private:
    void ExtractZip();
    void ExtractSevenZip();
    void ExtractRar();
    void ExtractOther();
    void SevenZipProgress(TBaseThread* Sender, double Percent, bool& Cancel);
    void SevenZipError(TBaseThread* Sender, const std::string& FileName, std::uint8_t Kind, bool& IgnoreAll,
                       bool& Abort);
    void RarProgress(const std::string& FileName, std::int64_t ArchiveTotal, std::int64_t ArchiveDone);
    void RarPasswordRequired(const std::string& FileName, std::string& NewPassword, bool& Cancel);
    void RarReplace(const TRARReplaceData& Existing, const TRARReplaceData& New, TRARReplaceAction& Action);

    std::string FPassword; // for the outside archive library
    bool FPasswordAsked = false;
    TZAOverwriteMode FOverwriteMode = omPrompt; // ask, or Yes to All / No to All given
    TfrmArchive* FRarView = nullptr;            // the hidden view of a RAR extraction, while it runs
    TRAR* FRar = nullptr;
};

} // namespace vesk
