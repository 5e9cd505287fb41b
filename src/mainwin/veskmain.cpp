// veskmain: the archive manager's main program.
#include "QtAudioOutput.h"
#include "qelStartup.h"
#include "qelUtil.h"
#include "rtl/CodePage.h"
#include "rtl/StopSignals.h"

#include <QApplication>
#include <QClipboard>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The arguments as their bytes: Qt's own copy takes them for UTF-8 text and would turn
    // a name from an older system (caf\xE9.zip) into another name.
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
    // The audio view's player plays through the desktop's sound output.
    vesk::UseDesktopAudioOutput();
    int code = 1;
    try {
        code = vesk::RunMainProgram(args);
    } catch (const std::exception& e) {
        // What start-up could not get past ends the program with its report.
        std::fprintf(stderr, "veskmain: %s\n", e.what());
        vesk::ApplicationShowException(e);
    }
    // Text left selected in the window or a dialog is the X primary selection, which Qt
    // would hand to a clipboard manager at exit, waiting as long as the manager takes. It
    // is no copy the user asked for, so it ends with the program; what was copied to the
    // clipboard is still handed over.
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard->ownsSelection()) {
        clipboard->clear(QClipboard::Selection);
    }
    // Stopped by a signal: everything is cleaned up, and the sender sees it took effect.
    vesk::EndByStopSignalReceived();
    return code;
}
