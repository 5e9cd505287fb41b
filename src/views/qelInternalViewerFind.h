// The internal viewer's Find dialog: the text to look for and the two search options,
// handed in from the viewer's last search and read back after OK.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vesk {

class TfrmFindText : public QDialog {
    Q_OBJECT

public:
    explicit TfrmFindText(QWidget* Owner = nullptr);

    QLineEdit* edFindText = nullptr;
    QCheckBox* cbMatchWholeWord = nullptr;
    QCheckBox* cbCaseSensitive = nullptr;
    QPushButton* btnFind = nullptr; // closes with OK; enabled only with a text
    QPushButton* btnCancel = nullptr;

    void SetSearchText(const std::string& Text);
    std::string GetSearchText() const;
    // Bits 0x40 whole words only, 0x04 case sensitive.
    void SetOptions(std::uint8_t Options);
    std::uint8_t GetOptions() const;
    void edFindTextChange();
};

} // namespace vesk
