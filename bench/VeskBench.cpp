// vesk-bench: a small driver over the ZIP engine for benchmarks and outside checks.
//
//   vesk-bench list ARCHIVE [-p PASSWORD]
//   vesk-bench test ARCHIVE [-p PASSWORD]
//   vesk-bench extract ARCHIVE DIR [-p PASSWORD] [-o always|never] [-t THREADS]
//   vesk-bench create ARCHIVE [-m METHOD] [-l LEVEL] [-t THREADS] [-s SIZE]
//                     [-p PASSWORD [-e ENCRYPTION] [-E]] PATH...
//
// ENCRYPTION is one of the engine's method names (emPKTraditional, emAES_256 ...
// emRC4_40: traditional or strong with the password) or a WinZip AES kind
// (wzAES_128, wzAES_192, wzAES_256, vendor version 2; with "_AE1" vendor version 1).
// -E encrypts the central directory with the same password and method.
// -s SIZE splits the new archive into volumes of SIZE bytes (at least 65536), named as
// the peers name them: ARCHIVE's base name with .z01, .z02 ... and ARCHIVE itself last.
// An ARCHIVE that is already there is refused with -s, and stays as it was.
// THREADS is how many threads pack the entries, or decode them ahead of extraction
// (default: every processor this process may run on; 1 does all on the main thread).
//   vesk-bench delete ARCHIVE NAME...
//   vesk-bench rename ARCHIVE NAME NEWNAME
//
// A NAME an entry is stored under is that entry alone ("d" the file beside a folder
// d/). A NAME that ends in "/" is that folder with all it holds, whether the archive
// has an entry for the folder or not, and so is a bare folder name no entry has; any
// other NAME is a mask. A delete where a NAME matches no entry
// names it and leaves the archive unchanged; a rename the engine refuses says why and
// leaves it unchanged too.
// ARCHIVE may be any volume of a split set (name.z01 ... name.zip): the set is read,
// by its last volume; a set that lacks a file, and numbered pieces (name.zip.001 ...,
// which the engine does not read), are refused with the reason; so is a file of another
// format (a tar, an ISO image, a cpio archive ...) whose last file is a ZIP archive, on
// every command, left as it was.
// Results go to stdout, errors to stderr; the exit status is 0 only on success. An
// entry skipped because its password was missing or wrong is no success: test and
// extract name it on stderr and end with status 1. A damaged archive whose entries
// had to be found by their own headers is listed with status 1, the damage and each
// entry that could not be read named on stderr; a change of it is refused. SIGTERM,
// SIGINT and SIGHUP stop the run as a cancel does (an update leaves the archive as it
// was, an extraction only whole files), and the program then ends by that signal. Past
// a file-size limit (ulimit -f) the write fails and the entry with it, as on a full disk.
#include "ZAException.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZipArchiverVesk.h"
#include "rtl/FileLock.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace vesk;

namespace {

int Usage() {
    std::fputs(
        "usage: vesk-bench list ARCHIVE [-p PASSWORD]\n"
        "       vesk-bench test ARCHIVE [-p PASSWORD]\n"
        "       vesk-bench extract ARCHIVE DIR [-p PASSWORD] [-o always|never] [-t THREADS]\n"
        "       vesk-bench create ARCHIVE [-m METHOD] [-l LEVEL] [-t THREADS] [-s SIZE] [-p PASSWORD "
        "[-e ENCRYPTION] [-E]] PATH...\n"
        "       vesk-bench delete ARCHIVE NAME...\n"
        "       vesk-bench rename ARCHIVE NAME NEWNAME\n"
        "delete: a NAME is the entry of that name; one that ends in \"/\" (or a folder's name no entry\n"
        "has) is that folder with all it holds, whether the archive has an entry for the folder or\n"
        "not; any other NAME is a mask (* and ?).\n",
        stderr);
    return 2;
}

// Names come from the archive: their control characters (C0, DEL and the C1 range)
// are shown as escapes, so that listing an archive never drives the terminal.
std::string Printable(const std::string& Name) {
    std::string out;
    char esc[8];
    for (std::size_t i = 0; i < Name.size(); ++i) {
        const auto b = static_cast<unsigned char>(Name[i]);
        const auto next = i + 1 < Name.size() ? static_cast<unsigned char>(Name[i + 1]) : 0;
        if (b < 0x20 || b == 0x7F) {
            std::snprintf(esc, sizeof esc, "\\x%02x", b);
            out += esc;
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(esc, sizeof esc, "\\u%04x", next);
            out += esc;
            ++i;
        } else {
            out += Name[i];
        }
    }
    return out;
}

// Set once a change of the archive is complete (written and closed, not stopped): a
// stop signal from then on stops nothing.
std::atomic<bool> ChangeMade{false};

// Every per-entry failure becomes one line on stderr, and so does every entry skipped
// because the one password given was refused.
struct TReporter {
    std::set<std::string> Failed;
    std::string Password;

    void Attach(TZipArchiverVesk& A) {
        A.OnProcessFileFailure = [this](TComponent*, const std::string& FileName, TZAProcessOperation, int,
                                        int, const std::string& Message, TZAAction& Action) {
            std::fprintf(stderr, "%s: %s\n", Printable(FileName).c_str(), Printable(Message).c_str());
            Failed.insert(FileName);
            Action = fxaIgnore;
        };
        A.OnPassword = [this](TComponent*, const std::string&, std::string& NewPassword, bool& Skip) {
            // There is no one to ask: the entry is skipped, and the engine says which.
            NewPassword = Password;
            Skip = true;
        };
    }
    // What the open left the user to know: said, and no failure.
    static void SayNotices(const TZipArchiverVesk& A) {
        for (const auto& notice : A.RecoveryNotices()) {
            std::fprintf(stderr, "%s\n", Printable(notice).c_str());
        }
    }
    // The entries of the run just ended that were skipped for want of their password:
    // nothing of them was checked or written, so the run did not succeed.
    void ReportSkipped(const TZipArchiverVesk& A) {
        for (const auto& name : A.SkippedItems()) {
            std::fprintf(stderr, "%s: skipped: %s\n", Printable(name).c_str(),
                         Password.empty() ? "a password is needed" : "wrong password");
            Failed.insert(name);
        }
    }
};

std::string TakeOption(std::vector<std::string>& Args, const std::string& Name) {
    for (std::size_t i = 0; i + 1 < Args.size(); ++i) {
        if (Args[i] == Name) {
            std::string v = Args[i + 1];
            Args.erase(Args.begin() + static_cast<long>(i), Args.begin() + static_cast<long>(i) + 2);
            return v;
        }
    }
    return {};
}

bool TakeFlag(std::vector<std::string>& Args, const std::string& Name) {
    for (std::size_t i = 0; i < Args.size(); ++i) {
        if (Args[i] == Name) {
            Args.erase(Args.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

struct TEncryptionName {
    const char* Name;
    TEncryptionMethod Method;
    std::uint8_t WinZipStrength; // 0: not WinZip AES
    std::uint16_t WinZipVersion;
};

constexpr TEncryptionName EncryptionNames[] = {
    {"emPKTraditional", emPKTraditional, 0, 0}, {"emAES_256", emAES_256, 0, 0},
    {"emAES_192", emAES_192, 0, 0},             {"emAES_128", emAES_128, 0, 0},
    {"emDES3_168", emDES3_168, 0, 0},           {"emDES3_112", emDES3_112, 0, 0},
    {"emDES_56", emDES_56, 0, 0},               {"emRC2_128", emRC2_128, 0, 0},
    {"emRC2_64", emRC2_64, 0, 0},               {"emRC2_40", emRC2_40, 0, 0},
    {"emRC4_128", emRC4_128, 0, 0},             {"emRC4_64", emRC4_64, 0, 0},
    {"emRC4_40", emRC4_40, 0, 0},               {"wzAES_128", emPKTraditional, 1, 2},
    {"wzAES_192", emPKTraditional, 2, 2},       {"wzAES_256", emPKTraditional, 3, 2},
    {"wzAES_128_AE1", emPKTraditional, 1, 1},   {"wzAES_192_AE1", emPKTraditional, 2, 1},
    {"wzAES_256_AE1", emPKTraditional, 3, 1},
};

// The file the engine opens for ARCHIVE: a volume of a split set stands for the set,
// which its last volume opens. A set that lacks a file, and a ZIP archive cut into
// numbered pieces (which the engine does not read), are refused with the reason.
std::string EngineArchive(const std::string& Given) {
    const TZipKindInfo kind = DetectZipKind(Given);
    if (!kind.Missing.empty()) {
        throw Exception(Format("%s is one of several files of an archive, and \"%s\" is missing or cannot be read",
                               {Given, kind.Missing}));
    }
    if (kind.Kind == TZipKind::NumberedSet) {
        throw Exception(Format("%s is a piece of an archive cut into numbered pieces, which the engine does not "
                               "read: join the pieces into one file",
                               {Given}));
    }
    return kind.Kind == TZipKind::SplitSet ? kind.OpenName : Given;
}

int List(std::vector<std::string> Args) {
    TReporter r;
    r.Password = TakeOption(Args, "-p");
    if (Args.size() != 1) {
        return Usage();
    }
    TZipArchiverVesk a;
    r.Attach(a);
    a.SetFileName(EngineArchive(Args[0]));
    // An encrypted directory asks for the password: the one given, or none.
    a.SetPassword(r.Password);
    a.OpenArchiveWithMode(fmArchiveReadOnly);
    TReporter::SayNotices(a);
    static char buf[1 << 16];
    std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
    TZADirArray& dir = *a.Directory();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        TZAArchiveItem item;
        a.GetItemInfo(i, item);
        const TDirItem& e = dir.ItemsPtr(i);
        std::printf("%u\t%lld\t%lld\t%08x\t%d\t%s\n", item.Method,
                    static_cast<long long>(item.UncompressedSize),
                    static_cast<long long>(item.CompressedSize), item.CRC, item.Encrypted ? 1 : 0,
                    Printable(EntryNameShown(e)).c_str());
    }
    // A list made from the entries' own headers is no sound archive's list; one whose
    // end record counts wrong lists every entry and says so.
    if (!a.DirectoryDamage().empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", Printable(Args[0]).c_str(), a.DirectoryDamage().c_str());
        return 1;
    }
    if (a.DirectoryRebuilt()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", Printable(Args[0]).c_str(), ZADirectoryRebuilt);
        for (const auto& name : a.UnreadableEntries()) {
            std::fprintf(stderr, "%s: %s\n", Printable(name).c_str(), ZAEntryCutShort);
        }
        return 1;
    }
    return 0;
}

int TestOrExtract(std::vector<std::string> Args, bool Extract) {
    TReporter r;
    r.Password = TakeOption(Args, "-p");
    const std::string overwrite = TakeOption(Args, "-o");
    const std::string threads = Extract ? TakeOption(Args, "-t") : std::string();
    if (Args.size() != (Extract ? 2u : 1u)) {
        return Usage();
    }
    TZipArchiverVesk a;
    r.Attach(a);
    a.SetFileName(EngineArchive(Args[0]));
    a.SetPassword(r.Password);
    a.OpenArchiveWithMode(fmArchiveReadOnly);
    TReporter::SayNotices(a);
    if (Extract) {
        a.Options().SetOverwriteMode(overwrite == "never" ? omNever : omAlways);
        a.Options().SetRecurse(true);
        a.SetBaseDir(Args[1]);
        a.SetFileMasks({"*.*"});
        if (!threads.empty()) {
            a.SetUnpackingThreads(std::atoi(threads.c_str()));
        }
        a.ExtractItems();
    } else {
        a.TestItems("*.*", AllEntriesAttr, "");
    }
    r.ReportSkipped(a);
    return r.Failed.empty() && !a.Cancelled() ? 0 : 1;
}

int Create(std::vector<std::string> Args) {
    TReporter r;
    const std::string method = TakeOption(Args, "-m");
    const std::string level = TakeOption(Args, "-l");
    const std::string threads = TakeOption(Args, "-t");
    r.Password = TakeOption(Args, "-p");
    const std::string encryption = TakeOption(Args, "-e");
    const bool encryptDirectory = TakeFlag(Args, "-E");
    const std::string volumeSize = TakeOption(Args, "-s");
    if (Args.size() < 2 || ((!encryption.empty() || encryptDirectory) && r.Password.empty())) {
        return Usage();
    }
    std::int64_t volumeBytes = 0;
    if (!volumeSize.empty()) {
        char* end = nullptr;
        volumeBytes = std::strtoll(volumeSize.c_str(), &end, 10);
        if (end == volumeSize.c_str() || *end != '\0' || volumeBytes < 65536) {
            std::fprintf(stderr, "volume size must be a number of bytes of at least 65536: %s\n",
                         volumeSize.c_str());
            return 2;
        }
    }
    const TEncryptionName* kind = &EncryptionNames[0];
    if (!encryption.empty()) {
        kind = nullptr;
        for (const auto& n : EncryptionNames) {
            if (encryption == n.Name) {
                kind = &n;
            }
        }
        if (kind == nullptr) {
            std::fprintf(stderr, "unknown encryption method: %s\n", encryption.c_str());
            return 2;
        }
    }
    if (encryptDirectory && kind->Method == emPKTraditional) {
        // Only a strong cipher encrypts the directory: refused before the archive is touched.
        std::fputs("-E needs a strong encryption method (-e emAES_256 and the like)\n", stderr);
        return 2;
    }
    TZipArchiverVesk a;
    r.Attach(a);
    a.SetFileName(EngineArchive(Args[0]));
    a.SetZip64Mode(zmAuto);
    if (volumeBytes > 0) {
        a.SetSpanningMode(smSplitting);
        a.SpanningOptions().SetVolumeSize(vsCustom);
        a.SpanningOptions().SetCustomVolumeSize(volumeBytes);
        a.SpanningOptions().SetAdvancedNaming(false);
    }
    if (!threads.empty()) {
        a.SetPackingThreads(std::atoi(threads.c_str()));
    }
    // Names are stored as veskmain stores them by default: UTF-8, marked by flag bit 11.
    a.Options().SetUTF8(true);
    a.Options().SetRecurse(true);
    a.Options().SetSearchAttr(AllEntriesAttr);
    if (!method.empty()) {
        const int m = std::atoi(method.c_str());
        if (m == 0) {
            a.SetCompressionLevel(clNone);
        } else {
            a.SetCompressionMethod(static_cast<TZACompressionMethod>(m));
        }
    }
    if (!level.empty() && (method.empty() || std::atoi(method.c_str()) != 0)) {
        a.SetCompressionMode(static_cast<std::uint8_t>(std::atoi(level.c_str())));
    }
    if (!r.Password.empty()) {
        a.SetPassword(r.Password);
        a.SetEncryptionMethod(kind->Method);
        a.EncryptionType = kind->Method == emPKTraditional ? 1 : 2;
        a.WinZipAesStrength = kind->WinZipStrength;
        a.WinZipAesVersion = kind->WinZipVersion;
    }
    // A set is only ever made new: the engine refuses to split an archive that is there.
    a.OpenArchive();
    TReporter::SayNotices(a);
    if (encryptDirectory) {
        a.SetEncryptCentralDirectory(true);
    }
    a.BeginUpdate();
    for (std::size_t i = 1; i < Args.size(); ++i) {
        // Paths are stored relative to their parent folder. The mask is the full path:
        // a bare name would, with recursion on, also pick up items of that name in
        // every sibling folder.
        const std::string full = ExcludeTrailingPathDelimiter(ExpandFileName(Args[i]));
        a.SetBaseDir(ExtractFilePath(full));
        a.AddFilesByMask(full, AllEntriesAttr, "");
    }
    a.EndUpdate();
    if (encryptDirectory && volumeBytes == 0) {
        // The local headers lose their names too, as veskmain does after adding. A set
        // had them masked as it was written, and takes no second update.
        a.RewriteLocalHeaders("*.*");
    }
    a.CloseArchive();
    ChangeMade = !a.Cancelled();
    return r.Failed.empty() ? 0 : 1;
}

int Delete(std::vector<std::string> Args) {
    if (Args.size() < 2) {
        return Usage();
    }
    TReporter r;
    TZipArchiverVesk a;
    r.Attach(a);
    a.SetFileName(EngineArchive(Args[0]));
    a.OpenArchive();
    TReporter::SayNotices(a);
    a.Options().SetRecurse(true);
    // A name that matches nothing is a mistake of the caller: nothing is deleted then,
    // so that the names can be put right and given again.
    // A bare name also stands for the folder of that name with all it holds, whether
    // the archive has an entry for the folder or not (as jar and zip -D write them).
    // The folder is the one of that very name, whatever characters it has ("a*b/").
    const auto namesFolder = [&](const std::string& Name) {
        const bool slashed = !Name.empty() && Name.back() == '/';
        if (!slashed && Name.find_first_of("*?") != std::string::npos) {
            return false;
        }
        const std::string folder = ExcludeTrailingPathDelimiter(Name) + "/";
        const TZADirArray* dir = a.Directory();
        for (std::int32_t i = 0; dir != nullptr && i < dir->Count(); ++i) {
            if (dir->ItemsPtr(i).Name.starts_with(folder)) {
                return true;
            }
        }
        return false;
    };
    bool unmatched = false;
    for (std::size_t i = 1; i < Args.size(); ++i) {
        TZAArchiveItem item;
        if (!a.HasEntryNamed(Args[i]) && !a.FindFirst(Args[i], item, AllEntriesAttr, "") && !namesFolder(Args[i])) {
            std::fprintf(stderr, "%s: no entry of the archive matches it\n", Printable(Args[i]).c_str());
            unmatched = true;
        }
    }
    if (unmatched) {
        std::fputs("nothing was deleted\n", stderr);
        a.CloseArchive();
        return 1;
    }
    a.BeginUpdate();
    for (std::size_t i = 1; i < Args.size(); ++i) {
        a.DeleteItems(Args[i], AllEntriesAttr, "");
    }
    a.EndUpdate();
    a.CloseArchive();
    ChangeMade = !a.Cancelled();
    return r.Failed.empty() ? 0 : 1;
}

int Rename(std::vector<std::string> Args) {
    if (Args.size() != 3) {
        return Usage();
    }
    TReporter r;
    TZipArchiverVesk a;
    r.Attach(a);
    a.SetFileName(EngineArchive(Args[0]));
    a.OpenArchive();
    TReporter::SayNotices(a);
    a.RenameItem(Args[1], Args[2]);
    a.CloseArchive();
    ChangeMade = !a.Cancelled();
    return r.Failed.empty() ? 0 : 1;
}

int Run(const std::string& command, const std::vector<std::string>& args) {
    try {
        if (command == "list") {
            return List(args);
        }
        if (command == "test") {
            return TestOrExtract(args, false);
        }
        if (command == "extract") {
            return TestOrExtract(args, true);
        }
        if (command == "create") {
            return Create(args);
        }
        if (command == "delete") {
            return Delete(args);
        }
        if (command == "rename") {
            return Rename(args);
        }
        return Usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    CatchStopSignals();
    // A wait for another program's change of the archive says so on stderr.
    TStderrLockWaiter lockWaiter("vesk-bench");
    SetFileLockWaiter(&lockWaiter);
    if (argc < 3) {
        return Usage();
    }
    const int code = Run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    std::fflush(stdout);
    if (ChangeMade) {
        // The change is in whatever came after it: the status and the word say so.
        SayStopSignalCameTooLate("vesk-bench: %s came once the change was made: it stopped nothing\n");
        return code;
    }
    EndByStopSignalReceived();
    return code;
}
