// The Checksum dialog: a CRC-32, MD5 or SHA-1 value over a whole archive stream with the
// stream's size. The value is computed on the GUI thread in 32 KiB blocks as soon as the
// dialog first becomes active, with a progress bar; Cancel asks before it stops, and a
// stopped computation closes the dialog without a value. Only one block is ever held in
// memory, so archives of any size can be summed.
#pragma once

#include "qelCustomForm.h"
#include "rtl/Classes.h"

#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vesk {

class TfrmArchiveHash : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmArchiveHash(QWidget* Owner = nullptr);

    // Set by the caller before the dialog is shown.
    std::uint8_t Algorithm = 0; // 0 CRC-32, 1 MD5, 2 SHA-1
    TStream* Stream = nullptr;  // not owned; read from position 0 to its end

    bool Busy = false;
    bool CancelRequested = false;
    bool Computed = false;

    QLabel* lblSize = nullptr;
    QLabel* lblHashType = nullptr;
    QLabel* lblHash = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnCancel = nullptr;

    void SetHashText(const std::string& Text);
    void SetSizeText(const std::string& Text);
    // Runs the chosen algorithm over the stream; a read error ends it with the progress
    // bar hidden and goes on to the caller.
    void Compute();

    void FormShow();
    void FormActivate();
    void btnCancelClick();

protected:
    bool event(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void reject() override;

private:
    // Feeds every block of the stream to Process; false when the user stopped it.
    template <typename F> bool ForEachBlock(F&& Process);
};

// The label text of an algorithm: "CRC32:", "MD5 Hash:" or "SHA1 Hash:".
std::string HashTypeText(std::uint8_t Algorithm);

} // namespace vesk
