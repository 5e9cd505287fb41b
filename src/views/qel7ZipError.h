// The error box of the 7-Zip view: one item that failed while extracting, with the
// choice to go on (OK), to stop showing such errors for the rest of the extraction
// (Ignore All) or to stop the extraction (Cancel). Showing it plays the error sound.
#pragma once

#include "qelCustomForm.h"

#include <cstdint>
#include <string>

class QLabel;
class QPushButton;
class QShowEvent;

namespace vesk {

// The modal results of its buttons.
inline constexpr int mr7ZipErrorOK = 1;
inline constexpr int mr7ZipErrorIgnoreAll = 5;
inline constexpr int mr7ZipErrorCancel = 3;

class Tfrm7ZipError : public TMyCustomForm {
    Q_OBJECT

public:
    explicit Tfrm7ZipError(QWidget* Owner = nullptr);

    void SetErrorText(const std::string& Text);

    QLabel* lblError = nullptr; // word-wrapped
    QLabel* Image = nullptr;    // the system's error icon
    QPushButton* btnOK = nullptr;
    QPushButton* btnIgnore = nullptr;
    QPushButton* btnCancel = nullptr;

    // Esc and the close button answer as Cancel does.
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
};

// The 7-Zip bridge's error call as the 7-Zip view and the wizard answer it: kinds 1
// (unknown method), 2 (data error) and 3 (CRC error) show the box for FileName; any
// other kind is passed over.
void AskSevenZipError(QWidget* Owner, const std::string& FileName, std::uint8_t Kind, bool& IgnoreAll,
                      bool& Abort);

} // namespace vesk
