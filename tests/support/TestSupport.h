// Shared test helpers: private temporary folders, oracle tools run without a shell,
// and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

using Bytes = std::vector<std::uint8_t>;

// A private folder under $TMPDIR, removed with everything in it at the end.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    // Path + "/" + Name.
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};

// Sets an environment variable for the lifetime of the object.
class TEnvScope {
public:
    TEnvScope(const char* Name, const std::string& Value);
    ~TEnvScope();
    TEnvScope(const TEnvScope&) = delete;
    TEnvScope& operator=(const TEnvScope&) = delete;

private:
    const char* FName;
    std::string FOld;
    bool FHad = false;
};

struct TToolResult {
    int ExitCode = -1;  // -1 when the tool could not be started or was killed
    std::string Output; // standard output and standard error together
};

// Runs Argv[0] (looked up on PATH) with the arguments in Cwd, optionally feeding
// Input to its standard input. "python3" (and "python") stand for PythonProgram().
TToolResult RunTool(const std::vector<std::string>& Argv, const std::string& Cwd = "",
                    const std::string& Input = "");
// The tests' Python interpreter, found when the build was configured (Debian's
// /usr/bin/python3), by its full path.
std::string PythonProgram();
// Runs a Python script from tests/scripts with arguments.
TToolResult RunPythonScript(const std::string& Script, const std::vector<std::string>& Args,
                            const std::string& Cwd = "");

// Traditional encryption checks a password by one byte, so about one wrong password
// in 256 passes and fails later, on the data. Runs Make (which writes Archive afresh)
// until every password of Passwords (the empty one included) is refused by that byte
// or right for each encrypted entry; false when no attempt gave such an archive.
bool MakeUntilWrongPasswordsAreRefused(const std::function<void()>& Make, const std::string& Archive,
                                       const std::vector<std::string>& Passwords);

// One entry as tests/scripts/zip_entry_info.py lists it: where its data starts and
// how long it is, the fields of its local header and its 0x9901 field (0 without one).
struct TZipEntryInfo {
    std::string Name;
    std::size_t Offset = 0, Size = 0;
    std::uint32_t Crc = 0;
    unsigned Flags = 0, Time = 0, Method = 0;
    int AesStrength = 0, AesVersion = 0, AesMethod = 0;
};
// Entries of every archive, by archive path as given, from one run of the script.
std::map<std::string, std::vector<TZipEntryInfo>> ListZipEntries(const std::vector<std::string>& Archives);
// The stored (packed) bytes of the entry Name, where Python's zipfile finds them behind
// its local header.
Bytes StoredEntryBytes(const std::string& Archive, const std::string& Name);

// A 16-bit PCM WAVE file (the 44-byte header, then the samples) of Frames frames of
// Channels channels at Rate frames a second; Sample(i) is the i-th sample, frames
// interleaved.
Bytes PcmWave(std::uint32_t Frames, std::uint16_t Channels, std::uint32_t Rate,
              const std::function<std::int16_t(std::uint32_t)>& Sample);

Bytes ReadFileBytes(const std::string& Path);
std::string ReadFileText(const std::string& Path);
void WriteFileBytes(const std::string& Path, const Bytes& Data);
void WriteFileText(const std::string& Path, const std::string& Text);

std::string FixturePath(const std::string& Name);
std::string ScriptPath(const std::string& Name);

// True in the build with AddressSanitizer, where tests that move gigabytes would take
// many minutes; those run in the normal build only.
constexpr bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// The path of the vesk-bench driver, or empty in builds without it.
std::string VeskBenchPath();

// Whether the file system of Folder makes files without a name (O_TMPFILE), which a new
// file written behind an extraction is until it is whole.
bool HasFilesWithoutNames(const std::string& Folder);

// The threads this process has now.
int ThreadsOfThisProcess();

// Work done as a user without rights to the test's files: when the suite runs as root
// (who may read and write anything) Work runs in a child process that has become the
// user nobody, else in this process as the user the suite runs as. What Work returns
// comes back; a child that fails gives "child failed ...". Folders Work needs must let
// that user in (OtherUserCanReach), and files it writes need a folder of its own
// (MakeOtherUsersFolder).
std::string AsOtherUser(const std::function<std::string()>& Work);
// Work done in a child process under a file-size limit of Bytes (ulimit -f), the signal
// the limit sends ignored as the programs ignore it. What Work returns comes back; a
// child that fails gives "child failed ...".
std::string UnderFileSizeLimit(std::int64_t Bytes, const std::function<std::string()>& Work);
// Whether AsOtherUser runs Work as another user than the one that made the files.
bool OtherUserIsAnotherUser();
// Opens Path and the folders above it up to Top (a folder of the test's own, whose
// parent everyone may search, as the temporary folder) for reading and searching by
// everyone, without giving anyone the right to write.
void OtherUserCanReach(const std::string& Path, const std::string& Top);
// A folder (made below Top) that the user AsOtherUser runs as owns.
void MakeOtherUsersFolder(const std::string& Path, const std::string& Top);

// Zeros with a numbered mark a little more than every MiB, so that output given twice,
// lost or out of order shows.
Bytes MarkedZeros(std::size_t Size);

// Prefix followed by N in decimal ("f12"), for numbered names. Built by appending:
// GCC 12 at -O3 reports a false overlap in "f" + std::to_string(N).
inline std::string Numbered(const std::string& Prefix, long long N) {
    std::string s = Prefix;
    s += std::to_string(N);
    return s;
}

// Waits until some process waits for a lock on File (as /proc/locks shows it), or
// until GiveUp says there is no more point; true for the former.
bool WaitForALockWaiter(const std::string& File, const std::function<bool()>& GiveUp);

// Hex dump "0a 1b ..." for readable failure messages.
std::string Hex(const Bytes& Data);
Bytes FromHex(const std::string& Text);

} // namespace vesk::test
