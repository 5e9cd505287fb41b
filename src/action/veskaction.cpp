// veskaction: the program the desktop's context menu starts for one command.
#include "qelGlobal.h"
#include "qelMnuHlperMain.h"
#include "qelStartup.h"
#include "qelStrings.h"
#include "rtl/CodePage.h"
#include "rtl/StopSignals.h"

#include <QApplication>
#include <QClipboard>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The arguments as they were given, before Qt takes out what it thinks is its own.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    // A file-size limit fails a write instead of killing the program mid-file.
    vesk::IgnoreFileSizeLimitSignal();
    QApplication app(argc, argv);
    // Names of archives read through outside libraries are UTF-8 whatever the locale.
    vesk::SetProgramLocale();
    vesk::WatchStopSignals();
    // Its windows are Vesk's to the user and the task bar, as veskmain's are.
    vesk::ApplicationTitle = std::string(vesk::SApplicationTitle);
    QCoreApplication::setApplicationName(QString::fromUtf8(vesk::SApplicationTitle.data(),
                                                           static_cast<qsizetype>(vesk::SApplicationTitle.size())));
    QGuiApplication::setDesktopFileName(QStringLiteral("veskmain"));
    const int code = vesk::RunActionProgram(args);
    // Text selected in a dialog (the archive name in the save dialog) is the X primary
    // selection, which Qt would hand to a clipboard manager at exit, waiting for it as long
    // as the manager takes. It is no copy the user asked for, so it ends with the program;
    // what was copied to the clipboard is still handed over.
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard->ownsSelection()) {
        clipboard->clear(QClipboard::Selection);
    }
    // Everything is cleaned up: a stop signal that stopped the run ends the program by it.
    return vesk::ActionProgramEnd(code);
}
