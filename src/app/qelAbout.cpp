/*
 * Builds the frameless About box, which can also serve as a splash screen. The constructor places
 * white text labels at fixed coordinates over a gradient that paintEvent draws, then calls
 * FormCreate. FormCreate fills in the version, the OS name and the physical memory, and centres
 * the box on its owner's window. SetSplashMode sets FSplash, and reject and closeEvent then refuse
 * to close the box, so it stays until code closes or hides it.
 */
#include "qelAbout.h"

#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "rtl/SysUtils.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QSysInfo>
#include <unistd.h>

#ifndef VESK_FILE_VERSION
#define VESK_FILE_VERSION "0.0.0.0"
#endif

namespace vesk {

namespace {

std::uint64_t TotalPhysicalMemory() {
    // sysconf returns -1 on failure, so either value being non-positive gives 0 rather than a
    // wrapped product. For example, 4194304 pages of 4096 bytes gives 17179869184 bytes.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

QLabel* Label(QWidget* Parent, std::string_view Text, int PixelSize, const QRect& Where, const char* Family) {
    auto* label = new QLabel(ToQt(Text), Parent); // owned by the box
    QFont font(QString::fromLatin1(Family));
    font.setPixelSize(PixelSize);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(p);
    // The label paints no background, so the gradient drawn in paintEvent shows behind the text.
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setGeometry(Where);
    return label;
}

} // namespace

TfrmAboutVesk::TfrmAboutVesk(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmAboutVesk"));
    setWindowTitle(ToQt(SAboutCaption));
    setFixedSize(450, 250);
    auto* maker = Label(this, SAboutMaker, 13, QRect(20, 12, 410, 18), "Arial Black");
    maker->setObjectName(QStringLiteral("lblMaker"));
    auto* product = Label(this, SAboutProduct, 48, QRect(20, 30, 410, 70), "Arial Black");
    product->setObjectName(QStringLiteral("lblProduct"));
    auto* raised = new QGraphicsDropShadowEffect(product); // the raised letters
    raised->setOffset(2, 2);
    raised->setBlurRadius(2);
    raised->setColor(QColor(0, 0, 0, 160));
    product->setGraphicsEffect(raised);
    auto* legal = Label(this, SAboutLegalNotice, 10, QRect(20, 100, 410, 34), "Arial");
    legal->setObjectName(QStringLiteral("lblLegal"));
    legal->setWordWrap(true);
    ProductVersion = Label(this, SAboutVersionInitial, 12, QRect(20, 138, 410, 18), "Arial Black");
    ProductVersion->setObjectName(QStringLiteral("ProductVersion"));
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(20, 160, 410, 4);
    OS = Label(this, "", 11, QRect(20, 168, 410, 18), "Arial Black");
    OS->setObjectName(QStringLiteral("OS"));
    auto* memory = Label(this, SAboutMemoryLabel, 11, QRect(20, 188, 230, 18), "Arial Black");
    memory->setObjectName(QStringLiteral("lblMemory"));
    PhysMem = Label(this, SAboutMemoryInitial, 11, QRect(250, 188, 180, 18), "Arial Black");
    PhysMem->setObjectName(QStringLiteral("PhysMem"));
    btnOK = new QPushButton(ToQt(SAboutOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(8);
    btnOK->setFont(tahoma);
    btnOK->setDefault(true);
    // Right-aligned where the design puts it, as wide as its text needs if more than 75.
    const QSize button = QSize(75, 25).expandedTo(btnOK->minimumSizeHint());
    // Right edge at x 430 and bottom at y 239. With a size hint of 60x23 the button is 75x25 and
    // lands at (355, 214).
    btnOK->setGeometry(430 - button.width(), 239 - button.height(), button.width(), button.height());
    AssignMnemonics(this);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // Called last because it writes into labels that are created above.
    FormCreate();
}

void TfrmAboutVesk::FormCreate() {
    std::string main, build;
    VersionText(FileVersion(), main, build);
    ProductVersion->setText(ToQt(Format(SAboutVersionFormat, {main, build})));
    OS->setText(QSysInfo::prettyProductName());
    PhysMem->setText(ToQt(MemoryText(TotalPhysicalMemory())));
    if (parentWidget() != nullptr) {
        // Puts the box's centre on the owner's top-level window's centre; a box without an owner
        // keeps the position the window system gives it.
        move(parentWidget()->window()->geometry().center() - rect().center());
    }
}

void TfrmAboutVesk::VersionText(const std::string& Version, std::string& Main, std::string& Build) {
    Main.clear();
    Build.clear();
    if (Version.empty()) {
        return;
    }
    std::string parts[4];
    std::size_t start = 0;
    // Splits on at most three dots, so any further dots stay in the fourth part. A version with
    // fewer parts leaves the remaining parts empty.
    for (int i = 0; i < 4 && start <= Version.size(); ++i) {
        const std::size_t dot = i < 3 ? Version.find('.', start) : std::string::npos;
        parts[i] = Version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    Main = parts[0] + "." + parts[1] + parts[2];
    Build = parts[3];
}

std::string TfrmAboutVesk::MemoryText(std::uint64_t TotalBytes) {
    // Integer division drops the remainder: 1535 bytes shows as 1 kilobyte.
    return IntToStrThousands(static_cast<std::int64_t>(TotalBytes / 1024)) + std::string(SAboutKiloBytes);
}

std::string TfrmAboutVesk::FileVersion() {
    return VESK_FILE_VERSION;
}

void TfrmAboutVesk::SetSplashMode() {
    // Also hides the OK button, so in splash mode the user has no way to close the box.
    FSplash = true;
    btnOK->hide();
}

void TfrmAboutVesk::SetNormalStyle() {
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
}

void TfrmAboutVesk::reject() {
    if (!FSplash) {
        // Because Esc counts as accept, exec returns Accepted. In splash mode Esc does nothing at
        // all.
        accept(); // Esc is the OK button's key: the box closes with OK
    }
}

void TfrmAboutVesk::closeEvent(QCloseEvent* Event) {
    // Ignoring the event keeps the window open when the window manager asks the box to close
    // during splash mode.
    if (FSplash) {
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TfrmAboutVesk::paintEvent(QPaintEvent*) {
    // The background picture: a deep blue fading to teal with a light band.
    QPainter p(this);
    // A diagonal gradient from the top-left to the bottom-right corner, covering the whole box
    // before the translucent labels draw over it.
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0.0, QColor(0x10, 0x2a, 0x5c));
    g.setColorAt(0.6, QColor(0x1d, 0x5f, 0x8a));
    g.setColorAt(1.0, QColor(0x2a, 0x8c, 0x8c));
    p.fillRect(rect(), g);
    // A 6-pixel strip along the top edge, in white at alpha 60, drawn over the gradient.
    p.fillRect(QRect(0, 0, width(), 6), QColor(255, 255, 255, 60));
}

} // namespace vesk
