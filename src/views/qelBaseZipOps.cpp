// Operations of the archive views' base on single items and on the archive file:
// opening an item by double-click (extracted to the private temporary folder, then
// handed to the desktop's program or the internal viewer), and copying, moving,
// deleting and renaming the archive file, which the view closes and opens again.
#include "qelBaseZipFrm.h"

#include "VkcFileSupport.h"
#include "qelBaseZipModel.h"
#include "qelDialogSupport.h"
#include "qelInternalViewer.h"
#include "qelMainServices.h"
#include "qelViewStrings.h"
#include "rtl/FileOps.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

std::string LowerExt(const std::string& Name) {
    return FromQt(ToQt(ExtractFileExt(Name)).toLower());
}

} // namespace

// --- The file the list was read from ---------------------------------------------------

TfrmBaseZip::TListedFile TfrmBaseZip::ListedFileOf(const std::string& FileName) {
    TListedFile f;
    struct stat st {};
    if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0) {
        return f;
    }
    f.Known = true;
    f.Device = st.st_dev;
    f.Inode = st.st_ino;
    f.Size = st.st_size;
    f.MTimeSec = st.st_mtim.tv_sec;
    f.MTimeNsec = st.st_mtim.tv_nsec;
    return f;
}

void TfrmBaseZip::SetListedVolumes(const std::vector<std::string>& Names) {
    std::vector<std::pair<std::string, TListedFile>> volumes;
    for (const std::string& name : Names) {
        volumes.emplace_back(name, ListedFileOf(name));
    }
    SetListedVolumes(std::move(volumes));
}

void TfrmBaseZip::SetListedVolumes(std::vector<std::pair<std::string, TListedFile>> Volumes) {
    std::erase_if(Volumes, [this](const auto& V) { return V.first == FArchiveFileName; });
    FListedVolumes = std::move(Volumes);
}

namespace {

using TOnDisk = TfrmBaseZip::TArchiveOnDisk;

// A file of the list against what it was when the list was read.
template <class TListed> TOnDisk FileOnDisk(const std::string& FileName, const TListed& Listed) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? TOnDisk::Gone : TOnDisk::Unknown;
    }
    if (st.st_dev != Listed.Device || st.st_ino != Listed.Inode) {
        return TOnDisk::Replaced;
    }
    if (st.st_size != Listed.Size || st.st_mtim.tv_sec != Listed.MTimeSec ||
        st.st_mtim.tv_nsec != Listed.MTimeNsec) {
        return TOnDisk::ChangedInPlace;
    }
    return TOnDisk::Unchanged;
}

} // namespace

TfrmBaseZip::TArchiveOnDisk TfrmBaseZip::ArchiveOnDisk() {
    if (!FListedFile.Known || FArchiveFileName.empty()) {
        return TArchiveOnDisk::Unknown;
    }
    const TArchiveOnDisk named = FileOnDisk(FArchiveFileName, FListedFile);
    if (named != TArchiveOnDisk::Unchanged) {
        return named;
    }
    // A set is read from all its volumes: one replaced, cut, removed or come since
    // makes the list out of date as much as the named file would. The archive is still
    // there to be opened again, so a volume gone is a change, not the archive gone.
    for (const auto& [name, listed] : FListedVolumes) {
        TArchiveOnDisk volume = TArchiveOnDisk::Gone;
        if (listed.Known) {
            volume = FileOnDisk(name, listed);
        } else if (struct stat st {}; ::stat(name.c_str(), &st) != 0) {
            continue; // not there then, nor now
        } else {
            volume = TArchiveOnDisk::ChangedInPlace;
        }
        if (volume == TArchiveOnDisk::Gone) {
            return TArchiveOnDisk::ChangedInPlace;
        }
        if (volume != TArchiveOnDisk::Unchanged) {
            return volume;
        }
    }
    return TArchiveOnDisk::Unchanged;
}

// --- Opening items --------------------------------------------------------------------

std::string TfrmBaseZip::ItemPlace(int Index) {
    TArchiveItem item;
    GetItem(Index, item);
    return SafeEntryPath(item.Path + item.FileName);
}

bool ShowInternalViewer(const std::string& FileName) {
    TfrmViewer viewer(MainWindowHandle);
    viewer.SetFileName(FileName);
    viewer.exec();
    return true;
}

bool TfrmBaseZip::IsPlayableAudioItem(const TArchiveItem& Item) {
    if (Item.MethodIndex == 26) {
        return true; // WavPack
    }
    // Any method the engine unpacks: stored audio plays as it lies, packed audio once
    // unpacked.
    if (Item.MethodIndex == 0) {
        return false;
    }
    const std::string ext = LowerExt(Item.FileName);
    return ext == ".wav" || ext == ".wave" || ext == ".mp3" || ext == ".wma" || ext == ".flac";
}

std::string TfrmBaseZip::ViewTempFolder() {
    return IncludeTrailingPathDelimiter(GetProcessTempFolder());
}

void TfrmBaseZip::ZipViewDblClick() {
    const std::vector<int> nodes = SelectedNodes();
    if (nodes.size() != 1) {
        return;
    }
    // What is opened must come from the archive the list shows.
    if (TMainWindowServices* main = MainWindowServices(); main != nullptr && !main->ArchiveStillAsRead()) {
        return;
    }
    const int index = GetNodeData(nodes.front()).ItemIndex;
    const std::string folder = ViewTempFolder();
    {
        THourglass cursor;
        // The item by its place: by name or as a mask it could reach other entries.
        ExtractItemIndexList({index}, folder, false);
    }
    SetTaskbarProgressValue(0, 100);
    // The name the extraction gave the file on disk, without its folders.
    const std::string onDisk = ExtractFileName(ItemPlace(index));
    if (onDisk.empty()) {
        return;
    }
    const std::string extracted = folder + onDisk;
    if (TMainWindowServices* main = MainWindowServices()) {
        main->AddTempFile(extracted);
    }
    OpenFileWithAssociation(extracted);
}

bool TfrmBaseZip::OpenFileWithAssociation(const std::string& FileName) {
    std::string progId, description, command;
    if (GetFileAssociation(ExtractFileExt(FileName), progId, description, command)) {
        return DesktopServices().OpenDocument(FileName) != 0;
    }
    TMessageRequest r;
    r.Owner = MainWindowHandle;
    r.Text = std::string(SNoAssociatedProgram);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) != mrYes) {
        return false;
    }
    return ShowInternalViewer(FileName);
}

// --- The archive file itself ----------------------------------------------------------

namespace {

// A new file beside Name to copy into, named so that nobody takes it for Name; empty
// (errno set) when the folder takes no new file.
std::string TempFileBeside(const std::string& Name) {
    std::string temp = ExtractFilePath(Name) + ".vesk-copy-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return temp;
}

// Copies Source to NewName through a temporary file beside it, so that a file NewName
// is replaced only by a whole copy; 0, or the system's error. The callers refuse the
// file onto itself first.
int CopyWhole(const std::string& Source, const std::string& NewName, std::string& Temp) {
    Temp = TempFileBeside(NewName);
    if (Temp.empty()) {
        return errno;
    }
    if (!CopyFileWithAttributes(Source, Temp)) {
        const int error = errno;
        ::unlink(Temp.c_str());
        Temp.clear();
        return error;
    }
    return 0;
}

} // namespace

bool TfrmBaseZip::CopyArchiveTo(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    FFileError = 0;
    FMovedTo.clear();
    std::string temp;
    // The file onto itself (another link to it) is refused: the copy would replace it.
    FFileError = vkc::SameFile(source, NewName) ? EINVAL : CopyWhole(source, NewName, temp);
    if (FFileError == 0 && ::rename(temp.c_str(), NewName.c_str()) != 0) {
        FFileError = errno;
        ::unlink(temp.c_str());
    }
    OpenArchive(source);
    return FFileError == 0;
}

bool TfrmBaseZip::MoveArchiveTo(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    FFileError = 0;
    FMovedTo.clear();
    // Within one file system the file is renamed: moved whole or not at all. Onto
    // itself (another link to it) a rename would do nothing and the move would seem done.
    if (vkc::SameFile(source, NewName)) {
        FFileError = EINVAL;
        OpenArchive(source);
        return false;
    }
    if (::rename(source.c_str(), NewName.c_str()) == 0) {
        OpenArchive(NewName);
        return true;
    }
    if (errno != EXDEV) {
        FFileError = errno;
        OpenArchive(source);
        return false;
    }
    // Across file systems: a whole copy beside the target first; when the original
    // cannot be removed the copy goes again, so that the archive is in one place only.
    std::string temp;
    FFileError = CopyWhole(source, NewName, temp);
    if (FFileError == 0 && ::unlink(source.c_str()) != 0) {
        FFileError = errno;
        ::unlink(temp.c_str());
    }
    if (FFileError != 0) {
        OpenArchive(source);
        return false;
    }
    if (::rename(temp.c_str(), NewName.c_str()) != 0) {
        // The original is gone and the copy is whole: it stays, and the user is told
        // where it is.
        FFileError = errno;
        FMovedTo = temp;
        OpenArchive(temp);
        return false;
    }
    OpenArchive(NewName);
    return true;
}

bool TfrmBaseZip::DeleteArchiveFile() {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    FFileError = 0;
    errno = 0;
    const bool deleted = !source.empty() && MoveFileToTrash(source);
    if (!deleted) {
        FFileError = errno;
        OpenArchive(source);
    }
    return deleted;
}

bool TfrmBaseZip::RenameArchiveFile(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    const bool renamed = !source.empty() && RenameFileNoReplace(source, NewName);
    OpenArchive(renamed ? NewName : source);
    return renamed;
}

} // namespace vesk
