// TContextMenuShellExt: the object a file manager creates for each context menu. It
// takes the selection, adds the "Vesk" popup item with its submenu, and starts veskmain
// or veskaction for the chosen entry.
#pragma once

#include "com/Com.h"
#include "com/Menus.h"

#include <atomic>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vesk {

// The shell-menu switches, section "ShellExts" of the settings file.
struct TShellExtRec {
    bool UseShellExts = true;
    bool OpenVesk = true;
    bool TestArchive = true;
    bool EncryptArchive = true;
    bool ExtractFiles = true;
    bool ExtractHere = true;
    bool ExtractTo = true;
    bool AddExisting = true;
    bool AddNew = true;
    bool ZipEmail = true;
    bool Options = true;
};

// Which submenu entries the current selection shows.
struct TVisibleItems {
    bool Open = false;
    bool Test = false;
    bool Encrypt = false;
    bool Separator1 = false;
    bool Extract = false;
    bool ExtractHere = false;
    bool ExtractTo = false;
    bool Separator2 = false;
    bool AddExisting = false;
    bool AddNew = false;
    bool ZipEmail = false;
    bool Separator3 = false;
    bool Options = false;
    bool AnyVisible = false;
    UINT ItemCount = 0; // submenu entries inserted by the last query, separators included
};

// Compared without regard to case: ".zip", ".zipx", ".exe", ".rar", ... ".bz".
bool IsArchiveExt(const std::string& Ext);

// Starts Program with Args (argv[1] onward) as a process of its own and does not wait for
// it; the host reaps it. The pid, or 0 when it could not be started; errno then says why.
pid_t ShellExecuteOpen(const std::string& Program, const std::vector<std::string>& Args);

// What InvokeCommand answers when the entry's program cannot be started, from the error
// of the start: a missing program (or folder) is the Win32 error 2 (file not found), a
// program this user may not run error 5 (access denied), anything else E_FAIL.
inline constexpr HRESULT E_PROGRAM_NOT_FOUND = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT E_PROGRAM_ACCESS_DENIED = static_cast<HRESULT>(0x80070005u);
HRESULT StartFailure(int Error);

class TContextMenuShellExt final : public IContextMenu, public IShellExtInit {
public:
    TContextMenuShellExt();
    ~TContextMenuShellExt();
    TContextMenuShellExt(const TContextMenuShellExt&) = delete;
    TContextMenuShellExt& operator=(const TContextMenuShellExt&) = delete;

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // IShellExtInit (SEIInitialize)
    HRESULT Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY_HANDLE hkeyProgID) override;
    // IContextMenu
    HRESULT QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                             UINT uFlags) override;
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* pici) override;
    HRESULT GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, char* pszName,
                             UINT cchMax) override;

private:
    void ReadOptions();
    void CalcVisibleItems();
    void BuildMenuItems();
    bool InsertSubMenu(HMENU Menu, UINT Position, UINT FirstId);
    // S_OK, or why the entry's program could not be started.
    HRESULT ExecuteMenuItem(std::size_t Index);
    // The folder "Extract to" makes beside the first file chosen: the archive's (or its
    // set's) name without its extension, or "name (2)", ... where a file holds that name.
    std::string ExtractToName() const;

    HRESULT DoOpen();
    HRESULT DoTestArchive();
    HRESULT DoEncryptArchive();
    HRESULT DoExtractFiles();
    HRESULT DoExtractHere();
    HRESULT DoExtractTo();
    HRESULT DoAddExisting();
    HRESULT DoAddNew();
    HRESULT DoZipEmail();
    HRESULT DoOptions();
    HRESULT RunActionProgram(const std::string& Option, const std::vector<std::string>& Paths,
                             const std::string& Extra);

    std::atomic<ULONG> FRefCount{1};
    HBITMAP hBitmap = nullptr;
    std::string FFileName;
    std::string FDir;
    std::string FTempFileName;
    UINT FMenuID = 0;
    HMENU FSubMenu = nullptr;
    HMENU FMenu = nullptr;
    std::vector<std::string> FMenuItems;
    std::vector<std::string> FFiles;
    bool FIsZipFile = false;
    bool FIsArchive = false;
    std::string FArchiveName; // of the set the first path is a volume of; empty: its own name
    std::string FAppPath;
    TShellExtRec FOptions;
    TVisibleItems FVisible;
};

} // namespace vesk
