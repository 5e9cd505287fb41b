// Helpers of the ".vkc" tests: folder listings (to see that nothing is left behind),
// file times, and the independent Python reader and writer of tests/scripts/vkc_oracle.py.
#pragma once

#include "CryptoTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vesk::test {

// A name in a folder given by its path.
inline std::string operator/(const std::string& Folder, const std::string& Name) {
    return Folder + "/" + Name;
}

// Names in a folder, "." and ".." left out.
inline std::set<std::string> FolderNames(const std::string& Folder) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(Folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.insert(n);
            }
        }
        ::closedir(d);
    }
    return names;
}

inline bool Exists(const std::string& Path) {
    struct stat st {};
    return ::lstat(Path.c_str(), &st) == 0;
}

inline void SetTimesNs(const std::string& Path, std::int64_t WrittenNs, std::int64_t AccessedNs) {
    const timespec t[2] = {
        {static_cast<time_t>(AccessedNs / 1000000000), static_cast<long>(AccessedNs % 1000000000)},
        {static_cast<time_t>(WrittenNs / 1000000000), static_cast<long>(WrittenNs % 1000000000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), t, 0), 0);
}

inline std::int64_t WrittenNs(const std::string& Path) {
    struct stat st {};
    ::stat(Path.c_str(), &st);
    return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

inline std::int64_t AccessedNs(const std::string& Path) {
    struct stat st {};
    ::stat(Path.c_str(), &st);
    return std::int64_t{st.st_atim.tv_sec} * 1000000000 + st.st_atim.tv_nsec;
}

inline std::string HexOf(const std::string& Text) {
    return ToHex(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size());
}

// Runs the oracle's commands (one per entry) in one Python process; fails the test
// when it does not succeed. Standard output of every command, in order.
inline std::string RunVkcOracle(const std::vector<std::string>& Commands) {
    std::string input;
    for (const auto& c : Commands) {
        input += c + "\n";
    }
    const TToolResult r = RunTool({"python3", ScriptPath("vkc_oracle.py"), "batch"}, "", input);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

// A quoted argument for an oracle command line.
inline std::string Q(const std::string& S) {
    return "'" + S + "'";
}

// The lines of Text.
inline std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '{') {
            out.push_back(line);
        }
    }
    return out;
}

// The value of a JSON field of one flat object line (numbers, booleans, strings).
inline std::string JsonField(const std::string& Line, const std::string& Name) {
    const std::string key = "\"" + Name + "\": ";
    const auto at = Line.find(key);
    if (at == std::string::npos) {
        return {};
    }
    auto start = at + key.size();
    if (Line[start] == '"') {
        return Line.substr(start + 1, Line.find('"', start + 1) - start - 1);
    }
    const auto end = Line.find_first_of(",}", start);
    return Line.substr(start, end - start);
}

} // namespace vesk::test
