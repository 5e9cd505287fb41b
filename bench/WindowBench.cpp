// vesk-window-bench: times the main window on one archive, offscreen, the way a user
// drives it.
//
//   vesk-window-bench open ARCHIVE
//   vesk-window-bench extract ARCHIVE DIR
//
// open: opens ARCHIVE and paints the window with its list, closes it and opens it a
// second time. extract: opens ARCHIVE, then runs the Extract command with the dialog
// answered "All files", "Always overwrite", folder DIR. Prints "open SECONDS" and "peak
// KIB" (the process's peak resident memory once the list is painted), and "reopen
// SECONDS"; for extract, "extract SECONDS" and the number of files written. Settings go
// to a private temporary folder; every message box is answered with its default and
// printed on stderr.
//
// The program runs with the allocator's own settings, as veskmain does: what is freed
// goes back to the system as it would for a user, and the second opening takes fresh
// pages again.
#include "QuietDesktop.h"
#include "qelDialogSupport.h"
#include "qelExtractFile.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelMainDM.h"
#include "registry/Registry.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace vesk;

namespace {

using bench::TQuietDesktop;

double Since(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// The process's own peak (VmHWM): the rusage figure would carry over the peak of a
// parent that ran this program by fork and exec.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

int Usage() {
    std::fputs("usage: vesk-window-bench open ARCHIVE\n"
               "       vesk-window-bench extract ARCHIVE DIR\n",
               stderr);
    return 2;
}

int Run(const std::string& Command, const std::string& Archive, const std::string& Target) {
    char pattern[] = "/tmp/vesk-window-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string settings = pattern;
    SettingsFolder = settings + "/config/Vesk";
    SetRegistryFileName(settings + "/registry.reg");
    SetDesktopServices(std::make_unique<TQuietDesktop>());
    TdmMain store;
    SetDefaultOptions(ProgramOptions);
    ProgramOptions.ShowComment = false;
    ProgramOptions.CheckAssociations = false;
    ProgramOptions.StartupAction = 0;
    ProgramOptions.UseRecBin = false;
    int status = 0;
    {
        TfrmMain main;
        main.CommandLineArgs.clear();
        main.resize(1000, 700);
        main.show();
        QApplication::processEvents();

        auto start = std::chrono::steady_clock::now();
        main.OpenArchiveFile(Archive);
        QApplication::processEvents(); // the list's first page is painted
        std::printf("open %.3f\n", Since(start));
        std::printf("peak %ld\n", PeakResidentKiB());
        if (Command == "open") {
            main.CloseCurrentArchive();
            QApplication::processEvents();
            start = std::chrono::steady_clock::now();
            main.OpenArchiveFile(Archive);
            QApplication::processEvents();
            std::printf("reopen %.3f\n", Since(start));
        }
        if (main.CurrentView == nullptr) {
            std::fputs("the archive did not open\n", stderr);
            status = 1;
        } else if (Command == "extract") {
            // The Extract dialog, answered as soon as it is up.
            QTimer answer;
            answer.setInterval(1);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto* d = qobject_cast<TfrmExtract*>(QApplication::activeModalWidget());
                if (d == nullptr) {
                    return;
                }
                answer.stop();
                // As the box shows paths: a folder whose name is not UTF-8 is its bytes.
                d->edExtractDir->setEditText(PathToQt(Target));
                d->cbOverwriteOptions->setCurrentIndex(1); // "Always overwrite"
                d->rgFiles->SetItemIndex(1);               // all files
                start = std::chrono::steady_clock::now();
                d->btnExtract->click();
            });
            answer.start();
            QAction* extract = main.findChild<QAction*>(QStringLiteral("mnuActionsExtract"));
            // Timed from the dialog's OK: the dialog's own opening is not the work.
            extract->trigger();
            const double seconds = Since(start);
            std::size_t files = 0;
            for (const auto& e : std::filesystem::recursive_directory_iterator(Target)) {
                files += e.is_regular_file() ? 1 : 0;
            }
            std::printf("extract %.3f\nfiles %zu\n", seconds, files);
        }
        main.CloseCurrentArchive();
    }
    SetRegistryFileName("");
    std::error_code ec;
    std::filesystem::remove_all(settings, ec);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    vesk::IgnoreFileSizeLimitSignal();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc < 3) {
        return Usage();
    }
    const std::string command = argv[1];
    if (!(command == "open" && argc == 3) && !(command == "extract" && argc == 4)) {
        return Usage();
    }
    try {
        return Run(command, argv[2], argc == 4 ? argv[3] : "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
