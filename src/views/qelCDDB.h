// The chooser among several CDDB matches ("Choose which CDDB entry to select").
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;

namespace vesk {

class TfrmCDDB : public QDialog {
    Q_OBJECT

public:
    explicit TfrmCDDB(QWidget* Owner = nullptr);
    void SetLines(const std::vector<std::string>& Lines);
    // The selected row, -1 for none.
    int SelectedIndex() const;

    QListWidget* ListBox = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
};

} // namespace vesk
