// A program folder for the shell extension under test: a copy of veskshell.so (and of
// veskshellhost) beside stand-ins for veskmain and veskaction that record how they were
// started, with the settings, data and temporary folders of the test's own.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

// One start of a stand-in: the program and its arguments (argv[1] on).
struct TStart {
    std::string Program;
    std::vector<std::string> Args;
};

class TShellExtFolder {
public:
    // WithHost also copies veskshellhost. StandIns false leaves veskmain and veskaction out.
    explicit TShellExtFolder(bool WithHost = false, bool StandIns = true);

    const std::string& ProgramFolder() const { return FProgram; } // ends without "/"
    std::string Library() const { return FProgram + "/veskshell.so"; }
    std::string Host() const { return FProgram + "/veskshellhost"; }
    std::string TempFolder() const { return FDir / "tmp"; }
    std::string RegistryFile() const { return FDir / "config/Vesk/registry.reg"; }
    std::string ServiceMenuFile() const { return FDir / "data/kio/servicemenus/vesk-contextmenu.desktop"; }
    // A file (empty) or folder in the test's work folder; the full path.
    std::string MakeFile(const std::string& Name);
    std::string MakeFolder(const std::string& Name);
    std::string WorkPath(const std::string& Name) const { return FDir / ("work/" + Name); }
    // Writes the "ShellExts" section of Vesk.ini: "Key=Value" lines.
    void WriteSwitches(const std::vector<std::string>& Lines);

    // Waits for every child of this process (and orphans it adopted) to end; the starts
    // the stand-ins recorded since the last call, in no particular order.
    std::vector<TStart> Starts();

private:
    TTempDir FDir;
    std::string FProgram;
    std::vector<std::unique_ptr<TEnvScope>> FEnv;
};

// The paths of a list file, read by a decoder of the test's own.
struct TListFile {
    int Flag = -1;
    std::int32_t Count = 0;
    std::vector<std::string> Paths;
};
TListFile DecodeListFile(const Bytes& Data);

} // namespace vesk::test
