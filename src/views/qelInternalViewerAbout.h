// The internal viewer's About box.
#pragma once

#include <QDialog>

class QPushButton;

namespace vesk {

class TfrmViewerAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfrmViewerAbout(QWidget* Owner = nullptr);

    QPushButton* btnOK = nullptr;
};

} // namespace vesk
