// The add and zip-and-mail driver of veskaction ("Add to existing zip file...", "Add to
// new zip file...", "Zip and Email..."): asks for the target ZIP archive, asks for a
// password or certificates when the options say added files are encrypted, adds the
// selected files and folders with the compression, path, attribute and split settings
// of the options while TfrmProgress shows the work, and for zip and mail hands the
// finished archive, every volume of it, to the desktop's mail program.
//
// Only what was chosen is added: each chosen file by its full path (a name with "*" or
// "?" means only itself), each chosen folder with what the options take from it. Chosen
// files that are gone are named, before anything is written and after the add, and a new
// archive that ends with nothing in it (nothing found, the add aborted or cancelled) is
// removed rather than left empty.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelActionProgress.h"
#include "rtl/SysUtils.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class QGroupBox;
class QLabel;
class QProgressBar;

namespace vesk {

class TfrmProgress : public TfrmActionProgress {
    Q_OBJECT

public:
    explicit TfrmProgress(QWidget* Owner = nullptr);
    ~TfrmProgress() override;

    // Remembers the path; a new archive is created (replacing a file of that name), an
    // existing one opened.
    void OpenTargetArchive(const std::string& Path, bool New);
    void CloseTargetArchive();
    // The mask that adds the contents of the folder Path.
    static std::string FolderMask(const std::string& Path);
    // Adds Paths by the options' path, attribute and archive-bit settings and Action
    // (0 add and replace, 1 add and freshen, 2 freshen only). While the files are looked
    // for, the window takes events and Cancel is asked about; Yes raises EAddCancelled,
    // and the archive is left as it was.
    void AddPaths(const std::vector<std::string>& Paths, std::uint8_t Action);
    // The chosen files and folders of the last AddPaths that were not found, each with
    // the reason (gone, or no file to pack).
    const std::vector<std::string>& NotAdded() const { return FNotAdded; }
    // The user answered Abort to a file's failure.
    bool Aborted = false;
    // A file failed and was passed over (Ignore): it is not in the archive.
    bool ItemsFailed = false;

    TZipArchiverVesk& ZipArchive() { return *FZipArchive; }

    std::string ArchivePath;
    bool EncryptFileNames = false;

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* TotProgressBar = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* FileProgressBar = nullptr;

    void FormShow() override;
    void ZipArchiveOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel);
    void ZipArchiveFileProgress(const std::string& FileName, double Progress);
    void ZipArchiveProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                      const std::string& ErrorMessage, TZAAction& Action);

private:
    std::unique_ptr<TZipArchiverVesk> FZipArchive;
    std::vector<std::string> FNotAdded;
    // What the engine said it could not add, by path: not named a second time.
    std::unordered_set<std::string> FFailed;
};

// The user stopped the add while its files were looked for.
class EAddCancelled : public Exception {
public:
    EAddCancelled() : Exception("cancelled") {}
};

// The mail program: the desktop's "xdg-email" as XdgEmailProgram finds it, or the
// program the environment variable VESK_MAIL_PROGRAM names by absolute path (read
// once, for tests).
std::string MailProgram();
// The files of the archive Path: with volumes of a split archive beside it (name.z01,
// name.z02, ..., or name_001.zip, name_002.zip, ...), those first in order, the
// archive itself last.
std::vector<std::string> ArchiveVolumes(const std::string& Path);
// Hands the archive with every volume to the mail program, its file name as subject,
// and waits for the program to end: one that could not be started, or ended in failure
// (no mail program found), is reported in an error box; false then.
bool MailArchive(const std::string& Path);

// The archive to add to: a name to save a new archive under (an existing file only
// after the user agreed to replace it), or an existing archive; empty when cancelled.
std::string AskArchiveName(bool Save, const std::string& Name, const std::string& Folder);
void RunAddFiles(const std::string& Archive, const std::vector<std::string>& Paths, bool New, bool Mail);
void AddFilesFromList(const std::string& ListFile, bool New, bool Mail);
void ZipAndEmailFromList(const std::string& ListFile);

} // namespace vesk
