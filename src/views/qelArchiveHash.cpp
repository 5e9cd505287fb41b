/*
 * Runs the Checksum dialog. The constructor builds the labels, the progress bar and the button.
 * Showing the dialog fills in the size and clears the value. Activation queues FormActivate, which
 * runs Compute once. Compute picks libdeflate's CRC-32 or an MD5/SHA-1 hash object and feeds it
 * every block through ForEachBlock. ForEachBlock drives the progress bar and pumps events, so
 * btnCancelClick can set CancelRequested while Busy is true; the loop then asks the user before it
 * stops.
 */
#include "qelArchiveHash.h"

#include "QECmd5.h"
#include "QECsha1.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelUtil.h"
#include "qelViewStrings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <libdeflate.h>
#include <vector>

namespace vesk {

namespace {

// Bytes read per call. A 100000-byte stream is read as 32768, 32768, 32768 and 1696 bytes, and the
// progress bar shows 32, 65, 98 and 100.
constexpr std::int64_t BlockSize = 32768;

} // namespace

// Any value above 1 gives the SHA-1 text, matching Compute, which uses SHA-1 for every algorithm
// other than 0 and 1.
std::string HashTypeText(std::uint8_t Algorithm) {
    switch (Algorithm) {
    case 0:
        return std::string(SChecksumCRC32);
    case 1:
        return std::string(SChecksumMD5);
    default:
        return std::string(SChecksumSHA1);
    }
}

TfrmArchiveHash::TfrmArchiveHash(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmArchiveHash"));
    setWindowTitle(ToQt(SChecksumCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    auto* grid = new QGridLayout(panel);
    auto* sizeCaption = new QLabel(ToQt(SChecksumFilesize), panel);
    lblSize = new QLabel(panel);
    lblSize->setObjectName(QStringLiteral("lblSize"));
    lblHashType = new QLabel(panel);
    lblHashType->setObjectName(QStringLiteral("lblHashType"));
    lblHash = new QLabel(panel);
    lblHash->setObjectName(QStringLiteral("lblHash"));
    lblHash->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(sizeCaption, 0, 0);
    grid->addWidget(lblSize, 0, 1);
    grid->addWidget(lblHashType, 1, 0);
    grid->addWidget(lblHash, 1, 1);
    grid->setColumnStretch(1, 1);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setVisible(false);
    btnCancel = new QPushButton(ToQt(SChecksumCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ProgressBar, 1);
    bottom->addStretch();
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);
    resize(398, 150);

    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TfrmArchiveHash::SetHashText(const std::string& Text) {
    lblHash->setText(ToQt(Text));
}

void TfrmArchiveHash::SetSizeText(const std::string& Text) {
    lblSize->setText(ToQt(Text));
}

// Without a stream the size shows 0. The number is written as plain digits followed by SBytes.
void TfrmArchiveHash::FormShow() {
    SetHashText(std::string());
    lblHashType->setText(ToQt(HashTypeText(Algorithm)));
    const std::int64_t size = Stream != nullptr ? Stream->Size() : 0;
    SetSizeText(std::to_string(size) + std::string(SBytes));
}

// Both the activation event and showEvent queue this call, and later activations do too. Computed
// lets only the first one run. Afterwards a stop the user accepted closes the dialog; otherwise
// the button becomes Close, and because Busy is now false, clicking it closes the dialog.
void TfrmArchiveHash::FormActivate() {
    if (Computed) {
        return;
    }
    Computed = true;
    Guarded([this] { Compute(); });
    if (CancelRequested) {
        done(mrCancel);
    } else {
        btnCancel->setText(ToQt(SChecksumClose));
        AssignMnemonics(this);
    }
}

// The hider hides the bar on every exit: the end of the stream, a stop by the user, or a thrown
// read error. Reading ends when Read returns 0. The cancel question comes before the block just
// read is processed. Answering No clears the flag and goes on. processEvents after each block is
// what lets clicks reach btnCancelClick. With a total of 0 the bar stays at 0.
template <typename F> bool TfrmArchiveHash::ForEachBlock(F&& Process) {
    struct TProgressHider {
        QProgressBar* Bar;
        ~TProgressHider() { Bar->setVisible(false); }
    } hider{ProgressBar};
    ProgressBar->setValue(0);
    ProgressBar->setVisible(true);
    const std::int64_t total = Stream->Size();
    Stream->SetPosition(0);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(BlockSize));
    std::int64_t done = 0;
    for (;;) {
        const std::int64_t n = Stream->Read(block.data(), BlockSize);
        if (n < 0) {
            throw EReadError("Stream read error");
        }
        if (n == 0) {
            break;
        }
        if (CancelRequested) {
            TMessageRequest r;
            r.Owner = this;
            r.Text = std::string(SChecksumCancelQuestion);
            r.Caption = std::string(SConfirmCaption);
            r.Icon = TMsgIcon::Question;
            r.Buttons = TMsgButtons::YesNo;
            if (DesktopServices().MessageBox(r) == mrYes) {
                return false;
            }
            CancelRequested = false;
        }
        Process(block.data(), static_cast<std::size_t>(n));
        done += n;
        ProgressBar->setValue(total > 0 ? static_cast<int>(done * 100 / total) : 0);
        QCoreApplication::processEvents();
    }
    return true;
}

// TBusyReset clears Busy on every way out, including the early return for a null stream and
// exceptions. This keeps btnCancelClick closing the dialog once no computation is running.
void TfrmArchiveHash::Compute() {
    CancelRequested = false;
    Busy = true;
    struct TBusyReset {
        bool& Flag;
        ~TBusyReset() { Flag = false; }
    } reset{Busy};
    if (Stream == nullptr) {
        return;
    }
    if (Algorithm == 0) {
        // zlib's CRC-32 (starting at 0), computed by libdeflate with the processor's
        // carry-less multiply: the same values, several times faster.
        std::uint32_t crc = 0;
        const bool complete = ForEachBlock(
            [&](const std::uint8_t* Data, std::size_t Length) { crc = libdeflate_crc32(crc, Data, Length); });
        if (complete) {
            // Eight uppercase hex digits padded with zeros. For example, 0x1a2b is shown as
            // 00001A2B.
            SetHashText(FromQt(QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper()));
        }
        return;
    }
    std::unique_ptr<TQEC_hash> hash;
    if (Algorithm == 1) {
        hash = std::make_unique<TQEC_md5>();
    } else {
        hash = std::make_unique<TQEC_sha1>();
    }
    hash->Init();
    const bool complete = ForEachBlock([&](const std::uint8_t* Data, std::size_t Length) {
        hash->Update(Data, static_cast<std::uint32_t>(Length));
    });
    // Twenty bytes holds SHA-1's 160 bits. DigestBits()/8 shows 16 of them for MD5 and 20 for
    // SHA-1. Final runs even after a stop, but the value is only shown when every block was
    // hashed.
    std::uint8_t digest[20] = {};
    hash->Final(digest);
    if (complete) {
        SetHashText(BytesToHex(digest, static_cast<std::uint16_t>(hash->DigestBits() / 8), false));
    }
}

// While busy, this only raises the flag; ForEachBlock asks the question before its next block.
void TfrmArchiveHash::btnCancelClick() {
    if (Busy) {
        CancelRequested = true;
    } else {
        done(mrCancel);
    }
}

void TfrmArchiveHash::reject() {
    // Esc and the close button act as Cancel: during the computation they ask first.
    btnCancelClick();
}

// The zero-delay timer runs FormActivate after this event has been handled, not inside its
// dispatch.
bool TfrmArchiveHash::event(QEvent* Event) {
    if (Event->type() == QEvent::WindowActivate) {
        QTimer::singleShot(0, this, [this] { FormActivate(); });
    }
    return TMyCustomForm::event(Event);
}

void TfrmArchiveHash::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only shows the program itself asks for reset the labels and centre the dialog; shows coming
    // from the window system skip this.
    if (!Event->spontaneous()) {
        FormShow();
        CenterFormOnMainForm(this);
        // A platform that never activates windows (offscreen, some window managers for a
        // dialog shown while another application has the focus) still computes.
        QTimer::singleShot(0, this, [this] { FormActivate(); });
    }
}

} // namespace vesk
