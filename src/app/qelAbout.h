// The About box: product name, version and build, the operating system and the amount
// of physical memory. It serves as the modal box of "About Vesk..." and, without its OK
// button, as the splash shown while the program starts.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QPushButton;

namespace vesk {

class TfrmAboutVesk : public QDialog {
    Q_OBJECT

public:
    // Runs FormCreate. Owner, when given, is the Qt parent.
    explicit TfrmAboutVesk(QWidget* Owner = nullptr);

    // "a.b.c.d" gives Main "a.bc" and Build "d"; parts that are missing stay empty, and
    // both are empty for an empty version.
    static void VersionText(const std::string& Version, std::string& Main, std::string& Build);
    // The memory text: total bytes in KB with thousands separators.
    static std::string MemoryText(std::uint64_t TotalBytes);
    // The program's file version: four dot-separated numbers.
    static std::string FileVersion();

    // Without the OK button, as the splash; the user cannot close it.
    void SetSplashMode();
    // Normal window level instead of staying on top.
    void SetNormalStyle();
    bool SplashMode() const { return FSplash; }
    // Esc: closes with OK, except the splash, which the user cannot close.
    void reject() override;

    QLabel* ProductVersion = nullptr;
    QLabel* OS = nullptr;
    QLabel* PhysMem = nullptr;
    QPushButton* btnOK = nullptr;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void FormCreate();
    bool FSplash = false;
};

} // namespace vesk
