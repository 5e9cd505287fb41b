// The files of a split or spanned set: the name each volume takes under either naming,
// the names of a whole set, and the room left where a volume goes. Its own unit: the
// writer and the open path of volumes, and the prompts that ask for a volume, all use
// them, and none of those should reach into another for them.
#include "ZAVolumeFiles.h"
#include "ZADirManager.h"
#include "ZipArchiverEx.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sys/statvfs.h>

namespace vesk {

namespace volumefiles {

std::string Lower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return S;
}

} // namespace volumefiles

using namespace volumefiles;

namespace {

std::string Numbered(const char* Fmt, std::int32_t N) {
    char buf[32];
    std::snprintf(buf, sizeof buf, Fmt, N);
    return buf;
}

} // namespace

bool TZABaseArchiverEx::IsExeName(const std::string& Name) {
    return Lower(ExtractFileExt(Name)).find(".exe") != std::string::npos;
}

void TZABaseArchiverEx::VolumeFileName(std::string& Name, std::int32_t VolumeNumber, bool TryOtherNaming) {
    const std::string folder = ExtractFilePath(Name);
    const std::string file = ExtractFileName(Name);
    const std::string ext = ExtractFileExt(file);
    const std::string base = file.substr(0, file.size() - ext.size());
    const bool sfx = (FDirManager && FDirManager->ArchiveStart != 0) || !FSFXStub.empty() || IsExeName(Name);
    const bool advanced = FSpanningOptions->AdvancedNaming();
    const std::int32_t n = VolumeNumber + 1;

    if (FSpanningMode == smNone) {
        return;
    }
    if (VolumeNumber < 0) {
        // The last volume keeps the archive's own name, except for a split self-extractor.
        if (FSpanningMode == smSplitting && sfx) {
            Name = FileIgnoringCase(folder + base + ".ZIP");
        }
        return;
    }
    if (FSpanningMode == smSpanning) {
        const std::string spanExt = sfx ? ".exe" : ext;
        const std::string withNumber = folder + base + "_" + Numbered("%.3u", n) + spanExt;
        const std::string plain = folder + base + spanExt;
        Name = advanced ? withNumber : plain;
        if (TryOtherNaming && !FileExists(Name)) {
            const std::string other = advanced ? plain : withNumber;
            if (FileExists(other)) {
                Name = other;
            }
        }
        return;
    }
    if (VolumeNumber == 0 && sfx) {
        Name = folder + base + ".exe";
    } else if (advanced) {
        Name = folder + base + "_" + Numbered("%.3u", n) + ext;
    } else {
        // Lower case, as the other tools on this platform name and look for them.
        Name = folder + base + ".z" + Numbered("%.2d", n);
    }
    Name = FileIgnoringCase(Name);
}

std::vector<std::string> TZABaseArchiverEx::SplitVolumeFileNames() {
    std::vector<std::string> names;
    if (!FIsOpen || (FSpanningMode != smSplitting && !FSplitVolumesNotFound) || !FDirManager) {
        return names;
    }
    const TEndOfCentralDir& end = FDirManager->EndRecord;
    std::int64_t last = end.DiskNumber;
    if (end.DiskNumber == 0xFFFF) {
        last = FDirManager->IsZip64 ? static_cast<std::int64_t>(FDirManager->Zip64Locator.TotalDisks) - 1 : 0;
    }
    // A count no set of files on disk reaches is not believed: the named file is all.
    if (last <= 0 || last > 0xFFFF) {
        return names;
    }
    // A set opened without any of its other volumes names them as a split set would,
    // under whichever naming they come back.
    const TZASpanningMode mode = FSpanningMode;
    const bool advanced = FSpanningOptions->AdvancedNaming();
    FSpanningMode = smSplitting;
    for (const bool naming : {advanced, !advanced}) {
        if (naming != advanced && !FSplitVolumesNotFound) {
            break;
        }
        FSpanningOptions->SetAdvancedNaming(naming);
        for (std::int32_t volume = 0; volume < static_cast<std::int32_t>(last); ++volume) {
            std::string name = FFileName;
            VolumeFileName(name, volume, false);
            if (volume == 0 && !FileExists(name)) {
                // A split self-extractor opened by its last volume: its first is name.exe.
                const std::string exe = FileIgnoringCase(ChangeFileExt(FFileName, ".exe"));
                if (exe != FFileName && FileExists(exe) && SplitFirstVolumeMayBe(exe, FFileName)) {
                    name = exe;
                }
            }
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
    }
    FSpanningOptions->SetAdvancedNaming(advanced);
    std::string name = FFileName;
    VolumeFileName(name, -1, true);
    FSpanningMode = mode;
    names.push_back(name);
    return names;
}

std::int64_t TZABaseArchiverEx::DiskFreeSpace(const std::string& Path) const {
    std::string dir = ExtractFilePath(ExpandFileName(Path));
    if (dir.empty()) {
        dir = GetCurrentDir();
    }
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

} // namespace vesk
