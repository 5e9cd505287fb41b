// vesk-xarc-bench: extracts an archive through the outside archive library (veskarc),
// as veskaction and the archive view do, for timing side by side with bsdtar.
//
//     vesk-xarc-bench extract ARCHIVE FOLDER
//
// Existing files are overwritten. Exit status 0 on success; errors go to stderr.
// SIGTERM, SIGINT and SIGHUP cancel the extraction, and the program then ends by that
// signal.
#include "XarcFileStream.h"
#include "rtl/StopSignals.h"
#include "veskarc.h"

#include <cstdio>
#include <cstring>

namespace {

int Run(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "extract") != 0) {
        std::fprintf(stderr, "usage: vesk-xarc-bench extract ARCHIVE FOLDER\n");
        return 2;
    }
    FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    XarcStream s = vesk::XarcFileStream(f);
    const int type = GetXarcArcType(&s);
    std::fclose(f);
    if (type < 4) {
        std::fprintf(stderr, "not an archive veskarc reads: %s\n", argv[2]);
        return 1;
    }
    // The third text names the entry a message is about (the last one reached, the one
    // whose bytes a copy takes), or the damaged line of a text archive; 25172 is a
    // notice, no failure.
    const auto onError = [](void*, const char* T1, const char* T2, const char* T3, int Code) {
        const bool line = (Code == 25140 || Code == 25116) && T3 != nullptr && *T3 != 0;
        std::fprintf(stderr, "%s %d: %s %s%s%s\n", Code == 25172 ? "notice" : "error", Code, T1 != nullptr ? T1 : "",
                     T2 != nullptr ? T2 : "", T3 != nullptr && *T3 != 0 ? (line ? " line " : " ") : "",
                     T3 != nullptr ? T3 : "");
    };
    const auto onProgress = [](void*, uint8_t, uint8_t, bool* Cancel) {
        *Cancel = vesk::StopSignalReceived() != 0;
    };
    const auto onOverwrite = [](void*, const char*, double, bool* Skip) { *Skip = false; };
    const bool ok = XarcExtractFile(nullptr, argv[2], type, "*.*", argv[3], true, true, onError, nullptr,
                                    onProgress, onOverwrite, nullptr, nullptr);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    vesk::CatchStopSignals();
    const int code = Run(argc, argv);
    vesk::EndByStopSignalReceived();
    return code;
}
