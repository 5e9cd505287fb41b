// Shared pieces of the libFuzzer targets: an in-memory file the engine opens by path,
// the archiver's read-only road (open, list, test) with every question answered, and a
// minimal ZIP writer for targets that fuzz one entry's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::fuzz {

using Bytes = std::vector<std::uint8_t>;

// An anonymous memory file reachable as /proc/self/fd/N, so that each input is opened
// the way a user's archive is, without touching the disk.
class TMemoryFile {
public:
    TMemoryFile();
    ~TMemoryFile();
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;
    // Replaces the content.
    void Assign(const std::uint8_t* Data, std::size_t Size);
    const std::string& Path() const { return FPath; }

private:
    int FFd = -1;
    std::string FPath;
};

// Opens Path read-only as veskmain's ZIP view does, lists every entry, reads the
// comment and tests every entry with Password (a prompt after a refused password is
// skipped; volume requests are cancelled). The engine's own errors end the run
// quietly; anything else (a crash, a sanitizer report, a foreign exception) is a
// finding.
void OpenListTest(const std::string& Path, const std::string& Password);

// Little-endian writers.
void PutLE16(Bytes& Out, std::uint32_t Value);
void PutLE32(Bytes& Out, std::uint32_t Value);

// The header fields of the single entry of a wrapped archive.
struct TEntryFields {
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t Time = 0;
    std::uint16_t Date = 0x5A21; // 2025-01-01
    std::uint32_t Crc = 0;
    std::uint32_t Size = 0; // uncompressed
    Bytes Extra;
};

// One entry named "f" holding Data as its stored (compressed, encrypted) bytes, with a
// data descriptor when flag bit 3 is set, a central directory and an end record.
Bytes WrapEntry(const TEntryFields& Fields, const std::uint8_t* Data, std::size_t Size);

// Reads little-endian fields off the front of a fuzzer input; missing bytes read as 0.
class TInputReader {
public:
    TInputReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    const std::uint8_t* Rest() const { return FData + FPos; }
    std::size_t RestSize() const { return FSize - FPos; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

} // namespace vesk::fuzz
