// veskaction: the program the desktop's context menu starts for one command.
#include "qelMnuHlperMain.h"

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
    return vesk::RunActionProgram(args);
}
