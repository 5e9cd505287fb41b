// vesk-viewer-bench: the internal viewer on one file, offscreen, the way a user moves
// through a large file.
//
//   vesk-viewer-bench FILE [NEEDLE]
//
// Opens FILE in the viewer and shows it, jumps to its end, pages down a thousand times
// from its middle, switches to hex mode and back, and, with NEEDLE, searches for it from
// the start (the search reads the whole file from disk). Prints "open SECONDS", "move
// SECONDS", "search SECONDS FOUND" and "peak_rss_kib N" (the process's peak resident
// memory, Qt included). A file of many gigabytes must keep the peak small: the viewer
// pages the file through a cache of a few hundred KiB.
#include "OvcFileViewer.h"
#include "qelInternalViewer.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

using namespace vesk;

namespace {

double Since(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vesk-viewer-bench FILE [NEEDLE]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        auto start = std::chrono::steady_clock::now();
        TfrmViewer viewer;
        viewer.SetFileName(argv[1]);
        viewer.show();
        QApplication::processEvents();
        std::printf("open %.3f\n", Since(start));

        start = std::chrono::steady_clock::now();
        TOvcFileViewer& v = *viewer.OvcFileViewer;
        v.ScrollToOffset(v.FileSize());
        v.repaint();
        v.ScrollToOffset(v.FileSize() / 2);
        for (int i = 0; i < 1000; ++i) {
            v.LineDown(v.VisibleLines());
            v.repaint();
        }
        v.SetHexMode(!v.HexMode());
        v.repaint();
        v.SetHexMode(!v.HexMode());
        v.repaint();
        std::printf("move %.3f\n", Since(start));

        if (argc > 2) {
            start = std::chrono::steady_clock::now();
            v.SetSelection(0, 0);
            v.ScrollToOffset(0);
            const bool found = v.Search(argv[2], 0);
            std::printf("search %.3f %d\n", Since(start), found ? 1 : 0);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk-viewer-bench: %s\n", e.what());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    return 0;
}
