#include "qelEncryptFile.h"

#include "qelCryptoMessages.h"
#include "qelDialogSupport.h"
#include "qelFileDecryptDeprecated.h"
#include "qelFileEncryptUtil.h"
#include "qelGlobal.h"
#include "rtl/SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <algorithm>

namespace vesk {

TfrmEncryptFile* EncryptFileForm = nullptr;
TfrmDecryptFile* DecryptFileForm = nullptr;

namespace {

QPushButton* Button(QWidget* Parent, const char* Name, std::string_view Text) {
    auto* b = new QPushButton(ToQt(Text), Parent);
    b->setObjectName(QLatin1String(Name));
    b->setAutoDefault(false);
    return b;
}

std::string BrowseFor(QWidget* Owner, std::string_view Title, std::string_view Filter) {
    TFileDialogRequest r;
    r.Owner = Owner;
    r.Title = std::string(Title);
    r.Filter = std::string(Filter);
    r.InitialDir = FromQt(QDir::currentPath());
    std::string name;
    return DesktopServices().OpenFileDialog(r, name) ? name : std::string();
}

// The progress bar's position for Done of Total; an empty input counts as done.
int Percent(std::int64_t Done, std::int64_t Total) {
    if (Total <= 0) {
        return 100;
    }
    return static_cast<int>(std::clamp<std::int64_t>(Done * 100 / Total, 0, 100));
}

// The cancel question of a progress call: true to stop, and the request is cleared
// when the user goes on.
bool ConfirmCancel(QWidget* Owner, bool& Requested, std::string_view Question) {
    if (!Requested) {
        return false;
    }
    if (AskYesNo(Owner, std::string(Question), FromQt(Owner->windowTitle()))) {
        return true;
    }
    Requested = false;
    return false;
}

void WipeField(QLineEdit* Edit) {
    Edit->clear();
}

} // namespace

// --- Encrypt File -----------------------------------------------------------------------

TfrmEncryptFile::TfrmEncryptFile(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmEncryptFile"));
    setWindowTitle(ToQt(SEncryptFileCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    edInputFile = new QLineEdit(this);
    edInputFile->setObjectName(QStringLiteral("edInputFile"));
    btnBrowse = new QToolButton(this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setText(QStringLiteral("..."));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edConfirmPassword = new QLineEdit(this);
    edConfirmPassword->setObjectName(QStringLiteral("edConfirmPassword"));
    cbMask = new QCheckBox(ToQt(SEncryptMaskPassword), this);
    cbMask->setObjectName(QStringLiteral("cbMask"));
    cbAlgorithm = new QComboBox(this);
    cbAlgorithm->setObjectName(QStringLiteral("cbAlgorithm"));
    for (const std::string_view a : SFileAlgorithms) {
        cbAlgorithm->addItem(ToQt(a));
    }
    cbCompress = new QCheckBox(ToQt(SFileCompress), this);
    cbCompress->setObjectName(QStringLiteral("cbCompress"));
    cbDeleteSource = new QCheckBox(ToQt(SFileDeleteAfterEncrypt), this);
    cbDeleteSource->setObjectName(QStringLiteral("cbDeleteSource"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->hide();
    btnEncrypt = Button(this, "btnEncrypt", SFileEncryptButton);
    btnEncrypt->setDefault(true);
    btnCancel = Button(this, "btnCancel", SCryptoButtonCancel);
    btnHelp = Button(this, "btnHelp", SCryptoButtonHelp);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(ToQt(SFileInputLabel), this), 0, 0);
    grid->addWidget(edInputFile, 0, 1);
    grid->addWidget(btnBrowse, 0, 2);
    grid->addWidget(new QLabel(ToQt(SEncryptEnterPassword), this), 1, 0);
    grid->addWidget(edPassword, 1, 1, 1, 2);
    grid->addWidget(new QLabel(ToQt(SEncryptConfirmPassword), this), 2, 0);
    grid->addWidget(edConfirmPassword, 2, 1, 1, 2);
    grid->addWidget(cbMask, 3, 1, 1, 2);
    grid->addWidget(new QLabel(ToQt(SFileAlgorithmLabel), this), 4, 0);
    grid->addWidget(cbAlgorithm, 4, 1, 1, 2);
    grid->addWidget(cbCompress, 5, 1, 1, 2);
    grid->addWidget(cbDeleteSource, 6, 1, 1, 2);
    grid->addWidget(ProgressBar, 7, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnEncrypt);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    grid->addLayout(buttons, 8, 0, 1, 3);

    connect(cbMask, &QCheckBox::clicked, this, [this] { cbMaskClick(); });
    connect(btnBrowse, &QToolButton::clicked, this, [this] { Guarded([this] { btnBrowseClick(); }); });
    connect(btnEncrypt, &QPushButton::clicked, this, [this] { Guarded([this] { btnEncryptClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { ShowFormHelp(this, SEncryptFileHelpTopic); });
}

TfrmEncryptFile::~TfrmEncryptFile() {
    WipeField(edPassword);
    WipeField(edConfirmPassword);
    if (EncryptFileForm == this) {
        EncryptFileForm = nullptr;
    }
}

void TfrmEncryptFile::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
    }
}

void TfrmEncryptFile::FormShow() {
    edPassword->clear();
    edConfirmPassword->clear();
    cbMask->setChecked(ProgramOptions.PasswordMask);
    cbMaskClick();
}

void TfrmEncryptFile::cbMaskClick() {
    const bool mask = cbMask->isChecked();
    edPassword->setEchoMode(mask ? QLineEdit::Password : QLineEdit::Normal);
    edConfirmPassword->setEchoMode(mask ? QLineEdit::Password : QLineEdit::Normal);
    edConfirmPassword->setEnabled(mask);
    ProgramOptions.PasswordMask = mask;
}

void TfrmEncryptFile::btnBrowseClick() {
    const std::string name = BrowseFor(this, SEncryptFileCaption, SEncryptFileFilter);
    if (!name.empty()) {
        edInputFile->setText(ToQt(name));
    }
}

void TfrmEncryptFile::Progress(bool& Cancel, std::int64_t Done, std::int64_t Total) {
    if (ConfirmCancel(this, CancelRequested, SCancelEncryptingQuestion)) {
        Cancel = true;
        return;
    }
    ProgressBar->setValue(Percent(Done, Total));
    QCoreApplication::processEvents();
}

void TfrmEncryptFile::btnEncryptClick() {
    const std::string input = FromQt(edInputFile->text());
    if (!FileExists(input)) {
        ShowErrorMessage(std::string(SEncryptFileMissing), true);
        return;
    }
    if (edPassword->text().size() < 8) {
        ShowErrorMessage(std::string(SMinimumStrongPassword), true);
        return;
    }
    if (cbMask->isChecked() && edPassword->text() != edConfirmPassword->text()) {
        ShowErrorMessage(std::string(SPasswordsDoNotMatch), true);
        return;
    }
    static constexpr TEncryptionMethod Methods[] = {emAES_256, emAES_192, emAES_128, emDES3_168, emDES_56};
    const int index = cbAlgorithm->currentIndex();
    const TEncryptionMethod method = index >= 0 && index < 5 ? Methods[index] : emAES_256;
    CancelRequested = false;
    ProgressBar->setValue(0);
    ProgressBar->show();
    FRunning = true;
    struct TDone {
        TfrmEncryptFile& Form;
        ~TDone() {
            Form.FRunning = false;
            Form.ProgressBar->hide();
            Form.accept();
        }
    } done{*this};
    TVkcOptions options;
    options.DeleteSource = cbDeleteSource->isChecked();
    std::uint8_t status = 0;
    const TVkcResult result = EncryptFileToVkc(
        input, FromQt(edPassword->text()), method, status,
        [this](bool& Cancel, std::int64_t Done, std::int64_t Total) { Progress(Cancel, Done, Total); },
        cbCompress->isChecked(), options);
    if (result.SourceDeleteFailed) {
        ShowErrorMessage(std::string(SDeleteSourceFailed), true);
    }
}

void TfrmEncryptFile::btnCancelClick() {
    CancelRequested = true;
    if (!FRunning) {
        reject();
    }
}

void TfrmEncryptFile::reject() {
    if (FRunning) {
        // Closing the window while the file is written asks to cancel instead.
        CancelRequested = true;
        return;
    }
    TMyCustomForm::reject();
}

// --- Decrypt File -----------------------------------------------------------------------

TfrmDecryptFile::TfrmDecryptFile(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmDecryptFile"));
    setWindowTitle(ToQt(SDecryptFileCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    edInputFile = new QLineEdit(this);
    edInputFile->setObjectName(QStringLiteral("edInputFile"));
    btnBrowse = new QToolButton(this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setText(QStringLiteral("..."));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    cbMask = new QCheckBox(ToQt(SEncryptMaskPassword), this);
    cbMask->setObjectName(QStringLiteral("cbMask"));
    cbDeleteSource = new QCheckBox(ToQt(SFileDeleteAfterDecrypt), this);
    cbDeleteSource->setObjectName(QStringLiteral("cbDeleteSource"));
    cbOverwrite = new QCheckBox(ToQt(SFileOverwrite), this);
    cbOverwrite->setObjectName(QStringLiteral("cbOverwrite"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->hide();
    btnDecrypt = Button(this, "btnDecrypt", SFileDecryptButton);
    btnDecrypt->setDefault(true);
    btnCancel = Button(this, "btnCancel", SCryptoButtonCancel);
    btnHelp = Button(this, "btnHelp", SCryptoButtonHelp);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(ToQt(SFileInputLabel), this), 0, 0);
    grid->addWidget(edInputFile, 0, 1);
    grid->addWidget(btnBrowse, 0, 2);
    grid->addWidget(new QLabel(ToQt(SEncryptEnterPassword), this), 1, 0);
    grid->addWidget(edPassword, 1, 1, 1, 2);
    grid->addWidget(cbMask, 2, 1, 1, 2);
    grid->addWidget(cbDeleteSource, 3, 1, 1, 2);
    grid->addWidget(cbOverwrite, 4, 1, 1, 2);
    grid->addWidget(ProgressBar, 5, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnDecrypt);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    grid->addLayout(buttons, 6, 0, 1, 3);

    connect(cbMask, &QCheckBox::clicked, this, [this] { cbMaskClick(); });
    connect(btnBrowse, &QToolButton::clicked, this, [this] { Guarded([this] { btnBrowseClick(); }); });
    connect(btnDecrypt, &QPushButton::clicked, this, [this] { Guarded([this] { btnDecryptClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { ShowFormHelp(this, SDecryptFileHelpTopic); });
}

TfrmDecryptFile::~TfrmDecryptFile() {
    WipeField(edPassword);
    if (DecryptFileForm == this) {
        DecryptFileForm = nullptr;
    }
}

void TfrmDecryptFile::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
    }
}

void TfrmDecryptFile::FormShow() {
    edPassword->clear();
    cbMask->setChecked(ProgramOptions.PasswordMask);
    cbMaskClick();
}

void TfrmDecryptFile::cbMaskClick() {
    edPassword->setEchoMode(cbMask->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
    ProgramOptions.PasswordMask = cbMask->isChecked();
}

void TfrmDecryptFile::btnBrowseClick() {
    const std::string name = BrowseFor(this, SDecryptFileCaption, SDecryptFileFilter);
    if (!name.empty()) {
        edInputFile->setText(ToQt(name));
    }
}

void TfrmDecryptFile::Progress(bool& Cancel, std::int64_t Done, std::int64_t Total) {
    if (ConfirmCancel(this, CancelRequested, SCancelDecryptingQuestion)) {
        Cancel = true;
        return;
    }
    ProgressBar->setValue(Percent(Done, Total));
    QCoreApplication::processEvents();
}

void TfrmDecryptFile::btnDecryptClick() {
    const std::string input = FromQt(edInputFile->text());
    if (!FileExists(input)) {
        ShowErrorMessage(std::string(SDecryptFileMissing), true);
        return;
    }
    if (edPassword->text().isEmpty()) {
        ShowErrorMessage(std::string(SEnterSomePassword), true);
        return;
    }
    std::uint16_t version = 0;
    const TVkcFileKind kind = VkcFileKind(input, version);
    if (kind == TVkcFileKind::NotVkc) {
        ShowErrorMessage(std::string(SDecryptNotVkc), true);
        return;
    }
    CancelRequested = false;
    ProgressBar->setValue(0);
    ProgressBar->show();
    FRunning = true;
    std::uint8_t status = 0;
    struct TDone {
        TfrmDecryptFile& Form;
        const std::uint8_t& Status;
        bool Finished = false;
        ~TDone() {
            Form.FRunning = false;
            Form.ProgressBar->hide();
            if (!Finished) {
                return; // an exception goes on to the application's handler
            }
            switch (Status) {
            case 0:
                Form.accept();
                break;
            case 1:
                ShowErrorMessage(std::string(SDecryptWrongPassword), true);
                break;
            case 2:
                ShowErrorMessage(std::string(SDecryptCrcError), true);
                break;
            case 3:
                ShowErrorMessage(std::string(SDecryptSizeError), true);
                break;
            default:
                ShowErrorMessage(std::string(SDecryptOtherError), true);
                break;
            }
        }
    } done{*this, status};
    TVkcOptions options;
    // The source goes only after the output is in place; a declined overwrite keeps it.
    options.DeleteSource = cbDeleteSource->isChecked();
    options.AskOverwrite = [this](const std::string& Question) {
        return AskYesNo(this, Question, FromQt(windowTitle()));
    };
    const auto progress = [this](bool& Cancel, std::int64_t Done, std::int64_t Total) {
        Progress(Cancel, Done, Total);
    };
    const std::string password = FromQt(edPassword->text());
    const TVkcResult result =
        kind == TVkcFileKind::Current
            ? DecryptVkcFile(input, password, cbOverwrite->isChecked(), status, progress, options)
            : DecryptLegacyVkcFile(input, password, cbOverwrite->isChecked(), status, progress, options);
    if (result.SourceDeleteFailed) {
        ShowErrorMessage(std::string(SDeleteSourceFailed), true);
    }
    done.Finished = true;
}

void TfrmDecryptFile::btnCancelClick() {
    CancelRequested = true;
    if (!FRunning) {
        reject();
    }
}

void TfrmDecryptFile::reject() {
    if (FRunning) {
        CancelRequested = true;
        return;
    }
    TMyCustomForm::reject();
}

} // namespace vesk
