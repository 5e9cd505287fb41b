// Asks whether the selected favourite or all favourites are deleted.
#pragma once

#include "qelCustomForm.h"

class QPushButton;
class QRadioButton;

namespace vesk {

class TfrmDeleteFav : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmDeleteFav(QWidget* Owner = nullptr);

    QRadioButton* rbSelected = nullptr; // of the group rgSelection, index 0
    QRadioButton* rbAll = nullptr;      // index 1
    QPushButton* btnDelete = nullptr;
    QPushButton* btnCancel = nullptr;

    bool DeleteSelectedOnly() const;
};

} // namespace vesk
