/*
 * Reads the headers of a RAR 4 or RAR 5 volume, without unpacking anything, into a TRarVolume: its
 * entries, archive flags, and how the volume ends. ReadRarVolume opens the file through TFile,
 * finds the signature within the first megabyte (an SFX stub may come first), and passes its
 * position to ReadRar4 or ReadRar5. Each walks header by header, checks the header's CRC with
 * zlib, skips the packed data, and records damage in Error and EndsEarly. TCursor bounds every
 * field read inside a RAR 5 header, and DecodeRarUnicodeName rebuilds RAR 4 Unicode names.
 * NextVolumeName derives the following volume's file name.
 */
#include "RarHeaders.h"

#include "rtl/CodePage.h"
#include "rtl/Endian.h"
#include "rtl/FileInfo.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace vesk::unrar {

namespace {

// Both signatures share their first six bytes; FindSignature compares those and tells the versions
// apart by what follows.
constexpr std::uint8_t Sig4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::uint8_t Sig5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
// How far into a file an SFX stub may put the archive.
constexpr std::uint64_t MaxSfxSize = 1u << 20;
// No header of either version is larger than this; a larger stated size is damage.
constexpr std::uint64_t MaxHeaderSize = 2u << 20;

// A read-only file whose size is taken once at open; every read is checked against that size, not
// against the file as it may later be.
class TFile {
public:
    explicit TFile(const std::string& Path) : FFd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        // When open or fstat fails, FSize stays 0, so every ReadAt of one byte or more fails.
        if (FFd >= 0 && ::fstat(FFd, &st) == 0) {
            FSize = static_cast<std::uint64_t>(st.st_size);
        }
    }
    ~TFile() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    bool Ok() const { return FFd >= 0; }
    std::uint64_t Size() const { return FSize; }
    // Exactly Count bytes at Pos, or false.
    bool ReadAt(std::uint64_t Pos, void* Buf, std::size_t Count) const {
        // Written as a subtraction so that Pos + Count cannot overflow: Pos is first checked to be
        // within the file.
        if (Pos > FSize || Count > FSize - Pos) {
            return false;
        }
        auto* p = static_cast<std::uint8_t*>(Buf);
        while (Count > 0) {
            // pread may return fewer bytes than asked, so the loop resumes where it stopped; 0
            // (end of file) or an error fails the whole read.
            const ssize_t n = ::pread(FFd, p, Count, static_cast<off_t>(Pos));
            if (n <= 0) {
                return false;
            }
            p += n;
            Pos += static_cast<std::uint64_t>(n);
            Count -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int FFd;
    std::uint64_t FSize = 0;
};

// A bounded cursor over one header's bytes.
struct TCursor {
    const std::uint8_t* P;
    std::size_t N;
    std::size_t Pos = 0;
    bool Bad = false;
    // Bad is sticky: once a read runs short, every later Need fails, so a caller can read several
    // fields and test Bad once.
    bool Need(std::size_t K) {
        if (Bad || K > N - Pos) {
            Bad = true;
            return false;
        }
        return true;
    }
    // Little-endian groups of seven bits, with the high bit of each byte meaning that more bytes
    // follow. For example, 0xAC 0x02 gives 0x2C + (2 << 7) = 300. A tenth byte that still has the
    // high bit set marks Bad.
    std::uint64_t VInt() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (!Need(1)) {
                return 0;
            }
            const std::uint8_t b = P[Pos++];
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                return v;
            }
        }
        Bad = true;
        return 0;
    }
    // On a short read these give 0 and set Bad, so callers must check Bad before trusting the
    // value.
    std::uint32_t U32() {
        if (!Need(4)) {
            return 0;
        }
        Pos += 4;
        return GetLE32(P + Pos - 4);
    }
    std::uint64_t U64() {
        if (!Need(8)) {
            return 0;
        }
        Pos += 8;
        return GetLE64(P + Pos - 8);
    }
};

// Where the signature starts, and which version it is; false without one.
bool FindSignature(const TFile& F, std::uint64_t& At, bool& Rar5) {
    // Only the head of the file is searched: up to MaxSfxSize of stub plus room for a whole RAR 5
    // signature at its last offset.
    const std::uint64_t span = std::min<std::uint64_t>(F.Size(), MaxSfxSize + sizeof Sig5);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(span));
    if (span < sizeof Sig4 || !F.ReadAt(0, head.data(), head.size())) {
        return false;
    }
    for (std::size_t i = 0; i + sizeof Sig4 <= head.size(); ++i) {
        // The quick test of the first byte skips most offsets before the memcmp is done.
        if (head[i] != 0x52 || std::memcmp(&head[i], Sig4, 6) != 0) {
            continue;
        }
        if (head[i + 6] == 0x00) {
            At = i;
            Rar5 = false;
            return true;
        }
        // The eighth byte must lie inside the buffer; a match on the first seven bytes at the very
        // end of the file is not taken as RAR 5.
        if (head[i + 6] == 0x01 && i + sizeof Sig5 <= head.size() && head[i + 7] == 0x00) {
            At = i;
            Rar5 = true;
            return true;
        }
    }
    return false;
}

// HostOS 3 is the host whose names are kept as bytes; any other value is converted from code page
// 437.
std::string NameFromBytes(const std::string& Bytes, std::uint32_t HostOS) {
    // Names without the Unicode form are in the OEM code page of a DOS or Windows host.
    // A Unix host stores the name's bytes, in whatever its locale was: they are the file
    // name, as every other reader of the archive takes them.
    if (HostOS == 3) {
        return Bytes;
    }
    return SingleByteToUtf8(Bytes, TSingleByteCodePage::cp437);
}

std::string Slashes(std::string Name) {
    std::replace(Name.begin(), Name.end(), '\\', '/');
    return Name;
}

// Pos is where the signature starts. Each header is a 7-byte base (CRC16, type, flags, size),
// followed by the rest of the header, and then, for some types, packed data that is skipped.
void ReadRar4(const TFile& F, std::uint64_t Pos, TRarVolume& V) {
    Pos += sizeof Sig4;
    std::vector<std::uint8_t> h;
    bool sawEnd = false;
    bool lastSplitAfter = false;
    // RAR 2.9 and later end every volume with an end block; their headers show them by
    // what earlier versions never wrote: the 2.9 unpack version, precise times, salted
    // encryption, the new volume naming and first-volume mark, the newer service blocks.
    bool makerWritesEnd = false;
    const auto cut = [&V] {
        V.Error = RarBadData;
        V.EndsEarly = true;
    };
    // Every archive starts with its main header, right after the marker.
    bool sawMain = false;
    while (Pos + 7 <= F.Size()) {
        std::uint8_t base[7];
        if (!F.ReadAt(Pos, base, 7)) {
            V.Error = RarBadData;
            return;
        }
        const std::uint32_t type = base[2];
        const std::uint32_t flags = GetLE16(base + 3);
        const std::uint32_t size = GetLE16(base + 5);
        // The first header must be the main header (0x73), and no later header may be; this
        // comparison checks both at once. A size below 7 cannot hold even the base.
        if (size < 7 || (type == 0x73) == sawMain) {
            V.Error = RarBadData;
            return;
        }
        sawMain = true;
        // The size is a 16-bit field, so one header is never more than 65535 bytes.
        h.resize(size);
        if (!F.ReadAt(Pos, h.data(), size)) {
            cut(); // the header runs past the end of the file
            return;
        }
        // The header's CRC covers it from its type on; the low 16 bits are stored.
        const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, h.data() + 2, size - 2)) & 0xFFFF;
        // A header of type 0x72 is taken without comparing its CRC.
        if (crc != GetLE16(h.data()) && type != 0x72) {
            V.Error = RarBadData;
            return;
        }
        std::uint64_t data = 0;
        if (type == 0x73) {
            // Only the low nine bits are kept as archive flags.
            V.ArcFlags = flags & 0x01FF;
            makerWritesEnd = makerWritesEnd || (flags & (RarArcNewNaming | RarArcFirstVolume)) != 0;
            if (flags & RarArcEncryptedHeaders) {
                return; // nothing more can be read without the password
            }
        } else if (type == 0x74 || type == 0x7A) {
            // The fixed part of a file header ends at byte 32: packed size, unpacked size, host,
            // CRC, DOS time, unpack version, method, name size, attributes.
            if (size < 32) {
                V.Error = RarBadData;
                return;
            }
            const std::uint8_t* p = h.data();
            TRarPart part;
            part.Flags = flags & 0xFF;
            data = GetLE32(p + 7);
            part.PackSize = data;
            part.UnpSize = GetLE32(p + 11);
            part.HostOS = p[15];
            part.FileCRC = GetLE32(p + 16);
            part.HasCRC = true;
            part.FileTime = GetLE32(p + 20);
            part.UnpVer = p[24];
            part.Method = p[25];
            const std::uint32_t nameSize = GetLE16(p + 26);
            part.FileAttr = GetLE32(p + 28);
            // 0x0400 salt, 0x1000 precise times.
            makerWritesEnd = makerWritesEnd || type == 0x7A || part.UnpVer >= 29 || (flags & 0x1400) != 0;
            std::size_t at = 32;
            // Flag 0x100 adds the high 32 bits of both sizes at bytes 32 to 39, and moves the name
            // to byte 40. For example, a low word of 0x10 with a high word of 1 gives a packed
            // size of 0x100000010.
            if (flags & 0x100) {
                if (size < 40) {
                    V.Error = RarBadData;
                    return;
                }
                data |= static_cast<std::uint64_t>(GetLE32(p + 32)) << 32;
                part.PackSize = data;
                part.UnpSize |= static_cast<std::uint64_t>(GetLE32(p + 36)) << 32;
                at = 40;
            }
            // A size whose low or high 32 bits are all ones is taken as unknown.
            part.SizeKnown = (part.UnpSize & 0xFFFFFFFFu) != 0xFFFFFFFFu && (part.UnpSize >> 32) != 0xFFFFFFFFu;
            if (nameSize > size - at) {
                V.Error = RarBadData;
                return;
            }
            const std::string raw(reinterpret_cast<const char*>(p + at), nameSize);
            if (type == 0x74) {
                const std::size_t nul = raw.find('\0');
                // With flag 0x200, a NUL inside the name splits it into the plain name and the
                // encoded Unicode form that follows. Without a NUL, the whole field is the name.
                if ((flags & 0x200) && nul != std::string::npos) {
                    const std::string plain = raw.substr(0, nul);
                    const std::u16string wide = DecodeRarUnicodeName(
                        plain, reinterpret_cast<const std::uint8_t*>(raw.data()) + nul + 1,
                        raw.size() - nul - 1);
                    part.Name = Slashes(Utf16ToUtf8(wide));
                } else {
                    const std::string stored =
                        (flags & 0x200) ? raw : raw.substr(0, std::min(raw.find('\0'), raw.size()));
                    part.Name = Slashes(
                        (flags & 0x200) && IsValidUtf8(stored) ? stored : NameFromBytes(stored, part.HostOS));
                    // StoredName keeps the raw bytes only when conversion changed them, so NamedAs
                    // can match either form.
                    if (Slashes(stored) != part.Name) {
                        part.StoredName = Slashes(stored);
                    }
                }
                if (!part.IsDirectory()) {
                    // Bits 5 to 7 of the flags pick the dictionary; for example, 2 gives 0x10000
                    // << 2 = 256 KiB.
                    part.DictSize = std::uint64_t{0x10000} << ((flags >> 5) & 7);
                }
                // Only the last file's split flag counts, for a volume that has no end block.
                lastSplitAfter = (part.Flags & RarFlagSplitAfter) != 0;
                V.Parts.push_back(std::move(part));
            } else if (raw == "CMT") {
                V.ArcFlags |= RarArcComment;
            }
        } else if (type == 0x7B) {
            sawEnd = true;
            V.MoreVolumes = (flags & 0x0001) != 0;
            break;
        } else if (flags & 0x8000) {
            if (size < 11) {
                V.Error = RarBadData;
                return;
            }
            data = GetLE32(h.data() + 7);
        }
        makerWritesEnd = makerWritesEnd || type == 0x79; // a signature block
        Pos += size;
        // This compares the packed size with the bytes left after the header, without adding to
        // Pos, so no overflow is possible.
        if (data > F.Size() - std::min(Pos, F.Size())) {
            // Packed data running past the end: a volume whose entry goes on in the
            // next one, or a damaged file.
            if (!(V.ArcFlags & RarArcVolume)) {
                cut();
            }
            Pos = F.Size();
            break;
        }
        Pos += data;
    }
    if (!sawEnd && V.Error == RarOk) {
        // A volume without an end block is accepted only when the file ends exactly at a header
        // boundary, the archive gave no sign of a maker that writes end blocks, and a main header
        // was read.
        if (Pos < F.Size() || makerWritesEnd || !sawMain) {
            // Bytes left that hold no whole header (the archive was cut inside one), or
            // no end block where the maker writes one: what followed is lost.
            cut();
        } else {
            // RAR 1.5-4 allows an archive to end right after an entry.
            V.EndUnmarked = true;
        }
    }
    // Without an end block, whether more volumes follow is judged from whether the last entry
    // continues.
    if (!sawEnd && (V.ArcFlags & RarArcVolume)) {
        V.MoreVolumes = lastSplitAfter;
    }
}

// Gives 0 for times before 1970. For example, Epoch + 10,000,000 ticks is Unix second 1.
std::uint32_t FileTimeToDos(std::uint64_t FileTime) {
    // 100 ns ticks since 1601 to Unix seconds.
    constexpr std::uint64_t Epoch = 116444736000000000ull;
    if (FileTime < Epoch) {
        return 0;
    }
    return UnixToDosDateTime(static_cast<std::time_t>((FileTime - Epoch) / 10000000ull));
}

// Pos is where the signature starts. Each RAR 5 header is a CRC32, a size as a variable-length
// integer, and the header body. Its flags may add an extra area at the tail of the body and a data
// area after it.
void ReadRar5(const TFile& F, std::uint64_t Pos, TRarVolume& V) {
    Pos += sizeof Sig5;
    std::vector<std::uint8_t> h;
    const auto cut = [&V] {
        V.Error = RarBadData;
        V.EndsEarly = true;
    };
    while (Pos + 5 <= F.Size()) {
        // CRC32, then the header size as a variable-length integer of at most 3 bytes.
        std::uint8_t pre[7] = {};
        // Fewer than seven bytes are read near the end of the file; the unused bytes of pre stay
        // zero.
        const std::size_t preLen = static_cast<std::size_t>(std::min<std::uint64_t>(7, F.Size() - Pos));
        if (!F.ReadAt(Pos, pre, preLen)) {
            V.Error = RarBadData;
            return;
        }
        // Read byte by byte within the three: GCC 12 at -O3 takes the general cursor's
        // loop to run past the seven bytes.
        std::uint64_t size = 0;
        std::size_t sizeLen = 0;
        bool ended = false;
        // For example, 0x85 0x01 gives 5 + (1 << 7) = 133, with sizeLen 2. The loop stops at three
        // bytes or at the bytes actually read.
        while (!ended && sizeLen < 3 && 4 + sizeLen < preLen) {
            const std::uint8_t b = pre[4 + sizeLen];
            size |= static_cast<std::uint64_t>(b & 0x7F) << (7 * sizeLen);
            ++sizeLen;
            ended = (b & 0x80) == 0;
        }
        // A size still unfinished when the file ran out is a cut file; one unfinished after three
        // bytes is damage.
        if (!ended && 4 + sizeLen >= preLen && preLen < 7) {
            cut(); // the file ends inside the header's size
            return;
        }
        if (!ended || size == 0 || size > MaxHeaderSize) {
            V.Error = RarBadData;
            return;
        }
        const std::uint64_t start = Pos + 4 + sizeLen;
        h.resize(static_cast<std::size_t>(sizeLen + size));
        // h holds the size bytes and then the body, because the CRC covers both.
        if (!F.ReadAt(Pos + 4, h.data(), h.size())) {
            cut(); // the header runs past the end of the file
            return;
        }
        if (static_cast<std::uint32_t>(::crc32(0, h.data(), static_cast<uInt>(h.size()))) != GetLE32(pre)) {
            V.Error = RarBadData;
            return;
        }
        // The cursor starts after the size bytes and is bounded by the body's stated size.
        TCursor c{h.data() + sizeLen, static_cast<std::size_t>(size)};
        const std::uint64_t type = c.VInt();
        const std::uint64_t hflags = c.VInt();
        std::uint64_t extraSize = 0;
        std::uint64_t dataSize = 0;
        if (hflags & 0x01) {
            extraSize = c.VInt();
        }
        if (hflags & 0x02) {
            dataSize = c.VInt();
        }
        if (c.Bad || extraSize > size) {
            V.Error = RarBadData;
            return;
        }
        // The extra area is the last extraSize bytes of the body, so every other field, the name
        // included, must end before extraAt.
        const std::size_t extraAt = static_cast<std::size_t>(size - extraSize);
        // Type 4 is an encryption header: nothing after it can be read without the password.
        if (type == 4) {
            V.ArcFlags |= RarArcEncryptedHeaders;
            return;
        }
        if (type == 1) {
            const std::uint64_t af = c.VInt();
            if (af & 0x01) {
                V.ArcFlags |= RarArcVolume | RarArcNewNaming;
            }
            // The volume number is read only when flag 0x02 says it is stored; a volume without
            // one, or with number 0, is the first.
            if ((af & 0x01) && (!(af & 0x02) || c.VInt() == 0)) {
                V.ArcFlags |= RarArcFirstVolume;
            }
            if (af & 0x04) {
                V.ArcFlags |= RarArcSolid;
            }
            if (af & 0x08) {
                V.ArcFlags |= RarArcRecovery;
            }
            if (af & 0x10) {
                V.ArcFlags |= RarArcLocked;
            }
        } else if (type == 2 || type == 3) {
            TRarPart part;
            const std::uint64_t ff = c.VInt();
            part.UnpSize = c.VInt();
            part.SizeKnown = (ff & 0x08) == 0;
            part.FileAttr = static_cast<std::uint32_t>(c.VInt());
            std::uint32_t mtime = 0;
            bool haveTime = false;
            if (ff & 0x02) {
                mtime = c.U32();
                haveTime = true;
            }
            if (ff & 0x04) {
                part.FileCRC = c.U32();
                part.HasCRC = true;
            }
            const std::uint64_t comp = c.VInt();
            const std::uint64_t host = c.VInt();
            const std::uint64_t nameLen = c.VInt();
            // The name must fit between the cursor and the start of the extra area; both sides are
            // compared without adding, so a huge nameLen cannot wrap.
            if (c.Bad || nameLen > extraAt || c.Pos > extraAt - nameLen) {
                V.Error = RarBadData;
                return;
            }
            const std::string name(reinterpret_cast<const char*>(c.P + c.Pos),
                                   static_cast<std::size_t>(nameLen));
            c.Pos += static_cast<std::size_t>(nameLen);
            if (type == 3) {
                if (name == "CMT") {
                    V.ArcFlags |= RarArcComment;
                }
            } else {
                // A name that is not UTF-8 is the bytes a Unix host stored, in whatever
                // its locale was: they are the file name, as 7z and veskarc take it.
                part.Name = name;
                part.PackSize = dataSize;
                // Maps host 0 to 2 and host 1 to 3, the RAR 4 numbers that NameFromBytes reads;
                // other hosts are shifted by 2.
                part.HostOS = host == 0 ? 2 : host == 1 ? 3 : static_cast<std::uint32_t>(host) + 2;
                part.UnpVer = 50;
                // Bits 7 to 9 of the compression info give the method as in RAR 4; for example, 3
                // gives 0x33.
                part.Method = 0x30 + static_cast<std::uint32_t>((comp >> 7) & 7);
                if (hflags & 0x08) {
                    part.Flags |= RarFlagSplitBefore;
                }
                if (hflags & 0x10) {
                    part.Flags |= RarFlagSplitAfter;
                }
                if (comp & 0x40) {
                    part.Flags |= RarFlagSolid;
                }
                if (ff & 0x01) {
                    part.Flags |= RarFlagDirectory;
                } else {
                    // Bits 10 to 13 pick the dictionary; for example, 3 gives 0x20000 << 3 = 1
                    // MiB.
                    part.DictSize = std::uint64_t{0x20000} << ((comp >> 10) & 15);
                }
                // Extra records: encryption and the precise times.
                TCursor x{c.P + extraAt, static_cast<std::size_t>(extraSize)};
                while (!x.Bad && x.Pos < x.N) {
                    const std::uint64_t recSize = x.VInt();
                    const std::size_t recStart = x.Pos;
                    // A record whose stated size runs past the extra area ends the walk; the
                    // records already read still count.
                    if (x.Bad || recSize > x.N - recStart) {
                        break;
                    }
                    const std::uint64_t recType = x.VInt();
                    if (recType == 1) {
                        part.Flags |= RarFlagEncrypted;
                    } else if (recType == 4) {
                        // An older version of a file (RAR's -ver) is named with its
                        // number, as libarchive names it and bsdtar extracts it beside
                        // the newest.
                        x.VInt(); // flags
                        const std::uint64_t version = x.VInt();
                        if (!x.Bad) {
                            part.Name.push_back(';');
                            // For example, version 3 of "a.txt" is named "a.txt;3".
                            part.Name.append(std::to_string(version));
                        }
                    } else if (recType == 5) {
                        const std::uint64_t linkType = x.VInt();
                        x.VInt(); // flags: whether the target is a folder
                        const std::uint64_t linkLen = x.VInt();
                        const std::size_t recEnd = recStart + static_cast<std::size_t>(recSize);
                        // The target must fit in what remains of its own record, and the link type
                        // must fit in 16 bits; otherwise the record is ignored.
                        if (!x.Bad && linkLen <= recEnd - std::min(x.Pos, recEnd) && linkType <= 0xFFFF) {
                            const std::string target(reinterpret_cast<const char*>(x.P + x.Pos),
                                                     static_cast<std::size_t>(linkLen));
                            part.LinkType = static_cast<std::uint32_t>(linkType);
                            part.LinkTarget = target; // bytes, as the name it points to
                        }
                    } else if (recType == 3) {
                        const std::uint64_t tf = x.VInt();
                        // Flag 0x02 means a modification time is stored, and flag 0x01 means it is
                        // in Unix seconds. Otherwise it is a 64-bit FILETIME, converted here, and
                        // haveTime is cleared so the header's time does not override it.
                        if (tf & 0x02) {
                            if (tf & 0x01) {
                                mtime = x.U32();
                                haveTime = !x.Bad;
                            } else {
                                const std::uint64_t ft = x.U64();
                                if (!x.Bad) {
                                    part.FileTime = FileTimeToDos(ft);
                                }
                                haveTime = false;
                            }
                        }
                    }
                    // Each record is read on its own: a short read inside one is forgiven, and the
                    // walk continues at the record's stated end.
                    x.Bad = false;
                    x.Pos = recStart + static_cast<std::size_t>(recSize);
                }
                // A Unix time from the file header, or from a time record, is converted only here,
                // after all records are read.
                if (haveTime) {
                    part.FileTime = UnixToDosDateTime(static_cast<std::time_t>(mtime));
                }
                V.Parts.push_back(std::move(part));
            }
        } else if (type == 5) {
            // The end block's flag 0x01 says more volumes follow; the walk stops here either way.
            V.MoreVolumes = (c.VInt() & 0x01) != 0;
            return;
        }
        if (c.Bad) {
            V.Error = RarBadData;
            return;
        }
        Pos = start + size;
        // As in ReadRar4, data running past the end is damage unless the archive is a volume.
        if (dataSize > F.Size() - std::min(Pos, F.Size())) {
            if (!(V.ArcFlags & RarArcVolume)) {
                cut();
            }
            return;
        }
        Pos += dataSize;
    }
    // Every RAR 5 archive and volume ends with its end block: one that stops before it
    // was cut, and what followed is lost.
    cut();
}

} // namespace

// The name of the last entry read, or empty when none was read.
std::string LastEntryReached(const TRarVolume& V) {
    return V.Parts.empty() ? std::string() : V.Parts.back().Name;
}

bool TRarPart::NamedAs(std::string_view Other) const {
    // Trailing slashes are ignored on both sides, so "dir/" matches "dir".
    const auto trimmed = [](std::string_view N) {
        while (!N.empty() && N.back() == '/') {
            N.remove_suffix(1);
        }
        return N;
    };
    const std::string_view other = trimmed(Other);
    return other == trimmed(Name) || (!StoredName.empty() && other == trimmed(StoredName));
}

// Rebuilds a RAR 4 Unicode name from its plain bytes and the encoded form. The first encoded byte
// is a high byte. Each flag byte then gives four 2-bit operations, highest bits first.
std::u16string DecodeRarUnicodeName(const std::string& Plain, const std::uint8_t* Enc, std::size_t EncSize) {
    std::u16string out;
    // No name is longer than its header allows; 65535 bounds the loop on any input.
    constexpr std::size_t MaxChars = 0xFFFF;
    std::size_t pos = 0;
    if (EncSize == 0) {
        // With nothing encoded, each plain byte becomes one UTF-16 unit of the same value.
        return std::u16string(Plain.begin(), Plain.end());
    }
    const std::uint32_t high = Enc[pos++];
    std::uint32_t flags = 0;
    int flagBits = 0;
    auto plainAt = [&](std::size_t i) -> std::uint32_t {
        return i < Plain.size() ? static_cast<std::uint8_t>(Plain[i]) : 0u;
    };
    while (pos < EncSize && out.size() < MaxChars) {
        if (flagBits == 0) {
            flags = Enc[pos++];
            flagBits = 8;
            // A flag byte with nothing after it ends the name.
            if (pos >= EncSize) {
                break;
            }
        }
        switch (flags >> 6) {
        case 0:
            out.push_back(static_cast<char16_t>(Enc[pos++]));
            break;
        case 1:
            out.push_back(static_cast<char16_t>(Enc[pos++] + (high << 8)));
            break;
        case 2:
            // Two bytes are needed for a literal unit; with fewer, decoding ends.
            if (pos + 1 >= EncSize) {
                pos = EncSize;
                break;
            }
            out.push_back(static_cast<char16_t>(Enc[pos] | (Enc[pos + 1] << 8)));
            pos += 2;
            break;
        default: {
            // Copies length + 2 units from the plain name at the same positions. With bit 7 set, a
            // correction byte follows: for example, length byte 0x81 with correction 0x10 gives 3
            // units of ((plain[i] + 0x10) & 0xFF) + (high << 8). Plain bytes past its end count as
            // 0.
            std::uint32_t length = Enc[pos++];
            if (length & 0x80) {
                if (pos >= EncSize) {
                    break;
                }
                const std::uint32_t correction = Enc[pos++];
                for (length = (length & 0x7F) + 2; length > 0 && out.size() < MaxChars; --length) {
                    out.push_back(
                        static_cast<char16_t>(((plainAt(out.size()) + correction) & 0xFF) + (high << 8)));
                }
            } else {
                for (length += 2; length > 0 && out.size() < MaxChars; --length) {
                    out.push_back(static_cast<char16_t>(plainAt(out.size())));
                }
            }
            break;
        }
        }
        // The next operation moves into the top two bits.
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    return out;
}

// Error is RarOpenError when the file cannot be opened and RarUnknownFormat without a signature;
// otherwise it is whatever the version's reader left.
TRarVolume ReadRarVolume(const std::string& Path) {
    TRarVolume v;
    const TFile f(Path);
    if (!f.Ok()) {
        v.Error = RarOpenError;
        return v;
    }
    std::uint64_t at = 0;
    if (!FindSignature(f, at, v.Rar5)) {
        v.Error = RarUnknownFormat;
        return v;
    }
    if (v.Rar5) {
        ReadRar5(f, at, v);
    } else {
        ReadRar4(f, at, v);
    }
    return v;
}

// New naming increments the last run of digits before the extension: "a.part09.rar" gives
// "a.part10.rar", and "a.part99.rar" gives "a.part100.rar". A name without digits falls through to
// the old naming.
std::string NextVolumeName(const std::string& Name, bool NewNaming) {
    const std::size_t slash = Name.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = Name.rfind('.');
    if (NewNaming) {
        // The last run of digits before the extension is the volume number.
        std::size_t end = dot != std::string::npos && dot > base ? dot : Name.size();
        std::size_t digitsEnd = end;
        while (digitsEnd > base && !std::isdigit(static_cast<unsigned char>(Name[digitsEnd - 1]))) {
            --digitsEnd;
        }
        std::size_t digitsStart = digitsEnd;
        while (digitsStart > base && std::isdigit(static_cast<unsigned char>(Name[digitsStart - 1]))) {
            --digitsStart;
        }
        if (digitsStart < digitsEnd) {
            std::string n = Name;
            std::size_t i = digitsEnd;
            while (i > digitsStart) {
                --i;
                if (n[i] != '9') {
                    ++n[i];
                    return n;
                }
                n[i] = '0';
            }
            // Every digit was 9 and became 0, so a 1 is put in front to widen the number.
            std::string widened(n, 0, digitsStart);
            widened += '1';
            widened.append(n, digitsStart, std::string::npos);
            return widened;
        }
    }
    // Old naming: a name without an extension gets ".r00" appended.
    if (dot == std::string::npos || dot < base) {
        return Name + ".r00";
    }
    std::string ext = Name.substr(dot + 1);
    // An extension of a letter and two digits counts up: ".r05" gives ".r06", and ".r99" gives
    // ".s00".
    if (ext.size() == 3 && std::isdigit(static_cast<unsigned char>(ext[1])) &&
        std::isdigit(static_cast<unsigned char>(ext[2]))) {
        int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        char letter = ext[0];
        if (n == 100) {
            n = 0;
            ++letter;
        }
        ext = std::string(1, letter) + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
        return Name.substr(0, dot + 1) + ext;
    }
    // Any other extension, such as ".rar", starts the series at "r00", in upper case when the
    // extension starts in upper case.
    const bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0]));
    return Name.substr(0, dot + 1) + (upper ? "R00" : "r00");
}

} // namespace vesk::unrar
