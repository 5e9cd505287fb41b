#include "qelTrackInfo.h"

#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

namespace vesk {

TTrackInfoForm::TTrackInfoForm(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("TrackInfoForm"));
    setWindowTitle(ToQt(STrackInfoCaption));
    auto* layout = new QFormLayout(this);
    const auto edit = [this, layout](const char* Name, const char* Label) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(Name));
        layout->addRow(QString::fromLatin1(Label), e);
        return e;
    };
    edTitle = edit("edTitle", "Title:");
    edArtist = edit("edArtist", "Artist:");
    edAlbum = edit("edAlbum", "Album:");
    edYear = edit("edYear", "Year:");
    edYear->setInputMask(QStringLiteral("0000;_"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
    AssignMnemonics(this);
}

std::string TTrackInfoForm::Title() const {
    return FromQt(edTitle->text());
}
void TTrackInfoForm::SetTitle(const std::string& Value) {
    edTitle->setText(ToQt(Value));
}
std::string TTrackInfoForm::Artist() const {
    return FromQt(edArtist->text());
}
void TTrackInfoForm::SetArtist(const std::string& Value) {
    edArtist->setText(ToQt(Value));
}
std::string TTrackInfoForm::Album() const {
    return FromQt(edAlbum->text());
}
void TTrackInfoForm::SetAlbum(const std::string& Value) {
    edAlbum->setText(ToQt(Value));
}

std::uint16_t TTrackInfoForm::Year() const {
    const QString text = edYear->text().trimmed();
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 0xFFFF) {
        std::string message = "'";
        message += FromQt(text);
        message += "' is not a valid integer value";
        throw Exception(message);
    }
    return static_cast<std::uint16_t>(value);
}

void TTrackInfoForm::SetYear(std::uint16_t Value) {
    edYear->setText(QString::number(Value));
}

} // namespace vesk
