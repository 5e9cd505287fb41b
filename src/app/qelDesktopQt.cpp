// The desktop services of the GUI build: Qt message boxes, the desktop's beep, file
// dialogs, the print dialog and a file dialog to pick the program for "Open With".
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelStrings.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

namespace vesk {

namespace {

bool HaveWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QStringList QtFilters(const std::string& Filter) {
    QStringList result;
    for (const std::string& f : DesktopFileFilters(Filter)) {
        result << ToQt(f);
    }
    return result;
}

bool RunFileDialog(const TFileDialogRequest& Request, bool Save, std::string& FileName) {
    QFileDialog dialog(Request.Owner, ToQt(Request.Title), ToQt(Request.InitialDir));
    dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (Save && !Request.ConfirmOverwrite) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    const QStringList filters = QtFilters(Request.Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const qsizetype index = std::clamp<qsizetype>(Request.FilterIndex - 1, 0, filters.size() - 1);
        dialog.selectNameFilter(filters[index]);
    }
    if (!Request.DefaultExt.empty()) {
        dialog.setDefaultSuffix(ToQt(Request.DefaultExt));
    }
    if (!Request.FileName.empty()) {
        dialog.selectFile(ToQt(Request.FileName));
    }
    SizeFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    FileName = FromQt(dialog.selectedFiles().constFirst());
    return true;
}

// A message box that, once it has its final size, stands centred on the window it
// belongs to (Qt places it before the text has sized it).
class TOwnedMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* Event) override {
        QMessageBox::showEvent(Event);
        if (QWidget* owner = parentWidget(); owner != nullptr && !Event->spontaneous()) {
            QRect r = frameGeometry();
            r.moveCenter(owner->window()->frameGeometry().center());
            move(r.topLeft());
        }
    }
};

class TQtDesktopServices : public TDesktopServices {
public:
    void ErrorBeep() override {
        if (HaveWidgets()) {
            QApplication::beep();
        }
    }

    TModalResult MessageBox(const TMessageRequest& Request) override {
        if (!HaveWidgets()) {
            return TDesktopServices::MessageBox(Request);
        }
        // A box without an owner belongs to the window that raised it: the dialog
        // running, else the active window, else the main window; it shows centred on it.
        QWidget* owner = Request.Owner;
        if (owner == nullptr) {
            owner = QApplication::activeModalWidget();
        }
        if (owner == nullptr) {
            owner = QApplication::activeWindow();
        }
        if (owner == nullptr && MainWindowHandle != nullptr && MainWindowHandle->isVisible()) {
            owner = MainWindowHandle;
        }
        TOwnedMessageBox box(owner);
        box.setWindowTitle(ToQt(Request.Caption));
        // Messages quote file names; none of them may turn into markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(ToQt(Request.Text));
        switch (Request.Icon) {
        case TMsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case TMsgIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case TMsgIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case TMsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case TMsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        }
        switch (Request.Buttons) {
        case TMsgButtons::OK:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case TMsgButtons::OKCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case TMsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case TMsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case TMsgButtons::AbortRetryIgnore:
            box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
            break;
        }
        if (owner == nullptr) {
            // No window of the program to stand on (veskaction before its window).
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                box.adjustSize();
                QRect r = box.frameGeometry();
                r.moveCenter(screen->availableGeometry().center());
                box.move(r.topLeft());
            }
        }
        AssignMnemonics(&box);
        box.exec();
        switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Ok:
            return mrOk;
        case QMessageBox::Cancel:
            return mrCancel;
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        case QMessageBox::Abort:
            return mrAbort;
        case QMessageBox::Retry:
            return mrRetry;
        case QMessageBox::Ignore:
            return mrIgnore;
        default:
            return mrCancel; // closed without a button
        }
    }

    bool OpenFileDialog(const TFileDialogRequest& Request, std::string& FileName) override {
        return HaveWidgets() && RunFileDialog(Request, false, FileName);
    }

    bool SaveFileDialog(const TFileDialogRequest& Request, std::string& FileName) override {
        return HaveWidgets() && RunFileDialog(Request, true, FileName);
    }

    bool PrintDialog(const TPrintDialogRequest& Request, QPrinter& Printer) override {
        if (!HaveWidgets()) {
            return false;
        }
        // Without a printer of the system the PDF file is the choice, under the proposed
        // name; otherwise the system's default printer comes first and the file is one
        // of the choices.
        if (QPrinterInfo::availablePrinterNames().isEmpty() && !Request.PdfFileName.empty()) {
            Printer.setOutputFormat(QPrinter::PdfFormat);
            Printer.setOutputFileName(ToQt(Request.PdfFileName));
        }
        QPrintDialog dialog(&Printer, Request.Owner);
        // The list prints whole: no page range, no selection.
        dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintCollateCopies);
        return dialog.exec() == QDialog::Accepted;
    }

    bool BrowseForFolder(const TFolderDialogRequest& Request, std::string& Folder) override {
        if (!HaveWidgets()) {
            return false;
        }
        QFileDialog dialog(Request.Owner, ToQt(Request.Caption), ToQt(Request.InitialDir));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::LookIn, ToQt(Request.Text));
        SizeFileDialog(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return false;
        }
        Folder = FromQt(dialog.selectedFiles().constFirst());
        return true;
    }

    bool ShowOpenWith(const std::string& FileName) override {
        if (!HaveWidgets()) {
            return false;
        }
        QFileDialog dialog(nullptr, ToQt(SOpenWithCaption), QStringLiteral("/usr/bin"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        SizeFileDialog(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return false;
        }
        return StartProgram(FromQt(dialog.selectedFiles().constFirst()), {FileName}) != 0;
    }
};

} // namespace

std::unique_ptr<TDesktopServices> CreateDefaultDesktopServices() {
    return std::make_unique<TQtDesktopServices>();
}

void RunOnEventLoop(std::function<void()> Job) {
    if (!Job) {
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(Job), Qt::QueuedConnection);
    } else {
        Job();
    }
}

} // namespace vesk
