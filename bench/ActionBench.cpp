// vesk-action-bench: times veskaction's "Add to new zip file..." offscreen, from the
// list file the context menu writes to the archive on disk.
//
//   vesk-action-bench add ARCHIVE FOLDER
//
// The selection is everything in FOLDER (its files and folders, sorted), written into a
// list file as the context menu writes it; the save dialog answers ARCHIVE (removed
// first), every message box its default, printed on stderr. Prints "add SECONDS" (from
// the list file to the closed archive), "cpu SECONDS" (the process's processor time in
// that span), "wait SECONDS" (the longest the program went without taking events, which
// is how long a click on Cancel or a repaint waits at worst), "wait_end SECONDS" (when
// that stretch ended, from the start) and "entries N" (what the archive holds). Settings go to a private
// temporary folder.
#include "ListFile.h"
#include "QuietDesktop.h"
#include "ZipArchiverVesk.h"
#include "qelGlobal.h"
#include "qelMainDM.h"
#include "qelMnuHlperMain.h"
#include "registry/Registry.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;

namespace {

using bench::TQuietDesktop;

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Run(const std::string& Archive, const std::string& Folder) {
    std::vector<std::string> selection;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        selection.push_back(std::filesystem::absolute(e.path()).string());
    }
    std::sort(selection.begin(), selection.end());
    std::filesystem::remove(Archive);

    char pattern[] = "/tmp/vesk-action-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string settings = pattern;
    SettingsFolder = settings + "/config/Vesk";
    SetRegistryFileName(settings + "/registry.reg");
    SetDesktopServices(std::make_unique<TQuietDesktop>(ExpandFileName(Archive)));
    TdmMain store;
    SetDefaultOptions(ProgramOptions);

    // The longest stretch without events: a timer that wants to run every millisecond
    // notes how late it comes.
    using TClock = std::chrono::steady_clock;
    TClock::time_point last = TClock::now();
    double longest = 0;
    double longestEnd = 0;
    TClock::time_point start;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const TClock::time_point now = TClock::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        if (gap > longest) {
            longest = gap;
            longestEnd = std::chrono::duration<double>(now - start).count();
        }
        last = now;
    });

    std::string list;
    WriteFileList(selection, true, list);
    const double cpu = CpuSeconds();
    start = TClock::now();
    last = start;
    ticker.start();
    DispatchAction("-vksAddToNew", list, "");
    ticker.stop();
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (const double gap = std::chrono::duration<double>(TClock::now() - last).count(); gap > longest) {
        longest = gap;
        longestEnd = seconds;
    }
    const double used = CpuSeconds() - cpu;
    std::filesystem::remove(list);

    TZipArchiverVesk check;
    check.SetFileName(Archive);
    check.OpenArchiveWithMode(fmArchiveReadOnly);
    const std::int32_t entries = check.GetFileCount();
    check.CloseArchive();
    std::printf("add %.3f\ncpu %.3f\nwait %.3f\nwait_end %.3f\nentries %d\n", seconds, used, longest,
                longestEnd, entries);

    SetRegistryFileName("");
    std::error_code ec;
    std::filesystem::remove_all(settings, ec);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc != 4 || std::string(argv[1]) != "add") {
        std::fputs("usage: vesk-action-bench add ARCHIVE FOLDER\n", stderr);
        return 2;
    }
    try {
        InitializeGlobals();
        return Run(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
