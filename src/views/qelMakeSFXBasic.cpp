#include "qelMakeSFXBasic.h"

#include "ZipArchiverVesk.h"
#include "qelChildProcess.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <cstdlib>
#include <exception>
#include <filesystem>

namespace vesk {

// --- The test run ----------------------------------------------------------------------

TfrmSFXTestRun::TfrmSFXTestRun(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmSFXTestRun"));
    setWindowTitle(ToQt(SSfxTestCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    lblNote = new QLabel(this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);
    lblNote->setTextFormat(Qt::PlainText);
    memOutput = new QPlainTextEdit(this);
    memOutput->setObjectName(QStringLiteral("memOutput"));
    memOutput->setReadOnly(true);
    memOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    lblResult = new QLabel(ToQt(SSfxTestRunning), this);
    lblResult->setObjectName(QStringLiteral("lblResult"));
    lblResult->setWordWrap(true);
    lblResult->setTextFormat(Qt::PlainText);
    btnClose = new QPushButton(ToQt(SButtonCloseSfx), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblNote);
    layout->addWidget(memOutput, 1);
    layout->addWidget(lblResult);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    resize(560, 340);

    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrOk); });
}

TfrmSFXTestRun::~TfrmSFXTestRun() {
    StopAndClean();
}

bool TfrmSFXTestRun::Start(const std::string& Program) {
    std::string pattern = GetProcessTempFolder() + "sfxtest-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    FFolder = pattern;
    lblNote->setText(PathToQt(Format(SSfxTestNote, {Program})));
    FProcess = std::make_unique<TChildProcess>();
    // The folder is given as the target, so that nothing is asked; the program reads
    // nothing from us, and its own messages and errors come here as one text. The
    // program and the folder go by their bytes: the program is often named after an
    // archive whose name is not UTF-8.
    FProcess->OnOutput = [this] { ReadOutput(); };
    FProcess->OnFinished = [this](int Status) { ProcessEnded(true, Status); };
    if (!FProcess->Start(Program, {"--target", FFolder, "--skip"}, FFolder,
                         TChildProcess::TOutput::Captured)) {
        // Told once the window runs, as a program that ended would be.
        QTimer::singleShot(0, this, [this] { ProcessEnded(false, -1); });
    }
    return true;
}

void TfrmSFXTestRun::ReadOutput() {
    if (FProcess) {
        const QByteArray bytes = FProcess->ReadAll();
        if (!bytes.isEmpty()) {
            memOutput->moveCursor(QTextCursor::End);
            memOutput->insertPlainText(QString::fromUtf8(bytes));
            memOutput->moveCursor(QTextCursor::End);
        }
    }
}

void TfrmSFXTestRun::ProcessEnded(bool Started, int ExitStatus) {
    if (FFinished) {
        return;
    }
    ReadOutput();
    FFinished = true;
    std::string result;
    if (!Started) {
        result = std::string(SSfxTestFailed);
    } else if (ExitStatus < 0) {
        result = std::string(SSfxTestCrashed);
    } else {
        FExitStatus = ExitStatus;
        result = ExitStatus == 0 ? std::string(SSfxTestPassed)
                                 : Format(SSfxTestExitStatus, {std::int64_t{ExitStatus}});
    }
    // What the program left in the folder, links not followed.
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(FFolder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            ++files;
            bytes += static_cast<std::int64_t>(it->file_size(ec));
        }
    }
    if (Started) {
        result += "\n";
        result += Format(SSfxTestContents, {files, IntToStrThousands(bytes)});
    }
    lblResult->setText(ToQt(result));
    emit RunFinished();
}

void TfrmSFXTestRun::StopAndClean() {
    if (FProcess) {
        FProcess->OnOutput = nullptr;
        FProcess->OnFinished = nullptr;
        // Nothing may keep writing into a folder about to go.
        FProcess->Kill();
        FProcess.reset();
    }
    if (!FFolder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
        FFolder.clear();
    }
}

void TfrmSFXTestRun::done(int ResultCode) {
    StopAndClean();
    TMyCustomForm::done(ResultCode);
}

// --- The builder -----------------------------------------------------------------------

TfrmSFXBasic::TfrmSFXBasic(QWidget* Owner)
    : TMyCustomForm(Owner), FZipArchive(std::make_unique<TZipArchiverVesk>()) {
    setObjectName(QStringLiteral("frmSFXBasic"));
    setWindowTitle(ToQt(SSfxBuilderCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    lblZipFile = new QLabel(ToQt(SSfxZipFileLabel), this);
    edZipFile = new QLineEdit(this);
    edZipFile->setObjectName(QStringLiteral("edZipFile"));
    lblZipFile->setBuddy(edZipFile);
    edZipFileButton = new QToolButton(this);
    edZipFileButton->setObjectName(QStringLiteral("edZipFileButton"));
    edZipFileButton->setText(QStringLiteral("..."));
    lblFolder = new QLabel(ToQt(SSfxFolderLabel), this);
    edFolder = new QLineEdit(this);
    edFolder->setObjectName(QStringLiteral("edFolder"));
    lblFolder->setBuddy(edFolder);
    edFolderButton = new QToolButton(this);
    edFolderButton->setObjectName(QStringLiteral("edFolderButton"));
    edFolderButton->setText(QStringLiteral("..."));
    cbPromptOverwrite = new QCheckBox(ToQt(SSfxPromptOverwrite), this);
    cbPromptOverwrite->setObjectName(QStringLiteral("cbPromptOverwrite"));
    cbPromptOverwrite->setChecked(true);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressBar->setVisible(false);
    btnOK = new QPushButton(ToQt(SButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnClose = new QPushButton(ToQt(SButtonCloseSfx), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAutoDefault(false);
    btnHelp = new QPushButton(ToQt(SButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblZipFile, 0, 0, 1, 2);
    grid->addWidget(edZipFile, 1, 0);
    grid->addWidget(edZipFileButton, 1, 1);
    grid->addWidget(lblFolder, 2, 0, 1, 2);
    grid->addWidget(edFolder, 3, 0);
    grid->addWidget(edFolderButton, 3, 1);
    grid->addWidget(cbPromptOverwrite, 4, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ProgressBar, 1);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnClose);
    buttons->addWidget(btnHelp);
    grid->addLayout(buttons, 5, 0, 1, 2);
    setMinimumWidth(420);

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    connect(edZipFileButton, &QToolButton::clicked, this, [this] { edZipFileButtonClick(); });
    connect(edFolderButton, &QToolButton::clicked, this, [this] { edFolderButtonClick(); });
}

TfrmSFXBasic::~TfrmSFXBasic() = default;

void TfrmSFXBasic::SetSourceFile(const std::string& FileName) {
    FSourceFile = FileName;
    edZipFile->setText(PathToQt(FileName));
}

bool TfrmSFXBasic::CanMakeSFX(const std::string& FileName) {
    TZipArchiverVesk& zip = *FZipArchive;
    // Encrypted names are known to be there without their password: none is asked for.
    zip.OnPassword = [](TComponent*, const std::string&, std::string&, bool& Skip) { Skip = true; };
    bool result = false;
    try {
        zip.SetFileName(FileName);
        zip.OpenArchiveWithMode(fmArchiveReadOnly);
        result = !zip.IsZip64() && zip.SpanningMode() == smNone && zip.IsSFXCompatible();
        zip.CloseArchive();
    } catch (const std::exception&) {
        const bool namesEncrypted = zip.DirectoryPasswordCancelled();
        zip.CloseArchive();
        ShowErrorMessage(std::string(namesEncrypted ? SSfxNamesEncrypted : SSfxCheckFailed), true);
        return false;
    }
    if (!result) {
        ShowErrorMessage(std::string(SSfxIncompatible), true);
    }
    return result;
}

std::string TfrmSFXBasic::ExtractStub() {
    const std::string stub =
        GetProcessTempFolder() + FromQt(QUuid::createUuid().toString(QUuid::WithBraces)) + ".exe";
    const std::string container =
        IncludeTrailingPathDelimiter(ProgramFolder) + std::string(SfxContainerFileName);
    if (!FileExists(container)) {
        return stub;
    }
    TZipArchiverVesk zip;
    try {
        zip.SetFileName(container);
        zip.OpenArchiveWithMode(fmArchiveReadOnly);
        zip.SetPassword(SfxContainerPassword());
        {
            TFileStream out(stub, fmCreate);
            zip.ExtractToStream(std::string(SfxStubEntryName), out);
        }
        zip.SetPassword(std::string());
        zip.CloseArchive();
        // A stub that did not come out whole is no stub.
        if (zip.PasswordSkipped() || FileSizeOf(stub) <= 0) {
            DeleteFile(stub);
        }
    } catch (const std::exception&) {
        zip.SetPassword(std::string());
        zip.CloseArchive();
        DeleteFile(stub);
    }
    return stub;
}

void TfrmSFXBasic::BuildSFX(const std::string& StubFile, const std::string& SourceFile,
                            const std::string& TargetFile) {
    ZipSFX.SetSFXLanguage(std::string(SSfxLanguage));
    ZipSFX.SFXPath = StubFile;
    ZipSFX.Options = SFXOptionBit(soInitiallyHideFiles) | SFXOptionBit(soForceHideFiles);
    ZipSFX.MessageFlags = 0;
    ZipSFX.DialogTitle = std::string(SSfxDialogTitle);
    ZipSFX.Message.clear();
    ZipSFX.CommandLine.clear();
    ZipSFX.FallbackExtractPath.clear();
    ZipSFX.DefaultExtractPath = PathFromQt(edFolder->text());
    ZipSFX.OverwriteMode = cbPromptOverwrite->isChecked() ? somAsk : somOverwrite;
    ZipSFX.SourceFile = SourceFile;
    ZipSFX.TargetFile = TargetFile;
    // The bar runs from the start of the copy to its end, and Close stops it.
    FBuilding = true;
    FCancelRequested = false;
    btnOK->setEnabled(false);
    ProgressBar->setVisible(true);
    ProgressBar->setValue(0);
    struct TEnd {
        TfrmSFXBasic& Form;
        ~TEnd() {
            Form.ZipSFX.OnProgress = nullptr;
            Form.FBuilding = false;
            Form.ProgressBar->setVisible(false);
            Form.btnOK->setEnabled(true);
        }
    } end{*this};
    ZipSFX.OnProgress = [this](std::int64_t Done, std::int64_t Total, bool& Cancel) {
        const int percent = Total > 0 ? static_cast<int>(Done * 100 / Total) : 100;
        if (percent != ProgressBar->value()) {
            ProgressBar->setValue(percent);
        }
        QCoreApplication::processEvents();
        Cancel = FCancelRequested;
    };
    ZipSFX.CreateSFX();
}

void TfrmSFXBasic::btnCloseClick() {
    if (FBuilding) {
        FCancelRequested = true;
    } else {
        done(mrCancel);
    }
}

void TfrmSFXBasic::TestSFX(const std::string& Program) {
    TfrmSFXTestRun run(this);
    if (!run.Start(Program)) {
        ShowErrorMessage(std::string(SSfxTestFailed), true);
        return;
    }
    run.exec();
}

void TfrmSFXBasic::btnOKClick() {
    // "~" leading the typed name is the home folder. The folder box is not read here: the
    // program made reads "~" there as the home of whoever runs it.
    const std::string source = ExpandFileName(ExpandHomeFolder(PathFromQt(edZipFile->text())));
    if (PathFromQt(edZipFile->text()).empty() || !FileExists(source)) {
        ShowErrorMessage(std::string(SSfxSourceMissing), true);
        return;
    }
    // The open archive may have been replaced while the dialog was up.
    if (SourceStillAsRead && source == ExpandFileName(FSourceFile) && !SourceStillAsRead()) {
        reject();
        return;
    }
    const std::string folder = PathFromQt(edFolder->text());
    if (SingleByteToUtf8(Utf8ToSingleByte(folder, TSingleByteCodePage::cp1252), TSingleByteCodePage::cp1252) !=
        folder) {
        ShowErrorMessage(Format(SSfxFolderNotStorable, {folder}), true);
        return;
    }
    if (!CanMakeSFX(source)) {
        return;
    }
    const std::string stub = ExtractStub();
    // The stub is scratch: it goes however the click ends.
    struct TStubGuard {
        const std::string& Name;
        ~TStubGuard() { DeleteFile(Name); }
    } guard{stub};
    if (!FileExists(stub)) {
        ShowErrorMessage(std::string(SSfxNoStub), true);
        return;
    }
    const std::string target = ChangeFileExt(source, ".exe");
    if (FileExists(target) &&
        !AskYesNo(this, Format(SFileExistsOverwrite, {target}), FromQt(windowTitle()))) {
        return;
    }
    try {
        BuildSFX(stub, source, target);
    } catch (const std::exception& e) {
        ApplicationShowException(e);
        return;
    }
    if (ZipSFX.Cancelled()) {
        return; // nothing was written; the dialog stays for another try
    }
    // Paths are case-sensitive here: they are shown as they are.
    if (AskYesNo(this, Format(SSfxCreatedTest, {target, source}), FromQt(windowTitle()))) {
        TestSFX(target);
    }
    done(mrOk);
}

void TfrmSFXBasic::btnHelpClick() {
    ShowFormHelp(this, SSfxHelpTopic);
}

void TfrmSFXBasic::edZipFileButtonClick() {
    TFileDialogRequest request;
    request.Owner = this;
    request.Filter = std::string(SZipFilesFilter);
    request.DefaultExt = std::string(SZipDefaultExt);
    request.InitialDir = ExtractFilePath(ExpandHomeFolder(PathFromQt(edZipFile->text())));
    std::string chosen;
    if (DesktopServices().OpenFileDialog(request, chosen) && FileExists(chosen)) {
        edZipFile->setText(PathToQt(chosen));
    }
}

bool TfrmSFXBasic::BrowseForFolder(std::string& Folder) {
    // The folder by its bytes, one whose name is not UTF-8 included.
    TFolderDialogRequest request;
    request.Owner = this;
    request.Caption = std::string(SSfxFolderLabel);
    request.InitialDir = Folder;
    return DesktopServices().BrowseForFolder(request, Folder);
}

void TfrmSFXBasic::edFolderButtonClick() {
    // Browsing starts at the folder the box names here ("~" leading it is the home folder).
    std::string folder = ExpandHomeFolder(PathFromQt(edFolder->text()));
    if (BrowseForFolder(folder)) {
        edFolder->setText(PathToQt(folder));
    }
}

void TfrmSFXBasic::reject() {
    // Esc and the title bar's close button act as Close: while the program is written
    // they stop the writing.
    btnCloseClick();
}

void TfrmSFXBasic::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        CenterOnMainForm(this);
    }
}

} // namespace vesk
