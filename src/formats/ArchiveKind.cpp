#include "ArchiveKind.h"

#include "ZipArchiverVesk.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/SysUtils.h"
#include "veskarc/XarcFileStream.h"
#include "xarcGbls.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

namespace {

std::string LowerExt(const std::string& Path) {
    std::string ext = ExtractFileExt(Path);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

TArchiveKindInfo Kind(TArchiveKind K, const std::string& OpenName, const std::string& ArchiveName) {
    TArchiveKindInfo info;
    info.Kind = K;
    info.OpenName = OpenName;
    info.ArchiveName = ArchiveName;
    return info;
}

// A split self-extractor Vesk makes is name.exe (the program and the first volume),
// name.z02 ... and name.ZIP: the ZIP engine reads it whole from name.exe, while from its
// last volume it looks for a first volume name.z01 that is not there. The program of a
// set whose last volume is LastVolume and that has no name.z01, or "".
std::string SplitSelfExtractorStart(const std::string& LastVolume) {
    const std::string folder = ExtractFilePath(LastVolume);
    const std::string name = ExtractFileName(LastVolume);
    const std::string stem = name.substr(0, name.size() - ExtractFileExt(name).size());
    if (LowerExt(name) != ".zip" || FileExists(FileIgnoringCase(folder + stem + ".z01"))) {
        return {};
    }
    const std::string exe = FileIgnoringCase(folder + stem + ".exe");
    if (!FileExists(exe)) {
        return {};
    }
    // The first volume starts as a set's does, or behind the program the engine finds it.
    std::vector<std::uint8_t> head(ZipHeadLength);
    std::size_t got = 0;
    if (FILE* f = std::fopen(exe.c_str(), "rb")) {
        got = std::fread(head.data(), 1, head.size(), f);
        std::fclose(f);
    }
    if (ZipStartsWith(head.data(), got)) {
        return exe;
    }
    TZipArchiverVesk probe;
    probe.SetFileName(exe);
    return probe.IsValidArchive() ? exe : std::string();
}

// Whether Exe, which the ZIP engine opens, is the first volume of a split self-extractor:
// a last volume name.zip of a set stands beside it, and no name.z01.
bool StartsSplitSelfExtractor(const std::string& Exe) {
    const std::string folder = ExtractFilePath(Exe);
    const std::string name = ExtractFileName(Exe);
    const std::string stem = name.substr(0, name.size() - ExtractFileExt(name).size());
    const std::string last = FileIgnoringCase(folder + stem + ".zip");
    TZipEndRecords end;
    return FileExists(last) && !FileExists(FileIgnoringCase(folder + stem + ".z01")) &&
           FindZipEndOfFile(last, end) && end.MultiVolume();
}

} // namespace

int OutsideLibraryTypeOfFile(const std::string& Path) {
    FILE* f = std::fopen(Path.c_str(), "rb");
    if (f == nullptr) {
        return 2;
    }
    XarcStream s = XarcFileStream(f);
    const int type = GetXarcArcType(&s);
    std::fclose(f);
    return type;
}

bool OutsideLibraryReadsFirst(int OutsideType) {
    switch (OutsideType) {
    case atUUE:
    case atTarGZip:
    case atTarBZip2:
    case atTarXz:
    case atLha:
    case atLhaExe:
    case atLzh:
    case atLzhExe:
        return true;
    default:
        return false;
    }
}

bool SevenZipReadsFormat(int Index) {
    return Index >= 0 && Index < SevenZipFormatCount && Index != SevenZipIndexLzh &&
           Index != SevenZipIndexBkf;
}

bool SevenZipReadsFile(const std::string& Path, int Index) {
    // UUE is no format of the library's; LHA is left out above. Only a GZip, BZip2 or XZ
    // stream needs a look of the outside library's: one that holds a tar archive is its.
    if (!SevenZipReadsFormat(Index)) {
        return false;
    }
    if (Index != SevenZipIndexGZip && Index != SevenZipIndexBZip2 && Index != SevenZipIndexXz) {
        return true;
    }
    const int type = OutsideLibraryTypeOfFile(Path);
    return type != atTarGZip && type != atTarBZip2 && type != atTarXz;
}

TArchiveKindInfo DetectZipArchive(const std::string& Path) {
    const TZipKindInfo zip = DetectZipKind(Path);
    if (!zip.Missing.empty()) {
        TArchiveKindInfo info;
        info.ArchiveName = zip.ArchiveName;
        info.InVolumes = true;
        info.Why = Format(SZipVolumeUnreached, {zip.ArchiveName, zip.Missing});
        return info;
    }
    switch (zip.Kind) {
    case TZipKind::Zip: {
        TArchiveKindInfo info = Kind(TArchiveKind::Zip, zip.OpenName, zip.ArchiveName);
        info.InVolumes = LowerExt(Path) == ".exe" && StartsSplitSelfExtractor(Path);
        return info;
    }
    case TZipKind::SplitSet: {
        TArchiveKindInfo info = Kind(TArchiveKind::Zip, zip.OpenName, zip.ArchiveName);
        info.InVolumes = true;
        if (std::string start = SplitSelfExtractorStart(zip.OpenName); !start.empty()) {
            info.OpenName = std::move(start);
        }
        return info;
    }
    case TZipKind::NumberedSet: {
        TArchiveKindInfo info = Kind(TArchiveKind::ZipPieces, zip.OpenName, zip.ArchiveName);
        info.InVolumes = true;
        info.SevenZipIndex = SevenZipIndexZip;
        return info;
    }
    case TZipKind::None:
        break;
    }
    // A self-extractor whose records lie too far from its end, or the first volume of a
    // split one: the engine decides.
    if (LowerExt(Path) == ".exe" && FileExists(Path)) {
        TZipArchiverVesk probe;
        probe.SetFileName(Path);
        if (probe.IsValidArchive()) {
            TArchiveKindInfo info = Kind(TArchiveKind::Zip, Path, ExtractFileName(Path));
            info.InVolumes = StartsSplitSelfExtractor(Path);
            return info;
        }
    }
    return {};
}

TArchiveKindInfo DetectArchiveKind(const std::string& Path, TSevenZipBridge* Bridge) {
    TArchiveKindInfo zip = DetectZipArchive(Path);
    if (zip.Kind != TArchiveKind::None || !zip.Why.empty()) {
        return zip;
    }
    // The outside library's detection, which also finds a RAR archive behind the program
    // stub of a self-extractor.
    const int type = OutsideLibraryTypeOfFile(Path);
    const std::string name = ExtractFileName(Path);
    TArchiveKindInfo info;
    info.OutsideType = type;
    info.OpenName = Path;
    info.ArchiveName = name;
    if (type == atRar || type == atRarExe) {
        info.Kind = TArchiveKind::Rar;
        return info;
    }
    if (type == atZip || type == atZipExe) {
        info.Kind = TArchiveKind::Zip;
        return info;
    }
    if (type == atAce || type == atAceExe || OutsideLibraryReadsFirst(type)) {
        info.Kind = TArchiveKind::OutsideLibrary;
        return info;
    }
    if (Bridge != nullptr && Bridge->InitSevenZip()) {
        int index = -1;
        const bool found = Bridge->DetectFormat(Path, index);
        Bridge->ReleaseArchive();
        if (found && SevenZipReadsFormat(index)) {
            info.Kind = TArchiveKind::SevenZip;
            info.SevenZipIndex = index;
            return info;
        }
    }
    // A kind the outside library reads that the 7-Zip library does not (a CAB or ARJ
    // self-extractor it misses, a TAR archive of an older dialect): that library's.
    // ZIP files are the ZIP question's.
    if (type >= atAce && type != atJar && type != atJarExe && type != atZipMV) {
        info.Kind = TArchiveKind::OutsideLibrary;
        return info;
    }
    return {};
}

} // namespace vesk
