// Menus and small bitmaps as a file manager hands them to a context-menu extension:
// the extension inserts items into the host's menu and creates its own submenu, the
// host reads the result, shows it and destroys it (submenus with it).
//
// A menu is plain data allocated with the C++ allocator of the process, so the host and
// the extension, which compile these same functions, may each create, fill or destroy
// menus the other made.
#pragma once

#include "com/Com.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

constexpr UINT MIIM_STATE = 0x1;
constexpr UINT MIIM_ID = 0x2;
constexpr UINT MIIM_SUBMENU = 0x4;
constexpr UINT MIIM_CHECKMARKS = 0x8;
constexpr UINT MIIM_TYPE = 0x10;
constexpr UINT MIIM_DATA = 0x20;
constexpr UINT MIIM_STRING = 0x40;
constexpr UINT MIIM_BITMAP = 0x80;
constexpr UINT MIIM_FTYPE = 0x100;

constexpr UINT MFT_STRING = 0x0;
constexpr UINT MFT_SEPARATOR = 0x800;

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    std::uintptr_t dwItemData;
    const WCHAR* dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};

struct TMenuItem {
    UINT Type = MFT_STRING;
    UINT State = 0;
    UINT Id = 0;
    std::u16string Text;
    HMENU SubMenu = nullptr;
    HBITMAP Checked = nullptr;
    HBITMAP Unchecked = nullptr;
};

struct TMenuData {
    std::vector<TMenuItem> Items;
};

struct TBitmapData {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels; // 0xAARRGGBB, top row first
};

HMENU CreatePopupMenu();
// Destroys the menu and every submenu in it.
bool DestroyMenu(HMENU Menu);
// Inserts before the item at Item (a position, or the item with that id when ByPosition
// is false); a position past the end appends. False for a null menu, a null item, an
// unknown id or a too small cbSize.
bool InsertMenuItemW(HMENU Menu, UINT Item, BOOL ByPosition, const MENUITEMINFOW* Info);
int GetMenuItemCount(HMENU Menu);

bool DeleteObject(HBITMAP Bitmap);

} // namespace vesk
