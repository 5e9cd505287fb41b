// ZIP archives in several files, made by the peers, for every suite whose program must
// read such a set whole: Info-ZIP's split sets (name.z01, name.z02, ... name.zip) and
// 7-Zip's numbered pieces (name.zip.001, name.zip.002, ...), plain or encrypted, each
// holding a file too large for one volume and a small one that lands in the last.
#pragma once

#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vesk::test {

// The entries of every set below: big.bin spans the first volumes, small.txt the last.
inline const std::map<std::string, std::string>& ZipSetEntries() {
    static const std::map<std::string, std::string> entries = [] {
        std::mt19937 random(11);
        std::string big(150'000, '\0');
        for (char& c : big) {
            c = static_cast<char>(random());
        }
        return std::map<std::string, std::string>{{"big.bin", big}, {"small.txt", "small and last"}};
    }();
    return entries;
}

// The set's files, first to last.
inline std::vector<std::string> ZipSetFilesOf(const std::string& Folder, const std::string& Stem,
                                              const std::vector<std::string>& Extensions) {
    std::vector<std::string> files;
    for (const std::string& ext : Extensions) {
        files.push_back(Folder + "/" + Stem + ext);
        EXPECT_TRUE(std::filesystem::exists(files.back())) << files.back();
    }
    return files;
}

// Info-ZIP's "zip -s 64k" into Folder: Stem.z01, Stem.z02, Stem.zip; traditional
// encryption with Password when one is given.
inline std::vector<std::string> MakeInfoZipSplitSet(const std::string& Folder, const std::string& Stem,
                                                    const std::string& Password = "") {
    TTempDir src;
    for (const auto& [name, data] : ZipSetEntries()) {
        WriteFileText(src / name, data);
    }
    std::filesystem::create_directories(Folder);
    std::vector<std::string> argv{"zip", "-q", "-X", "-s", "64k"};
    if (!Password.empty()) {
        argv.insert(argv.end(), {"-P", Password});
    }
    argv.insert(argv.end(), {Folder + "/" + Stem + ".zip", "big.bin", "small.txt"});
    const auto r = RunTool(argv, src.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return ZipSetFilesOf(Folder, Stem, {".z01", ".z02", ".zip"});
}

// 7-Zip's "7z a -tzip -v64k" into Folder: Stem.zip.001, .002, .003; AES-256 with
// Password when one is given.
inline std::vector<std::string> MakeSevenZipPieces(const std::string& Folder, const std::string& Stem,
                                                   const std::string& Password = "") {
    TTempDir src;
    for (const auto& [name, data] : ZipSetEntries()) {
        WriteFileText(src / name, data);
    }
    std::filesystem::create_directories(Folder);
    std::vector<std::string> argv{"7z", "a", "-bd", "-tzip", "-mx1", "-v64k"};
    if (!Password.empty()) {
        argv.insert(argv.end(), {"-mem=AES256", "-p" + Password});
    }
    argv.insert(argv.end(), {Folder + "/" + Stem + ".zip", "big.bin", "small.txt"});
    const auto r = RunTool(argv, src.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return ZipSetFilesOf(Folder, Stem, {".zip.001", ".zip.002", ".zip.003"});
}

// What 7z extracts from the set whose file First is (all its files present).
inline std::map<std::string, std::string> PeerExtractsSet(const std::string& First,
                                                          const std::string& Password = "") {
    TTempDir out;
    const auto r = RunTool({"7z", "x", "-bd", "-y", "-p" + Password, "-o" + out.Path(), First});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.Path())) {
        if (e.is_regular_file()) {
            files[std::filesystem::relative(e.path(), out.Path()).string()] = ReadFileText(e.path().string());
        }
    }
    return files;
}

} // namespace vesk::test
