// The internal viewer: one file, usually an item just extracted, shown read-only as text
// or as a hexadecimal dump, with copy, select-all, find and find-next, a font choice and
// an About box. It picks hex mode by itself when the file does not start with plain
// text. The file viewer control behind it pages the file from disk.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QAction;
class QFontDialog;
class QLabel;
class QMenuBar;
class QShowEvent;
class QStatusBar;

namespace vesk {

class TOvcFileViewer;

class TfrmViewer : public QDialog {
    Q_OBJECT

public:
    explicit TfrmViewer(QWidget* Owner = nullptr);

    // Loads the file; raises when the file cannot be opened.
    void SetFileName(const std::string& Path);
    // Binary when one of the first 4096 bytes is below 32 (but for 9, 10, 11 and 13) or
    // above 127; raises when the file cannot be opened.
    static bool IsBinaryFile(const std::string& Path);

    std::string SearchText;
    std::uint8_t SearchOptions = 0;

    TOvcFileViewer* OvcFileViewer = nullptr;
    QMenuBar* MainMenu = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanels[4] = {nullptr, nullptr, nullptr, nullptr};
    QAction* mnuFileExit = nullptr;
    QAction* mnuEditCopy = nullptr;
    QAction* mnuEditSelectAll = nullptr;
    QAction* mnuEditFind = nullptr;
    QAction* mnuEditFindNext = nullptr;
    QAction* mnuViewHexMode = nullptr;
    QAction* mnuViewSetFont = nullptr;
    QAction* mnuHelpAbout = nullptr;

    void FormShow();
    void mnuFileExitClick();
    void mnuEditCopyClick();
    void mnuEditSelectAllClick();
    void mnuEditFindClick();
    void mnuEditFindNextClick();
    void mnuViewHexModeClick();
    void mnuViewSetFontClick();
    void mnuHelpAboutClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void SearchOnward();
};

} // namespace vesk
