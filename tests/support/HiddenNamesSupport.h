// The check of archives whose names are encrypted, for the suites whose roads write
// them: no name in the clear, and the layout reader of tests/scripts lists them with
// the password.
#pragma once

#include "TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk::test {

// None of Names stands in Archive's bytes or in Info-ZIP's list of it.
inline void ExpectNoNameInTheClear(const std::string& Archive, const std::vector<std::string>& Names) {
    const Bytes data = ReadFileBytes(Archive);
    const auto listed = RunTool({"unzip", "-l", Archive});
    for (const std::string& name : Names) {
        EXPECT_EQ(std::search(data.begin(), data.end(), name.begin(), name.end()), data.end())
            << name << " is in the clear";
        EXPECT_EQ(listed.Output.find(name), std::string::npos) << listed.Output;
    }
}

// One archive a road wrote, and the lines ("name size") the reader must list of it.
struct THiddenNamesRead {
    std::string Road;
    std::string Archive;
    std::vector<std::string> Listed;
};

// One run of the reader for all of them (its start is the slow part): each archive
// reads whole with Password and lists its lines.
inline void ExpectHiddenNamesRead(const std::vector<THiddenNamesRead>& Reads, const std::string& Password) {
    std::string input;
    for (const THiddenNamesRead& read : Reads) {
        input += "read '" + read.Archive + "' --password " + Password + " --masked --names-only\n";
    }
    const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "batch"}, "", input);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::size_t from = 0;
    for (std::size_t i = 0; i < Reads.size(); ++i) {
        SCOPED_TRACE(Reads[i].Road);
        const std::string end = "== " + std::to_string(i) + " ";
        const std::size_t at = r.Output.find(end, from);
        ASSERT_NE(at, std::string::npos) << r.Output;
        const std::string part = r.Output.substr(from, r.Output.find('\n', at) - from);
        from = r.Output.find('\n', at) + 1;
        EXPECT_NE(part.find(end + "ok"), std::string::npos) << part;
        for (const std::string& line : Reads[i].Listed) {
            EXPECT_NE(part.find(line + "\n"), std::string::npos) << part;
        }
    }
}

} // namespace vesk::test
