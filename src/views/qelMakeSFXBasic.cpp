#include "qelMakeSFXBasic.h"

#include "ZipArchiverVesk.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QUuid>
#include <exception>

namespace vesk {

namespace {

std::string Upper(std::string Text) {
    for (char& c : Text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return Text;
}

// The stub is a terminal program: a test run gets a terminal of its own when the
// desktop has one.
constexpr const char* TerminalEmulator = "/usr/bin/x-terminal-emulator";

} // namespace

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
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnClose);
    buttons->addWidget(btnHelp);
    grid->addLayout(buttons, 5, 0, 1, 2);
    setMinimumWidth(420);

    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    connect(edZipFileButton, &QToolButton::clicked, this, [this] { edZipFileButtonClick(); });
    connect(edFolderButton, &QToolButton::clicked, this, [this] { edFolderButtonClick(); });
}

TfrmSFXBasic::~TfrmSFXBasic() = default;

void TfrmSFXBasic::SetSourceFile(const std::string& FileName) {
    edZipFile->setText(ToQt(FileName));
}

bool TfrmSFXBasic::CanMakeSFX(const std::string& FileName) {
    TZipArchiverVesk& zip = *FZipArchive;
    bool result = false;
    try {
        zip.SetFileName(FileName);
        zip.OpenArchiveWithMode(fmArchiveReadOnly);
        result = !zip.IsZip64() && zip.SpanningMode() == smNone && zip.IsSFXCompatible();
        zip.CloseArchive();
    } catch (const std::exception&) {
        zip.CloseArchive();
        ShowErrorMessage(std::string(SSfxCheckFailed), true);
        return false;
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
    ZipSFX.DefaultExtractPath = FromQt(edFolder->text());
    ZipSFX.OverwriteMode = cbPromptOverwrite->isChecked() ? somAsk : somOverwrite;
    ZipSFX.SourceFile = SourceFile;
    ZipSFX.TargetFile = TargetFile;
    ZipSFX.CreateSFX();
}

void TfrmSFXBasic::btnOKClick() {
    const std::string source = ExpandFileName(FromQt(edZipFile->text()));
    if (FromQt(edZipFile->text()).empty() || !FileExists(source)) {
        ShowErrorMessage(std::string(SSfxSourceMissing), true);
        return;
    }
    if (!CanMakeSFX(source)) {
        ShowErrorMessage(std::string(SSfxIncompatible), true);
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
        THourglass wait; // while the program is written
        BuildSFX(stub, source, target);
    } catch (const std::exception& e) {
        ApplicationShowException(e);
        return;
    }
    if (AskYesNo(this, Format(SSfxCreatedTest, {Upper(target), Upper(source)}), FromQt(windowTitle()))) {
        const bool terminal = FileExists(TerminalEmulator);
        const TProcessHandle started = terminal
                                           ? DesktopServices().StartProgram(TerminalEmulator, {"-e", target})
                                           : DesktopServices().StartProgram(target, {});
        if (started == 0) {
            ShowErrorMessage(std::string(SSfxTestFailed), true);
        }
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
    request.InitialDir = ExtractFilePath(FromQt(edZipFile->text()));
    std::string chosen;
    if (DesktopServices().OpenFileDialog(request, chosen) && FileExists(chosen)) {
        edZipFile->setText(ToQt(chosen));
    }
}

bool TfrmSFXBasic::BrowseForFolder(std::string& Folder) {
    QFileDialog dialog(this, ToQt(SSfxFolderLabel), ToQt(Folder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    SizeFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    Folder = FromQt(dialog.selectedFiles().constFirst());
    return true;
}

void TfrmSFXBasic::edFolderButtonClick() {
    std::string folder = FromQt(edFolder->text());
    if (BrowseForFolder(folder)) {
        edFolder->setText(ToQt(folder));
    }
}

void TfrmSFXBasic::reject() {
    done(mrCancel);
}

void TfrmSFXBasic::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        CenterOnMainForm(this);
    }
}

} // namespace vesk
