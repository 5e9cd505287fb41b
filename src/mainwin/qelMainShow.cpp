// What the main window does when it is shown and where it stands: the archive of the
// command line or the start-up action, the check of the file associations, and the
// window's placement saved in and restored from the options store.

#include "qelDialogSupport.h"
#include "qelFileAssociations.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelMainDM.h"
#include "qelStrings.h"
#include "qelUtil.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace vesk {

namespace {

constexpr const char* FormStateSection = "MainForm";

// Leading and trailing blanks and control characters off.
std::string TrimArgument(const std::string& S) {
    std::size_t b = 0, e = S.size();
    while (b < e && static_cast<unsigned char>(S[b]) <= ' ') {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') {
        --e;
    }
    return S.substr(b, e - b);
}

} // namespace

// --- First showing ----------------------------------------------------------------------

void TfrmMain::FormShow() {
    setWindowTitle(ToQt(GetMainCaption()));
    std::string first, second;
    if (!CommandLineArgs.empty()) {
        first = TrimArgument(CommandLineArgs[0]);
        if (!CommandLineArgs[0].empty() && CommandLineArgs.size() > 1) {
            second = CommandLineArgs[1];
        }
    }
    if (!CommandLineArgs.empty()) {
        if (!CommandLineDone && !first.empty()) {
            const std::string file = ExpandFileName(first);
            // A name that is no file is passed over without a word.
            if (FileExists(file)) {
                CommandLineDone = true;
                THourglass hourglass;
                QCoreApplication::processEvents();
                if (second == SSfxMarkerArgument) {
                    TMessageRequest r;
                    r.Owner = this;
                    r.Text = std::string(SSfxArchiveNotice);
                    r.Caption = ApplicationTitle;
                    DesktopServices().MessageBox(r);
                }
                OpenArchiveFile(file);
            }
        }
    } else if (ProgramOptions.StartupAction == 1) {
        mnuOpenZipClick();
    } else if (ProgramOptions.StartupAction == 2) {
        // The most recent archive; "(Empty)" is no file.
        if (FRecentEnabled && !FRecentFiles.empty()) {
            OpenExistingFile(FRecentFiles.front(), false);
        }
    }
    if (ProgramOptions.CheckAssociations && !AllExtensionsAssociated()) {
        TfrmFileAssociations question;
        TModalBracket bracket(*this);
        if (question.exec() == mrOk) {
            AssociateExtensions();
        }
        if (question.GetDoNotShowAgain()) {
            ProgramOptions.CheckAssociations = false;
            // Written at once, not only at exit: another veskmain started meanwhile
            // reads the answer and does not ask again.
            try {
                WriteOptionBool("Vesk", "CheckAssociations", false);
            } catch (const std::exception&) {
                // A store that refuses the write gets the answer with the other options.
            }
        }
    }
}

bool TfrmMain::AllExtensionsAssociated() {
    return std::all_of(CheckedExtensions.begin(), CheckedExtensions.end(), [](std::string_view Ext) {
        return !IsExtensionOpenable(std::string(Ext)) || IsExtensionAssociated(std::string(Ext));
    });
}

void TfrmMain::AssociateExtensions() {
    // Per-user associations need no elevated helper: each extension is taken in turn.
    for (const auto ext : CheckedExtensions) {
        if (IsExtensionOpenable(std::string(ext))) {
            AssociateExtension(std::string(ext));
        }
    }
}

// --- Placement --------------------------------------------------------------------------

void TfrmMain::SaveFormState() {
    if (dmMain == nullptr) {
        return;
    }
    // Left and top are those of the frame; width and height those of the client area,
    // which is what can be given back before the window manager has drawn a frame.
    QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    r.moveTopLeft(r.topLeft() - (geometry().topLeft() - frameGeometry().topLeft()));
    const int state = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
    dmMain->BeginUpdate();
    try {
        dmMain->WriteInteger(FormStateSection, "Left", r.x());
        dmMain->WriteInteger(FormStateSection, "Top", r.y());
        dmMain->WriteInteger(FormStateSection, "Width", r.width());
        dmMain->WriteInteger(FormStateSection, "Height", r.height());
        dmMain->WriteInteger(FormStateSection, "WindowState", state);
    } catch (...) {
        dmMain->EndUpdate();
        throw;
    }
    dmMain->EndUpdate();
}

void TfrmMain::RestoreFormState() {
    if (dmMain == nullptr || !dmMain->ValueExists(FormStateSection, "Width")) {
        return;
    }
    const QRect r(dmMain->ReadInteger(FormStateSection, "Left", x()),
                  dmMain->ReadInteger(FormStateSection, "Top", y()),
                  dmMain->ReadInteger(FormStateSection, "Width", width()),
                  dmMain->ReadInteger(FormStateSection, "Height", height()));
    if (r.width() < 100 || r.height() < 100) {
        return; // not a placement a window can be given back
    }
    // A window saved where its title bar cannot be reached (a screen that is gone, or
    // above the top of the screen) comes back where it can be taken hold of.
    bool reachable = QGuiApplication::screens().isEmpty();
    for (const QScreen* s : QGuiApplication::screens()) {
        reachable = reachable || s->availableGeometry().contains(QPoint(r.x() + r.width() / 2, r.y()));
    }
    move(reachable ? r.topLeft() : QPoint(5, 5));
    resize(r.size());
    if (dmMain->ReadInteger(FormStateSection, "WindowState", 0) == 2) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

} // namespace vesk
