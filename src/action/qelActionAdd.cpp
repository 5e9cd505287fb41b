#include "qelActionAdd.h"

#include "VkcFileSupport.h"
#include "qelActionStrings.h"
#include "qelAddFiles.h"
#include "qelDialogSupport.h"
#include "qelEncrypt.h"
#include "qelGlobal.h"
#include "qelMnuHlperMain.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipForm.h"
#include "qelZipPrompts.h"
#include "rtl/SecureString.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unordered_set>

namespace vesk {

using namespace action;

namespace {

// Search attributes of the add: plain files, with hidden and system files, and each
// with folders.
constexpr std::int32_t AttrPlain = 489;
constexpr std::int32_t AttrWithSystem = 495;
constexpr std::int32_t AttrPlainFolders = 505;
constexpr std::int32_t AttrWithSystemFolders = 511;

// The chosen files and folders by full path: the add takes a file only when it is one of
// them or lies below one of the folders.
class TChosenPaths {
public:
    void AddFile(const std::string& Path) { FFiles.insert(Path); }
    void AddFolder(const std::string& Path) { FFolders.insert(Path); }
    const std::unordered_set<std::string>& Folders() const { return FFolders; }

    // FileName as the engine found it (a folder with a trailing "/"); a chosen file
    // found is remembered.
    bool Take(const std::string& FileName) {
        const std::string path = ExcludeTrailingPathDelimiter(FileName);
        if (FFiles.count(path) != 0) {
            FFound.insert(path);
            return true;
        }
        for (std::string folder = path; !folder.empty();) {
            if (FFolders.count(folder) != 0) {
                return true;
            }
            const std::size_t slash = folder.rfind('/');
            if (slash == std::string::npos || slash == 0) {
                break;
            }
            folder.resize(slash);
        }
        return false;
    }
    bool Found(const std::string& Path) const { return FFound.count(Path) != 0; }

private:
    std::unordered_set<std::string> FFiles, FFolders, FFound;
};

// The chosen path as the engine names what it finds: absolute, without a trailing "/".
std::string FullPath(const std::string& Path) {
    const std::string p = ExcludeTrailingPathDelimiter(Path);
    return p.empty() ? std::string(1, '/') : ExpandFileName(p);
}

} // namespace

// --- The progress window -----------------------------------------------------------------

TfrmProgress::TfrmProgress(QWidget* Owner)
    : TfrmActionProgress(
          Owner, "frmProgress", 481, 180,
          {{"GroupBox1", "Label1", "TotProgressBar"}, {"GroupBox2", "Label2", "FileProgressBar"}}),
      FZipArchive(std::make_unique<TZipArchiverVesk>()) {
    GroupBox1 = Group(0).Box;
    Label1 = Group(0).Label;
    TotProgressBar = Group(0).Bar;
    GroupBox2 = Group(1).Box;
    Label2 = Group(1).Label;
    FileProgressBar = Group(1).Bar;

    TZipArchiverVesk& e = *FZipArchive;
    SetUpActionEngine(e);
    // Volumes named as the ZIP view names them, and as the other tools look for them.
    e.SpanningOptions().SetAdvancedNaming(false);
    e.Options().SetShareMode(smShareDenyWrite);
    e.OnFileProgress = [this](TComponent*, const std::string& FileName, double Progress, TZAProcessOperation,
                              TZAProgressPhase, bool&) { ZipArchiveFileProgress(FileName, Progress); };
    e.OnOverallProgress = [this](TComponent*, double Progress, TZAProcessOperation, TZAProgressPhase Phase,
                                 bool& Cancel) { ZipArchiveOverallProgress(Progress, Phase, Cancel); };
    // The failure names the file and the system's reason; Abort is remembered, so that
    // the add can say that nothing was added.
    e.OnProcessFileFailure = [this](TComponent*, const std::string& FileName, TZAProcessOperation Operation,
                                    int, int, const std::string& ErrorMessage, TZAAction& Action) {
        ZipArchiveProcessFileFailure(FileName, Operation, ErrorMessage, Action);
    };
}

TfrmProgress::~TfrmProgress() {
    CloseEngineQuietly(*FZipArchive);
    FZipArchive->SetPassword("");
    FZipArchive->ClearRecipients();
}

void TfrmProgress::FormShow() {
    TfrmActionProgress::FormShow();
    Label2->clear();
    Label1->setText(ToQt(std::string(SSaving) + PathToShown(ArchivePath)));
    setWindowTitle(ToQt(std::string(SSavingCaption) + PathToShown(ArchivePath)));
}

void TfrmProgress::ZipArchiveOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel) {
    ShowOverallProgress(Progress, Phase, Cancel, SCancelAddQuestion, TotProgressBar);
}

void TfrmProgress::ZipArchiveFileProgress(const std::string& FileName, double Progress) {
    if (!EventsDue()) {
        return;
    }
    Label2->setText(ToQt(std::string(SCompressingFile) + PathToShown(FileName)));
    FileProgressBar->setValue(static_cast<int>(std::lround(Progress)));
    QCoreApplication::processEvents();
}

void TfrmProgress::ZipArchiveProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                                const std::string& ErrorMessage, TZAAction& Action) {
    DesktopServices().ErrorBeep();
    FFailed.insert(ExcludeTrailingPathDelimiter(FileName));
    Action = AskFileFailure(this, FileName, FileFailureSuffix(Operation), ErrorMessage);
    if (Action == fxaAbort) {
        Aborted = true;
    } else if (Action != fxaRetry) {
        ItemsFailed = true;
    }
}

void TfrmProgress::OpenTargetArchive(const std::string& Path, bool New) {
    ArchivePath = Path;
    FZipArchive->SetFileName(Path);
    if (New) {
        FZipArchive->OpenArchiveWithMode(fmArchiveCreate);
    } else {
        FZipArchive->OpenArchive();
    }
}

void TfrmProgress::CloseTargetArchive() {
    FZipArchive->CloseArchive();
}

std::string TfrmProgress::FolderMask(const std::string& Path) {
    const std::string name = ExtractFileName(ExcludeTrailingPathDelimiter(Path));
    if (name == "*.*") {
        return name;
    }
    std::string mask = name;
    mask += "/*.*";
    return mask;
}

void TfrmProgress::AddPaths(const std::vector<std::string>& Paths, std::uint8_t Action) {
    FNotAdded.clear();
    FFailed.clear();
    if (Paths.empty()) {
        return;
    }
    TZipArchiverVesk& e = *FZipArchive;
    const TOptions& o = ProgramOptions;
    e.ResetArchiveAttribute = o.ResetArchiveBit;
    e.ArchiveAttributeOnly = o.IncludeArchiveSet;
    e.StoreDOSNames = o.StoreDOSName;
    std::int32_t attributes;
    if (!o.IncludeSubfolders) {
        e.Options().SetStorePath(o.SaveFullPath ? spFullPath : spNoPath);
        attributes = o.IncludeSystemFiles ? AttrWithSystem : AttrPlain;
    } else {
        e.Options().SetStorePath(o.SaveFullPath ? spFullPath : spRelativePath);
        attributes = o.IncludeSystemFiles ? AttrWithSystemFolders : AttrPlainFolders;
    }
    // The folder bit alone does not take the engine below a selected folder's first
    // level; the subfolders of a selected folder are what the option asks for.
    e.Options().SetRecurse(o.IncludeSubfolders);
    e.SetBaseDir(ExtractFilePath(FullPath(Paths.front())));
    // Freshening matches the entries by their stored names; adding looks for each chosen
    // path itself, by its full name: a bare name would be looked for through the whole
    // folder (again for every chosen file), and with subfolders in every subfolder too.
    std::vector<std::string> entryMasks;
    std::vector<std::string> fileMasks;
    TChosenPaths chosen;
    for (const std::string& path : Paths) {
        const std::string p = FullPath(path);
        if (DirectoryExists(p)) {
            entryMasks.push_back(FolderMask(p));
            fileMasks.push_back(IncludeTrailingPathDelimiter(p) + "*.*");
            chosen.AddFolder(p);
        } else {
            entryMasks.push_back(ExtractFileName(p));
            fileMasks.push_back(p);
            chosen.AddFile(p);
        }
    }
    // The archive never takes itself in (a selected folder may hold it): reading it
    // while it is rewritten would store garbage.
    struct stat self {};
    const bool selfKnown = ::stat(e.FileName().c_str(), &self) == 0;
    const std::string selfName = ExpandFileName(e.FileName());
    e.OnConfirmProcessFile = [&](TComponent*, const std::string& FileName, TZAProcessOperation Operation,
                                 bool& Confirm) {
        if (Operation != poAdd) {
            return;
        }
        struct stat st {};
        const bool isSelf = selfKnown ? ::stat(FileName.c_str(), &st) == 0 && st.st_dev == self.st_dev &&
                                            st.st_ino == self.st_ino
                                      : ExcludeTrailingPathDelimiter(FileName) == selfName;
        // Only what was chosen: a name with "*" or "?" matches others as a mask.
        if (isSelf || !chosen.Take(FileName)) {
            Confirm = false;
        }
        // Looking through many files takes a while before the first progress: the
        // window is painted and Cancel heard meanwhile.
        if (EventsDue()) {
            QCoreApplication::processEvents();
        }
        if (CancelFlag && AskCancel(SCancelAddQuestion)) {
            throw EAddCancelled();
        }
    };
    struct TForgetHandler {
        TZipArchiverVesk& E;
        ~TForgetHandler() { E.OnConfirmProcessFile = nullptr; }
    } forget{e};
    e.Options().SetSearchAttr(attributes);
    switch (Action) {
    case 0:
    case 1:
        e.SetFileMasks(fileMasks);
        e.Options().SetOverwriteMode(Action == 0 ? omAlways : omIfNewer);
        e.AddFiles();
        break;
    case 2:
        e.SetFileMasks(entryMasks);
        e.Options().SetOverwriteMode(omIfNewer);
        e.BeginUpdate();
        try {
            for (const std::string& mask : entryMasks) {
                e.FreshenItems(mask, attributes, "");
            }
        } catch (...) {
            e.CancelUpdate();
            throw;
        }
        e.EndUpdate();
        return;
    default:
        return;
    }
    // What was chosen and not found is gone (moved or deleted meanwhile) or no file to
    // pack; a chosen file that is there but was not taken was left out by the options.
    for (const std::string& path : Paths) {
        const std::string p = FullPath(path);
        if (chosen.Folders().count(p) != 0 ? DirectoryExists(p) : chosen.Found(p) || FileExists(p)) {
            continue;
        }
        if (FFailed.count(p) != 0) {
            continue; // its failure was said
        }
        struct stat st {};
        FNotAdded.push_back(Format(::lstat(p.c_str(), &st) != 0 ? SNotAddedGone : SNotAddedNoFile, {p}));
    }
}

// --- Mail ----------------------------------------------------------------------------------

std::string MailProgram() {
    static const std::string program = [] {
        const char* v = std::getenv("VESK_MAIL_PROGRAM");
        return v != nullptr && v[0] == '/' ? std::string(v) : XdgEmailProgram();
    }();
    return program;
}

std::vector<std::string> ArchiveVolumes(const std::string& Path) {
    std::vector<std::string> files;
    const std::string ext = ExtractFileExt(Path);
    const std::string base = Path.substr(0, Path.size() - ext.size());
    // name.z01, name.z02, ...; or, named the other way, name_001.zip, name_002.zip, ...
    for (const bool numbered : {false, true}) {
        for (int n = 1;; ++n) {
            char number[16];
            std::snprintf(number, sizeof number, numbered ? "_%.3d" : ".z%.2d", n);
            std::string volume = base;
            volume += number;
            if (numbered) {
                volume += ext;
            }
            if (!FileExists(volume)) {
                break;
            }
            files.push_back(volume);
        }
        if (!files.empty()) {
            break;
        }
    }
    files.push_back(Path);
    return files;
}

bool MailArchive(const std::string& Path) {
    // The subject is text: a name that is not UTF-8 is written as the windows show it,
    // the attachments by their bytes.
    std::vector<std::string> args{"--subject", PathToShown(ExtractFileName(Path))};
    for (const std::string& file : ArchiveVolumes(Path)) {
        args.push_back("--attach");
        args.push_back(file);
    }
    // The helper finds the mail program itself: one that it cannot find or start shows
    // only in its exit status. This program ends with the command, so it waits for that
    // status rather than end with the user still waiting for a compose window.
    const std::string program = MailProgram();
    auto status = std::make_shared<std::optional<int>>();
    if (DesktopServices().WatchProgram(program, args, [status](int Status) { *status = Status; }) == 0) {
        ShowErrorMessage(std::string(SMailFailed), true);
        return false;
    }
    while (!status->has_value()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (**status != 0) {
        ShowErrorMessage(Format(SSendMailHelperFailed, {ExtractFileName(program), std::int64_t{**status}}),
                         true);
        return false;
    }
    return true;
}

// --- The driver ------------------------------------------------------------------------------

std::string AskArchiveName(bool Save, const std::string& Name, const std::string& Folder) {
    TFileDialogRequest request = FrmMain != nullptr ? FrmMain->OpenDialog : TFrmMain().OpenDialog;
    request.DefaultExt = std::string(SActZipDefaultExt);
    request.FileName = Name;
    request.FilterIndex = 1;
    request.InitialDir = Folder.empty() ? std::string(1, '.') : Folder;
    std::string chosen;
    if (Save) {
        request.Title = std::string(SActSaveArchiveTitle);
        request.Filter = std::string(SActSaveArchiveFilter);
        // The question about an existing file is asked below, in words of our own.
        request.ConfirmOverwrite = false;
        if (!DesktopServices().SaveFileDialog(request, chosen) || chosen.empty()) {
            return {};
        }
        // A new archive replaces a file of that name only when the user says so.
        struct stat st {};
        if (::lstat(chosen.c_str(), &st) == 0 &&
            !AskYesNo(nullptr, Format(SNewArchiveExists, {chosen}), std::string(SConfirmCaption))) {
            return {};
        }
        return chosen;
    }
    request.Title = std::string(SActOpenArchiveTitle);
    request.Filter = std::string(SActOpenArchiveFilter);
    if (!DesktopServices().OpenFileDialog(request, chosen) || !FileExists(chosen)) {
        return {};
    }
    return chosen;
}

namespace {

// The lines of a list of paths in a message: at most ten, then how many more.
std::string ListedLines(const std::vector<std::string>& Lines) {
    constexpr std::size_t MaxListed = 10;
    std::string list;
    for (std::size_t i = 0; i < Lines.size() && i < MaxListed; ++i) {
        if (!list.empty()) {
            list += "\r\n";
        }
        list += Lines[i];
    }
    if (Lines.size() > MaxListed) {
        list += "\r\n";
        list += Format(SSubfoldersMore, {static_cast<std::int64_t>(Lines.size() - MaxListed)});
    }
    return list;
}

// A new archive that is not kept goes with every volume a split made of it; but only
// where its name was free before: a file or set there is the one the archive was to
// replace, which the engine leaves as it was until the archive is whole and named.
void RemoveNewArchive(const std::string& Archive, bool Split, bool NameWasFree) {
    if (!NameWasFree) {
        return;
    }
    for (const std::string& file : Split ? ArchiveVolumes(Archive) : std::vector<std::string>{Archive}) {
        DeleteFile(file);
    }
}

} // namespace

void RunAddFiles(const std::string& Archive, const std::vector<std::string>& Paths, bool New, bool Mail) {
    TfrmProgress form;
    TZipArchiverVesk& e = form.ZipArchive();
    form.CancelFlag = false;
    e.SetPassword("");
    e.EncryptMode() = 0;
    struct TForgetPassword {
        TZipArchiverVesk& E;
        ~TForgetPassword() { E.SetPassword(""); }
    } forget{e};

    // Asked before anything is made: Cancel adds nothing and mails nothing.
    TSecureString chosenPassword;
    if (ProgramOptions.UseEncryption) {
        TfrmEncrypt dialog;
        dialog.Archiver = &e;
        if (dialog.exec() != QDialog::Accepted) {
            ActionFailed = true; // cancelled: nothing added
            return;
        }
        chosenPassword.Assign(dialog.Password());
        e.SetPassword(chosenPassword.Str());
        e.EncryptMode() = dialog.EncryptionType();
        e.SetEncryptionMethod(dialog.EncryptionMethod());
        e.UseMasterKey = dialog.MasterKeyEnabled();
        e.MasterKeyCert = MasterKeyCert.Context;
        form.EncryptFileNames = dialog.EncryptFilenames();
    }
    const std::uint8_t spanning = ProgramOptions.Spanning;
    const bool split = spanning != 0 && New;
    if (split) {
        e.SetSpanningMode(smSplitting);
        e.SpanningOptions().SetVolumeSize(spanning == 1 ? vsAutoDetect
                                                        : static_cast<TZAVolumeSize>(spanning));
    } else {
        e.SetSpanningMode(smNone);
    }

    bool cancelled = false;
    bool created = false;
    std::int32_t entries = -1;
    // Why the add changed nothing, taken before the names' rewrite, another update.
    std::string_view nothingAdded;
    bool addsFailed = false;
    // Whether the new archive's name (or a split set's last volume) was free: what is there
    // is the user's until the new archive takes its place.
    struct stat there {};
    const bool nameWasFree = New && ::lstat(Archive.c_str(), &there) != 0 && errno == ENOENT;
    // An add that ends with nothing to keep (stopped, aborted, nothing added) drops the
    // new archive before its close could give it its name.
    const auto dropNewArchive = [&] {
        if (New) {
            e.SetCancelled(true);
        }
    };
    try {
        form.OpenTargetArchive(Archive, New);
        created = New;
        const bool wasEmpty = e.GetItemCount() == 0;
        ShowRecoveryNotices(e.RecoveryNotices());
        // Opening may have asked for the password of encrypted names: the new entries
        // take the password chosen for this add (none when none was), the names keep
        // theirs unless the user asked for them to take this add's.
        e.SetPassword(chosenPassword.Str());
        if (form.EncryptFileNames) {
            e.SetEncryptCentralDirectory(true);
        }
        e.WavCompression = ProgramOptions.WavCompression;
        e.JpegCompression = ProgramOptions.JpegCompression;
        e.Options().SetUTF8(ProgramOptions.UseUTF8);
        e.StoreIfLarger = ProgramOptions.StoreFiles;
        e.SetCompressionMethod(CompressionMethodOf(ProgramOptions.CompMethod));
        e.SetCompressionLevel(CompressionLevelOf(ProgramOptions.CompLevel));
        form.ShowProgress();
        try {
            form.AddPaths(Paths, ProgramOptions.Action);
            nothingAdded = NothingAddedReason(e, ProgramOptions.Action, wasEmpty);
            addsFailed = e.AddsFailed();
        } catch (const EAddCancelled&) {
            cancelled = true;
        }
        // A press that was never asked about (made as the add ended) stops nothing.
        cancelled = cancelled || form.CancelConfirmed || e.Cancelled();
        // A new set of volumes is written whole in one update, which masked every local
        // header as it wrote it under the encrypted directory; the set takes no second.
        if (form.EncryptFileNames && !cancelled && !form.Aborted && e.SpanningMode() == smNone) {
            form.CommitDone();
            e.RewriteLocalHeaders("*.*");
        }
        if (e.Directory() != nullptr) {
            entries = e.Directory()->Count();
        }
    } catch (...) {
        form.Finish();
        dropNewArchive();
        CloseEngineQuietly(e);
        // A new archive that failed is not kept half made; its files are all on disk.
        if (created) {
            RemoveNewArchive(Archive, split, nameWasFree);
        }
        throw;
    }
    form.Finish();
    if (cancelled || form.Aborted || entries == 0) {
        dropNewArchive();
    }
    form.CloseTargetArchive();
    // What was asked for is done: a stop signal from now on stops nothing.
    ActionChangeMade = !cancelled && !form.Aborted && !(New && entries == 0);
    // Cancelled, aborted, or a chosen file not added (it failed, or was gone): the
    // command did not do all it was asked.
    if (cancelled || form.Aborted || form.ItemsFailed || !form.NotAdded().empty() || (New && entries == 0)) {
        ActionFailed = true;
    }

    if (cancelled) {
        // Asked for and confirmed: nothing more to say.
        if (New) {
            RemoveNewArchive(Archive, split, nameWasFree);
        }
        return;
    }
    if (form.Aborted) {
        if (New) {
            RemoveNewArchive(Archive, split, nameWasFree);
        }
        ShowMessageBox(Format(New ? SAddAbortedNew : SAddAbortedExisting, {Archive}), TMsgIcon::Warning);
        return;
    }
    if (!form.NotAdded().empty()) {
        ShowMessageBox(Format(SFilesNotAdded, {ListedLines(form.NotAdded())}), TMsgIcon::Warning);
    }
    if (New && entries == 0) {
        // Never an archive without the files chosen. Freshening has nothing to replace
        // in a new archive: the action, not the files, is why.
        RemoveNewArchive(Archive, split, nameWasFree);
        ShowMessageBox(
            Format(ProgramOptions.Action == 2 && !addsFailed ? SNewArchiveFreshenOnly : SNewArchiveEmpty,
                   {Archive}),
            TMsgIcon::Warning);
        return;
    }
    // An add to an archive that changed nothing says why, and mails nothing.
    if (!nothingAdded.empty()) {
        // Where the action was chosen, when it is the reason: this program has no dialog
        // of its own that shows it.
        const bool byAction = nothingAdded != SAddNothingFound && nothingAdded != SAddNothingAfterFailures;
        ShowMessageBox(Format(nothingAdded, {Archive}) +
                           (byAction ? std::string(SActionChosenInOptions) : std::string()),
                       TMsgIcon::Warning);
        return;
    }
    if (Mail && !MailArchive(Archive)) {
        ActionFailed = true;
    }
}

namespace {

// The subfolders of the chosen folders that the add leaves out by the options, named
// as the folder's name and the subfolder's.
std::vector<std::string> SubfoldersLeftOut(const std::vector<std::string>& Paths) {
    std::vector<std::string> folders;
    const TOptions& o = ProgramOptions;
    if (o.IncludeSubfolders) {
        return folders;
    }
    for (const std::string& path : Paths) {
        const std::string p = ExcludeTrailingPathDelimiter(path);
        if (!DirectoryExists(p)) {
            continue;
        }
        const std::string parent = ExtractFileName(p);
        std::vector<std::string> found;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_directory(typeError)) {
                continue;
            }
            // Hidden folders too: with subfolders the add takes the plain files in them.
            found.push_back(parent + "/" + it->path().filename().string());
        }
        std::sort(found.begin(), found.end());
        folders.insert(folders.end(), found.begin(), found.end());
    }
    return folders;
}

// A context-menu user never sees the subfolder option, so folders it leaves out are
// named before anything is written; false when the user would rather add nothing.
bool AcceptSubfoldersLeftOut(const std::vector<std::string>& Paths) {
    const std::vector<std::string> folders = SubfoldersLeftOut(Paths);
    if (folders.empty()) {
        return true;
    }
    TMessageRequest request;
    request.Text = Format(SSubfoldersLeftOut, {ListedLines(folders)});
    request.Caption = std::string(SSubfoldersLeftOutCaption);
    request.Icon = TMsgIcon::Warning;
    request.Buttons = TMsgButtons::OKCancel;
    return DesktopServices().MessageBox(request) == mrOk;
}

// The chosen paths that are still there. Those that are not (moved or deleted after
// they were chosen, or out of reach) are named before anything is asked or written:
// when none is left nothing happens; otherwise OK goes on with the rest and Cancel adds
// nothing (an empty answer).
std::vector<std::string> PathsStillThere(const std::vector<std::string>& Paths) {
    std::vector<std::string> there, missing;
    for (const std::string& path : Paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            there.push_back(path);
            continue;
        }
        const int error = errno;
        missing.push_back(error == ENOENT || error == ENOTDIR
                              ? path
                              : Format(SMissingWithReason, {path, SysErrorMessage(error)}));
    }
    if (missing.empty()) {
        return there;
    }
    TMessageRequest request;
    request.Caption = std::string(SFilesMissingCaption);
    if (there.empty()) {
        request.Text = Format(SNothingToAdd, {ListedLines(missing)});
        request.Icon = TMsgIcon::Error;
        request.Buttons = TMsgButtons::OK;
        DesktopServices().MessageBox(request);
        return {};
    }
    request.Text = Format(SSomeFilesMissing, {ListedLines(missing)});
    request.Icon = TMsgIcon::Warning;
    request.Buttons = TMsgButtons::OKCancel;
    if (DesktopServices().MessageBox(request) != mrOk) {
        return {};
    }
    return there;
}

} // namespace

void AddFilesFromList(const std::string& ListFile, bool New, bool Mail) {
    const std::vector<std::string> listed = ReadActionList(ListFile);
    if (listed.empty()) {
        return;
    }
    const std::vector<std::string> paths = PathsStillThere(listed);
    // Chosen paths that are gone are not added; none left, or Cancel, adds nothing.
    if (paths.size() < listed.size()) {
        ActionFailed = true;
    }
    if (paths.empty()) {
        return;
    }
    const std::string first = ExcludeTrailingPathDelimiter(paths.front());
    const std::string folder = ExtractFilePath(first);
    std::string proposal;
    if (New) {
        proposal = StripFileExt(ExtractFileName(first));
        proposal += ".zip";
    }
    const std::string archive = AskArchiveName(New, proposal, folder);
    if (archive.empty() || !AcceptSubfoldersLeftOut(paths)) {
        ActionFailed = true; // cancelled: nothing added
        return;
    }
    // The split size is for new archives (RunAddFiles): an archive that is there is never
    // split, and the user is told so before the add, not left to find one file after it.
    if (!New && ProgramOptions.Spanning != 0 &&
        !AskYesNo(nullptr, Format(SAddExistingNotSplit, {archive}), std::string(SConfirmCaption))) {
        ActionFailed = true; // declined: nothing added
        return;
    }
    RunAddFiles(archive, paths, New, Mail);
}

void ZipAndEmailFromList(const std::string& ListFile) {
    AddFilesFromList(ListFile, true, true);
}

} // namespace vesk
