// The context menu as a file manager sees it: the entries for a selection, the ids they
// take, the programs and list files the entries start.
#include "ContMenuTestSupport.h"
#include "ContextMenuFactory.h"
#include "ContextMenuShellExt.h"
#include "ShellHost.h"
#include "ZipSetSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesk::test {
namespace {

// Captions for one ZIP archive, "-" standing for a separator: 13 entries plus the popup item make
// the 14 ids that Query answers, and "Extract to" names the archive without its extension.
const std::vector<std::string> FullMenu = {"Open with Vesk",
                                           "Test archive",
                                           "Encrypt archive",
                                           "-",
                                           "Extract...",
                                           "Extract here",
                                           "Extract to: \"A\"",
                                           "-",
                                           "Add to existing zip file...",
                                           "Add to new zip file...",
                                           "Zip and Email...",
                                           "-",
                                           "Options..."};
// Menu for a selection that is no archive: 5 entries plus the popup item, so Query answers 6.
const std::vector<std::string> AddAndOptions = {"Add to existing zip file...", "Add to new zip file...",
                                                "Zip and Email...", "-", "Options..."};

// Turns shown items into the form the expected lists use, where a separator reads "-" whatever its
// caption.
std::vector<std::string> Captions(const std::vector<TShownItem>& Items) {
    std::vector<std::string> out;
    for (const auto& i : Items) {
        out.push_back(i.Separator ? "-" : i.Caption);
    }
    return out;
}

// First id offered to the extension: the popup takes First and the entries take First + 1 onward,
// so an entry's offset for Invoke is its id minus First.
constexpr UINT First = 100;

// The Answer of each case is the number of ids used, entries plus the popup, e.g. 13 + 1 = 14 for
// FullMenu and 11 + 1 = 12 for the menu without test and encrypt.
TEST(ContextMenu, EntriesForTheSelection) {
    struct TCase {
        const char* What;
        std::vector<std::string> Files; // "dir/" makes a folder, "?name" a path that does not exist
        std::vector<std::string> Switches;
        UINT Flags;
        HRESULT Answer;
        std::vector<std::string> Entries;
    };
    // Menu for archives that are not ZIP: no test or encrypt entries and no separator after Open,
    // so "Extract to" sits at index 4 instead of 6.
    const std::vector<std::string> sevenZip = {"Open with Vesk",
                                               "-",
                                               "Extract...",
                                               "Extract here",
                                               "Extract to: \"A\"",
                                               "-",
                                               "Add to existing zip file...",
                                               "Add to new zip file...",
                                               "Zip and Email...",
                                               "-",
                                               "Options..."};
    std::vector<std::string> exe = sevenZip;
    std::vector<std::string> tarGz = sevenZip;
    // Only the last extension is dropped, so "backup.tar.gz" extracts to "backup.tar".
    tarGz[4] = "Extract to: \"backup.tar\"";
    std::vector<std::string> backup = sevenZip;
    // For tbz2 and txz the whole extension goes, so the folder is "backup".
    backup[4] = "Extract to: \"backup\"";
    // The folder's name shows as the windows show names: a byte that is not UTF-8
    // escaped, a backslash that would read as an escape as "\x5C".
    std::vector<std::string> latin1 = FullMenu;
    latin1[6] = "Extract to: \"caf\\xE9\"";
    std::vector<std::string> invalid = sevenZip;
    invalid[4] = "Extract to: \"\\xFF\\xFEname\"";
    std::vector<std::string> backslash = FullMenu;
    backslash[6] = "Extract to: \"a\\x5Cx41 b\\c\"";
    // Only the first selected item decides the menu. A missing path counts as a folder. The flags
    // CMF_DEFAULTONLY, CMF_VERBSONLY and CMF_NOVERBS add nothing, while CMF_EXPLORE alongside
    // CMF_DEFAULTONLY still gives the full menu. With switches off, 7 entries plus the popup give
    // 8, and Options alone gives 2.
    const TCase cases[] = {
        {"upper-case ZIP", {"A.ZIP"}, {}, CMF_NORMAL, 14, FullMenu},
        {"zipx, later items ignored", {"A.zipx", "dir/"}, {}, CMF_NORMAL, 14, FullMenu},
        {"7z: no test or encrypt", {"A.7z"}, {}, CMF_NORMAL, 12, sevenZip},
        {"exe counts as an archive", {"A.exe"}, {}, CMF_NORMAL, 12, exe},
        {"last extension only", {"backup.tar.gz"}, {}, CMF_NORMAL, 12, tarGz},
        {"last extension only, bzip2", {"backup.tar.bz2"}, {}, CMF_NORMAL, 12, tarGz},
        {"last extension only, xz", {"backup.tar.xz"}, {}, CMF_NORMAL, 12, tarGz},
        {"tbz2", {"backup.tbz2"}, {}, CMF_NORMAL, 12, backup},
        {"txz", {"backup.txz"}, {}, CMF_NORMAL, 12, backup},
        {"UUE, which the programs read", {"A.uue"}, {}, CMF_NORMAL, 12, sevenZip},
        {"a kind of the 7-Zip library", {"A.deb"}, {}, CMF_NORMAL, 12, sevenZip},
        {"Latin-1 name", {"caf\xE9.zip"}, {}, CMF_NORMAL, 14, latin1},
        {"invalid UTF-8", {"\xFF\xFEname.7z"}, {}, CMF_NORMAL, 12, invalid},
        {"literal backslashes", {"a\\x41 b\\c.zip"}, {}, CMF_NORMAL, 14, backslash},
        {"folder first", {"dir/", "A.zip"}, {}, CMF_NORMAL, 6, AddAndOptions},
        {"folder named like an archive", {"B.zip/"}, {}, CMF_NORMAL, 6, AddAndOptions},
        {"missing path counts as a folder", {"?A.zip"}, {}, CMF_NORMAL, 6, AddAndOptions},
        {"other file", {"notes.txt"}, {}, CMF_NORMAL, 6, AddAndOptions},
        {"explore with default-only", {"A.zip"}, {}, CMF_EXPLORE | CMF_DEFAULTONLY, 14, FullMenu},
        {"default-only", {"A.zip"}, {}, CMF_DEFAULTONLY, 1, {}},
        {"verbs-only", {"A.zip"}, {}, CMF_VERBSONLY, 1, {}},
        {"no-verbs", {"A.zip"}, {}, CMF_NOVERBS, 1, {}},
        {"every switch off",
         {"A.zip"},
         {"OpenVesk=0", "TestArchive=0", "EncryptArchive=0", "ExtractFiles=0", "ExtractHere=0", "ExtractTo=0",
          "AddExisting=0", "AddNew=0", "ZipEmail=0", "Options=0"},
         CMF_NORMAL,
         0,
         {}},
        {"some switches off, a missing key counts as on",
         {"A.zip"},
         {"TestArchive=0", "ExtractHere=0", "ExtractTo=0", "AddNew=0", "ZipEmail=0", "Options=0"},
         CMF_NORMAL,
         8,
         {"Open with Vesk", "Encrypt archive", "-", "Extract...", "-", "Add to existing zip file...", "-"}},
        {"options alone",
         {"A.txt"},
         {"AddExisting=0", "AddNew=0", "ZipEmail=0"},
         CMF_NORMAL,
         2,
         {"Options..."}},
    };
    // Each case gets a fresh folder, so the settings file and the selected files of one case never
    // reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TShellExtFolder folder;
        if (!c.Switches.empty()) {
            folder.WriteSwitches(c.Switches);
        }
        std::vector<std::string> paths;
        for (const auto& f : c.Files) {
            // A "?" name yields a path inside the work folder that is never created.
            if (f[0] == '?') {
                paths.push_back(folder.WorkPath(f.substr(1)));
            } else if (f.back() == '/') {
                paths.push_back(folder.MakeFolder(f.substr(0, f.size() - 1)));
            } else {
                paths.push_back(folder.MakeFile(f));
            }
        }
        TShellHost host(folder.Library());
        TContextMenuSession session(host, paths, 2);
        ASSERT_EQ(session.InitResult(), S_OK);
        // Asks for the popup at position 1 of the host's menu with ids First through First +
        // 0x7000; when nothing is added, only the host's 2 items remain.
        EXPECT_EQ(session.Query(1, First, First + 0x7000, c.Flags), c.Answer);
        const auto top = session.Items(session.Menu());
        if (c.Entries.empty()) {
            EXPECT_EQ(top.size(), 2u) << "nothing added";
            continue;
        }
        // The popup item goes where asked, between the host's own items, with first + 0.
        ASSERT_EQ(top.size(), 3u);
        EXPECT_EQ(top[1].Caption, "Vesk");
        EXPECT_EQ(top[1].Id, First);
        EXPECT_NE(top[1].Bitmap, nullptr);
        EXPECT_EQ(top[2].Caption, "Host item 2");
        const auto sub = session.SubItems();
        EXPECT_EQ(Captions(sub), c.Entries);
        // Entry ids follow the popup without gaps, separators included: sub[i] has First + 1 + i.
        for (std::size_t i = 0; i < sub.size(); ++i) {
            EXPECT_EQ(sub[i].Id, First + 1 + i);
        }
    }
}

// The last id offered decides everything: First + 13 leaves room for all 14 ids, while First + 12
// or less gives answer 0 with no items rather than a partial menu.
TEST(ContextMenu, IdsNeverGoPastTheLastOneOffered) {
    // The full menu takes 14 ids; the ids after the last offered belong to other handlers.
    const std::pair<UINT, HRESULT> cases[] = {{First + 13, 14}, {First + 12, 0}, {First, 0}, {First - 1, 0}};
    for (const auto& [last, answer] : cases) {
        SCOPED_TRACE(last);
        TShellExtFolder folder;
        TShellHost host(folder.Library());
        TContextMenuSession session(host, {folder.MakeFile("A.zip")});
        EXPECT_EQ(session.Query(0, First, last, CMF_NORMAL), answer);
        for (const auto& item : session.Items(session.Menu())) {
            EXPECT_LE(item.Id, last);
            for (const auto& sub : session.Items(item.SubMenu)) {
                EXPECT_LE(sub.Id, last);
            }
        }
        // A refused query leaves the menu empty and makes any later Invoke fail with E_INVALIDARG.
        if (answer == 0) {
            EXPECT_EQ(GetMenuItemCount(session.Menu()), 0);
            EXPECT_EQ(session.Invoke(1), E_INVALIDARG) << "an entry never shown cannot be chosen";
        }
    }
}

// Data object that offers no format at all, for the no-CF_HDROP case; its reference counts are
// fixed values and Release never deletes, because the object lives on the test's stack.
class TNoDropData final : public IDataObject {
public:
    HRESULT QueryInterface(REFIID, void** Out) override {
        *Out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

// Initialisation fails with E_FAIL for an empty selection, a null data object, a data object
// without CF_HDROP, or UseShellExts=0.
TEST(ContextMenu, InitialisationIsRefused) {
    TShellExtFolder folder;
    const std::string zip = folder.MakeFile("A.zip");
    TShellHost host(folder.Library());
    EXPECT_EQ(TContextMenuSession(host, {}).InitResult(), E_FAIL) << "no paths";

    TComPtr<IClassFactory> factory;
    ASSERT_EQ(host.GetClassObject(CLSID_VeskContextMenu, IID_IClassFactory, factory.Out()), S_OK);
    TComPtr<IShellExtInit> init;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellExtInit, init.Out()), S_OK);
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_FAIL) << "no data object";
    TNoDropData noDrop;
    EXPECT_EQ(init->Initialize(nullptr, &noDrop, nullptr), E_FAIL) << "no CF_HDROP";

    // Each WriteSwitches replaces the file, so the second call below switches the extension back
    // on.
    folder.WriteSwitches({"UseShellExts=0"});
    EXPECT_EQ(TContextMenuSession(host, {zip}).InitResult(), E_FAIL) << "the extension switched off";
    folder.WriteSwitches({"UseShellExts=1", "OpenVesk=yes"});
    TContextMenuSession session(host, {zip});
    ASSERT_EQ(session.InitResult(), S_OK);
    EXPECT_EQ(session.Query(0, First, First + 100, CMF_NORMAL), 14)
        << "a value that is no number counts as on";
}

// Offset is the entry's position counted from the popup, which is offset 0.
struct TInvokeCase {
    UINT Offset;
    const char* Program;
    std::vector<std::string> Args; // "<list>" stands for the list file, "<dir>" for the archive's folder
};

// Offsets 4, 8 and 12 are separators and are left out. Every list-taking entry gets a third
// argument, which is empty except for the two that extract into the archive's folder.
TEST(ContextMenu, EachEntryStartsItsProgramWithItsArguments) {
    TShellExtFolder folder;
    // Characters a command line would take apart or a shell would act on.
    const std::string name = "it's \"$(touch x)\" `y`;&.zip";
    const std::string zip = folder.MakeFile("odd folder/" + name);
    const std::string second = folder.MakeFile("odd folder/second.txt");
    // WorkPath keeps the trailing "/", so the expected folder argument ends with "/" and "Extract
    // to" is that folder plus the stem.
    const std::string dir = folder.WorkPath("odd folder/");
    const std::string stem = "it's \"$(touch x)\" `y`;&";
    const TInvokeCase cases[] = {
        {1, "veskmain", {zip}},
        {2, "veskaction", {"-vksTestArchive", "<list>", ""}},
        {3, "veskaction", {"-vksEncryptArchive", "<list>", ""}},
        {5, "veskaction", {"-vksExtract", "<list>", ""}},
        {6, "veskaction", {"-vksExtractHere", "<list>", dir}},
        {7, "veskaction", {"-vksExtractTo", "<list>", dir + stem}},
        {9, "veskaction", {"-vksAddToExisting", "<list>", ""}},
        {10, "veskaction", {"-vksAddToNew", "<list>", ""}},
        {11, "veskaction", {"-vksZipAndEmail", "<list>", ""}},
        {13, "veskaction", {"-vksShowOptions"}},
    };
    TShellHost host(folder.Library());
    TContextMenuSession session(host, {zip, second});
    ASSERT_EQ(session.Query(0, First, First + 100, CMF_NORMAL), 14);
    EXPECT_EQ(session.SubItems()[6].Caption, "Extract to: \"" + stem + "\"");
    // Starts reaps and removes the record after each Invoke, so every pass must see exactly the
    // one start its entry made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Offset);
        ASSERT_EQ(session.Invoke(c.Offset), S_OK);
        const auto starts = folder.Starts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].Program, folder.ProgramFolder() + "/" + c.Program);
        ASSERT_EQ(starts[0].Args.size(), c.Args.size());
        for (std::size_t i = 0; i < c.Args.size(); ++i) {
            // The list file name differs on each start, so it is checked by place and content
            // instead: it lies in the temp folder, has flag 1, and holds both selected paths in
            // selection order.
            if (c.Args[i] != "<list>") {
                EXPECT_EQ(starts[0].Args[i], c.Args[i]) << i;
                continue;
            }
            const std::string list = starts[0].Args[i];
            EXPECT_EQ(std::filesystem::path(list).parent_path(), folder.TempFolder());
            const TListFile decoded = DecodeListFile(ReadFileBytes(list));
            EXPECT_EQ(decoded.Flag, 1);
            EXPECT_EQ(decoded.Paths, (std::vector<std::string>{zip, second}));
            std::filesystem::remove(list); // as veskaction does
        }
    }
    // Every list file was removed in the loop, so an empty temp folder shows that the Options
    // entry wrote no list file of its own.
    EXPECT_TRUE(std::filesystem::is_empty(folder.TempFolder())) << "options wrote no list file";
    // The file "x" exists only if "$(touch x)" in the name was ever run by a shell.
    EXPECT_FALSE(std::filesystem::exists(folder.WorkPath("odd folder/x")));
}

// A file of a ZIP set is known by its set, whatever its own extension: the ZIP entries for
// a split set's volumes, the extract entries for numbered pieces (which the ZIP engine's
// test and encryption do not read), and the folder to extract to named after the set.
TEST(ContextMenu, AFileOfAZipSetShowsTheEntriesAndTheNameOfTheSet) {
    TShellExtFolder folder;
    const std::string set = folder.WorkPath("set");
    MakeInfoZipSplitSet(set, "docs");
    MakeSevenZipPieces(set, "sev");
    // Copies of the split set's volumes under "_001" and "_002" names, together with named.zip,
    // form a second set called "named".
    std::filesystem::copy_file(set + "/docs.z01", set + "/named_001.zip");
    std::filesystem::copy_file(set + "/docs.z02", set + "/named_002.zip");
    std::filesystem::copy_file(set + "/docs.zip", set + "/named.zip");
    // Names of a set's shape that belong to none.
    WriteFileText(set + "/report_001.txt", "text");
    WriteFileText(set + "/lone.z01", "text");
    const auto zipMenu = [](const std::string& Name) {
        std::vector<std::string> m = FullMenu;
        m[6] = "Extract to: \"" + Name + "\"";
        return m;
    };
    // Numbered pieces get the non-ZIP menu, and "Extract to" uses the set's name "sev" whatever
    // piece is selected.
    const std::vector<std::string> piecesMenu = {"Open with Vesk",
                                                 "-",
                                                 "Extract...",
                                                 "Extract here",
                                                 "Extract to: \"sev\"",
                                                 "-",
                                                 "Add to existing zip file...",
                                                 "Add to new zip file...",
                                                 "Zip and Email...",
                                                 "-",
                                                 "Options..."};
    const struct {
        std::string File;
        std::vector<std::string> Entries;
    } cases[] = {
        {"docs.z01", zipMenu("docs")},       {"docs.z02", zipMenu("docs")}, {"docs.zip", zipMenu("docs")},
        {"named_002.zip", zipMenu("named")}, {"sev.zip.001", piecesMenu},   {"sev.zip.003", piecesMenu},
        {"report_001.txt", AddAndOptions},   {"lone.z01", AddAndOptions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TShellHost host(folder.Library());
        TContextMenuSession session(host, {set + "/" + c.File});
        ASSERT_EQ(session.InitResult(), S_OK);
        session.Query(0, First, First + 100, CMF_NORMAL);
        EXPECT_EQ(Captions(session.SubItems()), c.Entries);
    }
    // Extract to goes to the folder named after the set.
    TShellHost host(folder.Library());
    // Offset 5 is "Extract to" in the 11-entry non-ZIP menu: Open is 1, a separator 2,
    // "Extract..." 3 and "Extract here" 4.
    TContextMenuSession session(host, {set + "/sev.zip.002"});
    ASSERT_EQ(session.Query(0, First, First + 100, CMF_NORMAL), 12);
    ASSERT_EQ(session.Invoke(5), S_OK);
    const auto starts = folder.Starts();
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].Args.size(), 3u);
    EXPECT_EQ(starts[0].Args[0], "-vksExtractTo");
    EXPECT_EQ(starts[0].Args[2], set + "/sev");
    std::filesystem::remove(starts[0].Args[1]);
}

TEST(ContextMenu, OffsetsOutsideTheMenuStartNothing) {
    TShellExtFolder folder;
    TShellHost host(folder.Library());
    TContextMenuSession session(host, {folder.MakeFile("A.zip")});
    ASSERT_EQ(session.Query(0, First, First + 100, CMF_NORMAL), 14);
    // Offset 0 is the popup and 14 lies one past the last entry, so both are refused like 0xFFFF;
    // the separators at 4, 8 and 12 succeed but start nothing.
    const std::pair<UINT, HRESULT> cases[] = {{0, E_INVALIDARG}, {14, E_INVALIDARG}, {0xFFFF, E_INVALIDARG},
                                              {4, S_OK},         {8, S_OK},          {12, S_OK}};
    for (const auto& [offset, answer] : cases) {
        EXPECT_EQ(session.Invoke(offset), answer) << offset;
    }
    EXPECT_EQ(session.InvokeVerb("open"), E_FAIL) << "verbs by name are not served";
    // None of these calls started a program or left a list file behind.
    EXPECT_TRUE(folder.Starts().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.TempFolder()));
}

TEST(ContextMenu, FiveHundredFilesGoInOneListAndOneStart) {
    TShellExtFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 500; ++i) {
        // Offset 9 is "Add to existing zip file..."; all 500 paths must arrive in one list file,
        // in selection order, through a single start.
        paths.push_back(folder.MakeFile(Numbered("f", i) + ".zip"));
    }
    TShellHost host(folder.Library());
    TContextMenuSession session(host, paths);
    ASSERT_EQ(session.Query(0, First, First + 100, CMF_NORMAL), 14);
    ASSERT_EQ(session.Invoke(9), S_OK);
    const auto starts = folder.Starts();
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].Args.size(), 3u);
    EXPECT_EQ(DecodeListFile(ReadFileBytes(starts[0].Args[1])).Paths, paths);
}

// An entry whose program is missing or may not be run answers why, and the list file
// written for it does not stay behind, since no program is there to delete it.
TEST(ContextMenu, AProgramThatCannotBeStartedIsReportedAndLeavesNoListFile) {
    TShellExtFolder folder(false, false);
    const std::string notExecutable = folder.ProgramFolder() + "/veskaction";
    WriteFileText(notExecutable, "#!/bin/sh\n");
    ::chmod(notExecutable.c_str(), 0644);
    TShellHost host(folder.Library());
    TContextMenuSession session(host, {folder.MakeFile("A.zip")});
    ASSERT_EQ(session.Query(0, First, First + 100, CMF_NORMAL), 14);
    const std::pair<UINT, HRESULT> cases[] = {
        {1, E_PROGRAM_NOT_FOUND},      // Open with Vesk: no veskmain
        {6, E_PROGRAM_ACCESS_DENIED},  // Extract here: veskaction is no program
        {13, E_PROGRAM_ACCESS_DENIED}, // Options
        {4, S_OK},                     // a separator starts nothing
    };
    // Each failed start must still clean up the list file it wrote, since no program is there to
    // delete it.
    for (const auto& [offset, answer] : cases) {
        EXPECT_EQ(session.Invoke(offset), answer) << offset;
    }
    EXPECT_TRUE(folder.Starts().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.TempFolder())) << "no list file is left";
}

// Size counts characters of the requested kind, so the wide cases own Size * 2 bytes. With 19
// characters, "Vesk File Archiver" (18) fits with its terminator; 5 truncates to "Vesk", 1 leaves
// only the terminator, and ANSI 8 gives "Vesk Fi".
TEST(ContextMenu, HelpTextEndsWithinTheCallersBuffer) {
    TShellExtFolder folder;
    TShellHost host(folder.Library());
    TContextMenuSession session(host, {folder.MakeFile("A.zip")});
    ASSERT_EQ(session.Query(0, First, First + 100, CMF_NORMAL), 14);
    struct TCase {
        UINT_PTR Offset;
        UINT Flags;
        UINT Size; // characters of the asked kind
        HRESULT Answer;
        const char* Text;
    };
    // Size 0, the validate flag, and any offset other than the popup's 0 are refused with
    // E_INVALIDARG and no text.
    const TCase cases[] = {
        {0, GCS_HELPTEXTW, 64, S_OK, "Vesk File Archiver"},
        {0, GCS_HELPTEXTW, 19, S_OK, "Vesk File Archiver"},
        {0, GCS_HELPTEXTW, 5, S_OK, "Vesk"},
        {0, GCS_HELPTEXTW, 1, S_OK, ""},
        {0, GCS_HELPTEXTA, 64, S_OK, "Vesk File Archiver"},
        {0, GCS_HELPTEXTA, 8, S_OK, "Vesk Fi"},
        {0, GCS_HELPTEXTW, 0, E_INVALIDARG, nullptr},
        {0, GCS_VALIDATEA, 64, E_INVALIDARG, nullptr},
        {1, GCS_HELPTEXTW, 64, E_INVALIDARG, nullptr},
        {13, GCS_HELPTEXTA, 64, E_INVALIDARG, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Offset << " " << c.Flags << " " << c.Size);
        const bool wide = (c.Flags & GCS_UNICODE) != 0;
        const std::size_t unit = wide ? 2 : 1;
        // The buffer is filled with 0xAB, so any byte written past Size characters, or any write
        // at all in a refused case, shows up.
        std::vector<unsigned char> buffer(200, 0xAB);
        EXPECT_EQ(session.ContextMenu()->GetCommandString(c.Offset, c.Flags, nullptr,
                                                          reinterpret_cast<char*>(buffer.data()), c.Size),
                  c.Answer);
        for (std::size_t i = c.Size * unit; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xAB) << "byte " << i << " lies past the buffer";
        }
        if (c.Text == nullptr) {
            EXPECT_EQ(buffer[0], 0xAB);
            continue;
        }
        std::string got;
        // Reads little-endian characters up to the terminator, and fails if no terminator lies
        // within the Size characters the caller owns.
        for (std::size_t i = 0;; ++i) {
            ASSERT_LT(i, c.Size) << "no terminator within the buffer";
            const unsigned v = wide ? buffer[2 * i] | (buffer[2 * i + 1] << 8) : buffer[i];
            if (v == 0) {
                break;
            }
            got += static_cast<char>(v);
        }
        EXPECT_EQ(got, c.Text);
    }
}

} // namespace
} // namespace vesk::test
