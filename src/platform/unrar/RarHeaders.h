// Our reader of RAR block headers (RAR 1.5-4 and RAR 5): what libarchive does not
// report of an archive and its entries, read volume by volume. It walks the headers of
// one volume file without touching the packed data, so listing costs a few reads per
// entry, and it never decrypts: archives whose headers are encrypted are recognised
// and reported as such.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::unrar {

// Entry flags in the classic RAR form, which the library reports for both versions.
inline constexpr std::uint32_t RarFlagSplitBefore = 0x01;
inline constexpr std::uint32_t RarFlagSplitAfter = 0x02;
inline constexpr std::uint32_t RarFlagEncrypted = 0x04;
inline constexpr std::uint32_t RarFlagComment = 0x08;
inline constexpr std::uint32_t RarFlagSolid = 0x10;
inline constexpr std::uint32_t RarFlagDirectory = 0xE0;

// Archive flags in the classic form of the main header.
inline constexpr std::uint32_t RarArcVolume = 0x0001;
inline constexpr std::uint32_t RarArcComment = 0x0002;
inline constexpr std::uint32_t RarArcLocked = 0x0004;
inline constexpr std::uint32_t RarArcSolid = 0x0008;
inline constexpr std::uint32_t RarArcNewNaming = 0x0010;
inline constexpr std::uint32_t RarArcSigned = 0x0020;
inline constexpr std::uint32_t RarArcRecovery = 0x0040;
inline constexpr std::uint32_t RarArcEncryptedHeaders = 0x0080;
inline constexpr std::uint32_t RarArcFirstVolume = 0x0100;

// Kinds of RAR 5 redirection (links) that give a file the bytes of an earlier entry.
inline constexpr std::uint32_t RarLinkHard = 4;
inline constexpr std::uint32_t RarLinkCopy = 5;

// One file header of one volume (a split entry has one per volume it spans).
struct TRarPart {
    // UTF-8 (or the bytes stored, where they are not UTF-8: a RAR 5 name, or a RAR 1.5-4
    // one from a Unix host), "/" between folders; an older file version's ends in ";N".
    std::string Name;
    // The name's stored bytes ("/" between folders) where Name is a conversion of them (a
    // RAR 1.5-4 name without its Unicode form from a DOS or Windows host), as readers that
    // take names as bytes give it; empty where Name is the stored form.
    std::string StoredName;
    std::uint32_t Flags = 0;
    std::uint64_t PackSize = 0;
    std::uint64_t UnpSize = 0;
    // False when the archiver did not know the size (data packed from a stream): RAR 5
    // says so by a flag, RAR 1.5-4 by a size of all ones.
    bool SizeKnown = true;
    std::uint32_t HostOS = 0; // 0 DOS, 1 OS/2, 2 Windows, 3 Unix, ...
    std::uint32_t FileCRC = 0;
    // Whether FileCRC is the CRC-32 of the unpacked data: always in RAR 1.5-4 (for the
    // last part of a split entry, of the whole file), in RAR 5 when the header has one.
    bool HasCRC = false;
    std::uint32_t FileTime = 0; // DOS date and time, local
    std::uint32_t UnpVer = 0;   // 20, 29, 50, ...
    std::uint32_t Method = 0;   // 0x30 stored ... 0x35 best
    std::uint32_t FileAttr = 0;
    std::uint64_t DictSize = 0;
    // A RAR 5 redirection: its kind (RarLinkHard, RarLinkCopy, or a symbolic link's
    // kind) and the name it points to, as stored (UTF-8, "/" between folders).
    std::uint32_t LinkType = 0;
    std::string LinkTarget;
    bool IsDirectory() const { return (Flags & RarFlagDirectory) == RarFlagDirectory; }
    // Whether Other, a name another reader gave (a folder's trailing "/" aside), is this
    // entry's: its name, or the bytes that name was converted from.
    bool NamedAs(std::string_view Other) const;
    // A hard link or a file copy: no data of its own, the bytes of an earlier entry.
    bool TakesDataOfEarlierEntry() const { return LinkType == RarLinkHard || LinkType == RarLinkCopy; }
};

// Results in the library's codes.
inline constexpr int RarOk = 0;
inline constexpr int RarBadData = 12;
inline constexpr int RarUnknownFormat = 14;
inline constexpr int RarOpenError = 15;

struct TRarVolume {
    int Error = RarOk; // a header that could not be read ends the volume with RarBadData
    // With RarBadData: the volume stops short (cut inside a header or its data, or
    // without the end block its maker writes), rather than holding a header that is
    // damaged; what followed its last part is lost.
    bool EndsEarly = false;
    // A RAR 1.5-4 volume that ends right after an entry without an end block, whose
    // headers show no maker that writes one (RAR before 2.9 writes none): whole as far
    // as its headers tell, but entries after its last one could be gone unseen.
    bool EndUnmarked = false;
    bool Rar5 = false;
    std::uint32_t ArcFlags = 0;
    // The volume says that another one follows.
    bool MoreVolumes = false;
    std::vector<TRarPart> Parts;
};

// Reads the headers of the volume file Path. An SFX stub before the signature (within
// the first MiB) is skipped. Error is RarOpenError when the file cannot be read and
// RarUnknownFormat when it holds no RAR signature.
TRarVolume ReadRarVolume(const std::string& Path);

// The name of the last entry the headers of V reach, "" when they reach none: where a
// volume that ends early stops.
std::string LastEntryReached(const TRarVolume& V);

// The name of the volume after Name: "x.part1.rar" -> "x.part2.rar" (widening the
// number when it overflows), "x.rar" -> "x.r00" -> "x.r01" ... "x.r99" -> "x.s00".
std::string NextVolumeName(const std::string& Name, bool NewNaming);

// Decodes the compact UTF-16 form of a RAR 1.5-4 file name that follows the NUL byte
// after the name's 8-bit form; exposed for tests.
std::u16string DecodeRarUnicodeName(const std::string& Plain, const std::uint8_t* Enc, std::size_t EncSize);

} // namespace vesk::unrar
