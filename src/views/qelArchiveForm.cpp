/*
 * Lists and extracts archives through one of two engines: a RAR component for RAR files and the
 * outside library, reached through plain callbacks, for every other type it recognises.
 * OpenArchive picks the engine and fills FItems while the archive is being opened: the RAR events
 * arrive through RARArchiveListFile and the library's callbacks through LibraryListFile, and both
 * store entries with AddItem. The list then reads those entries through GetItem. Extraction starts
 * FLastExtractOk as true, and both engines feed their progress, overwrite, password and error
 * events into the same methods (ProgressCancel, DecideOverwrite, AskPassword, LibraryError).
 * RarError turns the RAR component's failures into the outside library's codes, so the two engines
 * report the same way.
 */
#include "qelArchiveForm.h"

#include "qelArchivePrompts.h"
#include "qelArchiveUtils.h"
#include "qelGlobal.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipProperties.h"
#include "rtl/CodePage.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"
#include "xarcSevenZip.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace vesk {

namespace {

// The library hands back the `this` passed to OpenXarcArchive and the Xarc extract calls, so the
// cast only holds for those callbacks.
TfrmArchive* ViewOf(void* Owner) {
    return static_cast<TfrmArchive*>(Owner);
}

// A Unix host stores a mode where Windows keeps attribute bits: the list shows the
// bits a Windows host would have stored.
std::uint32_t AttributesFromHost(const std::string& Host, std::uint32_t Attr) {
    // Any host name other than "Unix" passes its attributes through unchanged.
    if (Host != "Unix") {
        return Attr;
    }
    // Example: the Unix mode 0100444 (a regular file, not writable by its owner) becomes faArchive
    // | faReadOnly, and 040755 becomes faDirectory alone.
    std::uint32_t a = S_ISDIR(Attr) ? faDirectory : faArchive;
    if ((Attr & S_IWUSR) == 0) {
        a |= faReadOnly;
    }
    return a;
}

// The outside library's callbacks: the owner is the view.
void CbListFile(void* Owner, int, const char* Name, std::int64_t Packed, std::int64_t Unpacked,
                std::uint8_t Ratio, double Time, std::uint32_t CRC, bool Encrypted, std::uint32_t Attributes,
                const char* Comment) {
    // Null strings from the library become empty strings before they reach the view, and the
    // unnamed int is ignored.
    ViewOf(Owner)->LibraryListFile(Name != nullptr ? Name : "", Packed, Unpacked, Ratio, Time, CRC, Encrypted,
                                   Attributes, Comment != nullptr ? Comment : "");
}
void CbError(void* Owner, const char* T1, const char* T2, const char* T3, int Code) {
    // The library gives its three texts before the code, while LibraryError takes the code before
    // the third text, so the arguments are put in a different order here.
    ViewOf(Owner)->LibraryError(T1 != nullptr ? T1 : "", T2 != nullptr ? T2 : "", Code, T3 != nullptr ? T3 : "");
}
// The volume name is ignored: the answer is 1 when Flag is 0 and 0 for any other flag.
void CbNextVolume(void*, const char*, int Flag, int* Answer) {
    *Answer = Flag == 0 ? 1 : 0;
}
// Only the name part of the entry is shown after the operation text; the size is ignored.
void CbExtractBegin(void* Owner, const char* Name, std::int64_t) {
    ViewOf(Owner)->SetOperationText(std::string(SOperationExtracting) +
                                    PathNamePart(Name != nullptr ? Name : ""));
}
// The first byte is ignored, and the view's decision (a stop signal, or a confirmed cancel) is
// written into *Cancel.
void CbProgress(void* Owner, std::uint8_t, std::uint8_t Percent, bool* Cancel) {
    *Cancel = ViewOf(Owner)->ProgressCancel(Percent);
}
// The DOS date-time comes as a double and is truncated to 32 bits. The same name is passed both as
// the file on disk and as the entry name.
void CbOverwrite(void* Owner, const char* FileName, double DosDateTime, bool* Skip) {
    const std::string name = FileName != nullptr ? FileName : "";
    *Skip = ViewOf(Owner)->OverwriteSkip(name, static_cast<std::uint32_t>(std::trunc(DosDateTime)), name);
}
// *Password points into the view's own FPasswordBytes, so the pointer is good only until that
// string changes.
void CbGetPassword(void* Owner, const char* FileName, const char** Password, bool* Ok) {
    TfrmArchive* v = ViewOf(Owner);
    *Ok = v->AskPassword(FileName != nullptr ? FileName : "");
    *Password = v->PasswordBytes().c_str();
}

// The file stream as the library reads it.
std::int64_t StreamRead(void* D, void* B, std::int64_t C) {
    // Exceptions must not pass into the library, so any throw from the stream becomes -1.
    try {
        return static_cast<TStream*>(D)->Read(B, C);
    } catch (...) {
        return -1;
    }
}
std::int64_t StreamSeek(void* D, std::int64_t O, int W) {
    // W is cast straight to TSeekOrigin, so the library's origin numbers are taken in
    // TSeekOrigin's own order.
    try {
        return static_cast<TStream*>(D)->Seek(O, static_cast<TSeekOrigin>(W));
    } catch (...) {
        return -1;
    }
}

} // namespace

// The 7-Zip library is chosen before any archive is opened. RAR messages go through the desktop
// message box with only an OK button.
TfrmArchive::TfrmArchive(QWidget* Owner, QWidget* HostPanel) : TfrmBaseZip(Owner, HostPanel) {
    // ARJ, which libarchive does not read, comes through the 7-Zip library.
    XarcUseSevenZip();
    SetRARMessageBox([](const std::string& Title, const std::string& Text) {
        TMessageRequest r;
        r.Text = Text;
        r.Caption = Title;
        r.Buttons = TMsgButtons::OK;
        DesktopServices().MessageBox(r);
    });
}

// CloseArchive(false) leaves the list on screen as it is. Exceptions are swallowed because a
// destructor must not throw.
TfrmArchive::~TfrmArchive() {
    try {
        CloseArchive(false);
    } catch (...) {
    }
}

// Every entry of the open archive gets the same index, taken from FArcType; types not listed give
// 0. RAR mode sets FArcType to 25, so RAR entries get 15.
std::uint16_t TfrmArchive::MethodIndex() const {
    switch (FArcType) {
    case 4:
    case 5:
        return 16; // ACE
    case 6:
    case 7:
        return 19; // ARC
    case 8:
    case 9:
        return 18; // Arj
    case 12:
    case 13:
        return 14; // CAB
    case 14:
        return 20; // GZIP
    case 16:
        return 21; // JAR
    case 18:
    case 19:
        return 23; // LHA
    case 20:
    case 21:
        return 24; // LZH
    case 25:
    case 26:
        return 15; // RAR
    case 34:
        return 22; // ZOO
    default:
        return 0;
    }
}

// Trailing slashes are removed before the split, so "docs/sub/" gives FileName "sub" and Path
// "docs/", and "a.txt" gives an empty Path. Signed is always false.
void TfrmArchive::GetItem(int Index, TArchiveItem& Item) {
    if (Index < 0 || Index >= FItemCount) {
        throw Exception(Format("List index out of bounds (%d)", {std::int64_t{Index}}));
    }
    const TItem& i = FItems[static_cast<std::size_t>(Index)];
    std::string name = i.Name;
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    const std::size_t slash = name.rfind('/');
    Item.FileName = slash == std::string::npos ? name : name.substr(slash + 1);
    Item.Path = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    Item.PackedSize = i.Packed;
    Item.UnpackedSize = i.Unpacked;
    Item.Ratio = i.Ratio;
    Item.Encrypted = i.Encrypted;
    Item.Signed = false;
    Item.CRC = i.CRC;
    Item.Modified = i.Time;
    Item.Attributes = i.Attributes;
    Item.MethodIndex = MethodIndex();
}

// Unlike GetItem, an index outside the range gives an empty comment instead of throwing.
std::string TfrmArchive::GetItemComment(int Index) const {
    return Index >= 0 && Index < FItemCount ? FItems[static_cast<std::size_t>(Index)].Comment : std::string();
}

// RAR mode, or no open library handle, gives false without asking the library.
bool TfrmArchive::HasInstaller() {
    return !FRarMode && FHandle != nullptr && XarcCanInstall(FHandle);
}

// The dialog gets either the RAR component or the library handle with its file name, depending on
// the mode.
void TfrmArchive::ShowProperties() {
    TfrmZipProperties dialog;
    if (FRarMode) {
        dialog.RarComponent = FRar.get();
    } else {
        dialog.ArchiveHandle = FHandle;
        dialog.ArchiveHandleFileName = ArchiveFileName();
    }
    dialog.exec();
}

// FItems grows in steps of 1024 slots, and FItemCount counts the slots in use. Example: the 1025th
// entry resizes FItems to 2048. OpenArchive trims the spare slots once the listing ends.
void TfrmArchive::AddItem(TItem Item) {
    if (static_cast<std::size_t>(FItemCount) >= FItems.size()) {
        FItems.resize(FItems.size() + 1024);
    }
    FItems[static_cast<std::size_t>(FItemCount++)] = std::move(Item);
}

void TfrmArchive::RARArchiveListFile(const TRARFileItem& Info) {
    TItem i;
    i.Name = Info.FileNameW;
    i.Packed = Info.CompressedSize;
    i.Unpacked = Info.UnCompressedSize;
    // The ratio is the percentage saved, truncated: 300 packed of 1000 unpacked gives 70. An empty
    // entry, or one whose packed size is larger than its unpacked size, gets 0.
    i.Ratio =
        Info.UnCompressedSize > 0 && Info.CompressedSize <= Info.UnCompressedSize
            ? static_cast<std::uint8_t>(std::trunc((1.0 - static_cast<double>(Info.CompressedSize) /
                                                              static_cast<double>(Info.UnCompressedSize)) *
                                                   100.0))
            : 0;
    i.Attributes = AttributesFromHost(Info.HostOS, Info.Attributes);
    i.Time = Info.Time;
    // The CRC arrives as hex text; empty text gives 0.
    i.CRC = Info.CRC32.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(Info.CRC32, nullptr, 16));
    i.Encrypted = Info.Encrypted;
    i.Comment = Info.Comment;
    AddItem(std::move(i));
}

// Library entries are stored as they arrive, including the ratio the library worked out, with no
// host conversion.
void TfrmArchive::LibraryListFile(const std::string& Name, std::int64_t Packed, std::int64_t Unpacked,
                                  std::uint8_t Ratio, TDateTime Time, std::uint32_t CRC, bool Encrypted,
                                  std::uint32_t Attributes, const std::string& Comment) {
    TItem i;
    i.Name = Name;
    i.Packed = Packed;
    i.Unpacked = Unpacked;
    i.Ratio = Ratio;
    i.Time = Time;
    i.CRC = CRC;
    i.Attributes = Attributes;
    i.Comment = Comment;
    i.Encrypted = Encrypted;
    AddItem(std::move(i));
}

// Returns true only for a stop signal or a Yes to the question. Answering No clears the request so
// the run goes on. The progress is updated only when no cancel is still pending.
bool TfrmArchive::ProgressCancel(double Percent) {
    // A stop signal cancels without a question.
    if (StopSignalReceived() != 0) {
        return true;
    }
    bool cancel = false;
    if (CancelRequested) {
        TMessageRequest r;
        r.Owner = MainWindowHandle;
        r.Text = std::string(SCancelExtractQuestion);
        r.Caption = std::string(SConfirmCaption);
        r.Icon = TMsgIcon::Question;
        r.Buttons = TMsgButtons::YesNo;
        if (DesktopServices().MessageBox(r) == mrYes) {
            cancel = true;
        } else {
            CancelRequested = false;
        }
    }
    if (!CancelRequested) {
        SetProgress(Percent);
    }
    return cancel;
}

void TfrmArchive::RARArchiveProgress(const std::string& FileName, std::int64_t ArchiveTotal,
                                     std::int64_t ArchiveDone) {
    // The percentage is rounded and capped at 100, and a total of zero gives 0. Example: 1 of 3
    // done gives 33.
    const double percent =
        ArchiveTotal > 0
            ? std::round(static_cast<double>(ArchiveDone) * 100.0 / static_cast<double>(ArchiveTotal))
            : 0.0;
    if (ProgressCancel(std::min(percent, 100.0))) {
        // Once aborted, RarError sees Aborted(), marks the run failed and says nothing more.
        FRar->Abort();
        return;
    }
    if (!CancelRequested) {
        SetOperationText(std::string(SOperationExtracting) + PathNamePart(FileName));
    }
}

// Returns true (skip) when DecideOverwrite refuses. It compares the DOS age of the file on disk
// with the entry's time.
bool TfrmArchive::OverwriteSkip(const std::string& FileName, std::uint32_t ItemDosTime,
                                const std::string& ItemName) {
    return !DecideOverwrite(MainWindowHandle, FOverwriteMode, FileName, PathNamePart(ItemName),
                            static_cast<double>(FileAgeDos(FileName)), ItemDosTime);
}

// The same decision as OverwriteSkip, given as an action for the RAR component.
void TfrmArchive::RARArchiveReplace(const TRARReplaceData& Existing, const TRARReplaceData& New,
                                    TRARReplaceAction& Action) {
    Action = DecideOverwrite(MainWindowHandle, FOverwriteMode, Existing.FileName, PathNamePart(New.FileName),
                             Existing.Time, New.Time)
                 ? rrOverwrite
                 : rrSkip;
}

// FPasswordAsked is set even when the prompt is refused, and ShowArchiveError is later told of it.
// A refusal sets CancelRequested, so the next progress step asks whether to cancel, and ExtractAll
// counts the run as stopped.
bool TfrmArchive::AskPassword(const std::string& FileName) {
    const bool ok = AskArchivePassword(MainWindowHandle, FileName, FPasswordBytes);
    FPasswordAsked = true;
    if (!ok) {
        CancelRequested = true;
    }
    return ok;
}

// NewPassword is cleared first, so a cancelled prompt leaves it empty.
void TfrmArchive::RARArchivePassword(const std::string& FileName, std::string& NewPassword, bool& Cancel) {
    NewPassword.clear();
    Cancel = !AskPassword(FileName);
    if (!Cancel) {
        NewPassword = FPasswordBytes;
    }
}

void TfrmArchive::LibraryError(const std::string& Text1, const std::string& Text2, int Code,
                               const std::string& Text3) {
    // Codes that IsArchiveNotice accepts are still shown but do not mark the extraction as failed.
    if (!IsArchiveNotice(Code)) {
        FLastExtractOk = false;
    }
    ShowArchiveError(Text1, Text2, Code, FPasswordAsked, CancelRequested, Text3);
}

// The RAR component's failures in the outside library's terms, so that both engines
// report alike.
void TfrmArchive::RarError(int Code, TRAROperation Operation) {
    // Only failures during extraction are reported here. Failures while opening are caught by
    // OpenArchive's handler, and close failures are ignored.
    if (Code == 0 || !FExtracting || Operation == roCloseArchive) {
        return;
    }
    if (FRar->Aborted()) {
        FLastExtractOk = false;
        return; // cancelled by the user: nothing to say
    }
    const std::string name = FRar->ProgressInfo().FileName;
    const std::string archive = FRar->ArchiveInformation().FileName;
    // An archive without an end marker, which may have lost entries after the last one:
    // said, no failure.
    if (Code == RarNoticeNoEndMarker) {
        LibraryError(archive, archive, 25172, name);
        return;
    }
    // A header that could not be read: the archive is cut short or damaged after the
    // last entry reached (none when its name is empty), not that entry.
    if ((Code == unrar::RarBadDataCode || Code == unrar::RarBadArchive) && FRar->InHeaderLoop() &&
        FRar->HeaderResult() == Code) {
        LibraryError(archive, archive, 25238, name);
        return;
    }
    // A path that led out, and the place it went; a file of this run the entry would
    // have replaced, and the entry: as the outside library names them.
    if (Code == RarErrorPathLeadsOut) {
        LibraryError(name, FRar->LastTarget(), 25245);
        return;
    }
    if (Code == RarErrorPathClash) {
        LibraryError(FRar->LastTarget(), name, 25237);
        return;
    }
    // Any RAR code not matched below is reported with this general code.
    int code = 25355;
    switch (Code) {
    case unrar::RarNoMemory:
        code = 25253;
        break;
    case unrar::RarBadDataCode:
    case unrar::RarBadArchive:
        code = 25140;
        break;
    case unrar::RarUnknownFormatCode:
        code = 25327;
        break;
    case unrar::RarEOpen:
        code = 25135;
        break;
    case unrar::RarECreate:
        code = 25237;
        break;
    case unrar::RarEClose:
        code = 25138;
        break;
    case unrar::RarERead:
        code = 25236;
        break;
    case unrar::RarEWrite:
        code = 25136;
        break;
    case unrar::RarMissingPassword:
        code = 25290;
        break;
    case RarErrorNotLoaded:
        code = 25260;
        break;
    default:
        break;
    }
    // A copy whose source was not extracted names the source, as the outside library does.
    LibraryError(name, name, code, Code == unrar::RarECreate ? FRar->CopySource() : std::string());
}

// The listed-file record is cleared first, so a failed open leaves none. The record is read before
// the archive is opened, so later changes to the file can be noticed.
void TfrmArchive::OpenArchive(const std::string& FileName) {
    FRarMode = false;
    SetListedFile({});
    if (!FileExists(FileName)) {
        throw Exception(std::string(SArchiveFileMissing));
    }
    const TListedFile listed = ListedFileOf(FileName);
    if (IsRarFile(FileName)) {
        FRarMode = true;
        FRar = std::make_unique<TRAR>(this);
        FRar->OnListFile = [this](TRAR*, const TRARFileItem& I) { RARArchiveListFile(I); };
        FRar->OnProgress = [this](TRAR*, const std::string& Name, std::int64_t Total, std::int64_t Done,
                                  std::int64_t, std::int64_t) { RARArchiveProgress(Name, Total, Done); };
        FRar->OnReplace = [this](TRAR*, const TRARReplaceData& E, const TRARReplaceData& N,
                                 TRARReplaceAction& A) { RARArchiveReplace(E, N, A); };
        FRar->OnPasswordRequired = [this](TRAR*, bool, const std::string& Name, std::string& Pw,
                                          bool& Cancel) { RARArchivePassword(Name, Pw, Cancel); };
        // The view also hears failures, so that none passes for success.
        int openError = 0;
        // Keeps the first real failure of the listing, leaving out the end-marker notice.
        // openError is a local variable captured by reference, so this handler is replaced before
        // the function returns.
        FRar->OnError = [this, &openError](TRAR*, int Code, TRAROperation Op) {
            if (!FExtracting && Code != 0 && Code != RarNoticeNoEndMarker && Op != roCloseArchive &&
                openError == 0) {
                openError = Code;
            }
            RarError(Code, Op);
        };
        // The listing walks every volume of a set: each is recorded as it is reached,
        // before its headers are read, and one it looked for and did not find as not
        // there, so that its coming later makes the list out of date.
        std::vector<std::pair<std::string, TListedFile>> volumes;
        // Both volume handlers capture the local vector, so they are removed right after OpenFile.
        FRar->OnVolumeChanged = [&volumes](TRAR*, const std::string& Name) {
            volumes.emplace_back(Name, ListedFileOf(Name));
        };
        FRar->OnVolumeNotFound = [&volumes](TRAR*, const std::string& Name) {
            volumes.emplace_back(Name, TListedFile{});
        };
        FPasswordAsked = false;
        FItemCount = 0;
        // Slots are made before OpenFile, because the listing events arrive while it runs.
        FItems.assign(1024, TItem());
        bool ok = false;
        try {
            ok = FRar->OpenFile(FileName);
        } catch (...) {
            ok = false;
        }
        FRar->OnVolumeChanged = nullptr;
        FRar->OnVolumeNotFound = nullptr;
        FRar->OnError = [this](TRAR*, int Code, TRAROperation Op) { RarError(Code, Op); };
        // An archive of which nothing could be listed (unreadable, or its headers
        // encrypted) did not open; a listing cut short keeps what it found.
        if (!ok || (openError != 0 && FItemCount == 0)) {
            FRar.reset();
            FRarMode = false;
            FItemCount = 0;
            FItems.clear();
            throw Exception(std::string(SArchiveNotValid));
        }
        // Trims the spare slots left by AddItem down to the entries actually listed.
        FItems.resize(static_cast<std::size_t>(FItemCount));
        SetArchiveFileName(FileName);
        SetListedFile(listed);
        SetListedVolumes(volumes);
        // Set to 25 so that MethodIndex reports RAR for every entry.
        FArcType = 25;
        return;
    }
    FPasswordAsked = false;
    FItemCount = 0;
    FStream = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
    FXStream = XarcStream{FStream.get(), &StreamRead, &StreamSeek};
    // Types below 4 are not archives this view lists, and the stream is released before throwing.
    const int type = GetXarcArcType(&FXStream);
    if (type < 4) {
        FStream.reset();
        throw Exception(std::string(SArchiveNotValid));
    }
    FItems.assign(1024, TItem());
    FArcType = static_cast<std::uint8_t>(type);
    // The library calls CbListFile while opening, which is why FItems must be ready before this
    // call.
    FHandle = OpenXarcArchive(this, &FXStream, FileName.c_str(), &CbListFile, &CbError, &CbNextVolume);
    if (FHandle == nullptr) {
        FStream.reset();
        FItemCount = 0;
        FItems.clear();
        throw Exception(std::string(SArchiveNotValid));
    }
    FItems.resize(static_cast<std::size_t>(FItemCount));
    SetArchiveFileName(FileName);
    SetListedFile(listed);
}

// With ClearView false (as in the destructor), the view's list and status bar stay as they are.
// The password is always forgotten.
void TfrmArchive::CloseArchive(bool ClearView) {
    if (FRarMode) {
        FRar.reset();
        FRarMode = false;
    }
    FItemCount = 0;
    FItems.clear();
    SetListedFile({});
    if (FHandle != nullptr) {
        CloseXarcArchive(FHandle);
        FHandle = nullptr;
    }
    FStream.reset();
    FPasswordBytes.clear();
    FPasswordAsked = false;
    if (ClearView) {
        SetArchiveFileName({});
        ClearList();
        ClearStatusBar();
    }
}

// FExtracting lets RarError report failures. FLastExtractOk starts true, the error handlers can
// clear it, and the component's own result is added to it.
void TfrmArchive::RarExtract(const std::vector<std::string>* List, const std::string& TargetDir,
                             bool CreateDirs) {
    FExtracting = true;
    FLastExtractOk = true;
    bool ok = false;
    try {
        ok = FRar->Extract(TargetDir, CreateDirs, List);
    } catch (...) {
        ok = false;
    }
    FExtracting = false;
    FLastExtractOk = FLastExtractOk && ok;
}

void TfrmArchive::ExtractFiles(const std::string& Mask, const std::string& TargetDir, bool Recurse,
                               bool CreateDirs) {
    if (FRarMode) {
        const std::vector<std::string> list{Mask};
        // "*.*" means the whole archive, passed as a null list; Recurse is not used in RAR mode.
        RarExtract(Mask == "*.*" ? nullptr : &list, TargetDir, CreateDirs);
        return;
    }
    FLastExtractOk = true;
    const bool ok = XarcExtractFile(this, ArchiveFileName().c_str(), FArcType, Mask.c_str(),
                                    TargetDir.c_str(), Recurse, CreateDirs, &CbError, &CbExtractBegin,
                                    &CbProgress, &CbOverwrite, &CbGetPassword, &CbNextVolume);
    FLastExtractOk = FLastExtractOk && ok;
}

void TfrmArchive::ExtractFileList(const std::vector<std::string>& List, const std::string& TargetDir,
                                  bool Recurse, bool CreateDirs) {
    if (FRarMode) {
        RarExtract(&List, TargetDir, CreateDirs);
        return;
    }
    FLastExtractOk = true;
    // The string list is freed whether the extraction returns or throws.
    void* list = CreateStringList();
    bool ok = false;
    try {
        for (const std::string& name : List) {
            AddToStringList(list, name.c_str());
        }
        ok = XarcExtractFileList(this, ArchiveFileName().c_str(), FArcType, list, TargetDir.c_str(), Recurse,
                                 CreateDirs, &CbError, &CbExtractBegin, &CbProgress, &CbOverwrite,
                                 &CbGetPassword, &CbNextVolume);
    } catch (...) {
        FreeStringList(list);
        throw;
    }
    FreeStringList(list);
    FLastExtractOk = FLastExtractOk && ok;
}

// LastExtraction is reset before each run. When the run failed, Stopped and Incomplete are set
// from CancelRequested and the RAR abort, and never both at once.
void TfrmArchive::ExtractAll(const std::string& TargetDir, bool CreateDirs) {
    LastExtraction = {};
    if (FRarMode) {
        RarExtract(nullptr, TargetDir, CreateDirs);
    } else {
        ExtractFiles("*.*", TargetDir, true, CreateDirs);
    }
    // The libraries name no entry they passed over: a cancel (or a password not given)
    // stopped the run, any other failure left it incomplete.
    if (!FLastExtractOk) {
        LastExtraction.Stopped = CancelRequested || (FRarMode && FRar->Aborted());
        LastExtraction.Incomplete = !LastExtraction.Stopped;
    }
}

} // namespace vesk
