// The extract driver of veskaction ("Extract...", "Extract here", "Extract to"): asks
// for the target folder when none was given, reads the list file, finds for every
// listed path the engine that reads it (the ZIP engine, the 7-Zip library, the RAR
// component or the outside archive library) and extracts each archive whole while
// TfrmExtractArchive shows the progress and takes the engines' questions.
#pragma once

#include "RAR5.h"
#include "ZipArchiverVesk.h"
#include "qelActionProgress.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QProgressBar;

namespace vesk {

class TBaseThread;
class Tfrm7Zip;

// What GetArchiveKind reports: the engine that reads a file.
enum TActionArchiveKind : std::uint8_t {
    akNone = 0,      // no engine accepts the file
    akDiscImage = 1, // UDF or ISO, 7-Zip library
    akBZip2 = 2,     // 7-Zip library
    akSevenZip = 3,  // any other format of the 7-Zip library
    akZip = 4,       // ZIP engine
    akRar = 5,       // RAR component
    akAce = 6,       // outside archive library
};

// The file mode the ZIP archives of the extract and test drivers are opened with:
// read-only, others denied writing.
constexpr std::uint16_t fmActionReadDenyWrite = 0x0020;

// What the drivers learn of a listed path before they read it.
struct TActionArchive {
    std::uint8_t Kind = akNone;
    // The file the engine opens: the path itself, the last volume of a split set the path
    // is a volume of, or the first piece of numbered pieces.
    std::string Path;
    // The archive's own name (a set's, not its volume's), for a folder named after it.
    std::string ArchiveName;
    // Why no engine reads it when the path alone does not tell: a file of its set is
    // missing. Empty otherwise.
    std::string Why;
    // A ZIP archive in numbered pieces: the 7-Zip library extracts it; the ZIP engine,
    // which tests and encrypts, cannot read it.
    bool ZipPieces = false;
    // Path is a set's, which several listed files may stand for: the drivers take it once.
    bool InVolumes = false;
};

// The engine for Path. A path that cannot be read as a file (a folder, no permission)
// is akNone.
TActionArchive FindActionArchive(const std::string& Path);

// A path of a chosen list as the drivers take it.
struct TListedArchive {
    // As chosen: of the files that stand for one archive, the first one chosen.
    std::string Listed;
    TActionArchive Archive;
    // False when an interrupted update left it cut and it may not be read (the user was
    // told, and NotPutBack says why).
    bool PutBack = true;
    std::string NotPutBack;
    // An archive of some engine, or a set that lacks a file; not a path that is none.
    bool IsArchive() const { return !PutBack || Archive.Kind != akNone || Archive.InVolumes; }
};
// The chosen Paths as archives, each archive once: every path is put back first where an
// interrupted update left it cut (PutBackOrTell), then found. The volumes or pieces of
// one set chosen together are one archive, which the first of them chosen stands for
// (for a RAR set, its first volume when that is chosen).
std::vector<TListedArchive> FindListedArchives(const std::vector<std::string>& Paths);
// How many of Listed are archives: a path that is none (a text file, a folder) is not
// counted.
std::size_t ArchiveCount(const std::vector<TListedArchive>& Listed);
std::uint8_t GetArchiveKind(const std::string& Path);
// Why the ZIP engine does not take the archive at Path (as FindActionArchive found it):
// a file of its set missing, numbered pieces, or NoArchiveText.
std::string NotZipText(const TActionArchive& Archive, const std::string& Path);
// Puts back Path when an interrupted update left it cut, before its kind is looked at;
// false, after telling the user why and which recovery file holds its data, when it
// may not be read (that reason also in Why, when given).
bool PutBackOrTell(const std::string& Path, std::string* Why = nullptr);
// Why GetArchiveKind found no engine for Path: the file does not exist (moved or
// deleted after it was chosen), it cannot be read (the system's reason), or it is no
// archive.
std::string NoArchiveText(const std::string& Path);

class TfrmExtractArchive : public TfrmActionProgress {
    Q_OBJECT

public:
    explicit TfrmExtractArchive(QWidget* Owner = nullptr);
    ~TfrmExtractArchive() override;

    // Opens, extracts and closes one archive of Kind into TargetFolder; what fails is
    // raised (the archive closed first).
    void ExtractArchive(const std::string& Path, std::uint8_t Kind);

    // --- State ------------------------------------------------------------------------
    bool PasswordAsked = false;
    std::string Password;     // ZIP engine and 7-Zip library
    std::string AnsiPassword; // outside archive library: the password as typed (UTF-8)
    std::string ArchiveName;
    std::string TargetFolder;
    bool CreateFolders = true;
    TZAOverwriteMode OverwriteMode = omPrompt;
    std::uint8_t ArchiveKind = akNone;
    // Set by ExtractArchive when something of the archive was not extracted although
    // nothing was raised: an entry failed and was gone past (Ignore, OK, Ignore All), its
    // password was not given, or the user stopped the extraction. A file the user chose
    // to keep is no such thing.
    bool Incomplete = false;

    TZipArchiverVesk& ZipArchive() { return *FZipArchive; }
    TRAR& Rar() { return *FRar; }

    // --- Controls (and btnCancel) -----------------------------------------------------------
    QGroupBox* GroupBox1 = nullptr;
    QLabel* lblFileName = nullptr;
    QProgressBar* TotProgressBar = nullptr;

    // --- Event handlers -----------------------------------------------------------------
    void FormShow() override;
    void ZipArchiveOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel);
    void ZipArchiveFileProgress(const std::string& FileName);
    void ZipArchivePassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile);
    void ZipArchiveProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                      const std::string& ErrorMessage, TZAAction& Action);
    void SevenZipProgress(double Percent, bool& Cancel);
    void SevenZipFile(const std::string& FileName);
    void SevenZipError(const std::string& FileName, std::uint8_t Kind, bool& IgnoreAll, bool& Abort);
    void RarProgress(const std::string& FileName, std::int64_t Total, std::int64_t Done);
    void RarPassword(std::string& NewPassword, bool& Cancel);
    void RarReplace(const TRARReplaceData& Existing, const TRARReplaceData& New, TRARReplaceAction& Action);
    // The outside archive library's calls.
    void ArchiveError(const std::string& Text1, const std::string& Text2, int Id,
                      const std::string& Text3 = std::string());
    void ArchiveExtractBegin(const std::string& FileName);
    void ArchiveProgress(std::uint8_t Percent, bool& Abort);
    void ArchiveOverwrite(const std::string& Path, double DosDateTime, bool& Skip);
    void ArchiveGetPassword(const std::string& FilePath, bool& Continue);
    void ArchiveNextVolume(std::uint8_t Flag, int& Answer);

private:
    std::unique_ptr<TZipArchiverVesk> FZipArchive;
    std::unique_ptr<TRAR> FRar;
    std::unique_ptr<Tfrm7Zip> FSevenZipView; // while a 7-Zip archive is open
};

// Extracts every archive of Paths. With several archives (the volumes of one set are
// one), each goes to a folder of its own below Folder named as the context menu names
// it, the archive's name without its extension ("name (2)" where a file holds that name
// or another archive of the list took it), unless SubfolderPerArchive is false (Extract
// here), where every archive goes to Folder itself.
void RunExtractArchive(const std::vector<std::string>& Paths, const std::string& Folder,
                       TZAOverwriteMode Mode, bool CreateFolders, bool SubfolderPerArchive = true);

// The entry of the three extract options: Folder empty shows the Extract dialog first.
// ExtractHere marks the Extract here command.
void ExtractArchivesFromList(const std::string& ListFile, const std::string& Folder,
                             bool ExtractHere = false);

} // namespace vesk
