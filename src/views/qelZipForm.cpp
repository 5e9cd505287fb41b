#include "qelZipForm.h"

#include "qelAddDragged.h"
#include "qelMakeSFXBasic.h"
#include "qelZipProperties.h"
#include "xarcArchiveSplitter.h"
#include "xarcStrings.h"

#include "ArchiveKind.h"
#include "ZADirArray.h"
#include "ZAException.h"
#include "ZANames.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelMainServices.h"
#include "qelViewResults.h"
#include "qelViewStrings.h"
#include "qelZipPrompts.h"
#include "rtl/SafePath.h"
#include "rtl/SecureString.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <utility>
#include <sys/stat.h>

namespace vesk {

namespace {

std::string LowerUtf8(const std::string& S) {
    return LowerPathCase(S);
}

// Search attributes of adding: files, and folders when the tree is walked; hidden and
// system files only when asked for.
constexpr std::int32_t AddAttrAll = 0x1EF;
constexpr std::int32_t AddAttrPlain = 0x1E9;
constexpr std::int32_t AddAttrFolder = 0x10;
constexpr std::int32_t InstallerSearchAttr = 0x1EF;
constexpr std::int32_t DeleteSearchAttr = 0x1FF;

// Whether two paths name one file: the same full path, or the same file on disk.
bool IsSameFile(const std::string& A, const std::string& B) {
    if (ExpandFileName(A) == ExpandFileName(B)) {
        return true;
    }
    struct stat a {};
    struct stat b {};
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

std::uint16_t ZipMethodIndex(std::uint16_t Method, std::uint16_t Flags) {
    const unsigned option = (Flags >> 1) & 3;
    switch (Method) {
    case zcmStore:
        return 1;
    case zcmDeflate: {
        static constexpr std::uint16_t Deflate[4] = {2, 5, 4, 3};
        return Deflate[option];
    }
    case zcmDeflate64: {
        static constexpr std::uint16_t Deflate64[4] = {6, 9, 8, 7};
        return Deflate64[option];
    }
    case zcmDCL:
        return 11;
    case zcmBZip2:
        return 10;
    case zcmLZMA:
        return 25;
    case zcmJPEG:
        return 27;
    case zcmWAVPACK:
        return 26;
    case zcmPPMD:
        return 12;
    default:
        return 0;
    }
}

// --- Creation --------------------------------------------------------------------------

TfrmZip::TfrmZip(QWidget* Owner, QWidget* HostPanel)
    : TfrmBaseZip(Owner, HostPanel), FOwnEngine(std::make_unique<TZipArchiverVesk>()) {
    FEngine = FOwnEngine.get();
    FEngine->SetName("ZipArchive");
    FormCreate();
}

TfrmZip::~TfrmZip() {
    // The engine goes with the view; a pending change is committed, never lost.
    if (FOwnEngine && FOwnEngine->IsOpen()) {
        WipeString(FNamesPassword);
        FOwnEngine->SetPassword(std::string());
        FOwnEngine->CloseArchive();
    }
}

void TfrmZip::FormCreate() {
    setObjectName(QStringLiteral("frmZip"));
    TZipArchiverVesk& e = *FEngine;
    // The engine's design settings.
    SetZipDesignSettings(e);
    e.SpanningOptions().SetVolumeSize(vsAutoDetect);
    e.SpanningOptions().SetAdvancedNaming(false);
    e.Options().SetShareMode(smShareDenyWrite);
    e.Options().SetFlushBuffers(false);
    AttachEvents(e);
    // Then what the options say.
    e.Options().SetOEMFileNames(ProgramOptions.UseOEMConversion);
    e.SetExtractCorruptedFiles(ProgramOptions.ExtractCorruptFiles);
    e.SetZip64Mode(ProgramOptions.UseOldLimits ? zmDisabled : zmAuto);
    // Files dropped on the list arrive through its viewport; whether they are taken is
    // the form's drop-target state (acceptDrops), which the main window sets.
    ZipView->viewport()->setAcceptDrops(true);
    ZipView->viewport()->installEventFilter(this);
}

void TfrmZip::AttachEvents(TZipArchiverVesk& Engine) {
    Engine.OnFileProgress = [this](TComponent*, const std::string& FileName, double,
                                   TZAProcessOperation Operation, TZAProgressPhase Phase,
                                   bool&) { ZipArchiveFileProgress(FileName, Operation, Phase); };
    Engine.OnOverallProgress = [this](TComponent*, double Progress, TZAProcessOperation Operation,
                                      TZAProgressPhase Phase, bool& Cancel) {
        ZipArchiveOverallProgress(Progress, Operation, Phase, Cancel);
    };
    Engine.OnPassword = [this](TComponent*, const std::string& FileName, std::string& NewPassword,
                               bool& Skip) { ZipArchivePassword(FileName, NewPassword, Skip); };
    Engine.OnProcessFileFailure = [this](TComponent*, const std::string& FileName,
                                         TZAProcessOperation Operation, int, int,
                                         const std::string& ErrorMessage, TZAAction& Action) {
        ZipArchiveProcessFileFailure(FileName, Operation, ErrorMessage, Action);
    };
}

void TfrmZip::SetZipArchive(TZipArchiverVesk* Engine) {
    FEngine = Engine != nullptr ? Engine : FOwnEngine.get();
    AttachEvents(*FEngine);
}

// --- Virtual operations ----------------------------------------------------------------

TStream* TfrmZip::GetArchiveStream() {
    return FEngine->ArchiveStream();
}

void TfrmZip::GetItem(int Index, TArchiveItem& Item) {
    TZAArchiveItem z;
    if (!FEngine->GetItemInfo(Index, z)) {
        throw Exception(Format("List index out of bounds (%d)", {std::int64_t{Index}}));
    }
    Item = TArchiveItem{};
    Item.FileName = std::move(z.FileName);
    Item.Path = std::move(z.StoredPath);
    Item.PackedSize = z.CompressedSize;
    Item.UnpackedSize = z.UncompressedSize;
    Item.Ratio = z.CompressionRate;
    Item.Encrypted = z.Encrypted;
    Item.Signed = z.Signed;
    Item.CRC = z.CRC;
    Item.Attributes = z.ExternalAttributes;
    // A name ending in "/" is a folder whatever its attributes say (Python's zipfile,
    // for one, writes folder entries without the folder bit).
    if (const TZADirArray* dir = FEngine->Directory()) {
        const std::string_view stored = dir->ItemsPtr(Index).Name;
        if (!stored.empty() && stored.back() == '/') {
            Item.Attributes |= faDirectory;
        }
    }
    // A time stamp no date can be made of (some writers leave it zero) shows as the
    // earliest date instead of making the whole archive unreadable.
    try {
        Item.Modified = DosDateTimeToDateTime(z.FileDate, z.FileTime);
    } catch (const EConvertError&) {
        Item.Modified = 0;
    }
    Item.MethodIndex = ZipMethodIndex(z.Method, z.Flags);
}

std::string TfrmZip::ItemPlace(int Index) {
    TArchiveItem item;
    GetItem(Index, item);
    const TZADirArray* dir = FEngine->Directory();
    const bool backslash = dir == nullptr || BackslashSeparates(dir->ItemsPtr(Index).VersionMadeBy);
    return SafeEntryPath(item.Path + item.FileName, backslash);
}

bool TfrmZip::HasInstaller() {
    if (!FEngine->IsOpen()) {
        return false;
    }
    FEngine->SetBaseDir(std::string());
    FEngine->Options().SetRecurse(false);
    TZAArchiveItem item;
    return FEngine->FindFirst("setup.exe", item, InstallerSearchAttr, "") ||
           FEngine->FindFirst("install.exe", item, InstallerSearchAttr, "");
}

int TfrmZip::GetItemCount() {
    return FEngine->GetItemCount();
}

void TfrmZip::SetTempDir(const std::string& Folder) {
    FEngine->SetTempDir(Folder);
}

// A password is kept only for the operation it was given for; without one, the engine
// goes back to the password of the open archive's encrypted directory, if any.
void TfrmZip::SetPassword(const std::string& Password) {
    FEngine->SetPassword(Password.empty() ? FNamesPassword : Password);
}

void TfrmZip::KeepNamesPassword() {
    if (FEngine->IsOpen() && FEngine->GetEncryptCentralDirectory() && !FEngine->Password().empty()) {
        FNamesPassword = FEngine->Password();
    }
}

void TfrmZip::ShowProperties() {
    TfrmZipProperties dialog(this);
    dialog.Archiver = FEngine;
    dialog.exec();
}

void TfrmZip::OpenArchive(const std::string& FileName) {
    if (FEngine->IsOpen()) {
        CloseArchive(true);
    }
    SetListedFile({});
    const TListedFile listed = ListedFileOf(FileName);
    FEngine->SetFileName(FileName);
    // A file whose directory had to be rebuilt from its local headers and gave no
    // entry at all is not an archive that opened: showing it as an empty archive would
    // report a failure as success (and invite adding to a damaged file).
    bool repaired = false;
    TNotifyEvent previous = FEngine->AfterRepair;
    FEngine->AfterRepair = [&repaired, &previous](TComponent* Sender) {
        repaired = true;
        if (previous) {
            previous(Sender);
        }
    };
    try {
        FEngine->OpenArchive();
    } catch (...) {
        FEngine->AfterRepair = previous;
        throw;
    }
    FEngine->AfterRepair = previous;
    if (repaired && FEngine->GetItemCount() == 0) {
        FEngine->CloseArchive();
        throw EZAException(35, FEngine);
    }
    SetArchiveFileName(FileName);
    // A directory read with a typed password is encrypted again with it by every update.
    KeepNamesPassword();
    // The engine keeps no record of the files of a set of volumes: the view keeps one of
    // each, the named file as it was before its directory was read.
    SetListedFile(IsSpanned() ? listed : TListedFile{});
    if (IsSpanned()) {
        SetListedVolumes(FEngine->SplitVolumeFileNames());
    }
}

TfrmBaseZip::TArchiveOnDisk TfrmZip::ArchiveOnDisk() {
    if (FEngine->IsOpen() && IsSpanned()) {
        return TfrmBaseZip::ArchiveOnDisk();
    }
    using TEngineOnDisk = TZipArchiverVesk::TArchiveOnDisk;
    switch (FEngine->ArchiveOnDisk()) {
    case TEngineOnDisk::Unchanged:
        return TArchiveOnDisk::Unchanged;
    case TEngineOnDisk::ChangedInPlace:
        return TArchiveOnDisk::ChangedInPlace;
    case TEngineOnDisk::Replaced:
        return TArchiveOnDisk::Replaced;
    case TEngineOnDisk::Gone:
        return TArchiveOnDisk::Gone;
    default:
        return TArchiveOnDisk::Unknown;
    }
}

void TfrmZip::CloseArchive(bool ClearView) {
    SetListedFile({});
    if (FEngine->IsOpen()) {
        WipeString(FNamesPassword);
        FEngine->SetPassword(std::string());
        const std::string file = FEngine->FileName();
        // Pending entries count: closing commits them.
        const bool empty = FEngine->GetItemCount() == 0;
        FEngine->CloseArchive();
        // An archive this view created in this run leaves no file once it holds no
        // entry, whether nothing was added or everything was deleted again; an archive
        // the user opened is the user's, empty or not.
        const std::string key = ExpandFileName(file);
        struct stat st {};
        const auto replaced = FReplacedFiles.find(key);
        const bool replacedStays = replaced != FReplacedFiles.end() && ::lstat(file.c_str(), &st) == 0 &&
                                   replaced->second == std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
        if (replaced != FReplacedFiles.end()) {
            FReplacedFiles.erase(replaced);
        }
        // The file a new archive was to replace is the user's while it is still there.
        if (empty && FCreatedArchives.erase(key) != 0 && !replacedStays) {
            DeleteFile(file);
        }
    }
    if (ClearView) {
        SetArchiveFileName(std::string());
        ClearList();
        ClearStatusBar();
    }
}

void TfrmZip::ExtractFiles(const std::string& Mask, const std::string& TargetDir, bool Recurse,
                           bool CreateDirs) {
    struct TClear {
        TfrmZip& V;
        ~TClear() { V.SetPassword(std::string()); }
    } clear{*this};
    FEngine->SetFileMasks({Mask});
    FEngine->Options().SetRecurse(Recurse);
    FEngine->Options().SetCreateDirs(CreateDirs);
    FEngine->SetBaseDir(TargetDir);
    FEngine->ExtractItems();
}

void TfrmZip::ExtractFileList(const std::vector<std::string>& List, const std::string& TargetDir,
                              bool Recurse, bool CreateDirs) {
    struct TClear {
        TfrmZip& V;
        ~TClear() { V.SetPassword(std::string()); }
    } clear{*this};
    FEngine->Options().SetRecurse(Recurse);
    FEngine->Options().SetCreateDirs(CreateDirs);
    FEngine->SetBaseDir(TargetDir);
    FEngine->ExtractItemList(List);
}

void TfrmZip::ExtractAll(const std::string& TargetDir, bool CreateDirs) {
    LastExtraction = {};
    FRunAborted = false;
    FExtractingAll = true;
    struct TEnd {
        TfrmZip& View;
        ~TEnd() {
            View.FExtractingAll = false;
            TExtractionEnd& end = View.LastExtraction;
            end.Stopped = end.Stopped || View.FRunAborted || View.FEngine->Cancelled();
            // Entries whose password was skipped were not written.
            for (const std::string& name : View.FEngine->SkippedItems()) {
                end.Failed.push_back(name);
            }
        }
    } end{*this};
    ExtractFiles("*.*", TargetDir, true, CreateDirs);
}

void TfrmZip::SuspendDropTarget() {
    FDropTargetActive = acceptDrops();
    setAcceptDrops(false);
}

void TfrmZip::ResumeDropTarget() {
    setAcceptDrops(FDropTargetActive);
}

void TfrmZip::StopAudio() {
    FEngine->StopPlaying();
}

// --- Operations of the main window -----------------------------------------------------

void TfrmZip::CreateNewArchive(const std::string& FileName) {
    CloseArchive(true);
    FEngine->SetFileName(FileName);
    SetArchiveFileName(FileName);
    FEngine->OpenArchiveWithMode(fmArchiveCreate);
    FCreatedArchives.insert(ExpandFileName(FileName));
    struct stat st {};
    if (::lstat(FileName.c_str(), &st) == 0) {
        FReplacedFiles[ExpandFileName(FileName)] = {st.st_dev, st.st_ino};
    } else {
        FReplacedFiles.erase(ExpandFileName(FileName));
    }
}

bool TfrmZip::IsZipFile(const std::string& FileName) {
    {
        // A file that cannot be opened is raised, as opening it would.
        TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
    }
    // Its first bytes or its end records, a volume of a split set (which the engine reads
    // by its last volume), or a self-extractor the engine opens.
    return DetectZipArchive(FileName).Kind == TArchiveKind::Zip;
}

bool TfrmZip::CreatedHere() const {
    return FEngine->IsOpen() && FCreatedArchives.count(ExpandFileName(FEngine->FileName())) != 0;
}

bool TfrmZip::IsSelfExtractor() {
    return FEngine->IsOpen() && FEngine->HasSFXStub();
}

bool TfrmZip::IsSpanned() {
    return FEngine->SpanningMode() != smNone;
}

std::string TfrmZip::GetArchiveFileName() const {
    return FEngine->FileName();
}

void TfrmZip::AddListEntries(const std::vector<std::string>& List, bool PerEntryRecursion, bool SaveFullPath,
                             std::int32_t Attributes, int Action) {
    FRunAborted = false;
    TZipArchiverVesk& e = *FEngine;
    // The archive never takes itself in, as a folder that holds it would otherwise
    // give it: reading it while it is rewritten would store garbage or fail the add.
    const std::string self = ExpandFileName(e.FileName());
    TZAConfirmProcessFileEvent previous = e.OnConfirmProcessFile;
    e.OnConfirmProcessFile = [&](TComponent* Sender, const std::string& FileName,
                                 TZAProcessOperation Operation, bool& Confirm) {
        if (previous) {
            previous(Sender, FileName, Operation, Confirm);
        }
        if (Confirm && Operation == poAdd && IsSameFile(FileName, self)) {
            Confirm = false;
        }
    };
    struct TRestoreEvent {
        TZipArchiverVesk& E;
        TZAConfirmProcessFileEvent& Previous;
        ~TRestoreEvent() { E.OnConfirmProcessFile = std::move(Previous); }
    } restoreEvent{e, previous};
    e.SetFileMasks({});
    const bool wasEmpty = !e.IsOpen() || e.GetItemCount() == 0;
    e.BeginUpdate();
    try {
        for (const std::string& entry : List) {
            const std::string path = ExcludeTrailingPathDelimiter(entry);
            const bool folder = DirectoryExists(path);
            if (PerEntryRecursion) {
                if (folder) {
                    e.Options().SetRecurse(true);
                    Attributes |= AddAttrFolder;
                    e.Options().SetStorePath(SaveFullPath ? spFullPath : spRelativePath);
                } else {
                    // Path mode and attributes stay as the last folder left them.
                    e.Options().SetRecurse(false);
                }
            }
            e.SetBaseDir(ExtractFilePath(path));
            std::string mask = ExtractFileName(path);
            if (folder && mask != "*.*") {
                mask += "/*.*";
            }
            // A file named in a folder that may be entered but not listed is looked for
            // by its full path: a name alone would be searched for in the folder's list.
            if (!folder && Action != 2 && mask.find_first_of("*?") == std::string::npos && FileExists(path) &&
                FolderListError(ExtractFilePath(path)) != 0) {
                mask = path;
            }
            switch (Action) {
            case 1:
                e.Options().SetOverwriteMode(omIfNewer);
                e.AddFilesByMask(mask, Attributes, "");
                break;
            case 2:
                e.Options().SetOverwriteMode(omIfNewer);
                e.UpdateItems(mask, Attributes, "");
                break;
            default:
                e.Options().SetOverwriteMode(omAlways);
                e.AddFilesByMask(mask, Attributes, "");
                break;
            }
        }
    } catch (...) {
        e.CancelUpdate();
        throw;
    }
    e.EndUpdate();
    // An add that changed nothing says why, or the user is left to wonder where the
    // files went. A stopped one was asked for, or its failure said.
    if (!RunStopped()) {
        if (const std::string_view why = NothingAddedReason(e, Action, wasEmpty); !why.empty()) {
            TMessageRequest r;
            r.Owner = MainWindowHandle;
            r.Text = Format(why, {e.FileName()});
            r.Caption = std::string(SWarningCaption);
            r.Icon = TMsgIcon::Warning;
            r.Buttons = TMsgButtons::OK;
            DesktopServices().MessageBox(r);
        }
    }
}

void TfrmZip::AddFileList(const std::vector<std::string>& List, bool Recurse, bool SaveFullPath,
                          bool ResetArchiveBit, bool ArchiveBitOnly, bool IncludeSystemHidden, int Action) {
    if (List.empty()) {
        return;
    }
    TZipArchiverVesk& e = *FEngine;
    e.ResetArchiveAttribute = ResetArchiveBit;
    e.ArchiveAttributeOnly = ArchiveBitOnly;
    std::int32_t attributes = IncludeSystemHidden ? AddAttrAll : AddAttrPlain;
    e.Options().SetRecurse(false);
    e.Options().SetStorePath(SaveFullPath ? spFullPath : spNoPath);
    if (Recurse) {
        e.Options().SetStorePath(SaveFullPath ? spFullPath : spRelativePath);
        attributes |= AddAttrFolder;
        e.Options().SetRecurse(true);
    }
    AddListEntries(List, false, SaveFullPath, attributes, Action);
}

void TfrmZip::AddDroppedFiles(const std::vector<std::string>& List, bool SaveFullPath, bool ResetArchiveBit,
                              bool ArchiveBitOnly, bool IncludeSystemHidden, int Action) {
    if (List.empty()) {
        return;
    }
    TZipArchiverVesk& e = *FEngine;
    e.ResetArchiveAttribute = ResetArchiveBit;
    e.ArchiveAttributeOnly = ArchiveBitOnly;
    e.Options().SetRecurse(false);
    e.Options().SetStorePath(SaveFullPath ? spFullPath : spNoPath);
    AddListEntries(List, true, SaveFullPath, IncludeSystemHidden ? AddAttrAll : AddAttrPlain, Action);
}

void TfrmZip::DeleteItems(const std::string& Mask) {
    FEngine->BeginUpdate();
    try {
        FEngine->DeleteItems(Mask, DeleteSearchAttr, "");
    } catch (...) {
        FEngine->CancelUpdate();
        throw;
    }
    FEngine->EndUpdate();
}

void TfrmZip::DeleteItemList(const std::vector<std::string>& Names) {
    FEngine->BeginUpdate();
    try {
        FEngine->DeleteItemList(Names);
    } catch (...) {
        FEngine->CancelUpdate();
        throw;
    }
    FEngine->EndUpdate();
}

void TfrmZip::DeleteItemList(const std::vector<std::string>& Names, bool KeepInTrash) {
    if (!KeepInTrash) {
        DeleteItemList(Names);
        return;
    }
    struct TClear {
        TfrmZip& V;
        ~TClear() { V.SetPassword(std::string()); }
    } clear{*this};
    FEngine->DeleteItemListToTrash(Names, ViewTempFolder());
}

void TfrmZip::DeleteItemIndices(const std::vector<int>& Indices, bool KeepInTrash) {
    const std::vector<std::int32_t> indices(Indices.begin(), Indices.end());
    if (KeepInTrash) {
        struct TClear {
            TfrmZip& V;
            ~TClear() { V.SetPassword(std::string()); }
        } clear{*this};
        FEngine->DeleteItemIndicesToTrash(indices, ViewTempFolder());
        return;
    }
    FEngine->BeginUpdate();
    try {
        FEngine->DeleteItemIndices(indices);
    } catch (...) {
        FEngine->CancelUpdate();
        throw;
    }
    FEngine->EndUpdate();
}

void TfrmZip::ExtractItemIndexList(const std::vector<int>& ItemIndices, const std::string& TargetDir,
                                   bool CreateDirs) {
    struct TClear {
        TfrmZip& V;
        ~TClear() { V.SetPassword(std::string()); }
    } clear{*this};
    FEngine->Options().SetRecurse(true);
    FEngine->Options().SetCreateDirs(CreateDirs);
    FEngine->SetBaseDir(TargetDir);
    FEngine->ExtractItemIndices(std::vector<std::int32_t>(ItemIndices.begin(), ItemIndices.end()));
}

void TfrmZip::RenameItem(const std::string& OldName, const std::string& NewName) {
    FEngine->RenameItem(OldName, NewName);
}

std::string TfrmZip::GetArchiveComment() {
    return FEngine->IsOpen() ? FEngine->GetArchiveComment() : std::string();
}

void TfrmZip::SetArchiveComment(const std::string& Text) {
    FEngine->BeginUpdate();
    try {
        FEngine->SetArchiveComment(Text);
    } catch (...) {
        FEngine->CancelUpdate();
        throw;
    }
    FEngine->EndUpdate();
}

void TfrmZip::SetOverwriteMode(TZAOverwriteMode Mode) {
    FEngine->Options().SetOverwriteMode(Mode);
}

void TfrmZip::SetExtractCorruptedFiles(bool Value) {
    FEngine->SetExtractCorruptedFiles(Value);
}

void TfrmZip::SetOEMFileNames(bool Value) {
    FEngine->Options().SetOEMFileNames(Value);
}

void TfrmZip::EncryptArchive() {
    FRunAborted = false;
    FEngine->EncryptItems();
}

bool TfrmZip::RunStopped() const {
    return FRunAborted || FEngine->Cancelled();
}

void TfrmZip::EncryptNamesAfterRun(bool WasEncrypted) {
    if (RunStopped()) {
        // Names that were plain stay plain, as the file still has them; names that were
        // encrypted stay so with the key they had.
        if (FEngine->IsOpen() && !WasEncrypted) {
            FEngine->SetEncryptCentralDirectory(false);
        }
        return;
    }
    if (FEngine->IsOpen() && FEngine->SpanningMode() != smNone) {
        // A set of volumes is written whole in one update, which masked every local
        // header as it wrote it under the encrypted directory; the set takes no second.
        return;
    }
    FHeadersPass = true;
    const struct TPassEnds {
        bool& Flag;
        ~TPassEnds() { Flag = false; }
    } ends{FHeadersPass};
    FEngine->RewriteLocalHeaders("*.*");
}

void TfrmZip::SignArchive() {
    FEngine->SignItems();
}

void TfrmZip::ClearItemMarks() {
    if (TZADirArray* dir = FEngine->Directory()) {
        dir->ClearMarks();
    }
}

void TfrmZip::TestArchive(const std::function<void()>& OnTested) {
    FFailedTests = 0;
    auto results = std::make_unique<TfrmViewResults>(MainWindowHandle);
    FResults = results.get();
    struct TDone {
        TfrmZip& View;
        ~TDone() { View.FResults = nullptr; }
    } done{*this};
    results->StartResults(FEngine->FileName());
    FEngine->Options().SetRecurse(true);
    FEngine->TestItems("*.*", AllEntriesAttr, "");
    // Entries whose password was skipped were not checked, nor were those a cancelled
    // test never reached: either keeps the archive from being called error-free.
    results->AddSummary(FFailedTests, static_cast<std::int64_t>(FEngine->SkippedItems().size()),
                        FEngine->Cancelled());
    if (OnTested) {
        OnTested();
    }
    results->exec();
}

void TfrmZip::ShowMakeSFX(const std::string& FileName, std::function<bool()> StillAsRead) {
    TfrmSFXBasic dialog(this);
    dialog.SetSourceFile(FileName);
    dialog.SourceStillAsRead = std::move(StillAsRead);
    dialog.exec();
}

void TfrmZip::PlayItem(const std::string& StoredName) {
    // Packed or encrypted audio plays from its unpacked data, as the audio view plays it.
    if (TZADirArray* dir = FEngine->Directory(); dir != nullptr && FEngine->Player != nullptr) {
        for (std::int32_t i = 0; i < dir->Count(); ++i) {
            if (dir->ItemsPtr(i).Name.str() != StoredName) {
                continue;
            }
            if (PlaysStoredBytes(dir->ItemsPtr(i))) {
                break;
            }
            if (std::shared_ptr<TStream> data = UnpackedItem(i)) {
                FEngine->Player->PlayStream(std::move(data), 0);
            }
            return;
        }
    }
    FEngine->SetFileMasks({StoredName});
    FEngine->Options().SetRecurse(true);
    FEngine->PlayItems();
}

bool TfrmZip::PlaysStoredBytes(const TDirItem& Entry) {
    return (Entry.Method == zcmStore || Entry.Method == zcmWAVPACK) && (Entry.Flags & 1) == 0;
}

std::shared_ptr<TStream> TfrmZip::UnpackedItem(std::int32_t ItemIndex) {
    TZADirArray* dir = ZipArchive().Directory();
    if (dir == nullptr || ItemIndex < 0 || ItemIndex >= dir->Count()) {
        return nullptr;
    }
    auto data = std::make_shared<TMemoryStream>();
    ZipArchive().ExtractToStream(std::string(dir->ItemsPtr(ItemIndex).Name.str()), *data);
    data->SetPosition(0);
    return data;
}

void TfrmZip::SplitArchive(const std::string& TargetName, std::int64_t PartSize, bool OverwriteAll) {
    FSplitOverwriteAll = OverwriteAll;
    TArchiveSplitter splitter;
    splitter.SetArchiveFile(FEngine->FileName());
    splitter.SetSplitArchiveFile(TargetName);
    splitter.SetCustomSizeType(stBytes);
    splitter.SetPartType(ptOtherSize);
    splitter.SetPartSize(static_cast<std::uint32_t>(std::clamp<std::int64_t>(PartSize, 0, 0xFFFFFFFFll)));
    // The Cancel button works while the volumes are copied, once the user says Yes; that
    // Yes is the only word on it (the splitter's own "canceled" error is not shown).
    bool stopping = false;
    splitter.OnError = [&stopping](TArchiveSplitter*, const std::string&, const std::string& ExtendedMsg,
                                   const std::string&, int ECode) {
        if (!stopping) {
            ShowErrorMessage(SplitterErrorMessage(ECode, ExtendedMsg), true);
        }
    };
    splitter.OnFileExists = [this](TArchiveSplitter*, const std::string& FileName, bool& Overwrite) {
        Overwrite = FSplitOverwriteAll || AskYesNo(MainWindowHandle, Format(SFileExistsOverwrite, {FileName}),
                                                   std::string(SSplitCaption));
    };
    splitter.OnProgress = [this](TArchiveSplitter*, std::uint8_t ByFile, std::uint8_t) {
        SetProgress(ByFile);
    };
    splitter.OnSplitDeleteVolume = [](TArchiveSplitter*, const std::string&, bool& DeleteToRecycleBin) {
        DeleteToRecycleBin = true;
    };
    splitter.OnProcessMessages = [this, &splitter, &stopping] {
        QCoreApplication::processEvents();
        if (!stopping && ConfirmCancel(SCancelSplitQuestion)) {
            stopping = true;
            splitter.Cancel();
        }
    };
    try {
        splitter.SplitArchive();
    } catch (const std::exception& e) {
        ApplicationShowException(e);
    }
    splitter.SetArchiveFile(std::string());
}

void TfrmZip::StDropFilesDropFiles(const std::vector<std::string>& Files) {
    // A drop that arrives while an operation runs (its progress lets events through)
    // would use the engine in the middle of that operation.
    if (Files.empty() || BusyFlag == 1) {
        return;
    }
    if (TMainWindowServices* main = MainWindowServices()) {
        if (QWidget* w = main->MainWindow()) {
            w->raise();
            w->activateWindow();
        }
    }
    TMainWindowServices* main = MainWindowServices();
    const bool existing = FEngine->IsOpen();
    if (!existing) {
        TFileDialogRequest request;
        request.Owner = MainWindowHandle;
        request.InitialDir = ProgramOptions.ZipDir;
        request.Title = std::string(SNewArchiveTitle);
        request.Filter = std::string(SNewZipFilter);
        request.DefaultExt = std::string(SNewZipDefaultExt);
        request.ConfirmOverwrite = false;
        std::string name;
        while (true) {
            if (!DesktopServices().SaveFileDialog(request, name) || name.empty()) {
                return;
            }
            if (!FileExists(name) || AskYesNo(MainWindowHandle, Format(SFileExistsOverwrite, {name}),
                                              FromQt(window()->windowTitle()))) {
                break;
            }
            request.FileName = name;
        }
        FEngine->SetSpanningMode(smNone);
        CreateNewArchive(name);
    } else if (main != nullptr && !main->ArchiveStillAsRead()) {
        // Files are added to the archive the list shows, or not at all.
        return;
    }
    TZipArchiverVesk& e = *FEngine;
    const std::string archive = e.FileName();
    struct TReopen {
        TfrmZip& View;
        TMainWindowServices* Main;
        std::string Archive;
        bool Leave = false;
        ~TReopen() {
            if (Leave) {
                return;
            }
            // The main window opens the archive again by name, which brings caption,
            // list and commands up to date; an archive that stayed empty is closed (and
            // goes, when it was made for this drop).
            try {
                const bool reopen = View.FEngine->IsOpen() && View.FEngine->GetItemCount() > 0;
                if (View.FEngine->IsOpen() && (reopen || Main != nullptr)) {
                    View.CloseArchive(false);
                }
                if (reopen && Main != nullptr) {
                    Main->OpenArchiveFile(Archive);
                } else if (reopen) {
                    View.OpenArchive(Archive);
                    View.RefreshList();
                }
            } catch (const std::exception& ex) {
                ApplicationShowException(ex);
            }
        }
    } reopen{*this, main, archive};
    TfrmAddDragged dialog(this);
    dialog.SetSingleFile(Files.size() == 1);
    dialog.SetDroppedText(Files.size() == 1 ? Files.front() : std::to_string(Files.size()));
    dialog.SetArchiveName(archive);
    dialog.Archiver = &e;
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Asked again after the dialog: the file may have been replaced while it was up.
    // The list is then left as the user's answer left it: as it was, or opened again.
    if (existing && main != nullptr && !main->ArchiveStillAsRead()) {
        reopen.Leave = true;
        return;
    }
    QCoreApplication::processEvents();
    ProgramOptions.AddDir = ExtractFilePath(Files.front());
    e.SetCompressionMethod(CompressionMethodOf(dialog.GetCompressionMethod()));
    e.SetCompressionLevel(CompressionLevelOf(dialog.GetCompressionLevel()));
    e.StoreIfLarger = ProgramOptions.StoreFiles;
    e.SetPassword(dialog.Password);
    e.Options().SetUTF8(dialog.GetUTF8());
    e.SignFiles = dialog.GetSignFiles();
    e.WavCompression = dialog.GetWavCompression();
    e.JpegCompression = dialog.GetJpegCompression();
    e.EncryptMode() = dialog.EncryptionType;
    e.SetEncryptionMethod(dialog.EncryptionMethod);
    e.StoreDOSNames = dialog.GetShortFileNames();
    // Names already encrypted stay so with the key they have, unless the user asked
    // for them to take this add's.
    const bool wasNamesEncrypted = e.GetEncryptCentralDirectory();
    if (dialog.EncryptFileNames) {
        e.SetEncryptCentralDirectory(true);
    }
    if (main != nullptr) {
        main->BeginBusyOperation();
    }
    ShowProgress();
    struct TDone {
        TfrmZip& View;
        TMainWindowServices* Main;
        ~TDone() {
            View.SetPassword(std::string());
            View.HideProgress();
            View.SetNormalCursor();
            if (Main != nullptr) {
                Main->EndBusyOperation();
            }
        }
    } done{*this, main};
    SetBusyCursor();
    AddDroppedFiles(Files, dialog.GetSaveFullPath(), dialog.GetResetAttr(), dialog.GetIncludeArchiveOnly(),
                    dialog.GetIncludeSysFiles(), dialog.GetAction());
    if (dialog.EncryptFileNames) {
        EncryptNamesAfterRun(wasNamesEncrypted);
        if (!RunStopped()) {
            KeepNamesPassword();
        }
    }
    SetPassword(std::string());
    RefreshList();
    UpdateStatusTotals();
}

// --- Engine events ---------------------------------------------------------------------

void TfrmZip::ZipArchiveOverallProgress(double Progress, TZAProcessOperation Operation,
                                        TZAProgressPhase Phase, bool& Cancel) {
    // Tests and deletions show their progress and take Cancel as every other long
    // operation does: a test stops where it is and says so, a deletion leaves the
    // archive as it was. The main window clears the request as it enables Cancel, so a
    // press made since then belongs to this operation, whichever of its runs (an
    // encryption's reading or its commit, say) is under way, and is asked about at the
    // first point the run can stop. A run with no Cancel enabled takes no old press.
    if (Phase == ppStart && BusyFlag != 1) {
        CancelRequested = false;
    }
    if (FHeadersPass) {
        // The update is committed: the rewrite of the local headers that hides the
        // names must not be left half done, and a press now can undo nothing.
        CancelRequested = false;
    } else if (Phase != ppEnd && CancelRequested) {
        std::string_view question = SCancelOperationQuestion;
        switch (Operation) {
        case poAdd:
        case poMove:
        case poUpdate:
            question = SCancelAddQuestion;
            break;
        case poSign:
            question = SCancelSignQuestion;
            break;
        case poExtract:
            question = SCancelExtractQuestion;
            break;
        case poEncrypt:
            question = SCancelEncryptQuestion;
            break;
        case poTest:
            question = SCancelTestingQuestion;
            break;
        case poDelete:
            question = SCancelDeleteQuestion;
            break;
        default:
            break;
        }
        TMessageRequest r;
        r.Owner = MainWindowHandle;
        r.Text = std::string(question);
        r.Caption = std::string(SConfirmCaption);
        r.Icon = TMsgIcon::Question;
        r.Buttons = TMsgButtons::YesNo;
        // The answer takes the press: a later run of the same operation asks afresh.
        Cancel = DesktopServices().MessageBox(r) == mrYes;
        CancelRequested = false;
    }
    if (!Cancel) {
        SetProgress(Progress);
    }
}

void TfrmZip::ZipArchiveFileProgress(const std::string& FileName, TZAProcessOperation Operation,
                                     TZAProgressPhase Phase) {
    if (Phase == ppStart) {
        std::string_view prefix;
        switch (Operation) {
        case poAdd:
            prefix = SOperationAdding;
            break;
        case poUpdate:
            prefix = SOperationUpdating;
            break;
        case poExtract:
            prefix = SOperationExtracting;
            break;
        case poEncrypt:
            prefix = SOperationEncrypting;
            break;
        default:
            break;
        }
        if (!prefix.empty()) {
            SetOperationText(std::string(prefix) + ExtractFileName(FileName));
        }
    }
    // A folder entry holds nothing to check and is no line of the log.
    if (Operation == poTest && Phase == ppEnd && FResults != nullptr) {
        switch (FEngine->ItemOutcome()) {
        case ioDone:
            FResults->AddTestLine(LowerUtf8(FileName), TTestResult::Ok);
            break;
        case ioPasswordSkipped:
            FResults->AddTestLine(LowerUtf8(FileName), TTestResult::Skipped);
            break;
        case ioCancelled:
            // Only an entry read to its end and found whole is OK.
            FResults->AddTestLine(LowerUtf8(FileName), TTestResult::Cancelled);
            break;
        case ioFolder:
            break;
        }
    }
}

void TfrmZip::ZipArchivePassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile) {
    AskZipPassword(MainWindowHandle, *FEngine, FileName, NewPassword, SkipFile);
}

void TfrmZip::ZipArchiveProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                           const std::string& ErrorMessage, TZAAction& Action) {
    if (Operation == poTest) {
        if (FResults != nullptr) {
            FResults->AddTestLine(LowerUtf8(FileName), TTestResult::Fail);
        }
        ++FFailedTests;
        Action = fxaIgnore;
        return;
    }
    const std::string_view suffix = FileFailureSuffix(*FEngine, Operation);
    if (suffix.empty()) {
        return; // the engine's own answer stands
    }
    Action = AskFileFailure(MainWindowHandle, FileName, suffix, ErrorMessage);
    FRunAborted = FRunAborted || Action == fxaAbort;
    if (FExtractingAll && Operation == poExtract && Action == fxaIgnore) {
        LastExtraction.Failed.push_back(FileName);
    }
}

// --- The list --------------------------------------------------------------------------

void TfrmZip::ZipViewDblClick() {
    if (AudioPlaying) {
        if (!AskYesNo(MainWindowHandle, std::string(SStopAudioQuestion), std::string(SAudioPlayingCaption))) {
            return;
        }
        StopAudio();
    }
    // The copy to open replaces an earlier one of the same name, which may have come
    // from another entry ("sub/a.txt" after "a.txt"); the user's extract mode is kept.
    const TZAOverwriteMode mode = FEngine->Options().OverwriteMode();
    FEngine->Options().SetOverwriteMode(omAlways);
    try {
        TfrmBaseZip::ZipViewDblClick();
    } catch (...) {
        FEngine->Options().SetOverwriteMode(mode);
        throw;
    }
    FEngine->Options().SetOverwriteMode(mode);
}

bool TfrmZip::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == ZipView->viewport() && acceptDrops()) {
        const auto type = Event->type();
        if (type == QEvent::DragEnter || type == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(Event);
            if (drag->mimeData()->hasUrls() && drag->source() == nullptr) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (type == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(Event);
            std::vector<std::string> files;
            for (const QUrl& u : drop->mimeData()->urls()) {
                if (u.isLocalFile()) {
                    files.push_back(LocalPathOfUrl(u));
                }
            }
            drop->acceptProposedAction();
            Guarded([&] { StDropFilesDropFiles(files); });
            return true;
        }
    }
    return TfrmBaseZip::eventFilter(Watched, Event);
}

bool PutBackInterruptedUpdate(const std::string& File, std::string& Why, std::vector<std::string>* Notices) {
    try {
        TZipArchiverVesk engine;
        engine.SetFileName(File);
        engine.PutBackInterruptedUpdate();
        if (Notices != nullptr) {
            *Notices = engine.RecoveryNotices();
        }
    } catch (const Exception& e) {
        Why = e.Message();
        return false;
    }
    return true;
}

std::string_view NothingAddedReason(const TZABaseArchiverEx& Engine, int Action, bool ArchiveWasEmpty) {
    if (Engine.StoredCount() > 0) {
        return {};
    }
    if (Engine.AddsFailed()) {
        return SAddNothingAfterFailures;
    }
    if (Action == 2) {
        return ArchiveWasEmpty          ? SAddNothingFreshenEmpty
               : Engine.KeptCount() > 0 ? SAddNothingFreshened
                                        : SAddNothingToFreshen;
    }
    return Engine.KeptCount() > 0 ? SAddNothingNewer : SAddNothingFound;
}

void ShowRecoveryNotices(const std::vector<std::string>& Notices) {
    for (const std::string& notice : Notices) {
        TMessageRequest r;
        r.Owner = MainWindowHandle;
        r.Text = notice;
        r.Caption = std::string(SWarningCaption);
        r.Icon = TMsgIcon::Warning;
        r.Buttons = TMsgButtons::OK;
        DesktopServices().MessageBox(r);
    }
}

} // namespace vesk
