// The desktop services of the GUI build: Qt message boxes, the desktop's beep, file
// dialogs, the print dialog and a file dialog to pick the program for "Open With".
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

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

// The path a name typed in a file dialog's name box stands for: "~" read as every box of
// the program reads it, the rest against the folder shown. Qt's own reading differs: it
// takes "~name" for that user's home, an unset $HOME for "/", and a folder named "~" in
// the folder shown over the home folder.
// The result is in the form the windows show paths in (PathToQt): a name typed escaped
// ("caf\xE9.zip") stands for its bytes.
QString TypedInDialog(const QFileDialog& Dialog, const QString& Typed) {
    return Dialog.directory().absoluteFilePath(PathToQt(ExpandHomeFolder(PathFromQt(Typed))));
}

// Qt's own file dialog reads a name holding a double quote as a list of names ("a" "b")
// and would take te's.zip for quo"te's.zip: a dialog for one file takes the name as it
// stands in its name box, and reads it itself so that "~" means what it does elsewhere.
class TOneNameFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    // The file chosen by the name as typed; empty when Qt's own reading was used.
    QString Chosen;

protected:
    void accept() override {
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit != nullptr ? edit->text() : QString();
        // A mask without quotes is Qt's, to filter the list by.
        const bool mask = !typed.contains(QLatin1Char('"')) &&
                          (typed.contains(QLatin1Char('*')) || typed.contains(QLatin1Char('?')));
        if ((fileMode() != AnyFile && fileMode() != ExistingFile) || typed.isEmpty() || mask) {
            QFileDialog::accept();
            return;
        }
        QString path = TypedInDialog(*this, typed);
        const QFileInfo typedInfo(path);
        if (typedInfo.isDir() && IsValidUtf8(PathFromQt(path))) {
            setDirectory(path);
            edit->clear();
            return;
        }
        // The default extension goes to a name that has none, as for any other name.
        if (acceptMode() == AcceptSave && !defaultSuffix().isEmpty() &&
            !typedInfo.fileName().contains(QLatin1Char('.'))) {
            path += QLatin1Char('.') + defaultSuffix();
        }
        const QFileInfo info(path);
        // Looked for by its bytes: Qt would look for the name as it is shown.
        const bool exists = FileExists(PathFromQt(path)) || DirectoryExists(PathFromQt(path));
        if (fileMode() == ExistingFile && !exists) {
            return; // nothing of that name to open: the dialog stays
        }
        if (acceptMode() == AcceptSave && exists && !testOption(DontConfirmOverwrite) &&
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
        Chosen = QDir::cleanPath(path);
        QDialog::accept();
    }
};

// The folder browser reads a typed folder name as the file dialog does: as it stands
// (quotes are part of it) and with "~" read as everywhere in the program.
class TOneFolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    // The folder chosen by the name as typed; empty when Qt's own reading was used.
    QString Chosen;

protected:
    void accept() override {
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = edit != nullptr ? edit->text() : QString();
        if (typed.isEmpty()) {
            QFileDialog::accept(); // the folder shown or chosen in the list
            return;
        }
        const QString path = TypedInDialog(*this, typed);
        if (!QFileInfo(path).isDir()) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                                     .arg(typed));
            return;
        }
        Chosen = QDir::cleanPath(path);
        QDialog::accept();
    }
};

// A folder that is not UTF-8 cannot be named to Qt: the dialog would show another
// folder and the file would go there. It is shown through a link of a name that can be
// (its own name with stand-ins), in a new folder of the process's private temporary
// folder; paths below the link are paths below the folder.
class TFolderAlias {
public:
    explicit TFolderAlias(const std::string& Folder) : FFolder(ExcludeTrailingPathDelimiter(Folder)) {
        if (FFolder.empty() || FFolder[0] != '/' || IsValidUtf8(FFolder)) {
            return;
        }
        std::string holder = IncludeTrailingPathDelimiter(GetProcessTempFolder()) + "shown-XXXXXX";
        if (::mkdtemp(holder.data()) == nullptr) {
            return;
        }
        const std::string link = holder + "/" + FromQt(ToQt(ExtractFileName(FFolder)));
        if (::symlink(FFolder.c_str(), link.c_str()) != 0) {
            ::rmdir(holder.c_str());
            return;
        }
        FHolder = holder;
        FLink = link;
    }
    ~TFolderAlias() {
        if (!FLink.empty()) {
            ::unlink(FLink.c_str());
            ::rmdir(FHolder.c_str());
        }
    }
    TFolderAlias(const TFolderAlias&) = delete;
    TFolderAlias& operator=(const TFolderAlias&) = delete;

    // The folder as the dialog is to show it.
    std::string Shown(const std::string& Folder) const { return FLink.empty() ? Folder : FLink; }
    // A path the dialog gave back, below the folder itself.
    std::string Real(const std::string& Path) const {
        if (!FLink.empty() && (Path == FLink || Path.starts_with(FLink + "/"))) {
            return FFolder + Path.substr(FLink.size());
        }
        return Path;
    }

private:
    std::string FFolder, FHolder, FLink;
};

// A path the dialog gave back, as bytes. A proposed name that is not UTF-8 was shown
// with stand-ins for the bytes it could not show; when the user kept it, the path is the
// proposal's own bytes, not those of the stand-ins.
std::string PathFromDialog(const QString& Chosen, const TFileDialogRequest& Request,
                           const TFolderAlias& Alias) {
    const std::string folder = Alias.Shown(Request.InitialDir);
    const std::string& name = Request.FileName;
    if (!name.empty()) {
        const std::string shown = name[0] == '/' ? name : IncludeTrailingPathDelimiter(folder) + name;
        if (Chosen == QDir::cleanPath(PathToQt(shown))) {
            return name[0] == '/' ? name : IncludeTrailingPathDelimiter(Request.InitialDir) + name;
        }
    }
    return Alias.Real(PathFromQt(Chosen));
}

bool RunFileDialog(const TFileDialogRequest& Request, bool Save, std::string& FileName) {
    const TFolderAlias alias(Request.InitialDir);
    TOneNameFileDialog dialog(Request.Owner, ToQt(Request.Title), ToQt(alias.Shown(Request.InitialDir)));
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
        dialog.selectFile(PathToQt(Request.FileName));
    }
    SizeFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    if (!dialog.Chosen.isEmpty()) {
        FileName = PathFromDialog(dialog.Chosen, Request, alias);
        return true;
    }
    if (dialog.selectedFiles().isEmpty()) {
        return false;
    }
    FileName = PathFromDialog(dialog.selectedFiles().constFirst(), Request, alias);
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
        // A name in the text that is not UTF-8 shows escaped, as the windows show it.
        box.setText(PathToQt(Request.Text));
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
        TOneFolderDialog dialog(Request.Owner, ToQt(Request.Caption), ToQt(Request.InitialDir));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::LookIn, ToQt(Request.Text));
        SizeFileDialog(dialog);
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        if (!dialog.Chosen.isEmpty()) {
            Folder = FromQt(dialog.Chosen);
            return true;
        }
        if (dialog.selectedFiles().isEmpty()) {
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
