// Helpers of the tests that read archives through the 7-Zip library: the archives that
// tests/scripts/make_7zip_archives.py makes with each format's own tool (made once per
// build tree and version of the script, shared by the test processes), 7-Zip's own
// listing (7z l -slt) and extraction (7z x) as oracles, and the files of a folder.
#pragma once

#include "TestSupport.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace vesk::test {

// The folder of the archives (its "src" holds what they were made of), made when it is
// missing or was made by another version of the script.
inline const std::string& SevenZipArchives(const std::string& Cache) {
    static std::map<std::string, std::string> made;
    auto found = made.find(Cache);
    if (found != made.end()) {
        return found->second;
    }
    ForceDirectories(ExtractFilePath(Cache));
    const std::string script = ScriptPath("make_7zip_archives.py");
    const std::string stamp = std::to_string(std::hash<std::string>{}(ReadFileText(script)));
    const int lock = ::open((Cache + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) {
        ::flock(lock, LOCK_EX);
    }
    const std::string marker = Cache + "/.complete";
    if (!FileExists(marker) || ReadFileText(marker) != stamp) {
        std::error_code ec;
        std::filesystem::remove_all(Cache, ec);
        const auto r = RunPythonScript("make_7zip_archives.py", {Cache});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        if (r.ExitCode == 0) {
            WriteFileText(marker, stamp);
        }
    }
    if (lock >= 0) {
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
    return made.emplace(Cache, Cache).first->second;
}

// The Windows attribute bits of 7-Zip's attribute text ("RA", "D", "A -rw-r--r--",
// "-rw-r--r--" for a file with Unix modes only).
inline std::uint32_t SltAttributeBits(const std::string& Text) {
    const std::string letters = Text.substr(0, Text.find(' '));
    if (!letters.empty() && (letters[0] == '-' || (letters.size() == 10 && letters[1] != 'A'))) {
        return 0; // Unix modes alone
    }
    std::uint32_t bits = 0;
    for (const char c : letters) {
        switch (c) {
        case 'R':
            bits |= faReadOnly;
            break;
        case 'H':
            bits |= faHidden;
            break;
        case 'S':
            bits |= faSysFile;
            break;
        case 'D':
            bits |= faDirectory;
            break;
        case 'A':
            bits |= faArchive;
            break;
        default:
            break;
        }
    }
    return bits;
}

// One item as "7z l -slt" shows it.
struct TSltItem {
    std::string Path;
    bool Folder = false;
    std::int64_t Size = 0;
    bool HasPacked = false; // 7-Zip shows it only for formats that list it
    std::int64_t Packed = 0;
    bool HasCrc = false;
    std::uint32_t Crc = 0;
    std::string Modified; // local, "YYYY-MM-DD HH:MM:SS"
    std::string Attributes;
    bool Encrypted = false;
};

// Type, when given, is 7-Zip's name of the format ("-t" switch), so that the listing shows
// that format's own items rather than those of an archive nested in it.
inline std::vector<TSltItem> SevenZipList(const std::string& Archive, const std::string& Password = "",
                                          const std::string& Type = "") {
    std::vector<std::string> argv = {"7z", "l", "-slt", "-p" + Password, Archive};
    if (!Type.empty()) {
        argv.push_back("-t" + Type);
    }
    const auto r = RunTool(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<TSltItem> items;
    std::istringstream lines(r.Output);
    std::string line;
    bool inItems = false;
    TSltItem* cur = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("----------", 0) == 0) {
            inItems = true;
            continue;
        }
        if (!inItems) {
            continue;
        }
        const std::size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            cur = nullptr; // a blank line ends an item
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 3);
        if (cur == nullptr) {
            items.emplace_back();
            cur = &items.back();
        }
        if (key == "Path") {
            cur->Path = value;
        } else if (key == "Folder") {
            cur->Folder = value == "+";
        } else if (key == "Size") {
            cur->Size = value.empty() ? 0 : std::stoll(value);
        } else if (key == "Packed Size") {
            cur->HasPacked = true;
            cur->Packed = value.empty() ? 0 : std::stoll(value);
        } else if (key == "CRC" && !value.empty()) {
            cur->HasCrc = true;
            cur->Crc = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
        } else if (key == "Modified") {
            cur->Modified = value.substr(0, 19);
        } else if (key == "Attributes") {
            cur->Attributes = value;
            // Formats without a folder line mark folders by the attribute letter.
            cur->Folder = cur->Folder || (SltAttributeBits(value) & faDirectory) != 0;
        } else if (key == "Encrypted") {
            cur->Encrypted = value == "+";
        }
    }
    return items;
}

// A local date-time value as "YYYY-MM-DD HH:MM:SS" (to the second, truncated).
inline std::string DateTimeText(TDateTime Value) {
    const double whole = Value >= 0 ? std::floor(Value) : std::ceil(Value);
    const double fraction = std::fabs(Value - whole);
    const auto days = static_cast<std::int64_t>(whole);
    std::time_t t = static_cast<std::time_t>(
        (days - 25569) * 86400 + static_cast<std::int64_t>(std::floor(fraction * 86400.0 + 1e-6)));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Every regular file below Folder (links left out), by relative path, with its contents.
inline std::map<std::string, std::string> FilesIn(const std::string& Folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(Folder, ec)) {
        return files;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(Folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && !it->is_symlink()) {
            files[it->path().string().substr(Folder.size() + 1)] = ReadFileText(it->path().string());
        }
    }
    return files;
}

inline std::set<std::string> Keys(const std::map<std::string, std::string>& Files) {
    std::set<std::string> keys;
    for (const auto& [name, data] : Files) {
        keys.insert(name);
    }
    return keys;
}

// What "7z x" extracts from Archive.
inline std::map<std::string, std::string> SevenZipExtracted(const std::string& Archive,
                                                            const std::string& Password = "",
                                                            const std::string& Type = "") {
    TTempDir out;
    std::vector<std::string> argv = {"7z", "x", "-y", "-bd", "-p" + Password, "-o" + out.Path(), Archive};
    if (!Type.empty()) {
        argv.push_back("-t" + Type);
    }
    const auto r = RunTool(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return FilesIn(out.Path());
}

// Compares two sets of files by name and contents, naming only what differs (a dump of
// whole binary files helps nobody).
inline void ExpectSameFiles(const std::map<std::string, std::string>& Actual,
                            const std::map<std::string, std::string>& Expected) {
    EXPECT_EQ(Keys(Actual), Keys(Expected));
    for (const auto& [name, data] : Expected) {
        const auto found = Actual.find(name);
        if (found != Actual.end() && found->second != data) {
            ADD_FAILURE() << name << ": " << found->second.size() << " bytes differ from the expected "
                          << data.size();
        }
    }
}

} // namespace vesk::test
