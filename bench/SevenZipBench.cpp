// vesk-7z-bench: extracts an archive through the 7-Zip library bridge, as the 7-Zip view
// does, for timing side by side with 7-Zip's own program.
//
//     vesk-7z-bench extract ARCHIVE FOLDER
//
// Existing files are overwritten. Exit status 0 on success; errors go to stderr. A
// split ZIP set or numbered pieces are read whole from any of their files; one that
// lacks a file is not opened, and the message names that file.
// SIGTERM, SIGINT and SIGHUP cancel the extraction, and the program then ends by that
// signal.
#include "qel7zip.h"
#include "rtl/CodePage.h"
#include "rtl/StopSignals.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

int Run(int argc, char** argv) {
    using namespace vesk;
    if (argc != 4 || std::strcmp(argv[1], "extract") != 0) {
        std::fprintf(stderr, "usage: vesk-7z-bench extract ARCHIVE FOLDER\n");
        return 2;
    }
    // The library converts cpio and ar names by the locale, as in the programs.
    SetProgramLocale();
    try {
        TSevenZipBridge bridge;
        if (!bridge.InitSevenZip()) {
            std::fprintf(stderr, "cannot load the 7-Zip library: %s\n", bridge.LoadError().c_str());
            return 1;
        }
        int index = -1;
        if (!bridge.DetectFormat(argv[2], index) || !bridge.OpenArchive(argv[2], index)) {
            if (!bridge.OpenFailure().empty()) {
                std::fprintf(stderr, "%s\n", bridge.OpenFailure().c_str());
            } else {
                std::fprintf(stderr, "cannot open %s\n", argv[2]);
            }
            return 1;
        }
        bridge.SetOverwriteMode(1);
        int failures = 0;
        TSevenZipCallbacks callbacks;
        // The view's callbacks are called just as often; here they only count.
        callbacks.ProgressCallback = [](TBaseThread*, double, bool&) {};
        callbacks.NameCallback = [](TBaseThread*, const std::string&) {};
        callbacks.ErrorCallback = [&](TBaseThread*, const std::string& FileName, std::uint8_t Kind, bool&,
                                      bool&) {
            std::fprintf(stderr, "error %u: %s\n", Kind, FileName.c_str());
            ++failures;
        };
        bridge.ExtractAll(argv[3], true, callbacks);
        if (!bridge.ArchiveNotice().empty()) {
            std::fprintf(stderr, "%s\n", bridge.ArchiveNotice().c_str());
        }
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    vesk::CatchStopSignals();
    const int code = Run(argc, argv);
    vesk::EndByStopSignalReceived();
    return code;
}
