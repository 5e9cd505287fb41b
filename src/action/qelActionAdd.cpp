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
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace vesk {

using namespace action;

namespace {

// Search attributes of the add: plain files, with hidden and system files, and each
// with folders.
constexpr std::int32_t AttrPlain = 489;
constexpr std::int32_t AttrWithSystem = 495;
constexpr std::int32_t AttrPlainFolders = 505;
constexpr std::int32_t AttrWithSystemFolders = 511;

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
}

TfrmProgress::~TfrmProgress() {
    CloseEngineQuietly(*FZipArchive);
    FZipArchive->SetPassword("");
    FZipArchive->ClearRecipients();
}

void TfrmProgress::FormShow() {
    TfrmActionProgress::FormShow();
    Label2->clear();
    Label1->setText(ToQt(std::string(SSaving) + ArchivePath));
    setWindowTitle(ToQt(std::string(SSavingCaption) + ArchivePath));
}

void TfrmProgress::ZipArchiveOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel) {
    ShowOverallProgress(Progress, Phase, Cancel, SCancelAddQuestion, TotProgressBar);
}

void TfrmProgress::ZipArchiveFileProgress(const std::string& FileName, double Progress) {
    Label2->setText(ToQt(std::string(SCompressingFile) + FileName));
    repaint();
    FileProgressBar->setValue(static_cast<int>(std::lround(Progress)));
    QCoreApplication::processEvents();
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
    e.SetBaseDir(ExtractFilePath(ExcludeTrailingPathDelimiter(Paths.front())));
    std::vector<std::string> masks;
    for (const std::string& path : Paths) {
        const std::string p = ExcludeTrailingPathDelimiter(path);
        masks.push_back(DirectoryExists(p) ? FolderMask(p) : ExtractFileName(p));
    }
    e.SetFileMasks(masks);
    // The archive never takes itself in (a selected folder may hold it): reading it
    // while it is rewritten would store garbage.
    const std::string self = ExpandFileName(e.FileName());
    e.OnConfirmProcessFile = [self](TComponent*, const std::string& FileName, TZAProcessOperation Operation,
                                    bool& Confirm) {
        if (Operation == poAdd && vkc::SameFile(FileName, self)) {
            Confirm = false;
        }
    };
    e.Options().SetSearchAttr(attributes);
    switch (Action) {
    case 0:
        e.Options().SetOverwriteMode(omAlways);
        e.AddFiles();
        break;
    case 1:
        e.Options().SetOverwriteMode(omIfNewer);
        e.AddFiles();
        break;
    case 2:
        e.Options().SetOverwriteMode(omIfNewer);
        e.BeginUpdate();
        try {
            for (const std::string& mask : masks) {
                e.FreshenItems(mask, attributes, "");
            }
        } catch (...) {
            e.CancelUpdate();
            throw;
        }
        e.EndUpdate();
        break;
    default:
        break;
    }
}

// --- Mail ----------------------------------------------------------------------------------

std::string MailProgram() {
    static const std::string program = [] {
        const char* v = std::getenv("VESK_MAIL_PROGRAM");
        return v != nullptr && v[0] == '/' ? std::string(v) : std::string(SMailProgram);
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

void MailArchive(const std::string& Path) {
    std::vector<std::string> args{"--subject", ExtractFileName(Path)};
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
        return;
    }
    while (!status->has_value()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (**status != 0) {
        ShowErrorMessage(Format(SSendMailHelperFailed, {ExtractFileName(program), std::int64_t{**status}}),
                         true);
    }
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

void RunAddFiles(const std::string& Archive, const std::vector<std::string>& Paths, bool New, bool Mail) {
    TfrmProgress form;
    TZipArchiverVesk& e = form.ZipArchive();
    form.CancelFlag = false;
    e.SetPassword("");
    e.EncryptMode() = 0;
    bool finished = false;
    {
        struct TCleanUp {
            TfrmProgress& Form;
            const std::string& Archive;
            bool New;
            bool Mail;
            bool& Finished;
            ~TCleanUp() {
                Form.Finish();
                try {
                    Form.CloseTargetArchive();
                } catch (...) {
                    // The error of the add itself is the one reported.
                    if (Finished) {
                        Finished = false;
                    }
                }
                Form.ZipArchive().SetPassword("");
                if (New && Form.CancelFlag && !Form.ArchivePath.empty()) {
                    DeleteFile(Archive);
                }
            }
        } cleanUp{form, Archive, New, Mail, finished};

        if (ProgramOptions.UseEncryption) {
            TfrmEncrypt dialog;
            dialog.Archiver = &e;
            if (dialog.exec() != QDialog::Accepted) {
                return;
            }
            e.SetPassword(dialog.Password());
            e.EncryptMode() = dialog.EncryptionType();
            e.SetEncryptionMethod(dialog.EncryptionMethod());
            e.UseMasterKey = dialog.MasterKeyEnabled();
            e.MasterKeyCert = MasterKeyCert.Context;
            form.EncryptFileNames = dialog.EncryptFilenames();
        }
        const std::uint8_t spanning = ProgramOptions.Spanning;
        if (spanning != 0 && New) {
            e.SetSpanningMode(smSplitting);
            e.SpanningOptions().SetVolumeSize(spanning == 1 ? vsAutoDetect
                                                            : static_cast<TZAVolumeSize>(spanning));
        } else {
            e.SetSpanningMode(smNone);
        }
        form.OpenTargetArchive(Archive, New);
        e.SetEncryptCentralDirectory(form.EncryptFileNames);
        e.WavCompression = ProgramOptions.WavCompression;
        e.JpegCompression = ProgramOptions.JpegCompression;
        e.Options().SetUTF8(ProgramOptions.UseUTF8);
        e.StoreIfLarger = ProgramOptions.StoreFiles;
        e.SetCompressionMethod(CompressionMethodOf(ProgramOptions.CompMethod));
        e.SetCompressionLevel(CompressionLevelOf(ProgramOptions.CompLevel));
        form.ShowProgress();
        form.AddPaths(Paths, ProgramOptions.Action);
        if (form.EncryptFileNames && !e.Cancelled() && !form.CancelFlag) {
            e.RewriteLocalHeaders("*.*");
        }
        finished = !form.CancelFlag && !e.Cancelled();
    }
    if (Mail && finished) {
        MailArchive(Archive);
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
    constexpr std::size_t MaxListed = 10;
    std::string list;
    for (std::size_t i = 0; i < folders.size() && i < MaxListed; ++i) {
        if (!list.empty()) {
            list += "\r\n";
        }
        list += folders[i];
    }
    if (folders.size() > MaxListed) {
        list += "\r\n";
        list += Format(SSubfoldersMore, {static_cast<std::int64_t>(folders.size() - MaxListed)});
    }
    TMessageRequest request;
    request.Text = Format(SSubfoldersLeftOut, {list});
    request.Caption = std::string(SSubfoldersLeftOutCaption);
    request.Icon = TMsgIcon::Warning;
    request.Buttons = TMsgButtons::OKCancel;
    return DesktopServices().MessageBox(request) == mrOk;
}

} // namespace

void AddFilesFromList(const std::string& ListFile, bool New, bool Mail) {
    const std::vector<std::string> paths = ReadActionList(ListFile);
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
        return;
    }
    RunAddFiles(archive, paths, New, Mail);
}

void ZipAndEmailFromList(const std::string& ListFile) {
    AddFilesFromList(ListFile, true, true);
}

} // namespace vesk
