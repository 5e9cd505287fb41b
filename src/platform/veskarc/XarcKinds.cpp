// Kinds of archive: told by their first bytes (self-extractors by a signature behind
// their program header, a ZIP set's volume by its mark or its end records), which of
// them this library reads itself, their names, and the libarchive reader each is read
// with. Apart from the listing and the extraction, which only ask for the kind.
#include "XarcKinds.h"

#include "XarcSources.h"
#include "rtl/ZipKind.h"

#include <algorithm>
#include <archive.h>
#include <cstring>
#include <string_view>

namespace vesk::xarc {

namespace {

bool At(const std::vector<std::uint8_t>& B, std::size_t Pos, const char* Sig, std::size_t Len) {
    return Pos + Len <= B.size() && std::memcmp(B.data() + Pos, Sig, Len) == 0;
}

bool LhaAt(const std::vector<std::uint8_t>& B, std::size_t Pos) {
    return Pos + 7 <= B.size() && B[Pos + 2] == '-' && B[Pos + 3] == 'l' &&
           (B[Pos + 4] == 'h' || B[Pos + 4] == 'z') && B[Pos + 6] == '-';
}

// Whether the Len bytes at Pos are a number field as tar writers fill it: octal digits
// after optional blanks, then only blanks and NULs (a field all NULs, as a GNU volume
// label leaves its size, included), or, where Base256 allows it, GNU's binary form.
bool TarNumberField(const std::vector<std::uint8_t>& B, std::size_t Pos, std::size_t Len, bool Base256) {
    if (Base256 && (B[Pos] == 0x80 || B[Pos] == 0xFF)) {
        return true;
    }
    std::size_t i = Pos;
    const std::size_t end = Pos + Len;
    while (i < end && B[i] == ' ') {
        ++i;
    }
    while (i < end && B[i] >= '0' && B[i] <= '7') {
        ++i;
    }
    return std::all_of(B.begin() + static_cast<std::ptrdiff_t>(i),
                       B.begin() + static_cast<std::ptrdiff_t>(end),
                       [](std::uint8_t c) { return c == 0 || c == ' '; });
}

// Whether the first 512 bytes are a tar header without the ustar magic (a GNU volume
// label, an old v7 archive): its number fields as tar writes them, a type tar knows, and
// the sum of its bytes, the checksum field counted as blanks, in the checksum field in
// octal. A checksum alone is easily forged onto bytes that are no archive.
bool TarChecksumHolds(const std::vector<std::uint8_t>& B) {
    if (B.size() < 512 || B[0] == 0) {
        return false;
    }
    if (!TarNumberField(B, 100, 8, false) || !TarNumberField(B, 108, 8, true) ||
        !TarNumberField(B, 116, 8, true) || !TarNumberField(B, 124, 12, true) ||
        !TarNumberField(B, 136, 12, true)) {
        return false;
    }
    // Plain files, links, devices, folders and FIFOs; pax and GNU extension headers,
    // GNU volume labels, multi-volume parts, sparse files and incremental dumps.
    static constexpr std::string_view types("01234567gxXADEIKLMNSV", 21);
    if (B[156] != 0 && types.find(static_cast<char>(B[156])) == std::string_view::npos) {
        return false;
    }
    unsigned long stored = 0;
    std::size_t i = 148;
    while (i < 156 && B[i] == ' ') {
        ++i;
    }
    const std::size_t digitsFrom = i;
    for (; i < 156 && B[i] >= '0' && B[i] <= '7'; ++i) {
        stored = stored * 8 + (B[i] - '0');
    }
    if (i == digitsFrom || (i < 156 && B[i] != 0 && B[i] != ' ')) {
        return false;
    }
    // Some old writers summed the bytes as signed.
    long sum = 0;
    long signedSum = 0;
    for (std::size_t k = 0; k < 512; ++k) {
        const std::uint8_t c = k >= 148 && k < 156 ? ' ' : B[k];
        sum += c;
        signedSum += static_cast<signed char>(c);
    }
    return sum == static_cast<long>(stored) || signedSum == static_cast<long>(stored);
}

} // namespace

// The kind of an archive by its first bytes.
int DetectBytes(const std::vector<std::uint8_t>& B) {
    if (At(B, 0, "Rar!\x1A\x07", 6)) {
        return atRar;
    }
    if (At(B, 0, "PK\x03\x04", 4)) {
        // A JAR starts with its manifest folder or carries the 0xCAFE extra field.
        if (B.size() >= 30) {
            const std::size_t nameLen = B[26] | (B[27] << 8);
            const std::size_t extraLen = B[28] | (B[29] << 8);
            if (At(B, 30, "META-INF/", std::min<std::size_t>(9, nameLen)) && nameLen >= 9) {
                return atJar;
            }
            if (extraLen >= 4 && 30 + nameLen + 2 <= B.size() && B[30 + nameLen] == 0xFE &&
                B[31 + nameLen] == 0xCA) {
                return atJar;
            }
        }
        return atZip;
    }
    if (At(B, 0, "MSCF", 4)) {
        return atCab;
    }
    if (B.size() >= 2 && B[0] == 0x1F && B[1] == 0x8B) {
        return atGZip;
    }
    // A BZIP2 or XZ stream is one of these kinds only when it decodes to a tar archive,
    // which GetXarcArcType looks at; a single compressed file is not this library's.
    if (At(B, 0, "BZh", 3) && B.size() >= 10 && B[3] >= '1' && B[3] <= '9' &&
        (At(B, 4, "\x31\x41\x59\x26\x53\x59", 6) || At(B, 4, "\x17\x72\x45\x38\x50\x90", 6))) {
        return atTarBZip2;
    }
    if (At(B, 0,
           "\xFD"
           "7zXZ\0",
           6)) {
        return atTarXz;
    }
    if (B.size() >= 2 && B[0] == 0x60 && B[1] == 0xEA) {
        return atArj;
    }
    if (LhaAt(B, 0)) {
        return atLzh;
    }
    if (At(B, 257, "ustar", 5)) {
        return atTar;
    }
    if (At(B, 7, "**ACE**", 7)) {
        return atAce;
    }
    if (At(B, 0, "ZOO ", 4)) {
        return atZoo;
    }
    if (At(B, 0, "SZDD", 4)) {
        return atMsGZ;
    }
    if (At(B, 0, "begin ", 6)) {
        return atUUE;
    }
    if (At(B, 0, "MZ", 2)) {
        for (std::size_t i = 2; i + 8 <= B.size(); ++i) {
            if (At(B, i, "Rar!\x1A\x07", 6)) {
                return atRarExe;
            }
            if (At(B, i, "PK\x03\x04", 4)) {
                return atZipExe;
            }
            if (At(B, i, "MSCF\0\0\0\0", 8)) {
                return atCabExe;
            }
            if (B[i] == 0x60 && B[i + 1] == 0xEA && i + 4 < B.size() && B[i + 2] + (B[i + 3] << 8) <= 2600) {
                return atArjExe;
            }
            if (LhaAt(B, i)) {
                return atLhaExe;
            }
            if (At(B, i, "**ACE**", 7)) {
                return atAceExe;
            }
        }
    }
    if (TarChecksumHolds(B)) {
        return atTar;
    }
    // A whole file of zero blocks is a tar archive of no entry, its end marker alone.
    if (B.size() >= 1024 && B.size() < (1u << 20) && B.size() % 512 == 0 &&
        std::all_of(B.begin(), B.end(), [](std::uint8_t c) { return c == 0; })) {
        return atTar;
    }
    return atUnknown;
}

// A volume of a split or spanned ZIP set, seen from its own bytes: the mark a set's first
// volume starts with, or end records that count more than one volume. One volume is not
// the archive; the library reads no such set.
bool ZipSetVolume(XarcStream* S, const std::vector<std::uint8_t>& Head) {
    if (vesk::ZipSetMarkStartsWith(Head.data(), Head.size())) {
        return true;
    }
    const std::int64_t start = S->Seek(S->Data, 0, 1);
    const std::int64_t size = S->Seek(S->Data, 0, 2);
    vesk::TZipEndRecords end;
    const bool multi = size > 0 &&
                       vesk::FindZipEnd(
                           [S](std::int64_t At, void* Data, std::size_t Length) {
                               if (S->Seek(S->Data, At, 0) != At) {
                                   return false;
                               }
                               std::size_t got = 0;
                               while (got < Length) {
                                   const std::int64_t n =
                                       S->Read(S->Data, static_cast<std::uint8_t*>(Data) + got,
                                               static_cast<std::int64_t>(Length - got));
                                   if (n <= 0) {
                                       return false;
                                   }
                                   got += static_cast<std::size_t>(n);
                               }
                               return true;
                           },
                           size, end) &&
                       end.MultiVolume();
    S->Seek(S->Data, start < 0 ? 0 : start, 0);
    return multi;
}

// A file that is one of the numbered pieces of a ZIP archive, or a volume of a split set,
// by its name and its set: reading it alone would give part of the archive for all of it.
bool ZipSetFile(const std::string& Name) {
    const vesk::TZipKind kind = vesk::DetectZipKind(Name).Kind;
    return kind == vesk::TZipKind::NumberedSet || kind == vesk::TZipKind::SplitSet;
}

bool FallbackKind(int Type) {
    return Type == atArj || Type == atArjExe;
}

// The kinds this library reads itself.
bool OwnKind(int Type) {
    switch (Type) {
    case atCab:
    case atCabExe:
    case atGZip:
    case atTarGZip:
    case atTarBZip2:
    case atTarXz:
    case atJar:
    case atJarExe:
    case atLha:
    case atLhaExe:
    case atLzh:
    case atLzhExe:
    case atRar:
    case atRarExe:
    case atTar:
    case atUUE:
    case atZip:
    case atZipExe:
        return true;
    default:
        return false;
    }
}

const char* TypeName(int Type) {
    static constexpr const char* Names[] = {"N/A",      "Unsupported", "File open error",
                                            "Unknown",  "ACE",         "ACE SFX",
                                            "ARC",      "ARC SFX",     "ARJ",
                                            "ARJ SFX",  "BH",          "BH SFX",
                                            "CAB",      "CAB SFX",     "GZIP",
                                            "HA",       "JAR",         "JAR SFX",
                                            "LHA",      "LHA SFX",     "LZH",
                                            "LZH SFX",  "MS Compress", "PAK",
                                            "PAK SFX",  "RAR",         "RAR SFX",
                                            "TAR",      "TAR GZIP",    "UUE",
                                            "ZIP",      "ZIP SFX",     "ZIP (DS)",
                                            "ZIP (MV)", "ZOO",         "TAR BZIP2",
                                            "TAR XZ"};
    return Type >= 0 && Type <= atTarXz ? Names[Type] : "Unknown";
}

std::vector<std::uint8_t> Head(XarcStream* S, std::size_t Max) {
    std::vector<std::uint8_t> b(Max);
    const std::int64_t start = S->Seek(S->Data, 0, 1);
    if (start < 0 || S->Seek(S->Data, 0, 0) < 0) {
        return {};
    }
    std::size_t got = 0;
    while (got < Max) {
        const std::int64_t n = S->Read(S->Data, b.data() + got, static_cast<std::int64_t>(Max - got));
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    b.resize(got);
    S->Seek(S->Data, start, 0);
    return b;
}

// A reader for Type on top of libarchive's formats and filters.
struct archive* NewReader(int Type) {
    struct archive* a = archive_read_new();
    switch (Type) {
    case atGZip:
    case atUUE:
        // Over the stream TGzipSource inflates or TUueSource decodes: one file, which may
        // be empty, and never a tar archive that its first bytes happen to resemble (a
        // file that begins with zeros reads as a tar's end marker).
        archive_read_support_format_raw(a);
        archive_read_support_format_empty(a);
        break;
    case atTarGZip:
    case atTarBZip2:
    case atTarXz:
        // Over the stream TGzipSource inflates or TFilterSource decodes.
        archive_read_support_format_tar(a);
        break;
    case atTar:
        archive_read_support_format_tar(a);
        break;
    case atCab:
    case atCabExe:
        archive_read_support_format_cab(a);
        break;
    case atLha:
    case atLhaExe:
    case atLzh:
    case atLzhExe:
        archive_read_support_format_lha(a);
        break;
    case atRar:
    case atRarExe:
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        break;
    default: // ZIP and JAR, plain or behind a stub: the central directory is read
        archive_read_support_format_zip_seekable(a);
        break;
    }
    return a;
}

bool IsRarKind(int Type) {
    return Type == atRar || Type == atRarExe;
}

bool IsGZipKind(int Type) {
    return Type == atGZip || Type == atTarGZip;
}

bool IsDecodedKind(int Type) {
    return IsGZipKind(Type) || Type == atTarBZip2 || Type == atTarXz;
}

std::unique_ptr<TDecodedSource> NewDecodedSource(int Type, XarcStream* S, bool HandOnBeforeFailing) {
    if (IsGZipKind(Type)) {
        return std::make_unique<TGzipSource>(S, HandOnBeforeFailing);
    }
    return std::make_unique<TFilterSource>(S, Type);
}

// The one stream of a single-stream kind (GZIP, UUE); an empty one (a GZIP stream that
// inflates to nothing) is still a file, which libarchive gives no entry for.
bool SingleStream(struct archive* A) {
    const int format = archive_format(A);
    return format == ARCHIVE_FORMAT_RAW || format == ARCHIVE_FORMAT_EMPTY;
}

} // namespace vesk::xarc
