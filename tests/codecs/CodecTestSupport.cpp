#include "CodecTestSupport.h"

#include "qeLZMA.h"
#include "rtl/Endian.h"

#include <LzmaEnc.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vesk::test {

namespace {

std::uint32_t NextRandom(std::uint64_t& State) {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(State >> 33);
}

Bytes MakeText(std::size_t Size) {
    static const char* const Words[] = {
        "archive", "the",   "entry",  "of",     "compressed", "and",   "data",     "stream", "a",
        "window",  "to",    "folder", "with",   "header",     "size",  "method",   "file",   "is",
        "in",      "block", "level",  "random", "dictionary", "model", "symbol",   "range",  "order",
        "bytes",   "copy",  "match",  "length", "distance",   "user",  "password", "CRC",    "Zip64"};
    std::uint64_t seed = 12345;
    std::string text;
    int column = 0;
    while (text.size() < Size) {
        const char* w = Words[NextRandom(seed) % (sizeof Words / sizeof Words[0])];
        text += w;
        column += static_cast<int>(std::strlen(w)) + 1;
        if (NextRandom(seed) % 13 == 0) {
            text += ".";
        }
        if (column > 70) {
            text += "\n";
            column = 0;
        } else {
            text += " ";
        }
    }
    text.resize(Size);
    return Bytes(text.begin(), text.end());
}

// Records of little-endian numbers with slowly changing fields, like tables in a program
// or a database file.
Bytes MakeBinary(std::size_t Size) {
    std::uint64_t seed = 777;
    Bytes out;
    std::uint32_t counter = 0x1000;
    while (out.size() < Size) {
        std::uint8_t rec[16];
        PutLE32(rec, counter);
        PutLE32(rec + 4, counter * 3 + (NextRandom(seed) & 0x0F));
        PutLE32(rec + 8, 0x00400000 + (NextRandom(seed) & 0xFFF0));
        PutLE32(rec + 12, NextRandom(seed) % 7 == 0 ? NextRandom(seed) : 0);
        out.insert(out.end(), rec, rec + 16);
        counter += 1 + (NextRandom(seed) & 3);
    }
    out.resize(Size);
    return out;
}

Bytes MakeRandom(std::size_t Size) {
    std::uint64_t seed = 99;
    Bytes out(Size);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(NextRandom(seed));
    }
    return out;
}

void* SdkAlloc(ISzAllocPtr, size_t Size) {
    return std::malloc(Size);
}
void SdkFree(ISzAllocPtr, void* Address) {
    std::free(Address);
}
const ISzAlloc Allocator = {SdkAlloc, SdkFree};

std::uint16_t VersionNeeded(std::uint16_t Method) {
    switch (Method) {
    case 8:
        return 20;
    case 9:
        return 21;
    case 12:
        return 46;
    case 14:
    case 98:
        return 63;
    default:
        return 10;
    }
}

} // namespace

const std::vector<TCorpusFile>& Corpus() {
    static const std::vector<TCorpusFile> Files = {
        {"text.txt", MakeText(150000)},           {"binary.bin", MakeBinary(100000)},
        {"random.bin", MakeRandom(40000)},        {"zeros.bin", Bytes(300000, 0)},
        {"small.txt", {'h', 'e', 'l', 'l', 'o'}}, {"empty.txt", {}},
    };
    return Files;
}

Bytes RunChunked(const TCodecCall& Call, const Bytes& Input, const std::vector<std::size_t>& Chunks) {
    Bytes out;
    std::size_t pos = 0;
    std::size_t k = 0;
    do {
        const std::size_t n = std::min(Chunks[k++ % Chunks.size()], Input.size() - pos);
        const bool finish = pos + n == Input.size();
        TCodecBuffer block;
        std::int32_t len = -1;
        Call(Input.data() + pos, static_cast<std::int32_t>(n), block, len, finish);
        EXPECT_EQ(static_cast<std::size_t>(len), block.Size());
        out.insert(out.end(), block.begin(), block.end());
        pos += n;
        if (finish) {
            break;
        }
    } while (true);
    return out;
}

std::vector<TZipEntry> ReadZipEntries(const Bytes& Archive) {
    if (Archive.size() < 22) {
        throw std::runtime_error("not a zip archive");
    }
    std::size_t eocd = Archive.size() - 22;
    while (GetLE32(&Archive[eocd]) != 0x06054B50) {
        if (eocd == 0) {
            throw std::runtime_error("no end of central directory");
        }
        --eocd;
    }
    const std::size_t count = GetLE16(&Archive[eocd + 10]);
    std::size_t p = GetLE32(&Archive[eocd + 16]);
    std::vector<TZipEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        if (GetLE32(&Archive[p]) != 0x02014B50) {
            throw std::runtime_error("bad central header");
        }
        TZipEntry e;
        e.Flags = GetLE16(&Archive[p + 8]);
        e.Method = GetLE16(&Archive[p + 10]);
        e.Crc = GetLE32(&Archive[p + 16]);
        const std::uint32_t compSize = GetLE32(&Archive[p + 20]);
        e.UncompressedSize = GetLE32(&Archive[p + 24]);
        const std::size_t nameLen = GetLE16(&Archive[p + 28]);
        const std::size_t extraLen = GetLE16(&Archive[p + 30]);
        const std::size_t commentLen = GetLE16(&Archive[p + 32]);
        const std::size_t local = GetLE32(&Archive[p + 42]);
        e.Name.assign(reinterpret_cast<const char*>(&Archive[p + 46]), nameLen);
        if (GetLE32(&Archive[local]) != 0x04034B50) {
            throw std::runtime_error("bad local header");
        }
        const std::size_t data = local + 30 + GetLE16(&Archive[local + 26]) + GetLE16(&Archive[local + 28]);
        if (data + compSize > Archive.size()) {
            throw std::runtime_error("entry data past the end");
        }
        e.Data.assign(Archive.begin() + static_cast<std::ptrdiff_t>(data),
                      Archive.begin() + static_cast<std::ptrdiff_t>(data + compSize));
        entries.push_back(std::move(e));
        p += 46 + nameLen + extraLen + commentLen;
    }
    return entries;
}

Bytes BuildZip(const std::vector<TZipEntry>& Entries) {
    Bytes zip;
    Bytes central;
    TByteWriter w(zip);
    TByteWriter c(central);
    for (const auto& e : Entries) {
        const std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
        const std::uint16_t version = VersionNeeded(e.Method);
        const std::uint16_t dosTime = 0x6000; // 12:00:00
        const std::uint16_t dosDate = 0x5821; // 2024-01-01
        w.U32(0x04034B50);
        w.U16(version);
        w.U16(e.Flags);
        w.U16(e.Method);
        w.U16(dosTime);
        w.U16(dosDate);
        w.U32(e.Crc);
        w.U32(static_cast<std::uint32_t>(e.Data.size()));
        w.U32(static_cast<std::uint32_t>(e.UncompressedSize));
        w.U16(static_cast<std::uint16_t>(e.Name.size()));
        w.U16(0);
        w.Bytes(e.Name);
        w.Bytes(e.Data);

        c.U32(0x02014B50);
        c.U16(0x0300 | 63); // made by: Unix, 6.3
        c.U16(version);
        c.U16(e.Flags);
        c.U16(e.Method);
        c.U16(dosTime);
        c.U16(dosDate);
        c.U32(e.Crc);
        c.U32(static_cast<std::uint32_t>(e.Data.size()));
        c.U32(static_cast<std::uint32_t>(e.UncompressedSize));
        c.U16(static_cast<std::uint16_t>(e.Name.size()));
        c.U16(0);
        c.U16(0);
        c.U16(0);
        c.U16(0);
        c.U32(0100644u << 16); // regular file, rw-r--r--
        c.U32(offset);
        c.Bytes(e.Name);
    }
    const std::uint32_t cdOffset = static_cast<std::uint32_t>(zip.size());
    w.Bytes(central);
    w.U32(0x06054B50);
    w.U16(0);
    w.U16(0);
    w.U16(static_cast<std::uint16_t>(Entries.size()));
    w.U16(static_cast<std::uint16_t>(Entries.size()));
    w.U32(static_cast<std::uint32_t>(central.size()));
    w.U32(cdOffset);
    w.U16(0);
    return zip;
}

std::uint32_t Crc32Of(const Bytes& Data) {
    return static_cast<std::uint32_t>(crc32(0, Data.data(), static_cast<uInt>(Data.size())));
}

Bytes LzmaPackForZip(const Bytes& Data, bool EndMark, int Level) {
    CLzmaEncHandle enc = LzmaEnc_Create(&Allocator);
    if (enc == nullptr) {
        throw std::runtime_error("LzmaEnc_Create");
    }
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = Level;
    props.lc = 4;
    props.lp = 0;
    props.pb = 2;
    props.numThreads = 1;
    props.dictSize = LzmaDictionarySize(static_cast<std::int64_t>(Data.size()));
    props.writeEndMark = EndMark ? 1 : 0;
    Bytes out(9 + Data.size() + Data.size() / 2 + 1024);
    SizeT propsSize = LZMA_PROPS_SIZE;
    SRes res = LzmaEnc_SetProps(enc, &props);
    if (res == SZ_OK) {
        res = LzmaEnc_WriteProperties(enc, out.data() + 4, &propsSize);
    }
    SizeT destLen = out.size() - 9;
    if (res == SZ_OK) {
        res = LzmaEnc_MemEncode(enc, out.data() + 9, &destLen, Data.data(), Data.size(), EndMark ? 1 : 0,
                                nullptr, &Allocator, &Allocator);
    }
    LzmaEnc_Destroy(enc, &Allocator, &Allocator);
    if (res != SZ_OK) {
        throw std::runtime_error("LZMA encoding failed");
    }
    out[0] = 9;
    out[1] = 7;
    out[2] = 5;
    out[3] = 0;
    out.resize(9 + destLen);
    return out;
}

void ExpectToolOk(const std::vector<std::string>& Argv, const std::string& Cwd) {
    const TToolResult r = RunTool(Argv, Cwd);
    std::string cmd;
    for (const auto& a : Argv) {
        cmd += a + " ";
    }
    EXPECT_EQ(r.ExitCode, 0) << cmd << "\n" << r.Output;
}

} // namespace vesk::test
