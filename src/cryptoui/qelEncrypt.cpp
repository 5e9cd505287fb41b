/*
 * Runs the encryption options dialog: a password with optional confirmation, one of four
 * encryption types, a strong method, and the filename and master key switches. The type list's
 * index + 1 is the type: 1 gives emPKTraditional, 2 and up enable the strong options, 3 disables
 * the password, and 3 and 4 open the certificate picker on OK. Type and method are written to
 * ProgramOptions as the user picks them, and reject puts them back. SelectCertificates makes one
 * session key and gives every checked certificate a recipient entry in Archiver that shares it.
 */
#include "qelEncrypt.h"

#include "ZipArchiverVesk.h"
#include "qelCertificates.h"
#include "qelCryptoAPI.h"
#include "qelCryptoMessages.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelPKEncrypt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace vesk {

namespace {

// A disabled field takes the style's button colour as its background and an enabled one the normal
// base colour, so a greyed field reads as unavailable.
void PaintField(QLineEdit* Edit, bool Enabled) {
    Edit->setEnabled(Enabled);
    QPalette p = Edit->palette();
    p.setColor(QPalette::Base,
               Edit->style()->standardPalette().color(Enabled ? QPalette::Base : QPalette::Button));
    Edit->setPalette(p);
}

} // namespace

TfrmEncrypt::TfrmEncrypt(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmEncrypt"));
    setWindowTitle(ToQt(SEncryptCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Kept so reject can restore the choices that the combo handlers write straight into
    // ProgramOptions.
    FSavedType = ProgramOptions.EncryptionType;
    FSavedMethod = ProgramOptions.EncryptionMethod;

    grpPassword = new QGroupBox(ToQt(SEncryptPasswordGroup), this);
    grpPassword->setObjectName(QStringLiteral("grpPassword"));
    lblPassword = new QLabel(ToQt(SEncryptEnterPassword), grpPassword);
    edPassword = new QLineEdit(grpPassword);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    lblPassword->setBuddy(edPassword);
    lblConfirmPassword = new QLabel(ToQt(SEncryptConfirmPassword), grpPassword);
    edConfirmPassword = new QLineEdit(grpPassword);
    edConfirmPassword->setObjectName(QStringLiteral("edConfirmPassword"));
    lblConfirmPassword->setBuddy(edConfirmPassword);
    cbMask = new QCheckBox(ToQt(SEncryptMaskPassword), grpPassword);
    cbMask->setObjectName(QStringLiteral("cbMask"));
    auto* pg = new QGridLayout(grpPassword);
    pg->addWidget(lblPassword, 0, 0);
    pg->addWidget(edPassword, 0, 1);
    pg->addWidget(lblConfirmPassword, 1, 0);
    pg->addWidget(edConfirmPassword, 1, 1);
    pg->addWidget(cbMask, 2, 1);

    auto* details = new QGroupBox(ToQt(SEncryptDetailsGroup), this);
    cbEncryptionMethod = new QComboBox(details);
    cbEncryptionMethod->setObjectName(QStringLiteral("cbEncryptionMethod"));
    for (const std::string_view t : SEncryptionTypes) {
        cbEncryptionMethod->addItem(ToQt(t));
    }
    lblStrongEncryptionOption = new QLabel(ToQt(SEncryptStrongOption), details);
    cbStrongEncryptionOption = new QComboBox(details);
    cbStrongEncryptionOption->setObjectName(QStringLiteral("cbStrongEncryptionOption"));
    for (const std::string_view t : SStrongEncryptionOptions) {
        cbStrongEncryptionOption->addItem(ToQt(t));
    }
    lblStrongEncryptionOption->setBuddy(cbStrongEncryptionOption);
    cbEncryptFilenames = new QCheckBox(ToQt(SEncryptFilenames), details);
    cbEncryptFilenames->setObjectName(QStringLiteral("cbEncryptFilenames"));
    cbMasterkeyEnabled = new QCheckBox(ToQt(SEncryptMasterkey), details);
    cbMasterkeyEnabled->setObjectName(QStringLiteral("cbMasterkeyEnabled"));
    auto* dg = new QGridLayout(details);
    dg->addWidget(cbEncryptionMethod, 0, 0, 1, 2);
    dg->addWidget(lblStrongEncryptionOption, 1, 0);
    dg->addWidget(cbStrongEncryptionOption, 1, 1);
    dg->addWidget(cbEncryptFilenames, 2, 0, 1, 2);
    dg->addWidget(cbMasterkeyEnabled, 3, 0, 1, 2);

    auto* warning = new QGroupBox(ToQt(SEncryptWarningGroup), this);
    auto* warningText = new QLabel(ToQt(SEncryptWarning), warning);
    warningText->setWordWrap(true);
    auto* wl = new QVBoxLayout(warning);
    wl->addWidget(warningText);

    btnOK = new QPushButton(ToQt(SCryptoButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(ToQt(SCryptoButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnHelp = new QPushButton(ToQt(SCryptoButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);

    auto* main = new QVBoxLayout(this);
    main->addWidget(grpPassword);
    main->addWidget(details);
    main->addWidget(warning);
    main->addLayout(buttons);

    connect(cbMask, &QCheckBox::clicked, this, [this] { cbMaskClick(); });
    connect(edPassword, &QLineEdit::textChanged, this, [this] { edPasswordChange(); });
    connect(cbEncryptionMethod, &QComboBox::activated, this, [this] { cbEncryptionMethodChange(); });
    connect(cbStrongEncryptionOption, &QComboBox::activated, this,
            [this] { cbStrongEncryptionOptionChange(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { Guarded([this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &TfrmEncrypt::reject);
    connect(btnHelp, &QPushButton::clicked, this, [this] { ShowFormHelp(this, SEncryptHelpTopic); });
}

TfrmEncrypt::~TfrmEncrypt() {
    // The typed password leaves no copy in the fields' undo history.
    edPassword->clear();
    edConfirmPassword->clear();
}

void TfrmEncrypt::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
    }
}

void TfrmEncrypt::FormShow() {
    // FShowing keeps cbMaskClick from saving the mask setting while the setting is only being
    // loaded.
    FShowing = true;
    edPassword->clear();
    edConfirmPassword->clear();
    cbMask->setChecked(ProgramOptions.PasswordMask);
    const std::uint8_t type = ProgramOptions.EncryptionType;
    // Stored types 1 to 4 select indexes 0 to 3, and 0 or anything above 4 falls back to index 0.
    // Methods 1 to 12 map to indexes 0 to 11 the same way.
    cbEncryptionMethod->setCurrentIndex(type == 0 || type > 4 ? 0 : type - 1);
    const std::uint8_t method = ProgramOptions.EncryptionMethod;
    cbStrongEncryptionOption->setCurrentIndex(method == 0 || method > 12 ? 0 : method - 1);
    FShowing = false;
    cbMaskClick();
    UpdateControls();
    // Index 2, type 3, has its password field disabled, so focus is left where it is.
    if (cbEncryptionMethod->currentIndex() != 2) {
        edPassword->setFocus();
    }
    // Keeps the master key box disabled while no master key certificate is loaded.
    cbMasterkeyEnabled->setEnabled(cbMasterkeyEnabled->isEnabled() && MasterKeyCertLoaded);
}

void TfrmEncrypt::UpdateControls() {
    const int index = cbEncryptionMethod->currentIndex();
    // Index 0 is type 1, so the strong method, filename and master key controls are used only from
    // index 1 on; index 2, type 3, has no password.
    const bool strong = index >= 1;
    cbStrongEncryptionOption->setEnabled(strong);
    lblStrongEncryptionOption->setEnabled(strong);
    cbEncryptFilenames->setEnabled(strong);
    cbMasterkeyEnabled->setEnabled(strong && MasterKeyCertLoaded);
    const bool password = index != 2;
    grpPassword->setEnabled(password);
    lblPassword->setEnabled(password);
    cbMask->setEnabled(password);
    PaintField(edPassword, password);
    // The confirmation field is in use only with masking; an unmasked password is visible and is
    // mirrored into it instead.
    const bool confirm = password && cbMask->isChecked();
    lblConfirmPassword->setEnabled(confirm);
    PaintField(edConfirmPassword, confirm);
}

void TfrmEncrypt::cbMaskClick() {
    const bool mask = cbMask->isChecked();
    edPassword->setEchoMode(mask ? QLineEdit::Password : QLineEdit::Normal);
    edConfirmPassword->setEchoMode(mask ? QLineEdit::Password : QLineEdit::Normal);
    // Only a click by the user saves the mask choice.
    if (!FShowing) {
        ProgramOptions.PasswordMask = mask;
    }
    // Unmasking copies the password into the confirmation, and edPasswordChange keeps copying
    // while the mask is off, so the two are equal when the mask is turned on again.
    if (!mask) {
        edConfirmPassword->setText(edPassword->text());
    }
    UpdateControls();
}

void TfrmEncrypt::edPasswordChange() {
    if (!cbMask->isChecked()) {
        edConfirmPassword->setText(edPassword->text());
    }
}

void TfrmEncrypt::cbEncryptionMethodChange() {
    // Written at once so the choice is kept; reject puts the saved value back.
    ProgramOptions.EncryptionType = static_cast<std::uint8_t>(cbEncryptionMethod->currentIndex() + 1);
    UpdateControls();
}

void TfrmEncrypt::cbStrongEncryptionOptionChange() {
    // Index 0 is stored as 1, so 0 stays the unset value that FormShow maps to index 0.
    ProgramOptions.EncryptionMethod = static_cast<std::uint8_t>(cbStrongEncryptionOption->currentIndex() + 1);
}

std::string TfrmEncrypt::Password() const {
    return FromQt(edPassword->text());
}

std::uint8_t TfrmEncrypt::EncryptionType() const {
    return static_cast<std::uint8_t>(cbEncryptionMethod->currentIndex() + 1);
}

TEncryptionMethod TfrmEncrypt::EncryptionMethod() const {
    // Type 1 ignores the strong option box; otherwise the box's index + 1 is taken as the method
    // value, so index 0 gives value 1.
    if (EncryptionType() == 1) {
        return emPKTraditional;
    }
    return static_cast<TEncryptionMethod>(cbStrongEncryptionOption->currentIndex() + 1);
}

bool TfrmEncrypt::EncryptFilenames() const {
    // A checked box counts only while it is enabled, so type 1 never asks for encrypted names, and
    // the master key also needs its certificate loaded.
    return cbEncryptFilenames->isEnabled() && cbEncryptFilenames->isChecked();
}

bool TfrmEncrypt::MasterKeyEnabled() const {
    return cbMasterkeyEnabled->isEnabled() && cbMasterkeyEnabled->isChecked();
}

void TfrmEncrypt::btnOKClick() {
    const std::uint8_t type = EncryptionType();
    if (edPassword->isEnabled()) {
        edPassword->setFocus();
    }
    const QString password = edPassword->text();
    // The checks run in order: a masked mismatch, then fewer than 8 characters for types 2 and 4,
    // then an empty password for types 1, 2 and 4; type 3 skips them all. For example, type 1
    // accepts a one-character password while type 2 refuses seven.
    if (cbMask->isChecked() && type != 3 && password != edConfirmPassword->text()) {
        ShowErrorMessage(std::string(SPasswordsDoNotMatch), true);
        return;
    }
    if ((type == 2 || type == 4) && password.size() < 8) {
        ShowErrorMessage(std::string(SMinimumStrongPassword), true);
        return;
    }
    if (type != 3 && password.isEmpty()) {
        ShowErrorMessage(std::string(SEnterSomePassword), true);
        return;
    }
    // Types 1 and 2 close at once. Types 3 and 4 close only when certificates were picked and
    // keyed; otherwise the dialog stays open.
    if (type <= 2 || SelectCertificates()) {
        accept();
    }
}

void TfrmEncrypt::reject() {
    // Undoes what the combo handlers wrote to ProgramOptions while the dialog was open.
    ProgramOptions.EncryptionType = FSavedType;
    ProgramOptions.EncryptionMethod = FSavedMethod;
    TMyCustomForm::reject();
}

bool TfrmEncrypt::SelectCertificates() {
    // Without the key container no session key can be made, so the picker is not shown.
    if (!KeyContainerReady) {
        ShowErrorMessage(std::string(SCryptoLibraryNotReady), true);
        return false;
    }
    TfrmCertificates picker(this);
    picker.setWindowTitle(ToQt(SSelectEncryptionCertificates));
    // The default is already false, so this loads nothing; the picker fills its tree when exec
    // shows it.
    picker.SetShowAllStores(false);
    if (picker.exec() != QDialog::Accepted) {
        return false;
    }
    std::vector<TCertContextRef> certificates = picker.CheckedCertificates();
    // An OK whose checked certificates were all gone gives an empty list, and false keeps the
    // encryption dialog open.
    if (certificates.empty()) {
        return false;
    }
    std::array<std::uint8_t, 32> key{};
    HCRYPTPROV provider = 0;
    HCRYPTKEY session = 0;
    std::uint16_t length = 0;
    // Only type 4 mixes the password into the session key; type 3 passes an empty string.
    const std::string password = EncryptionType() == 4 ? Password() : std::string();
    if (!MakeSessionKey(emDES3_168, password, key, provider, session, length)) {
        ShowErrorMessage(std::string(SCryptoLibraryNotReady), true);
        return false;
    }
    if (Archiver == nullptr) {
        // Nobody to hand the key to.
        TRecipientKeyRec rec;
        // The record takes over the provider and session key so FreeRecipientKey releases them,
        // and the key bytes are wiped after.
        InitRecipientKey(rec);
        rec.Provider = provider;
        rec.SessionKey = session;
        rec.FreeProvider = true;
        FreeRecipientKey(rec);
        key.fill(0);
        return true;
    }
    // Recipients from an earlier run are dropped, so only this selection receives the key.
    Archiver->ClearRecipients();
    bool first = true;
    for (TCertContextRef& cert : certificates) {
        auto item = std::make_shared<TCertItem>();
        InitRecipientKey(item->Key);
        item->Key.KeyLength = length;
        // Each recipient holds its own copy of the key bytes but the same provider and session
        // handles.
        std::copy(key.begin(), key.end(), item->Key.KeyBytes.begin());
        item->Key.Provider = provider;
        item->Key.SessionKey = session;
        // The first item owns the shared key and provider; the list frees it once.
        item->Key.FreeProvider = first;
        item->SharesKey = !first;
        first = false;
        // A hash that cannot be computed leaves the field zero-filled rather than partly written.
        if (!CertPublicKeyHash(cert.Get(), item->PublicKeyHash)) {
            item->PublicKeyHash.fill(0);
        }
        item->Name = CertDisplayName(cert.Get());
        // The item takes its own reference to the certificate, apart from the picker's references
        // in the vector, which go when the vector does.
        item->Key.Certificate = CertDuplicateCertificateContext(cert.Get());
        Archiver->Recipients().push_back(std::move(item));
    }
    // Wipes the local copy of the key once every recipient holds its own.
    key.fill(0);
    return true;
}

} // namespace vesk
