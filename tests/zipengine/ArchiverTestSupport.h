// Helpers for the archiver suites: sample trees on disk, archives made by other
// tools, and what Python's zipfile reads from an archive.
#pragma once

#include "ZAException.h"
#include "ZipArchiverVesk.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {

// One entry as Python's zipfile reads it (tests/scripts/zipinfo_dump.py).
struct TPyEntry {
    std::string Name, Comment, ExtraHex;
    std::uint64_t Flags = 0, Method = 0, Date = 0, Time = 0, Crc = 0, CompSize = 0, Size = 0, Offset = 0,
                  ExtAttr = 0, IntAttr = 0, MadeBy = 0, Needed = 0;
};

inline std::vector<TPyEntry> PythonView(const std::string& Archive, std::string* Comment = nullptr) {
    const auto r = RunPythonScript("zipinfo_dump.py", {Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<TPyEntry> out;
    std::istringstream lines(r.Output);
    std::string line;
    const auto unhex = [](const std::string& h) {
        const Bytes b = FromHex(h);
        return std::string(b.begin(), b.end());
    };
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream cols(line);
        std::string c;
        while (std::getline(cols, c, '\t')) {
            f.push_back(c);
        }
        if (!f.empty() && f[0] == "comment") {
            if (Comment) {
                *Comment = unhex(f.size() > 1 ? f[1] : "");
            }
            continue;
        }
        f.resize(15);
        TPyEntry e;
        e.Name = unhex(f[0]);
        e.Flags = std::stoull(f[1]);
        e.Method = std::stoull(f[2]);
        e.Date = std::stoull(f[3]);
        e.Time = std::stoull(f[4]);
        e.Crc = std::stoull(f[5]);
        e.CompSize = std::stoull(f[6]);
        e.Size = std::stoull(f[7]);
        e.Offset = std::stoull(f[8]);
        e.ExtAttr = std::stoull(f[9]);
        e.IntAttr = std::stoull(f[10]);
        e.MadeBy = std::stoull(f[11]);
        e.Needed = std::stoull(f[12]);
        e.Comment = unhex(f[13]);
        e.ExtraHex = f[14];
        out.push_back(e);
    }
    return out;
}

// Bytes that compress but not trivially.
inline Bytes TextLike(std::size_t Size, unsigned Seed) {
    static const char* words[] = {"archive ", "entry ", "volume ", "header ", "deflate ", "name ", "data ", "vesk "};
    Bytes out;
    unsigned x = Seed * 2654435761u + 1;
    while (out.size() < Size) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) & 7];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(Size);
    return out;
}

inline Bytes Random(std::size_t Size, unsigned Seed) {
    Bytes out(Size);
    std::uint64_t x = Seed * 0x9E3779B97F4A7C15ull + 7;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// A small tree: text, binary, an empty file, a subfolder, a UTF-8 name.
inline void MakeSampleTree(const std::string& Root) {
    RunTool({"mkdir", "-p", Root + "/docs/deep"});
    WriteFileBytes(Root + "/a.txt", TextLike(20000, 1));
    WriteFileBytes(Root + "/docs/b.txt", TextLike(3000, 2));
    WriteFileBytes(Root + "/docs/deep/c.bin", Random(5000, 3));
    WriteFileBytes(Root + "/empty.dat", {});
    WriteFileBytes(Root + "/caf\xC3\xA9.txt", TextLike(100, 4));
}

// A new archive of every file below Src, with its folders.
inline void CreateFromTree(TZipArchiverVesk& A, const std::string& Archive, const std::string& Src) {
    A.SetFileName(Archive);
    A.OpenArchive();
    A.SetBaseDir(Src);
    A.SetFileMasks({"*.*"});
    A.Options().SetRecurse(true);
    A.AddFiles();
    A.CloseArchive();
}

inline void Tool(const std::vector<std::string>& Argv, const std::string& Cwd, const std::string& Input = "") {
    const auto r = RunTool(Argv, Cwd, Input);
    ASSERT_EQ(r.ExitCode, 0) << Argv[0] << ": " << r.Output;
}

// An archiver that answers every question itself: passwords from a list, failures
// recorded and answered with a fixed action.
struct TScriptedArchiver {
    std::unique_ptr<TZipArchiverVesk> A = std::make_unique<TZipArchiverVesk>();
    std::vector<std::string> Passwords; // handed out in order; then the prompt is skipped
    std::size_t PasswordAsks = 0;
    std::vector<std::pair<std::string, int>> Failures; // file name, native error
    TZAAction FailureAnswer = fxaIgnore;

    TScriptedArchiver() {
        A->OnPassword = [this](TComponent*, const std::string&, std::string& NewPassword, bool& Skip) {
            if (PasswordAsks < Passwords.size()) {
                NewPassword = Passwords[PasswordAsks++];
                Skip = false;
            } else {
                ++PasswordAsks;
                Skip = true;
            }
        };
        A->OnProcessFileFailure = [this](TComponent*, const std::string& Name, TZAProcessOperation, int Native, int,
                                         const std::string&, TZAAction& Action) {
            Failures.emplace_back(Name, Native);
            Action = FailureAnswer;
        };
    }
    TZipArchiverVesk* operator->() { return A.get(); }
    TZipArchiverVesk& operator*() { return *A; }
};

// A user who answers the engine's own message boxes.
class TScriptedUser : public IZAPrompter {
public:
    std::vector<std::string> Asked;
    std::function<TZAPromptAnswer(const std::string&, TZAPromptButtons)> Answer;
    std::function<bool(std::string&)> Password;

    TZAPromptAnswer Ask(const std::string& Text, TZAPromptButtons Buttons) override {
        Asked.push_back(Text);
        return Answer ? Answer(Text, Buttons) : TZAPromptAnswer::Cancel;
    }
    bool InputPassword(const std::string& Caption, const std::string& Prompt, std::string& Text) override {
        Asked.push_back(Caption + "|" + Prompt);
        return Password ? Password(Text) : false;
    }
};

// The scripted user answers the engine's questions while the guard lives.
struct TUserGuard {
    std::shared_ptr<TScriptedUser> User = std::make_shared<TScriptedUser>();
    TUserGuard() { SetZAPrompter(User); }
    ~TUserGuard() { SetZAPrompter(nullptr); }
};

// Every entry of Archive extracted by Vesk into Dest, with nothing failing.
inline void ExtractWithVesk(const std::string& Archive, const std::string& Dest) {
    TScriptedArchiver a;
    a->SetFileName(Archive);
    a->OpenArchive();
    a->SetBaseDir(Dest);
    a->SetFileMasks({"*.*"});
    a->Options().SetRecurse(true);
    a->ExtractItems();
    EXPECT_TRUE(a.Failures.empty());
}

// Appends the Size low bytes of Value, least significant first: records of hand-made
// archives.
inline void PutLE(Bytes& Out, std::uint64_t Value, int Size) {
    for (int i = 0; i < Size; ++i) {
        Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
    }
}

// Names of the entries as GetItemInfo gives them (stored path + file name).
inline std::vector<std::string> ListNames(TZipArchiverVesk& A) {
    std::vector<std::string> names;
    TZAArchiveItem item;
    for (std::int32_t i = 0; i < A.GetItemCount(); ++i) {
        A.GetItemInfo(i, item);
        names.push_back(item.StoredPath + item.FileName);
    }
    return names;
}

// Runs Argv with its output discarded; gives its exit status and its peak resident set
// in KiB. time(1) starts it: a child spawned straight from this test process would be
// charged with this process's own high-water mark when it executes the program.
inline std::pair<int, long> RunMeasured(const std::vector<std::string>& Argv) {
    TTempDir t;
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", t / "peak"};
    argv.insert(argv.end(), Argv.begin(), Argv.end());
    const auto r = RunTool(argv);
    const std::string peak = FileExists(t / "peak") ? ReadFileText(t / "peak") : "";
    // time(1) writes a status line of its own before the figure when the program fails.
    const auto lastLine = peak.find_last_of('\n', peak.empty() ? 0 : peak.size() - 2);
    const std::string figure = lastLine == std::string::npos ? peak : peak.substr(lastLine + 1);
    return {r.ExitCode, figure.empty() ? 0 : std::atol(figure.c_str())};
}

} // namespace vesk::test
