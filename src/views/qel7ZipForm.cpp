#include "qel7ZipForm.h"

#include "AkUtils.h"
#include "ArchiveKind.h"
#include "ZAEvents.h"
#include "ZAException.h"
#include "qel7ZipError.h"
#include "qel7zip.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelPassword.h"
#include "qelViewStrings.h"
#include "qelZipProperties.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

std::int64_t SevenZipFileCount = 0;
std::int64_t SevenZipPackedTotal = 0;
std::int64_t SevenZipUnpackedTotal = 0;

namespace {

// Per bridge: whether the library loaded when the first view over it was made, and how
// many views over it are alive.
struct TBridgeUse {
    bool LibraryWasLoaded = false;
    int ViewsAlive = 0;
};
std::map<const TSevenZipBridge*, TBridgeUse>& BridgeUses() {
    static std::map<const TSevenZipBridge*, TBridgeUse> uses;
    return uses;
}
int ViewsAlive = 0; // over every bridge: the event pump is shared

// The formats of the view's list: every format the 7-Zip library is the reader of
// (SevenZipReadsFormat), as the action program reads them, but ZIP and RAR, which have
// views of their own.
const std::uint64_t SupportedFormats = [] {
    std::uint64_t formats = 0;
    for (int i = 0; i < SevenZipFormatCount; ++i) {
        if (i != SevenZipIndexZip && i != SevenZipIndexRar && SevenZipReadsFormat(i)) {
            formats |= 1ull << i;
        }
    }
    return formats;
}();
// The wizard's list: the same but ARJ, CAB, TAR and GZip, which the outside archive
// library reads there.
const std::uint64_t WizardFormats =
    SupportedFormats & ~(1ull << SevenZipIndexArj | 1ull << SevenZipIndexCab | 1ull << SevenZipIndexTar |
                         1ull << SevenZipIndexGZip);

bool InFormats(std::uint64_t Formats, int Index) {
    return Index >= 0 && Index < 64 && (Formats >> Index & 1) != 0;
}

bool SupportedBy(TSevenZipBridge& Bridge, std::uint64_t Formats, const std::string& FileName) {
    const auto use = BridgeUses().find(&Bridge);
    if (use == BridgeUses().end() || !use->second.LibraryWasLoaded || !Bridge.LibraryLoaded()) {
        return false;
    }
    // The kinds the outside library reads on every road (UUE, a compressed TAR
    // archive, LHA) are not this view's, whatever the library makes of them.
    int index = -1;
    const bool supported = Bridge.DetectFormat(FileName, index) && InFormats(Formats, index) &&
                           SevenZipReadsFile(FileName, index);
    if (!supported || QCoreApplication::instance() == nullptr) {
        Bridge.ReleaseDetected();
    } else {
        // The archive detection opened serves the view's open, which follows in the same
        // turn of the event loop; one that nobody opens is let go once the caller has
        // moved on, not held (with its file and memory) until the next archive.
        QTimer::singleShot(0, QCoreApplication::instance(), [&Bridge] { Bridge.ReleaseDetected(); });
    }
    return supported;
}

TPasswordAnswer AskPassword(TSevenZipBridge& Bridge, const std::string& FileName, std::string& Password) {
    TfrmPassword prompt(nullptr);
    prompt.SetFileName(FileName);
    if (Bridge.TakePasswordWasWrong()) {
        prompt.SetPasswordWasWrong();
    }
    if (prompt.exec() == mrOk) {
        Password = prompt.GetPassword();
        return TPasswordAnswer::Ok;
    }
    return prompt.Cancelled ? TPasswordAnswer::Cancel : TPasswordAnswer::Skip;
}

// What a bridge needs of the GUI: its questions, and a wait that keeps the event loop
// running while the worker extracts.
void ConnectBridge(TSevenZipBridge& Bridge) {
    TSevenZipPrompts& prompts = Bridge.Prompts();
    prompts.AskOverwrite = [](const std::string& Question) {
        switch (ZAPrompter().Ask(Question, TZAPromptButtons::YesNoNoToAllYesToAll)) {
        case TZAPromptAnswer::Yes:
            return TOverwriteAnswer::Yes;
        case TZAPromptAnswer::No:
            return TOverwriteAnswer::No;
        case TZAPromptAnswer::NoToAll:
            return TOverwriteAnswer::NoToAll;
        case TZAPromptAnswer::YesToAll:
            return TOverwriteAnswer::YesToAll;
        default:
            return TOverwriteAnswer::Other;
        }
    };
    prompts.AskPassword = [&Bridge](const std::string& FileName, std::string& Password) {
        return AskPassword(Bridge, FileName, Password);
    };
    prompts.AskOpenPassword = prompts.AskPassword;
}

void ConnectPump() {
    if (QCoreApplication::instance() != nullptr) {
        QPointer<QAbstractEventDispatcher> dispatcher =
            QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
        SetSevenZipEventPump({[dispatcher] {
                                  if (dispatcher) {
                                      dispatcher->wakeUp();
                                  }
                              },
                              [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }});
    }
}

// An extraction keeps the event loop running while the worker extracts: the main
// window's commands, which look at BusyFlag, must not start another archive operation
// (or close the archive) meanwhile, whoever started this one. A cancel belongs to the
// extraction it was given in: once that is over, the next one does not ask about it.
class TBusyExtraction {
public:
    explicit TBusyExtraction(bool& CancelRequested) : FPrevious(BusyFlag), FCancelRequested(CancelRequested) {
        BusyFlag = 1;
    }
    ~TBusyExtraction() {
        BusyFlag = FPrevious;
        FCancelRequested = false;
    }
    TBusyExtraction(const TBusyExtraction&) = delete;
    TBusyExtraction& operator=(const TBusyExtraction&) = delete;

private:
    std::uint8_t FPrevious;
    bool& FCancelRequested;
};

std::string Normalised(std::string Name) {
    std::replace(Name.begin(), Name.end(), '\\', '/');
    return Name;
}

} // namespace

std::uint16_t SevenZipMethodIndex(int FormatIndex) {
    switch (FormatIndex) {
    case SevenZipIndexRar:
        return 15;
    case SevenZipIndex7z:
        return 17;
    case SevenZipIndexCab:
        return 14;
    case SevenZipIndexUdf:
    case SevenZipIndexIso:
        return 13;
    default:
        return 0;
    }
}

Tfrm7Zip::Tfrm7Zip(QWidget* Owner, QWidget* HostPanel) : Tfrm7Zip(SevenZipBridge(), Owner, HostPanel) {}

Tfrm7Zip::Tfrm7Zip(TSevenZipBridge& Bridge, QWidget* Owner, QWidget* HostPanel)
    : TfrmBaseZip(Owner, HostPanel), FBridge(Bridge) {
    setObjectName(QStringLiteral("frm7Zip"));
    TBridgeUse& use = BridgeUses()[&FBridge];
    use.LibraryWasLoaded = FBridge.InitSevenZip();
    if (use.ViewsAlive++ == 0) {
        ConnectBridge(FBridge);
    }
    if (ViewsAlive++ == 0) {
        ConnectPump();
    }
    FMakeCab = std::make_unique<TAkMakeCab>();
    FMakeCab->SetCompressionType(TAkCabCompressionType::ctMSZIP);
    FMakeCab->SetFolderThreshold(0);
    FMakeCab->SetStoreOptions({soStripDrive});
    FMakeCab->SetSetID(0);
    FMakeCab->OnArchiveItemProgress = [this](TAkObject& Sender, TAkArchiveItem* Item, std::uint8_t Progress,
                                             bool& Abort) {
        MakeCabArchiveItemProgress(Sender, Item, Progress, Abort);
    };
    FMakeCab->OnConfirmProcessItem = [this](TAkObject& Sender, TAkArchiveItem* Item,
                                            TAkProcessType ProcessType, bool& Confirm) {
        MakeCabConfirmProcessItem(Sender, Item, ProcessType, Confirm);
    };
    FMakeCab->OnProcessItemFailure = [this](TAkObject& Sender, TAkArchiveItem* Item,
                                            TAkProcessType ProcessType, TAkErrorClass ErrorClass,
                                            std::int32_t ErrorCode) {
        MakeCabProcessItemFailure(Sender, Item, ProcessType, ErrorClass, ErrorCode);
    };
}

Tfrm7Zip::~Tfrm7Zip() {
    FMakeCab.reset();
    FBridge.CloseArchive();
    FBridge.ReleaseArchive();
    if (--BridgeUses()[&FBridge].ViewsAlive == 0) {
        FBridge.Prompts() = TSevenZipPrompts{};
    }
    if (--ViewsAlive == 0) {
        SetSevenZipEventPump({});
    }
}

bool Tfrm7Zip::LibraryLoaded() const {
    return BridgeUses()[&FBridge].LibraryWasLoaded && FBridge.LibraryLoaded();
}

// --- Virtual operations ----------------------------------------------------------------

TStream* Tfrm7Zip::GetArchiveStream() {
    return FBridge.InputFileStream();
}

void Tfrm7Zip::GetItem(int Index, TArchiveItem& Item) {
    if (Index < 0 || Index >= static_cast<int>(FItems.size())) {
        throw Exception(Format("List index out of bounds (%d)", {std::int64_t{Index}}));
    }
    const TFileInfo& f = FItems[static_cast<std::size_t>(Index)];
    Item = TArchiveItem{};
    // A backslash of a name made on Unix is part of the name, as the extraction keeps it.
    const std::string stored = FBridge.BackslashSeparates(f.Attributes) ? Normalised(f.Path) : f.Path;
    Item.FileName = ExtractFileName(stored);
    Item.Path = ExtractFilePath(stored);
    Item.PackedSize = f.PackedSize;
    Item.UnpackedSize = f.Size;
    Item.Ratio = f.Ratio;
    Item.Encrypted = f.Encrypted;
    Item.Signed = false;
    Item.CRC = f.CRC;
    Item.Modified = f.Modified;
    Item.Attributes = f.Attributes;
    Item.MethodIndex = SevenZipMethodIndex(FFormatIndex);
    Item.PackedKnown = !(static_cast<std::size_t>(Index) < FPackedUnknown.size() &&
                         FPackedUnknown[static_cast<std::size_t>(Index)]);
}

std::string Tfrm7Zip::ItemPlace(int Index) {
    if (Index < 0 || Index >= static_cast<int>(FItems.size())) {
        return {};
    }
    const TFileInfo& f = FItems[static_cast<std::size_t>(Index)];
    return SafeEntryPath(f.Path, FBridge.BackslashSeparates(f.Attributes));
}

bool Tfrm7Zip::HasInstaller() {
    // Over the whole stored name: only items at the top level count.
    return std::any_of(FItems.begin(), FItems.end(), [](const TFileInfo& f) {
        std::string name = f.Path;
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return name == "setup.exe" || name == "install.exe";
    });
}

int Tfrm7Zip::GetItemCount() {
    return static_cast<int>(FItems.size());
}

void Tfrm7Zip::ShowProperties() {
    // The dialog reads the archive open in the bridge and the totals of the listing.
    TfrmZipProperties dialog;
    dialog.exec();
}

void Tfrm7Zip::OpenArchive(const std::string& FileName) {
    FPasswordCancelled = false;
    FPasswordSkipped = false;
    if (!LibraryLoaded()) {
        throw Exception(std::string(SUnableToLoad7Zip));
    }
    FBridge.CloseArchive();
    FItems.clear();
    SetListedFile({});
    const TListedFile listed = ListedFileOf(FileName);
    int index = -1;
    // The archive the check of its format just read is taken as it is.
    if (!(FBridge.KeptFormat(FileName, index) || FBridge.DetectFormat(FileName, index)) ||
        !FBridge.OpenArchive(FileName, index)) {
        FPasswordCancelled = FBridge.OpenPasswordCancelled();
        FPasswordSkipped = FBridge.OpenPasswordSkipped();
        if (!FBridge.OpenFailure().empty()) {
            throw Exception(FBridge.OpenFailure());
        }
        throw EZAException(24);
    }
    FFormatIndex = index;
    SetArchiveFileName(FileName);
    SetListedFile(listed);
    SetListedVolumes(FBridge.VolumeFileNames());
    const std::uint32_t count = FBridge.ItemCount();
    // The totals belong to the main window's archive: the wizard's leaves them alone.
    const bool mainBridge = &FBridge == &SevenZipBridge();
    if (mainBridge) {
        SevenZipFileCount = 0;
        SevenZipPackedTotal = 0;
        SevenZipUnpackedTotal = 0;
    }
    FItems.resize(count);
    const bool image = index == SevenZipIndexUdf || index == SevenZipIndexIso;
    for (std::uint32_t i = 0; i < count; ++i) {
        TFileInfo& f = FItems[i];
        FBridge.GetFileInfo(i, f);
        if (image) {
            f.CRC = 0;
            f.PackedSize = f.Size;
        }
        if (!f.IsDir && mainBridge) {
            ++SevenZipFileCount;
            SevenZipPackedTotal += f.PackedSize;
            SevenZipUnpackedTotal += f.Size;
        }
    }
    // A solid 7z block gives its packed size with its first entry and none with the
    // others: neither has a packed size or ratio of its own.
    FPackedUnknown.assign(count, false);
    if (index == SevenZipIndex7z) {
        std::size_t head = count;
        for (std::size_t i = 0; i < count; ++i) {
            const TFileInfo& f = FItems[i];
            if (f.IsDir || f.Size == 0) {
                continue;
            }
            if (f.PackedSize > 0) {
                head = i;
            } else {
                FPackedUnknown[i] = true;
                if (head < count) {
                    FPackedUnknown[head] = true;
                }
            }
        }
    }
}

void Tfrm7Zip::CloseArchive(bool ClearView) {
    FBridge.CloseArchive();
    SetListedFile({});
    FItems.clear();
    FPackedUnknown.clear();
    if (ClearView) {
        SetArchiveFileName(std::string());
        ClearList();
        ClearStatusBar();
    }
}

void Tfrm7Zip::ExtractFiles(const std::string& Mask, const std::string& TargetDir, bool Recurse,
                            bool CreateDirs) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = Mask.find(';', start);
        std::string piece = Mask.substr(start, end == std::string::npos ? std::string::npos : end - start);
        piece.erase(0, piece.find_first_not_of(' '));
        piece.erase(piece.find_last_not_of(' ') + 1);
        AkRemoveDrive(piece);
        pieces.push_back(Normalised(piece));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::vector<int> indices;
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        const std::string stored = Normalised(FItems[i].Path);
        if (std::any_of(pieces.begin(), pieces.end(),
                        [&](const std::string& Piece) { return AkMatchFileSpec(stored, Piece); })) {
            indices.push_back(static_cast<int>(i));
        }
    }
    if (!indices.empty()) {
        ExtractItems(indices, TargetDir, Recurse, CreateDirs);
    }
}

void Tfrm7Zip::ExtractFileList(const std::vector<std::string>& List, const std::string& TargetDir,
                               bool Recurse, bool CreateDirs) {
    std::vector<int> indices;
    for (const std::string& name : List) {
        const int index = IndexOfStoredName(name);
        if (index >= 0) {
            indices.push_back(index);
        }
    }
    if (!indices.empty()) {
        ExtractItems(indices, TargetDir, Recurse, CreateDirs);
    }
}

void Tfrm7Zip::ExtractAll(const std::string& TargetDir, bool CreateDirs) {
    LastExtraction = {};
    FExtractingAll = true;
    struct TEnd {
        bool& Flag;
        ~TEnd() { Flag = false; }
    } end{FExtractingAll};
    TBusyExtraction busy(CancelRequested);
    FBridge.ExtractAll(TargetDir, CreateDirs, Callbacks());
}

// --- Operations of the main window -----------------------------------------------------

bool Tfrm7Zip::IsSupportedFormatIndex(int Index) {
    return InFormats(SupportedFormats, Index);
}

bool Tfrm7Zip::IsSupportedFormat(const std::string& FileName) {
    return SupportedBy(SevenZipBridge(), SupportedFormats, FileName);
}

void Tfrm7Zip::SetOverwriteMode(std::uint8_t Mode) {
    FBridge.SetOverwriteMode(Mode);
}

void Tfrm7Zip::ExtractItem(int Index, const std::string& TargetDir, bool CreateDirs) {
    TBusyExtraction busy(CancelRequested);
    FBridge.ExtractAtIndex(static_cast<std::uint32_t>(Index), TargetDir, CreateDirs, Callbacks());
}

void Tfrm7Zip::ExtractItem(const std::string& StoredName, const std::string& TargetDir, bool /*Recurse*/,
                           bool CreateDirs) {
    const int index = IndexOfStoredName(StoredName);
    if (index >= 0) {
        ExtractItem(index, TargetDir, CreateDirs);
    }
}

void Tfrm7Zip::ExtractItems(const std::vector<int>& Indices, const std::string& TargetDir, bool /*Recurse*/,
                            bool CreateDirs) {
    std::vector<std::uint32_t> indices;
    for (const int i : Indices) {
        if (i >= 0) {
            indices.push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (!indices.empty()) {
        TBusyExtraction busy(CancelRequested);
        FBridge.ExtractAtAddr(indices.data(), static_cast<std::uint32_t>(indices.size()), TargetDir,
                              CreateDirs, Callbacks());
    }
}

void Tfrm7Zip::ExtractItemsForDrag(const std::vector<int>& ItemIndices, const std::string& Folder) {
    ExtractItems(ItemIndices, Folder, true, true);
}

void Tfrm7Zip::ZipViewDblClick() {
    TSevenZipBridge& bridge = FBridge;
    const std::uint8_t mode = bridge.OverwriteMode();
    bridge.SetOverwriteMode(1);
    try {
        TfrmBaseZip::ZipViewDblClick();
    } catch (...) {
        bridge.SetOverwriteMode(mode);
        throw;
    }
    bridge.SetOverwriteMode(mode);
}

int Tfrm7Zip::IndexOfStoredName(const std::string& Name) const {
    const std::string wanted = Normalised(Name);
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (Normalised(FItems[i].Path) == wanted) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// --- The bridge's callbacks ------------------------------------------------------------

TSevenZipCallbacks Tfrm7Zip::Callbacks() {
    TSevenZipCallbacks c;
    c.ErrorCallback = [this](TBaseThread* Sender, const std::string& FileName, std::uint8_t Kind,
                             bool& IgnoreAll, bool& Abort) {
        SevenZipErrorCallback(Sender, FileName, Kind, IgnoreAll, Abort);
    };
    c.ProgressCallback = [this](TBaseThread* Sender, double Percent, bool& Cancel) {
        SevenZipProgressCallback(Sender, Percent, Cancel);
    };
    // The name only shows; it takes no part in what is extracted.
    c.NameCallback = [this](TBaseThread* Sender, const std::string& FileName) {
        bool extract = true;
        SevenZipFileCallback(Sender, FileName, extract);
    };
    c.PasswordCallback = [this](TBaseThread* Sender, const std::string& FileName, std::string& Password,
                                bool& Cancel) {
        SevenZipPasswordCallback(Sender, FileName, Password, Cancel);
    };
    return c;
}

void Tfrm7Zip::SevenZipErrorCallback(TBaseThread*, const std::string& FileName, std::uint8_t Kind,
                                     bool& IgnoreAll, bool& Abort) {
    AskSevenZipError(this, FileName, Kind, IgnoreAll, Abort);
    if (FExtractingAll) {
        if (Abort) {
            LastExtraction.Stopped = true;
        } else {
            LastExtraction.Failed.push_back(FileName);
        }
    }
}

void Tfrm7Zip::SevenZipProgressCallback(TBaseThread*, double Percent, bool& Cancel) {
    if (CancelRequested) {
        TMessageRequest r;
        r.Owner = MainWindowHandle;
        r.Text = std::string(SCancelExtractQuestion);
        r.Caption = std::string(SConfirmCaption);
        r.Icon = TMsgIcon::Question;
        r.Buttons = TMsgButtons::YesNo;
        if (DesktopServices().MessageBox(r) == mrYes) {
            Cancel = true;
            LastExtraction.Stopped = true;
        } else {
            CancelRequested = false;
        }
    }
    if (!CancelRequested) {
        SetProgress(std::trunc(Percent));
    }
}

void Tfrm7Zip::SevenZipFileCallback(TBaseThread*, const std::string& FileName, bool& /*Extract*/) {
    SetOperationText(std::string(SOperationExtracting) + ExtractFileName(FileName));
}

void Tfrm7Zip::SevenZipPasswordCallback(TBaseThread*, const std::string&, std::string&, bool&) {
    // Kept with each extraction and never called: the bridge asks for passwords itself.
}

// --- Building a new CAB archive -------------------------------------------------------------

bool Tfrm7Zip::CreateCabArchive(const std::string& FileName, const std::vector<std::string>& List,
                                int CompressionType, std::uint8_t StoreFlags, std::uint8_t AttributeFlags) {
    if (List.empty()) {
        return false;
    }
    // The cabinet is written under a hidden name beside its own and takes its name once
    // whole: a file of that name stays as it was until then, and when the build fails or
    // is cancelled. A link at the name is followed to the file it names, which the cabinet
    // replaces there; the link stays a link.
    std::string full = FollowLinks(FileName);
    const std::string folderName = ExtractFilePath(full);
    const std::string base = ExtractFileName(full);
    const TSafeFolder cabFolder(folderName.empty() ? std::string(".") : folderName);
    // Named as the engine names its hidden files and locked while it is written: what a
    // build killed before it was done left there is known for a leftover, and goes now.
    cabFolder.RemoveLeftovers([&base](const std::string& Name) { return Name == base; });
    std::string hidden;
    const int hiddenFd = cabFolder.IsOpen() ? cabFolder.CreateTemp(base, hidden, 0600) : -1;
    if (hiddenFd < 0) {
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {FileName, SysErrorMessage(errno)}));
    }
    std::string temp = folderName + hidden;
    struct TTempCabinet {
        std::string Name;
        int Fd;
        ~TTempCabinet() {
            if (!Name.empty()) {
                ::unlink(Name.c_str());
            }
            ::close(Fd);
        }
    } tempCabinet{temp, hiddenFd};
    // The request was cleared as Cancel was enabled: a press since then stops this build.
    FCabCancelAnswered = false;
    FCabBackslashNames.clear();
    FCabFailure.clear();
    FCabTotalBytes = 0;
    FCabProcessedBytes = 0;
    FCabFileCount = 0;

    TAkMakeCab& m = *FMakeCab;
    bool result = false;
    try {
        // The writer asks for its temporary file as the cabinet starts, so the folder is
        // set first.
        m.SetTempDirectory(ProgramOptions.TempDir);
        switch (CompressionType) {
        case 0:
            m.SetCompressionType(TAkCabCompressionType::ctLZX);
            break;
        case 1:
            m.SetCompressionType(TAkCabCompressionType::ctMSZIP);
            break;
        case 2:
            m.SetCompressionType(TAkCabCompressionType::ctNone);
            break;
        default:
            break;
        }
        TAkStoreOptions options{soStripDrive};
        if ((StoreFlags & 4) == 0) {
            options.Include(soStripPath);
        }
        const bool recurse = (StoreFlags & 2) != 0;
        if (recurse) {
            options.Include(soRecurse);
        }
        if ((AttributeFlags & 2) != 0) {
            options.Include(soResetAttr);
        }
        // The archive attribute never narrows the file search, so "only files whose
        // archive attribute is set" is applied as each file is offered.
        const std::int32_t searchAttr = (AttributeFlags & 4) != 0 ? 0x1FF : 0x1F9;
        FCabOnlyArchiveSet = (AttributeFlags & 1) != 0;
        m.SetStoreOptions(options);
        m.SetFileName(temp);
        m.GetCabArchive()->ShortNames = (StoreFlags & 8) != 0;

        // Every entry is counted, so that the percentage reaches 100 at the end of the
        // last one.
        for (const std::string& entry : List) {
            AkEnumerateFiles(entry, searchAttr, recurse, 0,
                             [&](const std::string&, const TAkSearchRec& Entry, bool&, bool IsFolder) {
                                 if (IsFolder || Entry.Name == "." || Entry.Name == "..") {
                                     return;
                                 }
                                 ++FCabFileCount;
                                 FCabTotalBytes += Entry.Size;
                                 SetOperationText(std::string(SOperationScanning) +
                                                  std::to_string(FCabFileCount));
                             });
        }
        for (const std::string& entry : List) {
            m.AddFiles(entry, searchAttr);
        }
        result = m.GetCount() > 0 && !CancelRequested;
        // A cabinet that took nothing keeps why, for the message that says it failed.
        if (m.GetCount() == 0 && !CancelRequested) {
            for (const std::string& entry : List) {
                const std::string folder = ExtractFilePath(entry);
                if (const int error = FolderListError(folder.empty() ? std::string(".") : folder);
                    error != 0) {
                    FCabFailure =
                        Format(SCabFolderNotListed, {ExcludeTrailingPathDelimiter(folder),
                                                     SysErrorMessage(error), ExtractFileName(entry)});
                    break;
                }
            }
            if (FCabFailure.empty()) {
                FCabFailure = Format(SCabNoFileAdded, {List.front()});
            }
        }
    } catch (...) {
        try {
            m.CloseArchive();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    m.CloseArchive();
    if (result) {
        // Made with the mode a new file gets, or the one of the file it replaces.
        struct stat old {};
        mode_t mode;
        if (::stat(full.c_str(), &old) == 0) {
            mode = old.st_mode & 0777;
        } else {
            mode = ::umask(0);
            ::umask(mode);
            mode = 0666 & ~mode;
        }
        ::chmod(temp.c_str(), mode);
        if (::rename(temp.c_str(), full.c_str()) != 0) {
            FCabFailure = Format(SCabNotNamed, {FileName, SysErrorMessage(errno)});
            result = false;
        } else {
            tempCabinet.Name.clear();
        }
    }
    if (result && !FCabBackslashNames.empty()) {
        // Made as asked, but the names read back are not the files' own: said once.
        const auto& [path, readBack] = FCabBackslashNames.front();
        const auto others = static_cast<std::int64_t>(FCabBackslashNames.size() - 1);
        TMessageRequest r;
        r.Owner = MainWindowHandle;
        r.Text = others == 0 ? Format(SCabBackslashName, {path, readBack})
                             : Format(SCabBackslashNames, {path, readBack, others});
        r.Caption = std::string(SWarningCaption);
        r.Icon = TMsgIcon::Warning;
        r.Buttons = TMsgButtons::OK;
        DesktopServices().MessageBox(r);
    }
    return result;
}

void Tfrm7Zip::MakeCabArchiveItemProgress(TAkObject&, TAkArchiveItem*, std::uint8_t, bool& Abort) {
    if (!CancelRequested) {
        if (const TAkCabArchive* a = FMakeCab->GetCabArchive()) {
            FCabProcessedBytes = a->BytesReadTotal;
        }
        if (FCabTotalBytes > 0) {
            SetProgress(static_cast<double>((100 * FCabProcessedBytes) / FCabTotalBytes));
        }
    } else if (!FCabCancelAnswered) {
        TMessageRequest r;
        r.Owner = MainWindowHandle;
        r.Text = std::string(SCancelAddQuestion);
        r.Caption = std::string(SConfirmCaption);
        r.Icon = TMsgIcon::Question;
        r.Buttons = TMsgButtons::YesNo;
        if (DesktopServices().MessageBox(r) == mrYes) {
            Abort = true;
            FCabCancelAnswered = true;
        } else {
            CancelRequested = false;
            FCabCancelAnswered = false;
        }
    }
}

bool Tfrm7Zip::MakeCabTakes(const TAkArchiveItem& Item) const {
    if (CancelRequested) {
        return false;
    }
    if (FCabOnlyArchiveSet) {
        const std::int32_t attr = FileGetAttr(Item.DiskPath);
        return attr != -1 && (attr & static_cast<std::int32_t>(faArchive)) != 0;
    }
    return true;
}

void Tfrm7Zip::MakeCabConfirmProcessItem(TAkObject&, TAkArchiveItem* Item, TAkProcessType, bool& Confirm) {
    Confirm = MakeCabTakes(*Item);
    if (Confirm) {
        SetOperationText(std::string(SOperationAdding) + ExtractFileName(Item->DiskPath));
    }
}

void Tfrm7Zip::MakeCabProcessItemFailure(TAkObject&, TAkArchiveItem* Item, TAkProcessType, TAkErrorClass,
                                         std::int32_t ErrorCode) {
    if (!MakeCabTakes(*Item)) {
        return;
    }
    std::string stored = Item->StoredName();
    std::replace(stored.begin(), stored.end(), '\\', '/');
    if (ErrorCode == AkBackslashNameCode) {
        // Stored all the same; the user is told once the cabinet is made.
        FCabBackslashNames.emplace_back(Item->DiskPath, stored);
        return;
    }
    // A stored name taken by another file. Leaving the file out would make a cabinet
    // that lacks it while saying it was made.
    throw EAkException(Format(SCabNameTaken, {Item->DiskPath, stored}));
}

// --- The wizard's view --------------------------------------------------------------------

Tfrm7ZipWiz::Tfrm7ZipWiz(QWidget* Owner) : Tfrm7Zip(WizardSevenZipBridge(), Owner, nullptr) {
    setObjectName(QStringLiteral("frm7ZipWiz"));
}

bool Tfrm7ZipWiz::IsSupportedFormatIndex(int Index) {
    return InFormats(WizardFormats, Index);
}

bool Tfrm7ZipWiz::IsSupportedFormat(const std::string& FileName) {
    return SupportedBy(WizardSevenZipBridge(), WizardFormats, FileName);
}

} // namespace vesk
