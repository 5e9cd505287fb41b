// CRC-32 and the traditional ZIP cipher: the table routine against the fast one, the
// key rules, entries encrypted by Info-ZIP zip and 7-Zip decrypted, and an entry we
// encrypt read back by unzip.
#include "ZipCrypt.h"
#include "TestSupport.h"
#include "rtl/Endian.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

using namespace vesk;
using namespace vesk::test;

namespace {

Bytes Noise(std::size_t N, std::uint32_t Seed) {
    Bytes b(N);
    std::uint32_t s = Seed * 2654435761u + 1;
    for (auto& v : b) {
        s = s * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(s >> 16);
    }
    return b;
}

std::uint32_t FinalCrc(const void* P, std::size_t N) {
    std::uint32_t v = CRC32Start;
    UpdateCRC32(v, P, N);
    return ~v;
}

TEST(Crc32, KnownValuesAndBothRoutinesAgree) {
    EXPECT_EQ(FinalCrc("abc", 3), 0x352441C2u);
    EXPECT_EQ(FinalCrc("", 0), 0u);
    std::uint32_t v = 0x1234;
    UpdateCRC32(v, nullptr, 10);
    EXPECT_EQ(v, 0x1234u);

    // The table routine byte by byte and the whole-buffer routine in pieces keep the same
    // uncomplemented running value.
    const Bytes data = Noise(100000, 1);
    std::uint32_t bytewise = CRC32Start, pieces = CRC32Start;
    for (std::uint8_t b : data) {
        bytewise = CRC32Byte(b, bytewise);
    }
    for (std::size_t pos = 0, n = 1; pos < data.size(); pos += n, n = n * 3 + 1) {
        n = std::min(n, data.size() - pos);
        UpdateCRC32(pieces, data.data() + pos, n);
    }
    EXPECT_EQ(bytewise, pieces);
    EXPECT_EQ(~pieces, static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
}

TEST(ZipCryptoKeys, EmptyPasswordAndTheBytesAsGiven) {
    ZipCryptoCipher k;
    ZipCryptoInit("", k);
    EXPECT_EQ(k.Key0, 0x12345678u);
    EXPECT_EQ(k.Key1, 0x23456789u);
    EXPECT_EQ(k.Key2, 0x34567890u);
    // "Ł" (U+0141) is its two UTF-8 bytes, not the "A" of its low byte.
    ZipCryptoCipher a, b;
    ZipCryptoInit("x\xC5\x81y", a);
    ZipCryptoInit("xAy", b);
    EXPECT_NE(a.Key2, b.Key2);
    ZipCryptoCipher e1, e2;
    ZipCryptoInit("caf\xC3\xA9", e1);
    ZipCryptoInit("caf", e2);
    ZipCryptoUpdateKeys(0xC3, e2);
    ZipCryptoUpdateKeys(0xA9, e2);
    EXPECT_EQ(e1.Key0, e2.Key0);
    EXPECT_EQ(e1.Key1, e2.Key1);
    EXPECT_EQ(e1.Key2, e2.Key2);
}

TEST(ZipCryptoKeys, EncryptThenDecryptWithTheSamePasswordRestoresTheBytes) {
    const Bytes plain = Noise(5000, 2);
    ZipCryptoCipher enc, dec;
    ZipCryptoInit("pass", enc);
    Bytes buf(plain.size() + 3, 0xEE);
    std::copy(plain.begin(), plain.end(), buf.begin() + 3);
    ZipCryptoEncryptBuffer(buf.data(), 3, plain.size(), enc);
    EXPECT_EQ(buf[0], 0xEE); // before the range: untouched
    EXPECT_NE(Bytes(buf.begin() + 3, buf.end()), plain);
    ZipCryptoInit("pass", dec);
    ZipCryptoDecryptBuffer(buf.data() + 3, 1000, dec);
    ZipCryptoDecryptBuffer(buf.data() + 1003, plain.size() - 1000, dec);
    EXPECT_EQ(Bytes(buf.begin() + 3, buf.end()), plain);

    // One byte at a time gives the same stream.
    ZipCryptoCipher one;
    ZipCryptoInit("pass", one);
    const std::uint8_t k = ZipCryptoStreamByte(one);
    EXPECT_EQ(ZipCryptoStreamByte(one), k); // reading the stream byte changes nothing
    EXPECT_EQ(ZipCryptoEncryptByte(plain[0], one), static_cast<std::uint8_t>(plain[0] ^ k));
}

TEST(ZipCryptoHeader, CarriesTheCrcBytesAndRandomBytes) {
    std::uint8_t h1[12], h2[12];
    ASSERT_TRUE(ZipCryptoMakeHeader(0xAABBCCDDu, h1));
    ASSERT_TRUE(ZipCryptoMakeHeader(0xAABBCCDDu, h2));
    EXPECT_EQ(h1[10], 0xBB);
    EXPECT_EQ(h1[11], 0xAA);
    EXPECT_NE(Bytes(h1, h1 + 10), Bytes(h2, h2 + 10));
}

TEST(ZipCryptoHeader, TruncatedHeaderIsAReadError) {
    TMemoryStream s;
    s.Write("12345", 5);
    s.SetPosition(0);
    ZipCryptoCipher k;
    EXPECT_THROW(CheckPasswordHeader(s, "pw", k, 0, 0, 0), EReadError);
}

// Earlier versions keyed the traditional cipher with the low byte of each UTF-16 unit:
// "пароль" as "?0@>;L". About one header in 256 passes the UTF-8 form's check byte by
// chance; the form that passes the CRC's other byte (byte 10) too is the one taken, so
// such an entry still decrypts instead of failing its CRC.
TEST(ZipCryptoHeader, OpensWithTheFormThatPassesBothCrcBytes) {
    const std::string typed = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";
    const std::uint32_t crc = 0xA1B2C3D4u;
    const auto seal = [](const std::string& KeyBytes, const std::uint8_t* Plain, std::uint8_t* Sealed) {
        ZipCryptoCipher k;
        ZipCryptoInit(KeyBytes, k);
        std::copy(Plain, Plain + ZipCryptoHeaderSize, Sealed);
        ZipCryptoEncryptBuffer(Sealed, 0, ZipCryptoHeaderSize, k);
        return k;
    };
    const auto sameKeys = [](const ZipCryptoCipher& A, const ZipCryptoCipher& B) {
        return A.Key0 == B.Key0 && A.Key1 == B.Key1 && A.Key2 == B.Key2;
    };
    bool chance = false;
    for (unsigned seed = 1; seed < 100000 && !chance; ++seed) {
        std::uint8_t plain[ZipCryptoHeaderSize], sealed[ZipCryptoHeaderSize];
        const Bytes r = Noise(10, seed);
        std::copy(r.begin(), r.end(), plain);
        plain[10] = static_cast<std::uint8_t>(crc >> 16);
        plain[11] = static_cast<std::uint8_t>(crc >> 24);
        const ZipCryptoCipher lowKeys = seal("?0@>;L", plain, sealed);
        std::uint8_t probe[ZipCryptoHeaderSize];
        std::copy(sealed, sealed + ZipCryptoHeaderSize, probe);
        ZipCryptoCipher utf8Keys;
        ZipCryptoDecryptHeader(typed, utf8Keys, probe);
        chance = probe[11] == plain[11] && probe[10] != plain[10];
        ZipCryptoCipher keys;
        ASSERT_TRUE(ZipCryptoOpenHeader(typed, sealed, keys, crc, 0, 0)) << seed;
        EXPECT_TRUE(sameKeys(keys, lowKeys)) << seed;

        // What this version writes opens with the UTF-8 form.
        const ZipCryptoCipher ownKeys = seal(typed, plain, sealed);
        ASSERT_TRUE(ZipCryptoOpenHeader(typed, sealed, keys, crc, 0, 0)) << seed;
        EXPECT_TRUE(sameKeys(keys, ownKeys)) << seed;
    }
    EXPECT_TRUE(chance) << "no header passed the UTF-8 form's check byte by chance";
}

using TEntry = TZipEntryInfo;

// False when the bytes are no complete raw deflate stream (or unpack past 1 MiB).
bool InflateRaw(const Bytes& In, Bytes& Out) {
    Out.assign(1 << 20, 0);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(In.data());
    z.avail_in = static_cast<uInt>(In.size());
    z.next_out = Out.data();
    z.avail_out = static_cast<uInt>(Out.size());
    const int rc = inflate(&z, Z_FINISH);
    Out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// What the engine does with one entry: check the header, decrypt, unpack, compare CRC.
// Returns false for a refused password or a CRC that does not match.
bool ReadEntry(const Bytes& Archive, const TEntry& E, const std::string& Password, Bytes& Plain) {
    TMemoryStream s;
    s.Write(Archive.data() + E.Offset, static_cast<std::int64_t>(E.Size));
    s.SetPosition(0);
    ZipCryptoCipher keys;
    if (!CheckPasswordHeader(s, Password, keys, E.Crc, E.Time, static_cast<std::uint16_t>(E.Flags))) {
        return false;
    }
    Bytes data(Archive.begin() + static_cast<std::ptrdiff_t>(E.Offset + 12),
               Archive.begin() + static_cast<std::ptrdiff_t>(E.Offset + E.Size));
    ZipCryptoDecryptBuffer(data.data(), data.size(), keys);
    if (E.Method == 8) {
        if (!InflateRaw(data, Plain)) {
            return false; // a wrong password that passed the check byte gives no stream
        }
    } else {
        Plain = data;
    }
    return FinalCrc(Plain.data(), Plain.size()) == E.Crc;
}

TEST(ZipCryptoOracle, EntriesOfZipAnd7zDecrypt) {
    TTempDir dir;
    Bytes original;
    for (int i = 0; i < 800; ++i) {
        const std::string line = "line " + std::to_string(i) + " of a text that packs well\n";
        original.insert(original.end(), line.begin(), line.end());
    }
    const Bytes noise = Noise(3000, 3);
    original.insert(original.end(), noise.begin(), noise.end());
    WriteFileBytes(dir / "data.txt", original);
    const std::vector<std::vector<std::string>> commands = {
        {"zip", "-q", "-P", "secret", "-0", "stored.zip", "data.txt"},
        {"zip", "-q", "-P", "secret", "deflated.zip", "data.txt"},
        {"7z", "a", "-tzip", "-psecret", "-mem=ZipCrypto", "seven.zip", "data.txt"},
    };
    for (const auto& argv : commands) {
        const TToolResult r = RunTool(argv, dir.Path());
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // From standard input zip has no size in advance and writes a data descriptor.
    const std::string stdinData(original.begin(), original.begin() + 5000);
    ASSERT_EQ(RunTool({"zip", "-q", "-P", "secret", "piped.zip", "-"}, dir.Path(), stdinData).ExitCode, 0);

    const std::vector<std::string> names = {"stored.zip", "deflated.zip", "seven.zip", "piped.zip"};
    std::vector<std::string> paths;
    for (const auto& name : names) {
        paths.push_back(dir / name);
    }
    const auto listing = ListZipEntries(paths);
    int withDescriptor = 0, withoutDescriptor = 0;
    for (const auto& name : names) {
        const Bytes archive = ReadFileBytes(dir / name);
        const auto& entries = listing.count(dir / name) ? listing.at(dir / name) : std::vector<TEntry>{};
        ASSERT_EQ(entries.size(), 1u) << name;
        const TEntry& e = entries[0];
        SCOPED_TRACE(name);
        ASSERT_EQ(e.Flags & 1, 1u);
        ((e.Flags & 8) != 0 ? withDescriptor : withoutDescriptor)++;
        Bytes plain;
        ASSERT_TRUE(ReadEntry(archive, e, "secret", plain));
        EXPECT_EQ(plain, name == "piped.zip" ? Bytes(stdinData.begin(), stdinData.end()) : original);
        // A wrong password is refused by the check byte or, one time in 256, by the CRC.
        for (const char* wrong : {"Secret", "secret1", "", "terces"}) {
            Bytes junk;
            EXPECT_FALSE(ReadEntry(archive, e, wrong, junk)) << wrong;
        }
    }
    // Many wrong passwords: about one in 256 passes the check byte, and each of those
    // must still be refused (no deflate stream, or a CRC that does not match).
    const Bytes deflated = ReadFileBytes(dir / "deflated.zip");
    const TEntry& entry = listing.at(dir / "deflated.zip").at(0);
    for (int i = 0; i < 3000; ++i) {
        Bytes junk;
        ASSERT_FALSE(ReadEntry(deflated, entry, "wrong" + std::to_string(i), junk)) << i;
    }
    // Both check-byte rules were exercised (time with flag bit 3, CRC without).
    EXPECT_GT(withDescriptor, 0);
    EXPECT_GT(withoutDescriptor, 0);
}

// A stored entry encrypted here, in a minimal archive, must be read by Info-ZIP unzip.
TEST(ZipCryptoOracle, UnzipReadsAnEntryWeEncrypted) {
    TTempDir dir;
    const Bytes plain = Noise(20000, 4);
    const std::string name = "payload.bin";
    const std::uint32_t crc = FinalCrc(plain.data(), plain.size());
    const std::uint16_t time = 0x6000, date = 0x5A21;

    std::uint8_t header[12];
    ASSERT_TRUE(ZipCryptoMakeHeader(crc, header));
    ZipCryptoCipher keys;
    ZipCryptoInit("open sesame", keys);
    Bytes body(header, header + 12);
    body.insert(body.end(), plain.begin(), plain.end());
    for (std::size_t i = 0; i < 12; ++i) {
        body[i] = ZipCryptoEncryptByte(body[i], keys); // the header byte by byte
    }
    ZipCryptoEncryptBuffer(body.data(), 12, plain.size(), keys); // then the data, same state

    Bytes zip;
    TByteWriter w(zip);
    w.U32(0x04034B50);
    w.U16(20);
    w.U16(1);
    w.U16(0);
    w.U16(time);
    w.U16(date);
    w.U32(crc);
    w.U32(static_cast<std::uint32_t>(body.size()));
    w.U32(static_cast<std::uint32_t>(plain.size()));
    w.U16(static_cast<std::uint16_t>(name.size()));
    w.U16(0);
    w.Bytes(name);
    w.Bytes(body);
    const std::size_t central = zip.size();
    w.U32(0x02014B50);
    w.U16(20);
    w.U16(20);
    w.U16(1);
    w.U16(0);
    w.U16(time);
    w.U16(date);
    w.U32(crc);
    w.U32(static_cast<std::uint32_t>(body.size()));
    w.U32(static_cast<std::uint32_t>(plain.size()));
    w.U16(static_cast<std::uint16_t>(name.size()));
    w.U16(0);
    w.U16(0);
    w.U16(0);
    w.U16(0);
    w.U32(0);
    w.U32(0);
    w.Bytes(name);
    const std::size_t centralSize = zip.size() - central;
    w.U32(0x06054B50);
    w.U16(0);
    w.U16(0);
    w.U16(1);
    w.U16(1);
    w.U32(static_cast<std::uint32_t>(centralSize));
    w.U32(static_cast<std::uint32_t>(central));
    w.U16(0);
    WriteFileBytes(dir / "ours.zip", zip);

    const TToolResult ok = RunTool({"unzip", "-q", "-P", "open sesame", "-d", dir / "out", dir / "ours.zip"});
    ASSERT_EQ(ok.ExitCode, 0) << ok.Output;
    EXPECT_EQ(ReadFileBytes(dir / "out/payload.bin"), plain);
    const TToolResult bad = RunTool({"unzip", "-q", "-P", "wrong", "-d", dir / "bad", dir / "ours.zip"});
    EXPECT_NE(bad.ExitCode, 0);
}

} // namespace
