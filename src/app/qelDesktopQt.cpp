// The desktop services of the GUI build: Qt message boxes, the desktop's beep, file
// dialogs, the print dialog and a file dialog to pick the program for "Open With".
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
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

// The path a name typed in a file dialog's name box stands for, as bytes: "~" read as
// every box of the program reads it, the rest against the folder shown. Qt's own reading
// differs: it takes "~name" for that user's home, an unset $HOME for "/", and a folder
// named "~" in the folder shown over the home folder.
// The name is read in the form the windows show paths in (PathFromQt): a name typed
// escaped ("caf\xE9.zip") stands for its bytes. The folder shown is Qt's own text of a
// name, which is UTF-8 (Qt lists no other): it is taken as it is, a backslash in it
// being a backslash.
std::string TypedInDialog(const QFileDialog& Dialog, const QString& Typed) {
    std::string path = ExpandHomeFolder(PathFromQt(Typed));
    if (path.empty() || path[0] != '/') {
        path = IncludeTrailingPathDelimiter(FromQt(Dialog.directory().absolutePath())) + path;
    }
    path = ExpandFileName(path);
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The path of a name picked in the dialog's list, as bytes; empty when Text names none
// of the names selected there. Picking a name puts Qt's own text of it in the name box,
// not the form the windows show names in.
std::string PickedInDialog(const QFileDialog& Dialog, const QString& Text) {
    const auto* list = Dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (list == nullptr || list->selectionModel() == nullptr) {
        return {};
    }
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) {
        if (index.column() == 0 && index.data().toString() == Text) {
            return IncludeTrailingPathDelimiter(FromQt(Dialog.directory().absolutePath())) + FromQt(Text);
        }
    }
    return {};
}

// A file dialog that reads its name box itself. What the user typed there, or what the
// program proposed, is in the form the windows show names in ("caf\xE9.zip" is its
// bytes, "lit\x41.zip" is "litA.zip"); a name the dialog wrote there when the user
// picked it in the list is Qt's own text of that name ("lit\x41.zip" picked is that
// name).
class TNameBoxDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    QLineEdit* NameBox() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
    // The path the name box stands for, as bytes.
    std::string PathInNameBox(const QString& Text) const {
        if (Text != FTyped) {
            std::string picked = PickedInDialog(*this, Text);
            if (!picked.empty()) {
                return picked;
            }
        }
        return TypedInDialog(*this, Text);
    }
    void showEvent(QShowEvent* Event) override {
        QFileDialog::showEvent(Event);
        QLineEdit* box = NameBox();
        if (Event->spontaneous() || box == nullptr || FWatched) {
            return;
        }
        // The dialog writes a picked name without an edit of the user's; typing edits.
        FWatched = true;
        FTyped = box->text(); // empty, or the program's proposal
        connect(box, &QLineEdit::textEdited, this, [this](const QString& Text) { FTyped = Text; });
    }

private:
    bool FWatched = false;
    // The box's text as the user or the program last wrote it.
    QString FTyped;
};

// Qt's own file dialog reads a name holding a double quote as a list of names ("a" "b")
// and would take te's.zip for quo"te's.zip: a dialog for one file takes the name as it
// stands in its name box, and reads it itself so that "~" means what it does elsewhere.
// A dialog for several files does so for a name without quotes.
class TOneNameFileDialog : public TNameBoxDialog {
public:
    using TNameBoxDialog::TNameBoxDialog;
    // The file chosen by the name in the box, as bytes; empty when Qt's own reading was
    // used.
    std::string Chosen;

protected:
    void accept() override {
        QLineEdit* edit = NameBox();
        const QString typed = edit != nullptr ? edit->text() : QString();
        // A mask without quotes is Qt's, to filter the list by.
        const bool quoted = typed.contains(QLatin1Char('"'));
        const bool mask = !quoted && (typed.contains(QLatin1Char('*')) || typed.contains(QLatin1Char('?')));
        const bool oneName =
            fileMode() == AnyFile || fileMode() == ExistingFile || (fileMode() == ExistingFiles && !quoted);
        if (!oneName || typed.isEmpty() || mask) {
            QFileDialog::accept();
            return;
        }
        std::string path = PathInNameBox(typed);
        if (DirectoryExists(path) && IsValidUtf8(path)) {
            setDirectory(ToQt(path));
            edit->clear();
            return;
        }
        // The default extension goes to a name that has none, as for any other name.
        if (acceptMode() == AcceptSave && !defaultSuffix().isEmpty() &&
            ExtractFileName(path).find('.') == std::string::npos) {
            path += '.';
            path += FromQt(defaultSuffix());
        }
        // Looked for by its bytes: Qt would look for the name as it is shown.
        const bool exists = FileExists(path) || DirectoryExists(path);
        if (fileMode() != AnyFile && !exists) {
            return; // nothing of that name to open: the dialog stays
        }
        if (acceptMode() == AcceptSave && exists && !testOption(DontConfirmOverwrite) &&
            QMessageBox::warning(
                this, windowTitle(),
                tr("%1 already exists.\nDo you want to replace it?").arg(PathToQt(ExtractFileName(path))),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
        Chosen = path;
        QDialog::accept();
    }
};

// The folder browser reads a typed folder name as the file dialog does: as it stands
// (quotes are part of it), with "~" read as everywhere in the program and escapes as
// bytes.
class TOneFolderDialog : public TNameBoxDialog {
public:
    using TNameBoxDialog::TNameBoxDialog;
    // The folder chosen by the name in the box, as bytes; empty when Qt's own reading
    // was used.
    std::string Chosen;

protected:
    void accept() override {
        QLineEdit* edit = NameBox();
        const QString typed = edit != nullptr ? edit->text() : QString();
        if (typed.isEmpty()) {
            QFileDialog::accept(); // the folder shown or chosen in the list
            return;
        }
        const std::string path = PathInNameBox(typed);
        if (!DirectoryExists(path)) {
            QMessageBox::warning(
                this, windowTitle(),
                tr("%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                    .arg(typed));
            return;
        }
        Chosen = path;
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
        if (!IsValidUtf8(holder) || ::mkdtemp(holder.data()) == nullptr) {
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
    QString Shown(const std::string& Folder) const { return ToQt(FLink.empty() ? Folder : FLink); }
    // A path the dialog gave back (bytes), below the folder itself.
    std::string Real(const std::string& Path) const {
        if (!FLink.empty() && (Path == FLink || Path.starts_with(FLink + "/"))) {
            return FFolder + Path.substr(FLink.size());
        }
        return Path;
    }

private:
    std::string FFolder, FHolder, FLink;
};

// What a dialog gave back, as bytes: the name typed, read by the dialog itself, else
// the first path Qt chose from its list (Qt's own text of a UTF-8 name).
std::vector<std::string> PathsFromDialog(const std::string& Chosen, const QFileDialog& Dialog,
                                         const TFolderAlias& Alias) {
    std::vector<std::string> paths;
    if (!Chosen.empty()) {
        paths.push_back(Alias.Real(Chosen));
        return paths;
    }
    for (const QString& f : Dialog.selectedFiles()) {
        paths.push_back(Alias.Real(FromQt(f)));
    }
    return paths;
}

bool RunFileDialog(const TFileDialogRequest& Request, bool Save, std::string& FileName) {
    const TFolderAlias alias(Request.InitialDir);
    TOneNameFileDialog dialog(Request.Owner, ToQt(Request.Title), alias.Shown(Request.InitialDir));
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
    // The proposed name shows escaped; kept as it stands, it is read back as its bytes.
    if (!Request.FileName.empty()) {
        dialog.selectFile(PathToQt(Request.FileName));
    }
    SizeFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const std::vector<std::string> paths = PathsFromDialog(dialog.Chosen, dialog, alias);
    if (paths.empty()) {
        return false;
    }
    FileName = paths.front();
    return true;
}

} // namespace

bool ChooseFilesDialog(const TFileDialogRequest& Request, std::vector<std::string>& Files) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    const TFolderAlias alias(Request.InitialDir);
    TOneNameFileDialog dialog(Request.Owner, ToQt(Request.Title), alias.Shown(Request.InitialDir));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    const QStringList filters = QtFilters(Request.Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const qsizetype index = std::clamp<qsizetype>(Request.FilterIndex - 1, 0, filters.size() - 1);
        dialog.selectNameFilter(filters[index]);
    }
    dialog.setSizeGripEnabled(true);
    SizeFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    for (std::string& path : PathsFromDialog(dialog.Chosen, dialog, alias)) {
        Files.push_back(std::move(path));
    }
    return !Files.empty();
}

namespace {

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
            // As the windows show paths; the printing reads it back as its bytes.
            Printer.setOutputFileName(PathToQt(Request.PdfFileName));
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
        const TFolderAlias alias(Request.InitialDir);
        TOneFolderDialog dialog(Request.Owner, ToQt(Request.Caption), alias.Shown(Request.InitialDir));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (!Request.Text.empty()) {
            dialog.setLabelText(QFileDialog::LookIn, ToQt(Request.Text));
        }
        SizeFileDialog(dialog);
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        const std::vector<std::string> paths = PathsFromDialog(dialog.Chosen, dialog, alias);
        if (paths.empty()) {
            return false;
        }
        Folder = paths.front();
        return true;
    }

    bool ShowOpenWith(const std::string& FileName) override {
        if (!HaveWidgets()) {
            return false;
        }
        TFileDialogRequest request;
        request.Title = std::string(SOpenWithCaption);
        request.InitialDir = "/usr/bin";
        std::string program;
        return RunFileDialog(request, false, program) && StartProgram(program, {FileName}) != 0;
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
