// veskmain: the archive manager's main program.
#include "QtAudioOutput.h"
#include "qelStartup.h"
#include "qelUtil.h"
#include "rtl/CodePage.h"

#include <QApplication>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Names of archives read through outside libraries are UTF-8 whatever the locale.
    vesk::SetProgramLocale();
    // The audio view's player plays through the desktop's sound output.
    vesk::UseDesktopAudioOutput();
    try {
        return vesk::RunMainProgram();
    } catch (const std::exception& e) {
        // What start-up could not get past ends the program with its report.
        std::fprintf(stderr, "veskmain: %s\n", e.what());
        vesk::ApplicationShowException(e);
        return 1;
    }
}
