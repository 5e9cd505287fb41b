// vesk-cab-bench: makes a cabinet of a folder's files with the CAB maker, as the 7-Zip
// view builds a new CAB, for timing side by side with gcab.
//
//     vesk-cab-bench create [--store] CABINET FOLDER
//
// Every file below FOLDER is stored under its path relative to FOLDER, in MSZIP folders
// (stored ones with --store). Exit status 0 on success; errors go to stderr, and a
// cabinet that could not take every file is removed (two files of one stored name,
// such as "a/b" and a file named "a\b", fail it).
#include "AkMakeCab.h"
#include "rtl/StopSignals.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>

int main(int argc, char** argv) {
    using namespace vesk;
    // Past a file-size limit the cabinet fails and is removed, as on a full disk.
    IgnoreFileSizeLimitSignal();
    const bool store = argc == 5 && std::strcmp(argv[2], "--store") == 0;
    if ((argc != 4 && !store) || std::strcmp(argv[1], "create") != 0) {
        std::fprintf(stderr, "usage: vesk-cab-bench create [--store] CABINET FOLDER\n");
        return 2;
    }
    const std::string cab = argv[argc - 2];
    const std::string folder = argv[argc - 1];
    bool started = false;
    // A cabinet that was there before and that a failed build never reached stays.
    struct stat before {};
    const bool existed = ::stat(cab.c_str(), &before) == 0;
    const auto untouched = [&] {
        struct stat now {};
        return existed && ::stat(cab.c_str(), &now) == 0 && now.st_dev == before.st_dev &&
               now.st_ino == before.st_ino && now.st_size == before.st_size &&
               now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    };
    try {
        TAkMakeCab maker;
        maker.SetCompressionType(store ? TAkCabCompressionType::ctNone : TAkCabCompressionType::ctMSZIP);
        maker.SetStoreOptions({soStripDrive, soRecurse});
        maker.SetBaseDirectory(folder);
        started = true;
        maker.SetFileName(cab);
        maker.AddFiles("*", 0x1FF);
        const std::int32_t count = maker.GetCount();
        maker.CloseArchive();
        std::printf("%d files\n", count);
        return 0;
    } catch (const std::exception& e) {
        // The maker has closed what it began: a cabinet that lacks a file goes.
        if (started && !untouched()) {
            std::remove(cab.c_str());
        }
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
