#include "qelActionExtract.h"

#include "ArchiveKind.h"
#include "qel7ZipError.h"
#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelActionStrings.h"
#include "qelArchivePrompts.h"
#include "qelArchiveUtils.h"
#include "qelDialogSupport.h"
#include "qelExtractFile.h"
#include "qelFormatStrings.h"
#include "qelGlobal.h"
#include "qelMnuHlperMain.h"
#include "qelPassword.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipForm.h"
#include "qelZipPrompts.h"
#include "rtl/FileInfo.h"
#include "rtl/FileOps.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"
#include "unrar/RarHeaders.h"
#include "veskarc/veskarc.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace action;

namespace {

// A failure whose text names what went wrong (entries, and where the archive stops), to
// be shown as it is rather than as the general extraction problem.
class EExtractNamed : public Exception {
public:
    using Exception::Exception;
};

TfrmExtractArchive* FormOf(void* Owner) {
    return static_cast<TfrmExtractArchive*>(Owner);
}

std::string Text(const char* S) {
    return S != nullptr ? S : "";
}

// The outside library's calls, handed to the form.
void CbError(void* Owner, const char* T1, const char* T2, const char* T3, int Code) {
    FormOf(Owner)->ArchiveError(Text(T1), Text(T2), Code, Text(T3));
}
void CbExtractBegin(void* Owner, const char* Name, std::int64_t) {
    FormOf(Owner)->ArchiveExtractBegin(Text(Name));
}
void CbProgress(void* Owner, std::uint8_t, std::uint8_t Percent, bool* Cancel) {
    bool abort = false;
    FormOf(Owner)->ArchiveProgress(Percent, abort);
    *Cancel = abort;
}
void CbOverwrite(void* Owner, const char* FileName, double DosDateTime, bool* Skip) {
    bool skip = false;
    FormOf(Owner)->ArchiveOverwrite(Text(FileName), DosDateTime, skip);
    *Skip = skip;
}
void CbGetPassword(void* Owner, const char* FileName, const char** Password, bool* Ok) {
    TfrmExtractArchive* f = FormOf(Owner);
    bool go = false;
    f->ArchiveGetPassword(Text(FileName), go);
    *Ok = go;
    *Password = f->AnsiPassword.c_str();
}
void CbNextVolume(void* Owner, const char*, int Flag, int* Answer) {
    int answer = 0;
    FormOf(Owner)->ArchiveNextVolume(static_cast<std::uint8_t>(Flag), answer);
    *Answer = answer;
}

// True when Path can be opened and read as a regular file.
bool ReadableFile(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

void ShowExtractError(std::string_view Message, const std::string& Path) {
    std::string text(Message);
    text += "\r\n";
    text += Path;
    ShowErrorMessage(text, true);
}

// What the desktop's opener says by its exit status (the statuses the freedesktop.org
// helpers document).
std::string_view OpenerStatusText(int Status) {
    switch (Status) {
    case 1:
        return SOpenerSyntax;
    case 2:
        return SOpenerNoFolder;
    case 3:
        return SOpenerNoTool;
    case 4:
        return SOpenerActionFailed;
    default:
        return SOpenerOtherStatus;
    }
}

// Shows Folder in the desktop's file manager; says why when it cannot. The opener
// usually hands the folder on and ends at once; one that is still running after a few
// seconds is taken to be showing it (it may stay until its window closes), and the
// program does not wait any longer.
void OpenExtractedFolder(const std::string& Folder) {
    constexpr int OpenerWaitMs = 5000;
    const std::string program = XdgOpenProgram();
    // Shared with the opener's watcher, which may report after this function returned.
    auto ended = std::make_shared<std::optional<int>>();
    QEventLoop loop;
    auto quit = std::make_shared<std::function<void()>>([&loop] { loop.quit(); });
    const TProcessHandle started = DesktopServices().OpenDocument(Folder, [ended, quit](int Status) {
        *ended = Status;
        if (*quit) {
            (*quit)();
        }
    });
    if (started == 0) {
        const int error = ::access(program.c_str(), X_OK) != 0 ? errno : ENOEXEC;
        *quit = nullptr;
        ShowErrorMessage(Format(SOpenFolderNotStarted, {Folder, program, SysErrorMessage(error)}), true);
        ActionFailed = true;
        return;
    }
    if (!ended->has_value()) {
        QTimer::singleShot(OpenerWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    *quit = nullptr;
    if (ended->has_value() && **ended != 0) {
        ShowErrorMessage(Format(SOpenFolderExited, {Folder, ExtractFileName(program), std::int64_t{**ended},
                                                    std::string(OpenerStatusText(**ended))}),
                         true);
        ActionFailed = true;
    }
}

} // namespace

bool PutBackOrTell(const std::string& Path, std::string* Why) {
    std::string why;
    std::vector<std::string> notices;
    if (!PutBackInterruptedUpdate(Path, why, &notices)) {
        ShowErrorMessage(why, true);
        if (Why != nullptr) {
            *Why = std::move(why);
        }
        return false;
    }
    ShowRecoveryNotices(notices);
    return true;
}

TActionArchive FindActionArchive(const std::string& Path) {
    TActionArchive archive;
    if (!ReadableFile(Path)) {
        return archive;
    }
    const TArchiveKindInfo info = DetectArchiveKind(Path, &SevenZipBridge());
    archive.Path = info.OpenName;
    archive.ArchiveName = info.ArchiveName;
    archive.Why = info.Why;
    archive.InVolumes = info.InVolumes;
    switch (info.Kind) {
    case TArchiveKind::Zip:
        archive.Kind = akZip;
        break;
    case TArchiveKind::ZipPieces:
        archive.Kind = akSevenZip;
        archive.ZipPieces = true;
        break;
    case TArchiveKind::Rar:
        archive.Kind = akRar;
        break;
    case TArchiveKind::OutsideLibrary:
        archive.Kind = akAce;
        break;
    case TArchiveKind::SevenZip:
        if (info.SevenZipIndex == SevenZipIndexUdf || info.SevenZipIndex == SevenZipIndexIso) {
            archive.Kind = akDiscImage;
        } else {
            // Format 1 of the library's table is BZip2.
            archive.Kind = info.SevenZipIndex == 1 ? akBZip2 : akSevenZip;
        }
        break;
    case TArchiveKind::None:
        break;
    }
    return archive;
}

namespace {

// What makes two chosen files of a set one archive: the file the set opens with (or, for
// a set that lacks that file, the set's name in the file's folder).
std::string SetIdentity(const std::string& Listed, const TActionArchive& Archive) {
    return ExpandFileName(Archive.Path.empty() ? ExtractFilePath(Listed) + Archive.ArchiveName
                                               : Archive.Path);
}

// The volumes after the first of each RAR set whose first volume is among Items, as
// the RAR component goes on from one to the next (expanded names): the first volume
// stands for its set and reads it whole.
std::set<std::string> LaterRarVolumes(const std::vector<TListedArchive>& Items) {
    std::set<std::string> later;
    for (const TListedArchive& item : Items) {
        if (item.Archive.Kind != akRar) {
            continue;
        }
        std::string name = item.Archive.Path;
        unrar::TRarVolume volume = unrar::ReadRarVolume(name);
        if ((volume.ArcFlags & unrar::RarArcFirstVolume) == 0) {
            continue;
        }
        while (volume.Error == unrar::RarOk && volume.MoreVolumes) {
            name =
                unrar::NextVolumeName(name, volume.Rar5 || (volume.ArcFlags & unrar::RarArcNewNaming) != 0);
            if (!FileExists(name) || !later.insert(ExpandFileName(name)).second) {
                break;
            }
            volume = unrar::ReadRarVolume(name);
        }
    }
    return later;
}

} // namespace

std::vector<TListedArchive> FindListedArchives(const std::vector<std::string>& Paths) {
    std::vector<TListedArchive> found;
    for (const std::string& path : Paths) {
        TListedArchive item;
        item.Listed = path;
        item.PutBack = PutBackOrTell(path, &item.NotPutBack);
        if (item.PutBack) {
            item.Archive = FindActionArchive(path);
        }
        found.push_back(std::move(item));
    }
    // A RAR set's later volumes chosen with its first are that one archive too.
    const std::set<std::string> laterRar =
        Paths.size() > 1 ? LaterRarVolumes(found) : std::set<std::string>{};
    std::vector<TListedArchive> listed;
    std::set<std::string> seen;
    for (TListedArchive& item : found) {
        if (item.Archive.Kind == akRar && laterRar.count(ExpandFileName(item.Archive.Path)) != 0) {
            continue;
        }
        if (!item.Archive.InVolumes || seen.insert(SetIdentity(item.Listed, item.Archive)).second) {
            listed.push_back(std::move(item));
        }
    }
    return listed;
}

std::size_t ArchiveCount(const std::vector<TListedArchive>& Listed) {
    std::size_t count = 0;
    for (const TListedArchive& item : Listed) {
        count += item.IsArchive() ? 1 : 0;
    }
    return count;
}

std::uint8_t GetArchiveKind(const std::string& Path) {
    return FindActionArchive(Path).Kind;
}

std::string NotZipText(const TActionArchive& Archive, const std::string& Path) {
    if (!Archive.Why.empty()) {
        return Archive.Why;
    }
    if (Archive.ZipPieces) {
        return Format(SZipPiecesNotTested, {Archive.ArchiveName});
    }
    // A valid archive that another reader extracts is not called invalid.
    if (Archive.Kind != akNone) {
        return Format(SNotZipNotTested, {Archive.ArchiveName});
    }
    return NoArchiveText(Path);
}

std::string NoArchiveText(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? std::string(SArchiveMissing)
                                                   : Format(SArchiveUnreadable, {SysErrorMessage(error)});
    }
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return Format(SArchiveUnreadable, {SysErrorMessage(errno)});
        }
        ::close(fd);
    }
    return std::string(SArchiveNotValid);
}

// --- The progress window -----------------------------------------------------------------

TfrmExtractArchive::TfrmExtractArchive(QWidget* Owner)
    : TfrmActionProgress(Owner, "frmExtractArchive", 484, 132,
                         {{"GroupBox1", "lblFileName", "TotProgressBar"}}),
      FZipArchive(std::make_unique<TZipArchiverVesk>()), FRar(std::make_unique<TRAR>(this)) {
    GroupBox1 = Group(0).Box;
    lblFileName = Group(0).Label;
    TotProgressBar = Group(0).Bar;

    TZipArchiverVesk& e = *FZipArchive;
    SetUpActionEngine(e);
    e.OnFileProgress = [this](TComponent*, const std::string& FileName, double, TZAProcessOperation,
                              TZAProgressPhase, bool&) { ZipArchiveFileProgress(FileName); };
    e.OnOverallProgress = [this](TComponent*, double Progress, TZAProcessOperation, TZAProgressPhase Phase,
                                 bool& Cancel) { ZipArchiveOverallProgress(Progress, Phase, Cancel); };
    e.OnPassword = [this](TComponent*, const std::string& FileName, std::string& NewPassword, bool& Skip) {
        ZipArchivePassword(FileName, NewPassword, Skip);
    };
    e.OnProcessFileFailure = [this](TComponent*, const std::string& FileName, TZAProcessOperation Operation,
                                    int, int, const std::string& ErrorMessage, TZAAction& Action) {
        ZipArchiveProcessFileFailure(FileName, Operation, ErrorMessage, Action);
    };

    FRar->OnProgress = [this](TRAR*, const std::string& Name, std::int64_t Total, std::int64_t Done,
                              std::int64_t, std::int64_t) { RarProgress(Name, Total, Done); };
    FRar->OnPasswordRequired = [this](TRAR*, bool, const std::string&, std::string& Password, bool& Cancel) {
        RarPassword(Password, Cancel);
    };
    FRar->OnReplace = [this](TRAR*, const TRARReplaceData& Existing, const TRARReplaceData& New,
                             TRARReplaceAction& Action) { RarReplace(Existing, New, Action); };
}

TfrmExtractArchive::~TfrmExtractArchive() {
    CloseEngineQuietly(*FZipArchive);
    Password.clear();
    AnsiPassword.clear();
}

void TfrmExtractArchive::FormShow() {
    TfrmActionProgress::FormShow();
    lblFileName->clear();
    setWindowTitle(ToQt(std::string(SExtractingFrom) + PathToShown(ExtractFileName(ArchiveName))));
}

void TfrmExtractArchive::ExtractArchive(const std::string& Path, std::uint8_t Kind) {
    ArchiveKind = Kind;
    ArchiveName = Path;
    Incomplete = false;
    TZipArchiverVesk& e = *FZipArchive;
    switch (Kind) {
    case akDiscImage:
    case akBZip2:
    case akSevenZip: {
        FSevenZipView = std::make_unique<Tfrm7Zip>();
        FSevenZipView->setVisible(false);
        if (!FSevenZipView->LibraryLoaded()) {
            FSevenZipView.reset();
            throw Exception(std::string(SUnableToLoad7Zip));
        }
        TSevenZipBridge& bridge = SevenZipBridge();
        // The password typed for one archive of the list serves the next ones too.
        bridge.Prompts().AskPassword = [this](const std::string& FileName, std::string& Given) {
            if (!Password.empty()) {
                Given = Password;
                return TPasswordAnswer::Ok;
            }
            TfrmPassword prompt(this);
            prompt.SetFileName(PathNamePart(FileName));
            if (prompt.exec() == mrOk) {
                Password = prompt.GetPassword();
                Given = Password;
                return TPasswordAnswer::Ok;
            }
            Password.clear();
            return prompt.Cancelled ? TPasswordAnswer::Cancel : TPasswordAnswer::Skip;
        };
        struct TClose {
            std::unique_ptr<Tfrm7Zip>& View;
            ~TClose() {
                View->CloseArchive(false);
                SevenZipBridge().ReleaseArchive();
                View.reset();
            }
        } close{FSevenZipView};
        FSevenZipView->OpenArchive(Path);
        ShowProgress();
        bridge.SetOverwriteMode(static_cast<std::uint8_t>(OverwriteMode));
        TSevenZipCallbacks callbacks;
        callbacks.NameCallback = [this](TBaseThread*, const std::string& FileName) {
            SevenZipFile(FileName);
        };
        callbacks.ProgressCallback = [this](TBaseThread*, double Percent, bool& Cancel) {
            SevenZipProgress(Percent, Cancel);
        };
        callbacks.ErrorCallback = [this](TBaseThread*, const std::string& FileName, std::uint8_t ErrorKind,
                                         bool& IgnoreAll, bool& Abort) {
            SevenZipError(FileName, ErrorKind, IgnoreAll, Abort);
        };
        try {
            bridge.ExtractAll(TargetFolder, CreateFolders, callbacks);
        } catch (const Exception& Failure) {
            // The bridge names what it did not extract and why (an item continued from
            // another volume, a device, a link): said with the problem.
            throw Exception(std::string(SExtractProblem) + "\n" + Failure.Message());
        }
        // Stopped by the user, or items that failed and were gone past.
        Incomplete = Incomplete || !bridge.LastExtractWhole();
        break;
    }
    case akZip: {
        e.SetFileName(Path);
        e.SetTempDir(ProgramOptions.TempDir);
        e.OpenArchiveWithMode(fmActionReadDenyWrite);
        const TEngineClose close(e);
        e.SetFileMasks({"*.*"});
        e.Options().SetRecurse(true);
        e.Options().SetCreateDirs(CreateFolders);
        e.Options().SetOverwriteMode(OverwriteMode);
        e.SetBaseDir(TargetFolder);
        e.SetPassword(Password);
        ShowProgress();
        e.ExtractItems();
        e.SetPassword("");
        // Entries whose password was not given were neither checked nor written.
        Incomplete = Incomplete || e.Cancelled() || !e.SkippedItems().empty();
        break;
    }
    case akRar: {
        FRar->OnError = nullptr;
        if (!FRar->OpenFile(Path)) {
            throw Exception(std::string(SArchiveNotValid));
        }
        ShowProgress();
        // Each entry whose path led out (written inside) and each that would have landed
        // on a file of this run is named, with the place.
        std::string named;
        FRar->OnError = [this, &named, &Path](TRAR* R, int Code, TRAROperation) {
            if (Code == RarErrorPathLeadsOut || Code == RarErrorPathClash) {
                named.push_back('\n');
                named.append(Format(Code == RarErrorPathLeadsOut ? SPathLeadsOut : SPathLeadsOutClash,
                                    {R->ProgressInfo().FileName, R->LastTarget()}));
            } else if (Code == RarNoticeNoEndMarker) {
                ArchiveError(Path, Path, 25172, R->ProgressInfo().FileName);
            } else if ((Code == unrar::RarBadDataCode || Code == unrar::RarBadArchive) && R->InHeaderLoop() &&
                       R->HeaderResult() == Code) {
                // The archive stops (cut short or damaged) after the last entry reached.
                const std::string& last = R->ProgressInfo().FileName;
                named.push_back('\n');
                named.append(last.empty() ? Format(SArchiveHeadersDamaged, {Path})
                                          : Format(SArchiveHeadersDamagedAfter, {Path, last}));
            } else if (Code == unrar::RarECreate && !R->CopySource().empty()) {
                // A copy whose source was not extracted, named with its source.
                named.push_back('\n');
                named.append(Format(SCopyNotExtracted, {R->ProgressInfo().FileName, R->CopySource()}));
            } else if (Code != 0 && R->InHeaderLoop()) {
                // An entry that failed: its data damaged, ...
                named.push_back('\n');
                named.append(std::string(SFailureFile) + "\"" + R->ProgressInfo().FileName + "\"" +
                             std::string(SFailureNotExtracted));
            }
        };
        const bool extracted = FRar->Extract(TargetFolder, CreateFolders, nullptr);
        FRar->OnError = nullptr;
        if (!extracted && !CancelFlag && !FRar->Aborted()) {
            throw EExtractNamed(std::string(SExtractProblem) + named);
        }
        // Stopped by the user: what came after was not extracted.
        Incomplete = Incomplete || !extracted || CancelFlag || FRar->Aborted();
        break;
    }
    case akAce: {
        ShowProgress();
        // False when an entry was not extracted (each failure told through CbError) or
        // the user stopped it.
        const bool extracted = XarcExtractFile(
            this, Path.c_str(), GetArchiveTypeOfFile(Path), "*.*", TargetFolder.c_str(), true, CreateFolders,
            &CbError, &CbExtractBegin, &CbProgress, &CbOverwrite, &CbGetPassword, &CbNextVolume);
        Incomplete = Incomplete || !extracted || CancelFlag;
        break;
    }
    default:
        break;
    }
}

// --- The ZIP engine's events ----------------------------------------------------------------

void TfrmExtractArchive::ZipArchiveOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel) {
    ShowOverallProgress(Progress, Phase, Cancel, SCancelExtractQuestion, TotProgressBar);
}

void TfrmExtractArchive::ZipArchiveFileProgress(const std::string& FileName) {
    if (!EventsDue()) {
        return;
    }
    lblFileName->setText(ToQt(std::string(SExtractingFile) + PathToShown(PathNamePart(FileName))));
    QCoreApplication::processEvents();
}

void TfrmExtractArchive::ZipArchivePassword(const std::string& FileName, std::string& NewPassword,
                                            bool& SkipFile) {
    // The views' prompt, which says the password was wrong only when asked again for
    // the entry it was given for; Cancel there ends the run.
    FZipArchive->CancelOnSkip = false;
    AskZipPassword(this, *FZipArchive, FileName, NewPassword, SkipFile);
    Password = NewPassword;
}

void TfrmExtractArchive::ZipArchiveProcessFileFailure(const std::string& FileName,
                                                      TZAProcessOperation Operation,
                                                      const std::string& ErrorMessage, TZAAction& Action) {
    const std::string_view suffix = FileFailureSuffix(*FZipArchive, Operation);
    if (!suffix.empty()) {
        Action = AskFileFailure(this, FileName, suffix, ErrorMessage);
    }
    // Only a retry may still put the entry in place.
    if (Action != fxaRetry) {
        Incomplete = true;
    }
}

// --- The 7-Zip library's calls (on this thread, the worker waiting) -------------------------

void TfrmExtractArchive::SevenZipProgress(double Percent, bool& Cancel) {
    ShowOverallProgress(Percent, ppProcess, Cancel, SCancelExtractQuestion, TotProgressBar);
}

void TfrmExtractArchive::SevenZipFile(const std::string& FileName) {
    lblFileName->setText(ToQt(std::string(SExtractingFile) + PathToShown(PathNamePart(FileName))));
}

void TfrmExtractArchive::SevenZipError(const std::string& FileName, std::uint8_t Kind, bool& IgnoreAll,
                                       bool& Abort) {
    AskSevenZipError(this, FileName, Kind, IgnoreAll, Abort);
}

// --- The RAR component's events -------------------------------------------------------------

void TfrmExtractArchive::RarProgress(const std::string& FileName, std::int64_t Total, std::int64_t Done) {
    if (StopSignalReceived() != 0 || (CancelFlag && AskCancel(SCancelExtractQuestion))) {
        FRar->Abort();
    }
    if (!CancelFlag) {
        const double percent =
            Total > 0 ? 100.0 * static_cast<double>(Done) / static_cast<double>(Total) : 0.0;
        TotProgressBar->setValue(static_cast<int>(std::lround(std::min(percent, 100.0))));
        lblFileName->setText(ToQt(std::string(SExtractingFile) + PathToShown(PathNamePart(FileName))));
        repaint();
        QCoreApplication::processEvents();
    }
}

void TfrmExtractArchive::RarPassword(std::string& NewPassword, bool& Cancel) {
    // Asked without an owner, for the archive as a whole.
    Cancel = !AskArchivePassword(nullptr, ArchiveName, NewPassword);
    if (Cancel) {
        CancelFlag = true;
    }
    PasswordAsked = true;
}

void TfrmExtractArchive::RarReplace(const TRARReplaceData& Existing, const TRARReplaceData& New,
                                    TRARReplaceAction& Action) {
    Action = DecideOverwrite(this, OverwriteMode, Existing.FileName, PathNamePart(New.FileName),
                             Existing.Time, New.Time)
                 ? rrOverwrite
                 : rrSkip;
}

// --- The outside archive library's calls ------------------------------------------------------

void TfrmExtractArchive::ArchiveError(const std::string& Text1, const std::string& Text2, int Id,
                                      const std::string& Text3) {
    ShowArchiveError(Text1, Text2, Id, PasswordAsked, CancelFlag, Text3);
}

void TfrmExtractArchive::ArchiveExtractBegin(const std::string& FileName) {
    lblFileName->setText(ToQt(std::string(SExtractingFile) + PathToShown(PathNamePart(FileName))));
}

void TfrmExtractArchive::ArchiveProgress(std::uint8_t Percent, bool& Abort) {
    ShowOverallProgress(Percent, ppProcess, Abort, SCancelExtractQuestion, TotProgressBar);
}

void TfrmExtractArchive::ArchiveOverwrite(const std::string& Path, double DosDateTime, bool& Skip) {
    Skip = !DecideOverwrite(this, OverwriteMode, Path, PathNamePart(Path),
                            static_cast<double>(FileAgeDos(Path)), std::trunc(DosDateTime));
}

void TfrmExtractArchive::ArchiveGetPassword(const std::string& FilePath, bool& Continue) {
    Continue = AskArchivePassword(nullptr, FilePath, AnsiPassword);
    if (!Continue) {
        CancelFlag = true;
    }
    PasswordAsked = true;
}

void TfrmExtractArchive::ArchiveNextVolume(std::uint8_t Flag, int& Answer) {
    Answer = Flag == 0 ? 1 : 0;
}

// --- The driver ---------------------------------------------------------------------------

void RunExtractArchive(const std::vector<std::string>& Paths, const std::string& Folder,
                       TZAOverwriteMode Mode, bool CreateFolders, bool SubfolderPerArchive) {
    TfrmExtractArchive form;
    // One window for the whole list, hidden once at the end: hidden and shown again
    // between archives, it can be left unmapped by the window manager.
    struct THide {
        TfrmExtractArchive& Form;
        ~THide() { Form.hide(); }
    } hide{form};
    form.Password.clear();
    form.PasswordAsked = false;
    form.OverwriteMode = Mode;
    // The volumes of one set chosen together are one archive, extracted once; the
    // folder per archive goes by the archives chosen, not the files.
    const std::vector<TListedArchive> listed = FindListedArchives(Paths);
    const bool folderPerArchive = SubfolderPerArchive && ArchiveCount(listed) > 1;
    // The folders given to archives of this list: two archives of one name (a.zip and
    // a.7z) get one each.
    std::set<std::string> given;
    for (const TListedArchive& item : listed) {
        const std::string& path = item.Listed;
        if (!item.PutBack) {
            ActionFailed = true;
            continue;
        }
        const TActionArchive& archive = item.Archive;
        if (archive.Kind == akNone) {
            ShowExtractError(archive.Why.empty() ? NoArchiveText(path) : archive.Why, path);
            ActionFailed = true;
            continue;
        }
        form.TargetFolder = Folder;
        form.CreateFolders = CreateFolders;
        if (folderPerArchive) {
            // Named as the context menu names the folder of one archive; the archive
            // itself may lie in Folder, so a file's name is never taken.
            const std::string name = FreeFolderName(Folder, ExtractFolderName(archive.ArchiveName), given);
            given.insert(name);
            form.TargetFolder = IncludeTrailingPathDelimiter(Folder) + name;
        }
        if (!ForceDirectories(form.TargetFolder)) {
            const int error = errno;
            ShowExtractError(Format(SCannotMakeFolder, {form.TargetFolder, SysErrorMessage(error)}), path);
            ActionFailed = true;
            continue;
        }
        try {
            form.ExtractArchive(archive.Path, archive.Kind);
            if (form.Incomplete) {
                ActionFailed = true;
            }
        } catch (const EExtractNamed& e) {
            ShowExtractError(e.Message(), path);
            ActionFailed = true;
        } catch (const std::exception& Failure) {
            // A failure that names its items says them; any other is the problem alone.
            const std::string what = Failure.what();
            ShowExtractError(what.rfind(SExtractProblem, 0) == 0 ? std::string_view(what) : SExtractProblem,
                             path);
            ActionFailed = true;
        } catch (...) {
            ShowExtractError(SExtractProblem, path);
            ActionFailed = true;
        }
    }
}

void ExtractArchivesFromList(const std::string& ListFile, const std::string& Folder, bool ExtractHere) {
    bool createFolders = true;
    TZAOverwriteMode mode = omPrompt;
    bool openFolder = false;
    std::string folder = Folder;
    if (folder.empty()) {
        TfrmExtract dialog;
        dialog.SelectionAvailable = false;
        dialog.DisableFileMask();
        dialog.DisableHelp();
        if (dialog.exec() != mrOk) {
            ActionFailed = true; // cancelled: nothing extracted
            return;
        }
        folder = dialog.GetExtractDir();
        mode = dialog.OverwriteMode;
        createFolders = dialog.CreateFolders;
        openFolder = dialog.GetOpenExplorerWindow();
        // An empty box names no folder: the folder of each of several archives would be
        // made at the root of the file system.
        if (folder.empty()) {
            ShowErrorMessage(std::string(SNoExtractFolder), true);
            ActionFailed = true;
            return;
        }
    }
    const std::vector<std::string> paths = ReadActionList(ListFile);
    if (!paths.empty()) {
        RunExtractArchive(paths, folder, mode, createFolders, !ExtractHere);
    }
    if (openFolder && DirectoryExists(folder)) {
        OpenExtractedFolder(folder);
    }
}

} // namespace vesk
