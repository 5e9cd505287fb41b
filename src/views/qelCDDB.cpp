/*
 * Shows a list of CDDB match lines and lets the user pick one with OK or Cancel. The caller fills
 * the list with SetLines before exec and reads SelectedIndex afterwards. The first row is selected
 * on show, so OK without a click gives 0 rather than -1.
 */
#include "qelCDDB.h"

#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

TfrmCDDB::TfrmCDDB(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("frmCDDB"));
    setWindowTitle(ToQt(SCDDBChooserCaption));
    auto* layout = new QVBoxLayout(this);
    ListBox = new QListWidget(this);
    ListBox->setObjectName(QStringLiteral("ListBox"));
    layout->addWidget(ListBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    AssignMnemonics(this);
}

void TfrmCDDB::SetLines(const std::vector<std::string>& Lines) {
    ListBox->clear();
    for (const std::string& line : Lines) {
        ListBox->addItem(ToQt(line));
    }
}

int TfrmCDDB::SelectedIndex() const {
    return ListBox->currentRow();
}

// Any row set in SetLines before show is replaced by row 0 here, and an empty list keeps no
// current row.
void TfrmCDDB::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (ListBox->count() > 0) {
        ListBox->setCurrentRow(0);
    }
}

} // namespace vesk
