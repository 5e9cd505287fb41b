// veskaction: the program the desktop's context menu starts for one command.
#include "qelGlobal.h"
#include "qelMnuHlperMain.h"
#include "qelStrings.h"
#include "rtl/CodePage.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The arguments as they were given, before Qt takes out what it thinks is its own.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    QApplication app(argc, argv);
    // Names of archives read through outside libraries are UTF-8 whatever the locale.
    vesk::SetProgramLocale();
    // Its windows are Vesk's to the user and the task bar, as veskmain's are.
    vesk::ApplicationTitle = std::string(vesk::SApplicationTitle);
    QCoreApplication::setApplicationName(QString::fromUtf8(vesk::SApplicationTitle.data(),
                                                           static_cast<qsizetype>(vesk::SApplicationTitle.size())));
    QGuiApplication::setDesktopFileName(QStringLiteral("veskmain"));
    return vesk::RunActionProgram(args);
}
