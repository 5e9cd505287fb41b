#include "qelActionExtract.h"

#include "qel7ZipError.h"
#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelActionStrings.h"
#include "qelArchiveUtils.h"
#include "qelDialogSupport.h"
#include "qelExtractFile.h"
#include "qelGlobal.h"
#include "qelMnuHlperMain.h"
#include "qelPassword.h"
#include "qelPasswordOther.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"
#include "veskarc/veskarc.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace action;

namespace {

TfrmExtractArchive* FormOf(void* Owner) {
    return static_cast<TfrmExtractArchive*>(Owner);
}

std::string Text(const char* S) {
    return S != nullptr ? S : "";
}

// The outside library's calls, handed to the form.
void CbError(void* Owner, const char* T1, const char* T2, const char*, int Code) {
    FormOf(Owner)->ArchiveError(Text(T1), Text(T2), Code);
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

std::string NamePart(std::string Name) {
    while (!Name.empty() && Name.back() == '/') {
        Name.pop_back();
    }
    const std::size_t slash = Name.rfind('/');
    return slash == std::string::npos ? Name : Name.substr(slash + 1);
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

} // namespace

std::uint8_t GetArchiveKind(const std::string& Path) {
    if (!ReadableFile(Path)) {
        return akNone;
    }
    if (IsRarFile(Path)) {
        return akRar;
    }
    const int type = GetArchiveTypeOfFile(Path);
    if (type == 30 || type == 31) {
        return akZip;
    }
    if (type == 4 || type == 5) {
        return akAce;
    }
    TSevenZipBridge& bridge = SevenZipBridge();
    if (bridge.InitSevenZip()) {
        int index = -1;
        const bool found = bridge.DetectFormat(Path, index);
        bridge.ReleaseArchive();
        if (found) {
            if (index == SevenZipIndexUdf || index == SevenZipIndexIso) {
                return akDiscImage;
            }
            // Format 1 of the library's table is BZip2.
            return index == 1 ? akBZip2 : akSevenZip;
        }
    }
    return akNone;
}

// --- The progress window -----------------------------------------------------------------

TfrmExtractArchive::TfrmExtractArchive(QWidget* Owner)
    : TMyCustomForm(Owner), FZipArchive(std::make_unique<TZipArchiverVesk>()),
      FRar(std::make_unique<TRAR>(this)) {
    setObjectName(QStringLiteral("frmExtractArchive"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    setFixedSize(484, 132);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    lblFileName = new QLabel(GroupBox1);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    TotProgressBar = new QProgressBar(GroupBox1);
    TotProgressBar->setObjectName(QStringLiteral("TotProgressBar"));
    TotProgressBar->setRange(0, 100);
    TotProgressBar->setTextVisible(false);
    auto* group = new QVBoxLayout(GroupBox1);
    group->addWidget(lblFileName);
    group->addWidget(TotProgressBar);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(btnCancel);
    layout->addLayout(row);
    btnCancel->setFocus();
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    TZipArchiverVesk& e = *FZipArchive;
    e.SetName("ZipArchive");
    e.SetExtractCorruptedFiles(false);
    e.SetCompressionLevel(clNormal);
    e.SetCompressionMode(6);
    e.SetSpanningMode(smNone);
    e.Options().SetOEMFileNames(true);
    e.Options().SetUTF8(false);
    e.Options().SetFlushBuffers(false);
    e.SetInMemory(false);
    e.SetZip64Mode(zmAuto);
    e.SetCompressionMethod(zcmDeflate);
    e.SetEncryptionMethod(emPKTraditional);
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
    if (FZipArchive->IsOpen()) {
        try {
            FZipArchive->CloseArchive();
        } catch (...) {
        }
    }
    Password.clear();
    AnsiPassword.clear();
}

void TfrmExtractArchive::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        CenterFormOnMainForm(this);
        FormShow();
    }
}

// Only the program closes the window; the user's close request is refused.
void TfrmExtractArchive::closeEvent(QCloseEvent* Event) {
    if (FClosing) {
        TMyCustomForm::closeEvent(Event);
    } else {
        Event->ignore();
    }
}

void TfrmExtractArchive::reject() {
    if (FClosing) {
        TMyCustomForm::reject();
    }
}

void TfrmExtractArchive::FormShow() {
    CancelFlag = false;
    lblFileName->clear();
    setWindowTitle(ToQt(std::string(SExtractingFrom) + ExtractFileName(ArchiveName)));
}

void TfrmExtractArchive::btnCancelClick() {
    CancelFlag = true;
}

void TfrmExtractArchive::ShowProgressWindow() {
    setVisible(true);
    show();
    repaint();
}

bool TfrmExtractArchive::AskCancel() {
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(SCancelExtractQuestion);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) == mrYes) {
        return true;
    }
    CancelFlag = false;
    return false;
}

void TfrmExtractArchive::ExtractArchive(const std::string& Path, std::uint8_t Kind) {
    ArchiveKind = Kind;
    ArchiveName = Path;
    TZipArchiverVesk& e = *FZipArchive;
    switch (Kind) {
    case akDiscImage:
    case akBZip2:
    case akSevenZip: {
        FSevenZipView = std::make_unique<Tfrm7Zip>();
        FSevenZipView->setVisible(false);
        if (!FSevenZipView->LibraryLoaded()) {
            FSevenZipView.reset();
            return;
        }
        TSevenZipBridge& bridge = SevenZipBridge();
        // The password typed for one archive of the list serves the next ones too.
        bridge.Prompts().AskPassword = [this](const std::string& FileName, std::string& Given) {
            if (!Password.empty()) {
                Given = Password;
                return TPasswordAnswer::Ok;
            }
            TfrmPassword prompt(this);
            prompt.SetFileName(NamePart(FileName));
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
        ShowProgressWindow();
        bridge.SetOverwriteMode(static_cast<std::uint8_t>(OverwriteMode));
        TSevenZipCallbacks callbacks;
        callbacks.FileCallback = [this](TBaseThread*, const std::string& FileName, bool&) {
            SevenZipFile(FileName);
        };
        callbacks.ProgressCallback = [this](TBaseThread*, double Percent, bool& Cancel) {
            SevenZipProgress(Percent, Cancel);
        };
        callbacks.ErrorCallback = [this](TBaseThread*, const std::string& FileName, std::uint8_t ErrorKind,
                                         bool& IgnoreAll, bool& Abort) {
            SevenZipError(FileName, ErrorKind, IgnoreAll, Abort);
        };
        bridge.ExtractAll(TargetFolder, CreateFolders, callbacks);
        break;
    }
    case akZip: {
        e.SetFileName(Path);
        e.SetTempDir(ProgramOptions.TempDir);
        e.OpenArchiveWithMode(fmActionReadDenyWrite);
        struct TClose {
            TZipArchiverVesk& E;
            ~TClose() {
                try {
                    E.CloseArchive();
                } catch (...) {
                }
            }
        } close{e};
        e.SetFileMasks({"*.*"});
        e.Options().SetRecurse(true);
        e.Options().SetCreateDirs(CreateFolders);
        e.Options().SetOverwriteMode(OverwriteMode);
        e.SetBaseDir(TargetFolder);
        e.SetPassword(Password);
        ShowProgressWindow();
        e.ExtractItems();
        e.SetPassword("");
        break;
    }
    case akRar: {
        FRar->OnError = nullptr;
        if (!FRar->OpenFile(Path)) {
            throw Exception(std::string(SArchiveNotValid));
        }
        ShowProgressWindow();
        if (!FRar->Extract(TargetFolder, CreateFolders, nullptr) && !CancelFlag && !FRar->Aborted()) {
            throw Exception(std::string(SExtractProblem));
        }
        break;
    }
    case akAce: {
        ShowProgressWindow();
        XarcExtractFile(this, Path.c_str(), GetArchiveTypeOfFile(Path), "*.*", TargetFolder.c_str(), true,
                        CreateFolders, &CbError, &CbExtractBegin, &CbProgress, &CbOverwrite, &CbGetPassword,
                        &CbNextVolume);
        break;
    }
    default:
        break;
    }
}

// --- The ZIP engine's events ----------------------------------------------------------------

void TfrmExtractArchive::ZipArchiveOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel) {
    if (CancelFlag && Phase != ppEnd) {
        Cancel = AskCancel();
    }
    if (!CancelFlag) {
        TotProgressBar->setValue(static_cast<int>(std::lround(Progress)));
        QCoreApplication::processEvents();
    }
}

void TfrmExtractArchive::ZipArchiveFileProgress(const std::string& FileName) {
    lblFileName->setText(ToQt(std::string(SExtractingFile) + NamePart(FileName)));
    repaint();
    QCoreApplication::processEvents();
}

void TfrmExtractArchive::ZipArchivePassword(const std::string& FileName, std::string& NewPassword,
                                            bool& SkipFile) {
    TfrmPassword prompt(this);
    prompt.SetFileName(FileName);
    if (prompt.exec() == mrOk) {
        Password = prompt.GetPassword();
        NewPassword = Password;
        SkipFile = false;
        return;
    }
    SkipFile = true;
    Password.clear();
    NewPassword.clear();
    FZipArchive->CancelOnSkip = prompt.Cancelled;
}

void TfrmExtractArchive::ZipArchiveProcessFileFailure(const std::string& FileName,
                                                      TZAProcessOperation Operation,
                                                      const std::string& ErrorMessage, TZAAction& Action) {
    std::string_view suffix;
    switch (Operation) {
    case poAdd:
        suffix = SFailureNotAdded;
        break;
    case poUpdate:
        suffix = SFailureNotUpdated;
        break;
    case poExtract:
        suffix = SFailureNotExtracted;
        break;
    case poEncrypt:
        suffix = SFailureNotEncrypted;
        break;
    default:
        return;
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = ErrorMessage;
    r.Text += "\r\n";
    r.Text += SFailureFile;
    r.Text += '"';
    r.Text += FileName;
    r.Text += '"';
    r.Text += suffix;
    r.Caption = std::string(SErrorBoxCaption);
    r.Icon = TMsgIcon::Error;
    r.Buttons = TMsgButtons::AbortRetryIgnore;
    switch (DesktopServices().MessageBox(r)) {
    case mrRetry:
        Action = fxaRetry;
        break;
    case mrIgnore:
        Action = fxaIgnore;
        break;
    default:
        Action = fxaAbort;
        break;
    }
}

// --- The 7-Zip library's calls (on this thread, the worker waiting) -------------------------

void TfrmExtractArchive::SevenZipProgress(double Percent, bool& Cancel) {
    if (CancelFlag) {
        Cancel = AskCancel();
    }
    if (!CancelFlag) {
        TotProgressBar->setValue(static_cast<int>(std::lround(Percent)));
        QCoreApplication::processEvents();
    }
}

void TfrmExtractArchive::SevenZipFile(const std::string& FileName) {
    lblFileName->setText(ToQt(std::string(SExtractingFile) + NamePart(FileName)));
}

void TfrmExtractArchive::SevenZipError(const std::string& FileName, std::uint8_t Kind, bool& IgnoreAll,
                                       bool& Abort) {
    std::string_view text;
    switch (Kind) {
    case 1:
        text = S7ZipUnknownMethod;
        break;
    case 2:
        text = S7ZipDataError;
        break;
    case 3:
        text = S7ZipCRCError;
        break;
    default:
        return;
    }
    Tfrm7ZipError box(this);
    box.SetErrorText(Format(text, {FileName}));
    switch (box.exec()) {
    case mr7ZipErrorIgnoreAll:
        IgnoreAll = true;
        break;
    case mr7ZipErrorCancel:
        Abort = true;
        break;
    default:
        break;
    }
}

// --- The RAR component's events -------------------------------------------------------------

void TfrmExtractArchive::RarProgress(const std::string& FileName, std::int64_t Total, std::int64_t Done) {
    if (CancelFlag && AskCancel()) {
        FRar->Abort();
    }
    if (!CancelFlag) {
        const double percent =
            Total > 0 ? 100.0 * static_cast<double>(Done) / static_cast<double>(Total) : 0.0;
        TotProgressBar->setValue(static_cast<int>(std::lround(std::min(percent, 100.0))));
        lblFileName->setText(ToQt(std::string(SExtractingFile) + NamePart(FileName)));
        repaint();
        QCoreApplication::processEvents();
    }
}

void TfrmExtractArchive::RarPassword(std::string& NewPassword, bool& Cancel) {
    TfrmPasswordOther prompt(nullptr);
    prompt.SetFileName(ExtractFileName(ArchiveName));
    if (prompt.exec() == mrOk) {
        NewPassword = RARPasswordToAnsi(prompt.GetPassword());
        Cancel = false;
    } else {
        NewPassword.clear();
        Cancel = true;
        CancelFlag = true;
    }
    PasswordAsked = true;
}

bool TfrmExtractArchive::DecideOverwrite(const std::string& Existing, const std::string& NewName,
                                         double ExistingTime, double NewTime) {
    switch (OverwriteMode) {
    case omAlways:
        return true;
    case omNever:
        return false;
    case omIfNewer:
        return !(ExistingTime >= NewTime);
    case omIfOlder:
        return !(ExistingTime <= NewTime);
    default:
        break;
    }
    QMessageBox box(QMessageBox::Question, ToQt(SConfirmCaption),
                    ToQt(Format(SOverwriteFileWith, {Existing, NewName})), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("OverwritePrompt"));
    QPushButton* yes = box.addButton(ToQt(SButtonYes), QMessageBox::YesRole);
    yes->setObjectName(QStringLiteral("btnYes"));
    QPushButton* no = box.addButton(ToQt(SButtonNo), QMessageBox::NoRole);
    no->setObjectName(QStringLiteral("btnNo"));
    QPushButton* noAll = box.addButton(ToQt(SButtonNoToAll), QMessageBox::NoRole);
    noAll->setObjectName(QStringLiteral("btnNoToAll"));
    QPushButton* yesAll = box.addButton(ToQt(SButtonYesToAll), QMessageBox::YesRole);
    yesAll->setObjectName(QStringLiteral("btnYesToAll"));
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    if (box.clickedButton() == yesAll) {
        OverwriteMode = omAlways;
        return true;
    }
    if (box.clickedButton() == noAll) {
        OverwriteMode = omNever;
        return false;
    }
    return box.clickedButton() == yes;
}

void TfrmExtractArchive::RarReplace(const TRARReplaceData& Existing, const TRARReplaceData& New,
                                    TRARReplaceAction& Action) {
    Action = DecideOverwrite(Existing.FileName, NamePart(New.FileName), Existing.Time, New.Time) ? rrOverwrite
                                                                                                 : rrSkip;
}

// --- The outside archive library's calls ------------------------------------------------------

void TfrmExtractArchive::ArchiveError(const std::string& Text1, const std::string& Text2, int Id) {
    if (CancelFlag) {
        return;
    }
    std::string text;
    if (Id == 26517 || (Id == 25116 && PasswordAsked)) {
        text = std::string(SCouldNotDecrypt);
        CancelFlag = true;
    } else if (Id == 25140) {
        text = std::string(SErrorWhileExtracting);
        text += Text2;
        text += "\r\n";
        text += SArchiveIsCorrupt;
    } else {
        for (const TXarcMessage& m : SXarcMessages) {
            if (m.Id == Id) {
                text = std::string(m.Text);
                break;
            }
        }
        if (Id == 25136) {
            text += " ";
            text += Text1;
        }
    }
    ShowErrorMessage(text, true);
}

void TfrmExtractArchive::ArchiveExtractBegin(const std::string& FileName) {
    lblFileName->setText(ToQt(std::string(SExtractingFile) + NamePart(FileName)));
}

void TfrmExtractArchive::ArchiveProgress(std::uint8_t Percent, bool& Abort) {
    if (CancelFlag) {
        Abort = AskCancel();
    }
    if (!CancelFlag) {
        TotProgressBar->setValue(Percent);
        QCoreApplication::processEvents();
    }
}

void TfrmExtractArchive::ArchiveOverwrite(const std::string& Path, double DosDateTime, bool& Skip) {
    Skip = !DecideOverwrite(Path, NamePart(Path), static_cast<double>(FileAgeDos(Path)),
                            std::trunc(DosDateTime));
}

void TfrmExtractArchive::ArchiveGetPassword(const std::string& FilePath, bool& Continue) {
    TfrmPasswordOther prompt(nullptr);
    prompt.SetFileName(NamePart(FilePath));
    if (prompt.exec() == mrOk) {
        AnsiPassword = RARPasswordToAnsi(prompt.GetPassword());
        Continue = true;
    } else {
        AnsiPassword.clear();
        Continue = false;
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
    form.Password.clear();
    form.PasswordAsked = false;
    form.OverwriteMode = Mode;
    for (const std::string& path : Paths) {
        const std::uint8_t kind = GetArchiveKind(path);
        if (kind == akNone) {
            ShowExtractError(SArchiveNotValid, path);
            continue;
        }
        try {
            form.TargetFolder = Folder;
            form.CreateFolders = CreateFolders;
            if (Paths.size() > 1 && SubfolderPerArchive) {
                form.TargetFolder = IncludeTrailingPathDelimiter(Folder) + ExtractFileName(path);
            }
            ForceDirectories(form.TargetFolder);
            form.ExtractArchive(path, kind);
            form.hide();
        } catch (...) {
            form.hide();
            ShowExtractError(SExtractProblem, path);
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
            return;
        }
        folder = dialog.GetExtractDir();
        mode = dialog.OverwriteMode;
        createFolders = dialog.CreateFolders;
        openFolder = dialog.GetOpenExplorerWindow();
    }
    const std::vector<std::string> paths = ReadActionList(ListFile);
    if (!paths.empty()) {
        RunExtractArchive(paths, folder, mode, createFolders, !ExtractHere);
    }
    if (openFolder && DirectoryExists(folder)) {
        DesktopServices().OpenDocument(folder);
    }
}

} // namespace vesk
