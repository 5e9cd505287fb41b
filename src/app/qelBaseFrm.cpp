#include "qelBaseFrm.h"

#include <QLayout>
#include <QVBoxLayout>

namespace vesk {

TfrmBaseForm::TfrmBaseForm(QWidget* Owner) : QWidget(Owner, Qt::Window) {
    Loaded();
}

TfrmBaseForm::TfrmBaseForm(QWidget* Owner, QWidget* HostPanel)
    : QWidget(HostPanel != nullptr ? HostPanel : Owner, HostPanel != nullptr ? Qt::Widget : Qt::Window),
      FEmbedded(HostPanel != nullptr), FHostPanel(HostPanel) {
    Loaded();
}

void TfrmBaseForm::Loaded() {
    if (!FEmbedded || FHostPanel == nullptr) {
        return;
    }
    // A plain child widget has no frame, caption or buttons and cannot be moved on
    // its own; the host's layout makes it fill the panel.
    QLayout* layout = FHostPanel->layout();
    if (layout == nullptr) {
        layout = new QVBoxLayout(FHostPanel); // owned by the panel
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(this);
}

} // namespace vesk
