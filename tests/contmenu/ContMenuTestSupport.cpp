/*
 * Builds a throwaway program folder for the shell extension library under test, and reads back
 * what that extension produced. The constructor copies the library (and, if asked, its host) into
 * a temporary tree. It can also write recording shell scripts in place of the two programs the
 * menu starts. It then points the config, data, temp and start-record environment variables at
 * that tree and makes this process a child subreaper. Starts reaps every child and adopted orphan
 * before it parses the records the scripts left, so call it only after the invoke under test has
 * returned. DecodeListFile parses a list file: a 5-byte head, optionally zlib-compressed entries,
 * and one length-prefixed UTF-16LE path per entry.
 */
#include "ContMenuTestSupport.h"

#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

namespace vesk::test {

namespace {

// Records "$0" and every argument, NUL-terminated each, into a file of its own under
// $VESK_TEST_STARTS, written under a temporary name and renamed when complete.
constexpr const char* StandInScript =
    "#!/bin/sh\n"
    "out=\"$VESK_TEST_STARTS/$$\"\n"
    "printf '%s\\0' \"$0\" \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out.start\"\n";

// Overwrites any earlier copy and then sets mode 0755, so the copy can be loaded and run whatever
// the mode of its source was.
void Copy(const std::string& From, const std::string& To) {
    std::filesystem::copy_file(From, To, std::filesystem::copy_options::overwrite_existing);
    ::chmod(To.c_str(), 0755);
}

} // namespace

TShellExtFolder::TShellExtFolder(bool WithHost, bool StandIns) {
    FProgram = FDir / "program";
    for (const char* sub : {"program", "tmp", "config/Vesk", "data", "starts", "work"}) {
        std::filesystem::create_directories(FDir / sub);
    }
    Copy(VESKSHELL_PATH, Library());
    if (WithHost) {
        Copy(VESKSHELLHOST_PATH, Host());
    }
    // With StandIns false, neither name exists in the program folder, so a test can put its own
    // file there or leave it missing.
    if (StandIns) {
        for (const char* name : {"veskmain", "veskaction"}) {
            WriteFileText(FProgram + "/" + name, StandInScript);
            ::chmod((FProgram + "/" + name).c_str(), 0755);
        }
    }
    // Each TEnvScope is kept for the folder's whole lifetime, so the extension and the scripts it
    // starts see these values for as long as the folder exists.
    FEnv.push_back(std::make_unique<TEnvScope>("XDG_CONFIG_HOME", FDir / "config"));
    FEnv.push_back(std::make_unique<TEnvScope>("XDG_DATA_HOME", FDir / "data"));
    FEnv.push_back(std::make_unique<TEnvScope>("TMPDIR", TempFolder()));
    FEnv.push_back(std::make_unique<TEnvScope>("VESK_TEST_STARTS", FDir / "starts"));
    // Programs the command-line host starts outlive it; they come to this process.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Creates the parent folders first, so a name such as "odd folder/x.zip" works without a separate
// MakeFolder call.
std::string TShellExtFolder::MakeFile(const std::string& Name) {
    const std::string path = WorkPath(Name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileText(path, "");
    return path;
}

std::string TShellExtFolder::MakeFolder(const std::string& Name) {
    const std::string path = WorkPath(Name);
    std::filesystem::create_directories(path);
    return path;
}

// Replaces the whole settings file on each call, so switches from an earlier call are dropped
// rather than merged; every line, the section head included, ends with CRLF.
void TShellExtFolder::WriteSwitches(const std::vector<std::string>& Lines) {
    std::string text = "\xEF\xBB\xBF[ShellExts]\r\n";
    for (const auto& l : Lines) {
        text += l + "\r\n";
    }
    WriteFileText(FDir / "config/Vesk/Vesk.ini", text);
}

std::vector<TStart> TShellExtFolder::Starts() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break; // ECHILD: nothing left to wait for
        }
    }
    std::vector<TStart> starts;
    const std::string folder = FDir / "starts";
    // Only complete ".start" records are read. Each one is removed after reading, so the next call
    // returns only starts made after this one.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().string();
        if (entry.path().extension() != ".start") {
            continue;
        }
        const std::string text = ReadFileText(name);
        std::vector<std::string> fields;
        std::size_t pos = 0;
        // Splits the record on NUL, which the script puts after every field, so "a\0\0b\0" gives
        // {"a", "", "b"} and an empty argument survives as an empty field.
        while (pos < text.size()) {
            const std::size_t end = text.find('\0', pos);
            fields.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        TStart s;
        // An empty record gives a start whose Program is empty and whose Args has no items.
        if (!fields.empty()) {
            s.Program = fields.front();
            s.Args.assign(fields.begin() + 1, fields.end());
        }
        starts.push_back(std::move(s));
        std::filesystem::remove(name);
    }
    return starts;
}

// Decodes a list file; any structural mismatch throws std::runtime_error instead of returning a
// partial list.
TListFile DecodeListFile(const Bytes& Data) {
    TListFile list;
    if (Data.size() < 5) {
        throw std::runtime_error("list file shorter than its head");
    }
    // Byte 0 is the flag and bytes 1..4 are a little-endian count, e.g. 02 00 00 00 gives 2; the
    // top byte is widened to 32 bits before it is shifted by 24.
    list.Flag = Data[0];
    list.Count = static_cast<std::int32_t>(Data[1] | (Data[2] << 8) | (Data[3] << 16) |
                                           (static_cast<std::uint32_t>(Data[4]) << 24));
    std::string entries(Data.begin() + 5, Data.end());
    // Inflates only when the flag is nonzero and the count is positive; otherwise the bytes after
    // the head are read as raw entries.
    if (list.Flag != 0 && list.Count > 0) {
        z_stream z{};
        inflateInit(&z);
        std::string out;
        char buf[65536];
        z.next_in = reinterpret_cast<Bytef*>(entries.data());
        z.avail_in = static_cast<uInt>(entries.size());
        int rc;
        // Inflates through a 64 KiB buffer, appending what each pass produced, until inflate stops
        // returning Z_OK.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (rc == Z_OK);
        // The input must end exactly at the end of the zlib stream; leftover input is rejected
        // just like a broken stream.
        const bool trailing = z.avail_in != 0;
        inflateEnd(&z);
        if (rc != Z_STREAM_END || trailing) {
            throw std::runtime_error("list file: bad zlib stream");
        }
        entries = out;
    }
    std::size_t pos = 0;
    // Each entry is a 2-byte little-endian byte length followed by that many bytes of UTF-16LE,
    // e.g. 06 00 61 00 62 00 63 00 gives "abc"; an odd last byte is skipped by the j + 1 < len
    // bound.
    for (std::int32_t i = 0; i < list.Count; ++i) {
        if (pos + 2 > entries.size()) {
            throw std::runtime_error("list file: short entry");
        }
        const std::size_t len = static_cast<unsigned char>(entries[pos]) |
                                (static_cast<std::size_t>(static_cast<unsigned char>(entries[pos + 1])) << 8);
        pos += 2;
        if (pos + len > entries.size()) {
            throw std::runtime_error("list file: short entry");
        }
        std::u16string text;
        for (std::size_t j = 0; j + 1 < len; j += 2) {
            text += static_cast<char16_t>(static_cast<unsigned char>(entries[pos + j]) |
                                          (static_cast<unsigned char>(entries[pos + j + 1]) << 8));
        }
        pos += len;
        // A lone U+DC80..U+DCFF is a byte of a name that is not UTF-8.
        std::string path;
        std::size_t from = 0;
        // Runs one step past the end so that the last run of text is converted too. A low
        // surrogate from U+DC80 to U+DCFF that no high surrogate precedes stands for one raw byte:
        // U+DCE9 becomes byte 0xE9, and the UTF-16 runs on either side are converted to UTF-8
        // separately.
        for (std::size_t k = 0; k <= text.size(); ++k) {
            const bool stray = k < text.size() && text[k] >= 0xDC80 && text[k] <= 0xDCFF &&
                               (k == 0 || text[k - 1] < 0xD800 || text[k - 1] > 0xDBFF);
            if (k == text.size() || stray) {
                path += Utf16ToUtf8(std::u16string_view(text).substr(from, k - from));
                if (stray) {
                    path += static_cast<char>(text[k] - 0xDC00);
                }
                from = k + 1;
            }
        }
        list.Paths.push_back(path);
    }
    // The count must match the data exactly, so bytes left after the last counted entry are an
    // error.
    if (pos != entries.size()) {
        throw std::runtime_error("list file: bytes after the last entry");
    }
    return list;
}

} // namespace vesk::test
