// Extraction never writes outside its target folder: entry names are reduced to safe
// relative paths and folders are walked without following links. A file that is not
// there yet is created under its own name, exclusively, and removed again on failure;
// one that replaces an existing file is written to a temporary name beside it and
// renamed over it only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

// A control byte of ASCII (0x00 to 0x1F and 0x7F).
bool IsControlByte(char C);

// The components of an entry name that may be created under a target folder: "/"
// separates, and so does "\" unless BackslashSeparates is false (names from Unix
// hosts, where it is an ordinary character); empty, "." and ".." components are
// dropped, and so is a leading drive ("C:"); a NUL becomes "_". Every other byte stays
// as stored, control bytes included, as Linux takes them. Never returns an absolute path.
// LeadsOut, when given, tells whether the name led out of the folder it is written to
// (a ".." part, a leading separator, a drive), so that the place it went is said.
std::vector<std::string> SafeEntryPathComponents(const std::string& Name, bool BackslashSeparates = true,
                                                 bool* LeadsOut = nullptr);
std::string SafeEntryPath(const std::string& Name, bool BackslashSeparates = true);
// Whether SafeEntryPathComponents would find that Name leads out, without making its
// parts: for a look over every name of a large archive.
bool EntryNameLeadsOut(const std::string& Name, bool BackslashSeparates = true);
// Whether Name, read as the path it says, ends outside the folder it is written to: an
// absolute path, a drive, or a ".." part with no folder of the name left before it to
// go back from. "a/../a/x" says a place inside (its ".." parts are dropped all the same,
// so its path is changed); "a/../../x" and "../x" do not.
bool EntryNameEscapes(const std::string& Name, bool BackslashSeparates = true);

// Waits for, then holds, an exclusive lock on the folder of Path for as long as the
// returned descriptor is open (-1 when the folder cannot be opened): the volumes of
// split sets take their names and old ones go one run at a time in a folder, so that
// two runs making a set of one name leave one whole set. A stop signal ends the wait
// (the descriptor is then returned without the lock).
int LockFolderForNaming(const std::string& Path);

// The process's file mode creation mask, read without changing it.
unsigned ProcessUmask();

// An open target folder through which folders and files are created by descriptor.
class TSafeFolder {
public:
    // Opens Folder (which the user chose, so a link naming it is followed). -1 handle
    // when it does not exist.
    explicit TSafeFolder(const std::string& Folder);
    // Not open; OpenSubfolder fills it.
    TSafeFolder() = default;
    ~TSafeFolder();
    TSafeFolder(const TSafeFolder&) = delete;
    TSafeFolder& operator=(const TSafeFolder&) = delete;
    bool IsOpen() const { return FFd >= 0; }
    int Handle() const { return FFd; }

    // Gives the folder Components below this one (links not followed) the permission
    // bits Mode as the process's umask leaves them, its owner always allowed to search
    // it; false when it cannot.
    bool SetSubfolderMode(const std::vector<std::string>& Components, unsigned Mode) const;
    // Gives this folder the permission bits Mode as the umask Umask leaves them, its
    // owner always allowed to search it (a folder that could not be entered would hide
    // everything extracted into it).
    bool SetMode(unsigned Mode, unsigned Umask) const;

    // Opens (creating when Create) the folder Components below this one; a component
    // that is a link or not a folder fails. On failure returns false with the path of
    // the folder that could not be had in FailedFolder.
    // Made, when given, counts the folders this call created.
    bool OpenSubfolder(const std::vector<std::string>& Components, bool Create, TSafeFolder& Result,
                       std::string& FailedFolder, std::size_t* Made = nullptr) const;
    // Whether Sub is still the folder at Components below this one, reached through
    // folders only, none a link: a folder moved away while a file was written through it
    // (a link perhaps put in its place) is no place to name the file in any more.
    bool StillHolds(const TSafeFolder& Sub, const std::vector<std::string>& Components) const;
    // Removes the empty folder Name of this folder (links not followed); false when it
    // is not there, not empty or not a folder.
    bool RemoveEmptySubfolder(const std::string& Name) const;

    // What lies at Name in this folder, links not followed.
    enum class TKind { None, File, Folder, Other };
    TKind KindOf(const std::string& Name) const;
    // Modification time (DOS date-time, and in ModTime, when given, seconds since 1970,
    // in ModNanos the nanoseconds beyond them) and attributes of an existing file; false
    // when it cannot be examined.
    bool Examine(const std::string& Name, std::uint32_t& DosDateTime, std::uint32_t& Attr,
                 std::int64_t* ModTime = nullptr, long* ModNanos = nullptr) const;

    // Creates the file Name, which must not exist in any form (file, folder or link:
    // nothing is followed or replaced), with the permission bits Mode as the process's
    // umask leaves them; returns its descriptor, or -1 with errno set (EEXIST when
    // something is there).
    int CreateNew(const std::string& Name, unsigned Mode = 0666) const;
    // A new, private temporary file beside Name, with the permission bits Mode as the
    // process's umask leaves them; returns its descriptor (or -1) and its name in
    // TempName. The descriptor holds an exclusive lock on the file, so that
    // RemoveLeftovers knows it is in use.
    int CreateTemp(const std::string& Name, std::string& TempName, unsigned Mode = 0666) const;
    // Puts the temporary file in place of Name (replacing a file or link there).
    bool Commit(const std::string& TempName, const std::string& Name) const;
    // A new file for Name that takes that name only once it is whole, made when nothing
    // is at Name (nothing is followed): a file without a name in this folder where the
    // file system has them (TempName empty), else a private temporary file beside it
    // (its name in TempName). Returns its descriptor, or -1 with errno set (EEXIST when
    // something is at Name).
    int CreateNewBehind(const std::string& Name, std::string& TempName, unsigned Mode = 0666) const;
    // The same without looking at Name first, from any thread: the file a writer makes
    // for a name found free before. A removed folder gives ENOENT.
    int CreateUnnamed(const std::string& Name, std::string& TempName, unsigned Mode = 0666) const;
    // Gives the file CreateNewBehind made (Fd when it has no name, else TempName) the
    // name Name where still nothing is there: whatever appeared there meanwhile stays
    // (false, EEXIST).
    bool CommitNew(const std::string& TempName, const std::string& Name, int Fd = -1) const;
    // Removes the file Name of this folder (a temporary file, or one CreateNew made).
    void Discard(const std::string& TempName) const;
    // Removes the temporary files that a program killed while writing them left in this
    // folder: those named as CreateTemp names them, plain files of this user with one
    // link, that no one holds locked, nor any other such file of the same random part
    // (the files of one run, such as the volumes of a split set, share it, and one of
    // them locked keeps all). Returns how many went.
    std::size_t RemoveLeftovers() const;
    // The same for the temporary files of those names only for which Of (given the
    // name the temporary file stood for) is true.
    std::size_t RemoveLeftovers(const std::function<bool(const std::string& Name)>& Of) const;
    // Whether Name is named as CreateTemp names its files.
    static bool IsTempName(const std::string& Name);

    const std::string& Path() const { return FPath; }

    // False once the folder has been removed (its descriptor then leads nowhere).
    bool StillLinked() const;
    // The device the folder lies on, and so every file made in it; 0 when it cannot be
    // examined.
    std::uint64_t Device() const;

private:
    int FFd = -1;
    std::string FPath;
    // Learnt by StillLinked or Device, whichever examines the folder first.
    mutable std::uint64_t FDevice = 0;
    mutable bool FDeviceKnown = false;
};

// A new, hidden file beside Base in the folder Dir (".BASE.vesk-" and 12 hex digits, so
// that a run killed while writing it leaves a leftover the next run knows for its own),
// locked while its descriptor is open. Given Shared, the files of one run take one random
// part (set by the first): all of them are live while any is locked. -1 on failure.
int CreateHiddenBeside(int Dir, const std::string& Base, std::string& Temp, std::string* Shared = nullptr);
// Where the old last volume of a split set stays while a new set takes its names: a name
// no leftover sweep takes, given back or removed by the next run that names a set there.
std::string AsideLastVolume(const std::string& Last);

// Before a new set takes the names of the old set whose last volume is Last, every volume
// of the old one goes aside under its AsideLastVolume name: the others first (Volume(n)
// names the n-th from 0; the walk ends at the first that is not there), Last at the end,
// so that a run killed at any point leaves the old set either where it was or aside
// whole. Where one cannot go, those that went come back, and the result is false with
// errno saying why. The caller holds the folder's naming lock.
bool PutSetAside(const std::string& Last, const std::function<std::string(std::int32_t)>& Volume);

// Gives back a whole set where a run killed while naming a set of Last's name left one
// aside (the caller holds the folder's naming lock; the volumes are named as for
// PutSetAside). With no last volume at Last, the new set never became whole: each old
// volume aside comes back over what took its name, and new volumes beyond the old set
// go, so the old set opens again. With a new last volume at Last, the new set is whole:
// the old volumes aside go. Where only the others are aside, they come back beside the
// old last volume. True when anything was done.
bool GiveBackSet(const std::string& Last, const std::function<std::string(std::int32_t)>& Volume);

} // namespace vesk
