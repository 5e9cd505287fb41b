#include "ContextMenuShellExt.h"

#include "ContMenuStrings.h"
#include "ContextMenuFactory.h"
#include "ListFile.h"
#include "inifile/IniFiles.h"
#include "rtl/CodePage.h"
#include "rtl/FileOps.h"
#include "rtl/ZipKind.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace vesk {

using namespace contmenu;

namespace {

constexpr std::array<const char*, 34> ArchiveExts = {
    ".zip", ".zipx", ".exe", ".rar", ".cab", ".ace", ".tar", ".arc", ".arj", ".lha", ".lzh", ".jar", ".tgz",
    ".7z", ".gz", ".iso", ".nrg", ".bin", ".img", ".bz2", ".tbz", ".bz",
    // The other kinds the programs read (UUE; the 7-Zip library's), which the action
    // program extracts as the main window opens them.
    ".uue", ".tbz2", ".xz", ".txz", ".lzma", ".cpio", ".deb", ".rpm", ".dmg", ".hfs", ".chm", ".udf"};

std::string LowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// The text from the last point of the name part on; empty when there is none.
std::string NameExt(const std::string& Path) {
    const std::string name = ExtractFileName(Path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// A path whose attributes cannot be read counts as a folder.
bool IsDirectoryPath(const std::string& Path) {
    struct stat st;
    return ::stat(Path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
}

std::string SettingsFileName() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = ExcludeTrailingPathDelimiter(xdg);
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = ExcludeTrailingPathDelimiter(home) + "/.config";
    } else {
        return {};
    }
    return base + "/Vesk/Vesk.ini";
}

// The 14 x 14 picture beside "Vesk": a dark green "V" on a transparent square.
HBITMAP LoadMenuBitmap() {
    auto* bmp = new (std::nothrow) TBitmapData();
    if (bmp == nullptr) {
        return nullptr;
    }
    bmp->Width = 14;
    bmp->Height = 14;
    bmp->Pixels.assign(14 * 14, 0x00000000u);
    for (int y = 1; y < 13; ++y) {
        const int left = 1 + y / 2;
        const int right = 12 - y / 2;
        for (int x : {left, right}) {
            bmp->Pixels[static_cast<std::size_t>(y * 14 + x)] = 0xFF1E6B34u;
        }
    }
    return bmp;
}

} // namespace

bool IsArchiveExt(const std::string& Ext) {
    const std::string e = LowerAscii(Ext);
    return std::any_of(ArchiveExts.begin(), ArchiveExts.end(), [&](const char* a) { return e == a; });
}

pid_t ShellExecuteOpen(const std::string& Program, const std::vector<std::string>& Args) {
    if (Program.empty() || Program[0] != '/') {
        errno = ENOENT;
        return 0;
    }
    std::vector<char*> argv;
    argv.reserve(Args.size() + 2);
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (const auto& a : Args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, Program.c_str(), nullptr, nullptr, argv.data(), environ)) {
        errno = error;
        return 0;
    }
    return pid;
}

HRESULT StartFailure(int Error) {
    switch (Error) {
    case ENOENT:
    case ENOTDIR:
        return E_PROGRAM_NOT_FOUND;
    case EACCES:
    case EPERM:
        return E_PROGRAM_ACCESS_DENIED;
    default:
        return E_FAIL;
    }
}

TContextMenuShellExt::TContextMenuShellExt() {
    ++ModuleObjectCount;
}

TContextMenuShellExt::~TContextMenuShellExt() {
    if (hBitmap != nullptr) {
        DeleteObject(hBitmap);
    }
    --ModuleObjectCount;
}

HRESULT TContextMenuShellExt::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (riid == IID_IUnknown || riid == IID_IContextMenu) {
        *ppvObject = static_cast<IContextMenu*>(this);
    } else if (riid == IID_IShellExtInit) {
        *ppvObject = static_cast<IShellExtInit*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG TContextMenuShellExt::AddRef() {
    return ++FRefCount;
}

ULONG TContextMenuShellExt::Release() {
    const ULONG n = --FRefCount;
    if (n == 0) {
        delete this;
    }
    return n;
}

void TContextMenuShellExt::ReadOptions() {
    FAppPath = ExtractFilePath(ModuleFileName());
    FOptions = TShellExtRec{};
    const std::string ini = SettingsFileName();
    if (ini.empty() || !FileExists(ini)) {
        return;
    }
    try {
        TIniFile file(ini);
        const auto read = [&](const char* Key) { return file.ReadBool("ShellExts", Key, true); };
        FOptions.UseShellExts = read("UseShellExts");
        FOptions.OpenVesk = read("OpenVesk");
        FOptions.TestArchive = read("TestArchive");
        FOptions.EncryptArchive = read("EncryptArchive");
        FOptions.ExtractFiles = read("ExtractFiles");
        FOptions.ExtractHere = read("ExtractHere");
        FOptions.ExtractTo = read("ExtractTo");
        FOptions.AddExisting = read("AddExisting");
        FOptions.AddNew = read("AddNew");
        FOptions.ZipEmail = read("ZipEmail");
        FOptions.Options = read("Options");
    } catch (...) {
        FOptions = TShellExtRec{}; // an unreadable file counts as a missing one
    }
}

HRESULT TContextMenuShellExt::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pdtobj, HKEY_HANDLE) {
    try {
        if (pdtobj == nullptr) {
            return E_FAIL;
        }
        ReadOptions();
        if (!FOptions.UseShellExts) {
            return E_FAIL;
        }
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (FAILED(pdtobj->GetData(&format, &medium))) {
            return E_FAIL;
        }
        struct TRelease {
            STGMEDIUM* M;
            ~TRelease() { ReleaseStgMedium(M); }
        } release{&medium};
        if (medium.tymed != TYMED_HGLOBAL) {
            return E_FAIL;
        }
        if (hBitmap == nullptr) {
            hBitmap = LoadMenuBitmap();
        }
        // A second initialisation takes a new selection rather than adding to the old one.
        FFiles.clear();
        const UINT count = DragQueryFileW(medium.hGlobal, 0xFFFFFFFFu, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            const UINT length = DragQueryFileW(medium.hGlobal, i, nullptr, 0);
            std::u16string path(length + 1, u'\0');
            const UINT got = DragQueryFileW(medium.hGlobal, i, path.data(), length + 1);
            path.resize(got);
            // Names that are not UTF-8 come as lone surrogates and go back to their bytes.
            FFiles.push_back(Utf16ToPath(path));
        }
        FIsZipFile = false;
        FIsArchive = false;
        FArchiveName.clear();
        if (FFiles.empty()) {
            FFileName.clear();
            return E_FAIL;
        }
        FFileName = FFiles.front();
        FDir = ExtractFilePath(FFileName);
        if (!IsDirectoryPath(FFileName)) {
            const std::string ext = NameExt(FFileName);
            FIsArchive = IsArchiveExt(ext);
            if (FIsArchive) {
                const std::string lower = LowerAscii(ext);
                FIsZipFile = lower == ".zip" || lower == ".zipx";
            }
            // A volume of a ZIP set is known by its set, whatever its own extension says
            // (.z01, name.zip.001, name_002.zip): the commands act on the set, and the
            // folder to extract to is named after it. Numbered pieces are extracted by
            // the 7-Zip library, which the ZIP engine's test and encryption do not use.
            if (ZipVolumeNameShape(FFileName)) {
                const TZipKindInfo zip = DetectZipKind(FFileName);
                if (zip.IsZip()) {
                    FIsArchive = true;
                    FIsZipFile = zip.Kind != TZipKind::NumberedSet;
                    FArchiveName = zip.ArchiveName;
                }
            }
        }
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

void TContextMenuShellExt::CalcVisibleItems() {
    TVisibleItems& v = FVisible;
    const UINT count = v.ItemCount;
    v = TVisibleItems{};
    v.ItemCount = count;
    v.Open = FOptions.OpenVesk && FIsArchive;
    v.Test = FOptions.TestArchive && FIsZipFile;
    v.Encrypt = FOptions.EncryptArchive && FIsZipFile;
    v.Separator1 = v.Open || v.Test || v.Encrypt;
    v.Extract = FOptions.ExtractFiles && FIsArchive;
    v.ExtractHere = FOptions.ExtractHere && FIsArchive;
    v.ExtractTo = FOptions.ExtractTo && FIsArchive;
    v.Separator2 = v.Extract || v.ExtractHere || v.ExtractTo;
    v.AddExisting = FOptions.AddExisting;
    v.AddNew = FOptions.AddNew;
    v.ZipEmail = FOptions.ZipEmail;
    v.Separator3 = v.AddExisting || v.AddNew || v.ZipEmail;
    v.Options = FOptions.Options;
    v.AnyVisible = v.Separator1 || v.Separator2 || v.Separator3 || v.Options;
}

std::string TContextMenuShellExt::ExtractToName() const {
    const std::string name =
        ExtractFolderName(FArchiveName.empty() ? ExtractFileName(FFileName) : FArchiveName);
    // Made beside the archive, where a file (another archive named without an extension,
    // say) may hold that name: the folder then takes the next free one.
    return FreeFolderName(FDir, name);
}

void TContextMenuShellExt::BuildMenuItems() {
    const TVisibleItems& v = FVisible;
    FMenuItems.clear();
    const auto add = [&](bool Shown, std::string Caption) {
        if (Shown) {
            FMenuItems.push_back(std::move(Caption));
        }
    };
    add(v.Open, SOpenVesk);
    add(v.Test, STestArchive);
    add(v.Encrypt, SEncryptArchive);
    add(v.Separator1, SSeparator);
    add(v.Extract, SExtractFiles);
    add(v.ExtractHere, SExtractHere);
    // The folder's name as every window shows a name: a byte that is not UTF-8 escaped,
    // where the menu's text would show a replacement character.
    add(v.ExtractTo, std::string(SExtractToPrefix) + "\"" + PathToShown(ExtractToName()) + "\"");
    add(v.Separator2, SSeparator);
    add(v.AddExisting, SAddExisting);
    add(v.AddNew, SAddNew);
    add(v.ZipEmail, SZipEmail);
    add(v.Separator3, SSeparator);
    add(v.Options, SOptions);
}

bool TContextMenuShellExt::InsertSubMenu(HMENU Menu, UINT Position, UINT FirstId) {
    FMenu = Menu;
    FSubMenu = CreatePopupMenu();
    if (FSubMenu == nullptr) {
        return false;
    }
    const std::u16string caption = Utf8ToUtf16(SSubMenuCaption);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS;
    info.fType = MFT_STRING;
    info.fState = 0;
    info.wID = FirstId;
    info.hSubMenu = FSubMenu;
    info.hbmpChecked = nullptr;
    info.hbmpUnchecked = hBitmap;
    info.dwTypeData = caption.c_str();
    info.cch = static_cast<UINT>(caption.size() + 1);
    if (!InsertMenuItemW(Menu, Position, 1, &info)) {
        DestroyMenu(FSubMenu); // never reached the host's menu
        FSubMenu = nullptr;
        return false;
    }
    for (std::size_t i = 1; i <= FMenuItems.size(); ++i) {
        const std::string& text = FMenuItems[i - 1];
        const std::u16string wide = Utf8ToUtf16(text);
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_TYPE | MIIM_ID;
        item.wID = FirstId + static_cast<UINT>(i);
        if (text == SSeparator) {
            item.fType = MFT_SEPARATOR;
        } else {
            item.fMask |= MIIM_STATE;
            item.fType = MFT_STRING;
            item.dwTypeData = wide.c_str();
            item.cch = static_cast<UINT>(wide.size());
        }
        if (!InsertMenuItemW(FSubMenu, static_cast<UINT>(i), 1, &item)) {
            return true; // what is in stays; the count tells how much
        }
        FVisible.ItemCount = static_cast<UINT>(i);
    }
    return true;
}

HRESULT TContextMenuShellExt::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                               UINT uFlags) {
    try {
        FVisible.ItemCount = 0;
        FMenuID = indexMenu;
        CalcVisibleItems();
        if (!FVisible.AnyVisible) {
            return 0;
        }
        if ((uFlags & (CMF_DEFAULTONLY | CMF_VERBSONLY | CMF_NOVERBS)) != 0 && (uFlags & CMF_EXPLORE) == 0) {
            return 1;
        }
        BuildMenuItems();
        // The popup item and every entry take one id each from idCmdFirst on. Ids past
        // idCmdLast belong to other handlers of the same menu, so a range too small for
        // the whole submenu gets no menu at all.
        const std::uint64_t needed = FMenuItems.size() + 1;
        if (idCmdLast < idCmdFirst || std::uint64_t{idCmdLast} - idCmdFirst + 1 < needed) {
            FMenuItems.clear();
            return 0;
        }
        if (!InsertSubMenu(hmenu, indexMenu, idCmdFirst)) {
            FMenuItems.clear();
            return 0;
        }
        return static_cast<HRESULT>(FVisible.ItemCount + 1);
    } catch (...) {
        return static_cast<HRESULT>(FSubMenu != nullptr ? FVisible.ItemCount + 1 : 0);
    }
}

HRESULT TContextMenuShellExt::InvokeCommand(CMINVOKECOMMANDINFO* pici) {
    if (pici == nullptr) {
        return E_INVALIDARG;
    }
    if (!IS_INTRESOURCE(pici->lpVerb)) {
        return E_FAIL;
    }
    const auto n = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(pici->lpVerb) & 0xFFFF);
    if (n == 0 || n > FVisible.ItemCount || n > FMenuItems.size()) {
        return E_INVALIDARG;
    }
    // A program that cannot be started is told to the caller; no error leaves the
    // method.
    try {
        return ExecuteMenuItem(n - 1);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT TContextMenuShellExt::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, char* pszName,
                                               UINT cchMax) {
    // The help text belongs to the popup item, offset 0.
    if (idCmd != 0 || (uType & (GCS_HELPTEXTA | GCS_UNICODE)) == 0 || pszName == nullptr || cchMax == 0) {
        return E_INVALIDARG;
    }
    const std::string text = SHelpText;
    // cchMax counts characters of the kind the caller asked for: wide ones only with
    // GCS_UNICODE, so a narrow buffer never receives twice its size.
    if (uType & GCS_UNICODE) {
        const std::u16string wide = Utf8ToUtf16(text);
        const std::size_t n = std::min<std::size_t>(wide.size(), cchMax - 1);
        auto* out = reinterpret_cast<WCHAR*>(pszName);
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(out + i, &wide[i], sizeof(WCHAR));
        }
        const WCHAR zero = 0;
        std::memcpy(out + n, &zero, sizeof zero);
    } else {
        const std::size_t n = std::min<std::size_t>(text.size(), cchMax - 1);
        std::memcpy(pszName, text.data(), n);
        pszName[n] = '\0';
    }
    return S_OK;
}

HRESULT TContextMenuShellExt::ExecuteMenuItem(std::size_t Index) {
    if (Index >= FMenuItems.size()) {
        return S_OK;
    }
    const std::string& caption = FMenuItems[Index];
    if (caption == SOpenVesk) {
        return DoOpen();
    } else if (caption == STestArchive) {
        return DoTestArchive();
    } else if (caption == SEncryptArchive) {
        return DoEncryptArchive();
    } else if (caption == SExtractFiles) {
        return DoExtractFiles();
    } else if (caption == SExtractHere) {
        return DoExtractHere();
    } else if (caption.compare(0, std::strlen(SExtractToTag), SExtractToTag) == 0) {
        return DoExtractTo();
    } else if (caption == SAddExisting) {
        return DoAddExisting();
    } else if (caption == SAddNew) {
        return DoAddNew();
    } else if (caption == SZipEmail) {
        return DoZipEmail();
    } else if (caption == SOptions) {
        return DoOptions();
    }
    return S_OK; // a separator runs nothing
}

HRESULT TContextMenuShellExt::DoOpen() {
    return ShellExecuteOpen(FAppPath + MainProgramName, {FFileName}) != 0 ? S_OK : StartFailure(errno);
}

HRESULT TContextMenuShellExt::DoOptions() {
    return ShellExecuteOpen(FAppPath + ActionProgramName, {"-vksShowOptions"}) != 0 ? S_OK
                                                                                    : StartFailure(errno);
}

HRESULT TContextMenuShellExt::DoTestArchive() {
    return RunActionProgram("-vksTestArchive", FFiles, "");
}
HRESULT TContextMenuShellExt::DoEncryptArchive() {
    return RunActionProgram("-vksEncryptArchive", FFiles, "");
}
HRESULT TContextMenuShellExt::DoExtractFiles() {
    return RunActionProgram("-vksExtract", FFiles, "");
}
HRESULT TContextMenuShellExt::DoExtractHere() {
    return RunActionProgram("-vksExtractHere", FFiles, FDir);
}
HRESULT TContextMenuShellExt::DoExtractTo() {
    return RunActionProgram("-vksExtractTo", FFiles, FDir + ExtractToName());
}
HRESULT TContextMenuShellExt::DoAddExisting() {
    return RunActionProgram("-vksAddToExisting", FFiles, "");
}
HRESULT TContextMenuShellExt::DoAddNew() {
    return RunActionProgram("-vksAddToNew", FFiles, "");
}
HRESULT TContextMenuShellExt::DoZipEmail() {
    return RunActionProgram("-vksZipAndEmail", FFiles, "");
}

// The option, the list file and the extra text go as three arguments of their own (the
// extra one empty when there is none), so no path is ever parsed out of a command line.
// The action program deletes the list file; when it cannot be started, nobody else
// would, so it goes at once.
HRESULT TContextMenuShellExt::RunActionProgram(const std::string& Option,
                                               const std::vector<std::string>& Paths,
                                               const std::string& Extra) {
    try {
        WriteFileList(Paths, true, FTempFileName);
    } catch (...) {
        return E_FAIL;
    }
    if (ShellExecuteOpen(FAppPath + ActionProgramName, {Option, FTempFileName, Extra}) != 0) {
        return S_OK;
    }
    const HRESULT failure = StartFailure(errno);
    ::unlink(FTempFileName.c_str());
    return failure;
}

} // namespace vesk
