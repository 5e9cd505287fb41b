// veskmain: the archive manager's main program.
#include "QtAudioOutput.h"
#include "qelStartup.h"
#include "qelUtil.h"
#include "rtl/CodePage.h"
#include "rtl/StopSignals.h"

#include <QApplication>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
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
        code = vesk::RunMainProgram();
    } catch (const std::exception& e) {
        // What start-up could not get past ends the program with its report.
        std::fprintf(stderr, "veskmain: %s\n", e.what());
        vesk::ApplicationShowException(e);
    }
    // Stopped by a signal: everything is cleaned up, and the sender sees it took effect.
    vesk::EndByStopSignalReceived();
    return code;
}
