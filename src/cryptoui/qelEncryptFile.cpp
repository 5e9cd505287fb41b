/*
 * Builds the "Encrypt File" and "Decrypt File" dialogs on a shared base that owns the input-file
 * row, the password field with its mask box, the delete-source box, the progress bar and the
 * Cancel and Help buttons. Each subclass creates its extra controls and hands them to LayOut. Its
 * action button checks the input, then runs the engine call through Run, which shows the progress
 * bar and marks the dialog busy. The engine's progress callback pumps events so that Cancel and
 * close can be handled, and each of those only sets a request that Progress confirms before
 * stopping.
 */
#include "qelEncryptFile.h"

#include "qelCryptoMessages.h"
#include "qelDialogSupport.h"
#include "qelFileDecryptDeprecated.h"
#include "qelFileEncryptUtil.h"
#include "qelGlobal.h"
#include "rtl/SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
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

// Each pointer is reset to null by its own dialog's destructor, but only when it still points at
// that dialog.
TfrmEncryptFile* EncryptFileForm = nullptr;
TfrmDecryptFile* DecryptFileForm = nullptr;

namespace {

// Auto-default is off so a focused Cancel or Help button does not take over the Enter key. Only
// the action button, which its dialog makes default, answers Enter.
QPushButton* Button(QWidget* Parent, const char* Name, std::string_view Text) {
    auto* b = new QPushButton(ToQt(Text), Parent);
    b->setObjectName(QLatin1String(Name));
    b->setAutoDefault(false);
    return b;
}

// Opens in the current directory and returns an empty string when the dialog is cancelled, which
// btnBrowseClick takes as leaving the field unchanged.
std::string BrowseFor(QWidget* Owner, std::string_view Title, std::string_view Filter) {
    TFileDialogRequest r;
    r.Owner = Owner;
    r.Title = std::string(Title);
    r.Filter = std::string(Filter);
    r.InitialDir = GetCurrentDir();
    std::string name;
    return DesktopServices().OpenFileDialog(r, name) ? name : std::string();
}

// The progress bar's position for Done of Total; an empty input counts as done.
int Percent(std::int64_t Done, std::int64_t Total) {
    // For example, Total 0 gives 100, 50 of 200 gives 25, and 300 of 200 is clamped to 100.
    if (Total <= 0) {
        return 100;
    }
    return static_cast<int>(std::clamp<std::int64_t>(Done * 100 / Total, 0, 100));
}

// Used by the destructors so that no password text is left in the fields.
void WipeField(QLineEdit* Edit) {
    Edit->clear();
}

} // namespace

// --- What both dialogs share -----------------------------------------------------------

TfrmFileCrypt::TfrmFileCrypt(QWidget* Owner, const char* Name, const TTexts& Texts)
    : TMyCustomForm(Owner), FTexts(Texts) {
    // The widgets are only created here. They are placed by the subclass's call to LayOut, and the
    // progress bar stays hidden until Run.
    setObjectName(QLatin1String(Name));
    setWindowTitle(ToQt(Texts.Caption));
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
    cbDeleteSource = new QCheckBox(ToQt(Texts.DeleteSource), this);
    cbDeleteSource->setObjectName(QStringLiteral("cbDeleteSource"));
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->hide();
    btnCancel = Button(this, "btnCancel", SCryptoButtonCancel);
    btnHelp = Button(this, "btnHelp", SCryptoButtonHelp);

    connect(btnBrowse, &QToolButton::clicked, this, [this] { Guarded([this] { btnBrowseClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { ShowFormHelp(this, FTexts.HelpTopic); });
}

TfrmFileCrypt::~TfrmFileCrypt() {
    WipeField(edPassword);
}

void TfrmFileCrypt::LayOut(std::initializer_list<std::pair<std::string_view, QWidget*>> Rows,
                           QPushButton* Action) {
    // Rows 0 and 1 are fixed. The encrypt dialog's five extra rows take rows 2 to 6, which puts
    // the progress bar on row 7 and the buttons on row 8. A row with an empty label gets no
    // caption, and its control spans columns 1 and 2.
    auto* grid = new QGridLayout(this);
    grid->addWidget(CaptionLabel(SFileInputLabel, edInputFile, this), 0, 0);
    grid->addWidget(edInputFile, 0, 1);
    grid->addWidget(btnBrowse, 0, 2);
    grid->addWidget(CaptionLabel(SEncryptEnterPassword, edPassword, this), 1, 0);
    grid->addWidget(edPassword, 1, 1, 1, 2);
    QWidget* previous = edPassword;
    setTabOrder(edInputFile, btnBrowse);
    setTabOrder(btnBrowse, edPassword);
    int row = 2;
    for (const auto& [label, control] : Rows) {
        if (!label.empty()) {
            grid->addWidget(CaptionLabel(label, control, this), row, 0);
        }
        grid->addWidget(control, row, 1, 1, 2);
        setTabOrder(previous, control);
        previous = control;
        ++row;
    }
    grid->addWidget(ProgressBar, row, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Action);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    grid->addLayout(buttons, row + 1, 0, 1, 3);
    setTabOrder(previous, Action);
    setTabOrder(Action, btnCancel);
    setTabOrder(btnCancel, btnHelp);
}

void TfrmFileCrypt::btnBrowseClick() {
    const std::string name = BrowseFor(this, FTexts.Caption, FTexts.Filter);
    if (!name.empty()) {
        edInputFile->setText(PathToQt(name));
    }
}

// Called from inside the engine's loop on the UI thread. If a cancel is pending, a "yes" sets
// Cancel and returns without moving the bar. A "no" clears the request so the run carries on.
// processEvents is the only point at which clicks and close requests reach the dialog during the
// run.
void TfrmFileCrypt::Progress(bool& Cancel, std::int64_t Done, std::int64_t Total) {
    // A cancel asks first; going on clears the request.
    if (CancelRequested) {
        if (AskYesNo(this, std::string(FTexts.CancelQuestion), FromQt(windowTitle()))) {
            Cancel = true;
            return;
        }
        CancelRequested = false;
    }
    ProgressBar->setValue(Percent(Done, Total));
    QCoreApplication::processEvents();
}

// CancelRequested is reset so that a click before the run cannot stop it. TDone's destructor
// clears FRunning and hides the bar even when Work throws.
void TfrmFileCrypt::Run(const std::function<void()>& Work) {
    CancelRequested = false;
    ProgressBar->setValue(0);
    ProgressBar->show();
    FRunning = true;
    struct TDone {
        TfrmFileCrypt& Form;
        ~TDone() {
            Form.FRunning = false;
            Form.ProgressBar->hide();
        }
    } done{*this};
    Work();
}

// While a run is active the click only raises the request, and Progress asks about it at the next
// callback. When no run is active the dialog closes.
void TfrmFileCrypt::btnCancelClick() {
    CancelRequested = true;
    if (!FRunning) {
        reject();
    }
}

// Escape and the window's close button also come through here, so during a run they turn into a
// cancel request instead of closing the dialog under the engine.
void TfrmFileCrypt::reject() {
    if (FRunning) {
        // Closing the window while the file is written asks to cancel instead.
        CancelRequested = true;
        return;
    }
    TMyCustomForm::reject();
}

// --- Encrypt File -----------------------------------------------------------------------

TfrmEncryptFile::TfrmEncryptFile(QWidget* Owner)
    : TfrmFileCrypt(Owner, "frmEncryptFile",
                    {SEncryptFileCaption, SFileDeleteAfterEncrypt, SEncryptFileFilter,
                     SCancelEncryptingQuestion, SEncryptFileHelpTopic}) {
    edConfirmPassword = new QLineEdit(this);
    edConfirmPassword->setObjectName(QStringLiteral("edConfirmPassword"));
    cbAlgorithm = new QComboBox(this);
    cbAlgorithm->setObjectName(QStringLiteral("cbAlgorithm"));
    for (const std::string_view a : SFileAlgorithms) {
        cbAlgorithm->addItem(ToQt(a));
    }
    cbCompress = new QCheckBox(ToQt(SFileCompress), this);
    cbCompress->setObjectName(QStringLiteral("cbCompress"));
    btnEncrypt = Button(this, "btnEncrypt", SFileEncryptButton);
    btnEncrypt->setDefault(true);
    LayOut({{SEncryptConfirmPassword, edConfirmPassword},
            {{}, cbMask},
            {SFileAlgorithmLabel, cbAlgorithm},
            {{}, cbCompress},
            {{}, cbDeleteSource}},
           btnEncrypt);

    connect(cbMask, &QCheckBox::clicked, this, [this] { cbMaskClick(); });
    connect(btnEncrypt, &QPushButton::clicked, this, [this] { Guarded([this] { btnEncryptClick(); }); });
}

TfrmEncryptFile::~TfrmEncryptFile() {
    WipeField(edConfirmPassword);
    if (EncryptFileForm == this) {
        EncryptFileForm = nullptr;
    }
}

void TfrmEncryptFile::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Spontaneous shows, which come from the window system, leave the fields as they are. Only a
    // show made by the program resets them.
    if (!Event->spontaneous()) {
        FormShow();
    }
}

// Each programmatic show starts with empty password fields and the mask taken from the program
// option. cbMaskClick is then applied so the echo modes match the box.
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
    // Confirmation is enabled only while the password is masked. Unmasked, the typed text is
    // visible, and btnEncryptClick compares the two fields only when masked.
    edConfirmPassword->setEnabled(mask);
    ProgramOptions.PasswordMask = mask;
}

void TfrmEncryptFile::btnEncryptClick() {
    const std::string input = ExpandHomeFolder(PathFromQt(edInputFile->text())); // "~" leading it is home
    if (!FileExists(input)) {
        ShowErrorMessage(std::string(SEncryptFileMissing), true);
        return;
    }
    // QString::size counts UTF-16 code units, so a password needs at least 8 of those.
    if (edPassword->text().size() < 8) {
        ShowErrorMessage(std::string(SMinimumStrongPassword), true);
        return;
    }
    if (cbMask->isChecked() && edPassword->text() != edConfirmPassword->text()) {
        ShowErrorMessage(std::string(SPasswordsDoNotMatch), true);
        return;
    }
    // The index maps by position to the items added from SFileAlgorithms. Any index outside 0 to
    // 4, such as -1 for an empty combo, falls back to AES-256.
    static constexpr TEncryptionMethod Methods[] = {emAES_256, emAES_192, emAES_128, emDES3_168, emDES_56};
    const int index = cbAlgorithm->currentIndex();
    const TEncryptionMethod method = index >= 0 && index < 5 ? Methods[index] : emAES_256;
    // The dialog closes when the run ends, whatever its outcome.
    struct TAccept {
        TfrmEncryptFile& Form;
        ~TAccept() { Form.accept(); }
    } acceptAtEnd{*this};
    Run([&] {
        TVkcOptions options;
        options.DeleteSource = cbDeleteSource->isChecked();
        std::uint8_t status = 0;
        const TVkcResult result = EncryptFileToVkc(
            input, FromQt(edPassword->text()), method, status,
            [this](bool& Cancel, std::int64_t Done, std::int64_t Total) { Progress(Cancel, Done, Total); },
            cbCompress->isChecked(), options);
        // Reported while the run is still active, before the dialog is accepted.
        if (result.SourceDeleteFailed) {
            ShowErrorMessage(std::string(SDeleteSourceFailed), true);
        }
    });
}

// --- Decrypt File -----------------------------------------------------------------------

TfrmDecryptFile::TfrmDecryptFile(QWidget* Owner)
    : TfrmFileCrypt(Owner, "frmDecryptFile",
                    {SDecryptFileCaption, SFileDeleteAfterDecrypt, SDecryptFileFilter,
                     SCancelDecryptingQuestion, SDecryptFileHelpTopic}) {
    // Decryption has no confirmation field. Instead it has the overwrite box that is passed to the
    // decrypt call.
    cbOverwrite = new QCheckBox(ToQt(SFileOverwrite), this);
    cbOverwrite->setObjectName(QStringLiteral("cbOverwrite"));
    btnDecrypt = Button(this, "btnDecrypt", SFileDecryptButton);
    btnDecrypt->setDefault(true);
    LayOut({{{}, cbMask}, {{}, cbDeleteSource}, {{}, cbOverwrite}}, btnDecrypt);

    connect(cbMask, &QCheckBox::clicked, this, [this] { cbMaskClick(); });
    connect(btnDecrypt, &QPushButton::clicked, this, [this] { Guarded([this] { btnDecryptClick(); }); });
}

TfrmDecryptFile::~TfrmDecryptFile() {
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
    // With only one password field, this just sets its echo mode and stores the choice back to the
    // program option.
    edPassword->setEchoMode(cbMask->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
    ProgramOptions.PasswordMask = cbMask->isChecked();
}

void TfrmDecryptFile::btnDecryptClick() {
    const std::string input = ExpandHomeFolder(PathFromQt(edInputFile->text())); // "~" leading it is home
    if (!FileExists(input)) {
        ShowErrorMessage(std::string(SDecryptFileMissing), true);
        return;
    }
    // Only emptiness is checked here, unlike the 8-unit minimum enforced when encrypting.
    if (edPassword->text().isEmpty()) {
        ShowErrorMessage(std::string(SEnterSomePassword), true);
        return;
    }
    std::uint16_t version = 0;
    // The file kind is checked before Run, so a file that is not a VKC file is refused without
    // showing the progress bar. Current files go to DecryptVkcFile and every other accepted kind
    // goes to the legacy decoder.
    const TVkcFileKind kind = VkcFileKind(input, version);
    if (kind == TVkcFileKind::NotVkc) {
        ShowErrorMessage(std::string(SDecryptNotVkc), true);
        return;
    }
    // Declared outside the run so the switch below can read what the decrypt call left in it.
    std::uint8_t status = 0;
    // An exception goes on to the application's handler without an outcome message.
    Run([&] {
        TVkcOptions options;
        // The source goes only after the output is in place; a declined overwrite keeps it.
        options.DeleteSource = cbDeleteSource->isChecked();
        // The overwrite question uses this dialog as its parent and its title as the caption.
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
    });
    // Only status 0 closes the dialog. Codes 1 to 3 have their own messages and any other value
    // gets the generic one. On failure the dialog stays open, so the password can be corrected and
    // tried again.
    switch (status) {
    case 0:
        accept();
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

} // namespace vesk
