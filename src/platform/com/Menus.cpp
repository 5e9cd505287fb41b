/*
 * Implements the menu and bitmap handle functions over plain heap objects: a menu is a TMenuData
 * holding a vector of TMenuItem, and a bitmap is a TBitmapData. A menu owns the submenus attached
 * to its items, so DestroyMenu on the top menu frees the whole tree.
 */
#include "com/Menus.h"

#include <memory>

namespace vesk {

HMENU CreatePopupMenu() {
    // nothrow new, so a failed allocation gives a null handle instead of an exception.
    return new (std::nothrow) TMenuData();
}

bool DestroyMenu(HMENU Menu) {
    if (Menu == nullptr) {
        return false;
    }
    // Owning the pointer deletes the menu on return, after the loop has destroyed each item's
    // submenu recursively; null submenus just return false.
    std::unique_ptr<TMenuData> owned(Menu);
    for (auto& item : owned->Items) {
        DestroyMenu(item.SubMenu);
    }
    return true;
}

bool InsertMenuItemW(HMENU Menu, UINT Item, BOOL ByPosition, const MENUITEMINFOW* Info) {
    if (Menu == nullptr || Info == nullptr || Info->cbSize < sizeof(MENUITEMINFOW)) {
        return false;
    }
    std::size_t at = Menu->Items.size();
    // By position, an index past the end appends; by command, the new item goes before the first
    // item whose Id matches, and no match fails.
    if (ByPosition) {
        at = std::min<std::size_t>(Item, Menu->Items.size());
    } else {
        at = SIZE_MAX;
        for (std::size_t i = 0; i < Menu->Items.size(); ++i) {
            if (Menu->Items[i].Id == Item) {
                at = i;
                break;
            }
        }
        if (at == SIZE_MAX) {
            return false;
        }
    }
    TMenuItem item;
    const UINT mask = Info->fMask;
    // Only members named in fMask are copied; the rest keep TMenuItem's defaults.
    if (mask & (MIIM_FTYPE | MIIM_TYPE)) {
        item.Type = Info->fType;
    }
    if (mask & MIIM_STATE) {
        item.State = Info->fState;
    }
    if (mask & MIIM_ID) {
        item.Id = Info->wID;
    }
    if (mask & MIIM_SUBMENU) {
        item.SubMenu = Info->hSubMenu;
    }
    if (mask & MIIM_CHECKMARKS) {
        item.Checked = Info->hbmpChecked;
        item.Unchecked = Info->hbmpUnchecked;
    }
    // MIIM_STRING always carries text; the older MIIM_TYPE carries it only when the type is not a
    // separator.
    const bool hasText = (mask & MIIM_STRING) || ((mask & MIIM_TYPE) && (item.Type & MFT_SEPARATOR) == 0);
    if (hasText && Info->dwTypeData != nullptr) {
        // cch is ignored on insertion: the text runs to its terminator.
        item.Text = Info->dwTypeData;
    }
    Menu->Items.insert(Menu->Items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return true;
}

int GetMenuItemCount(HMENU Menu) {
    return Menu == nullptr ? -1 : static_cast<int>(Menu->Items.size());
}

bool DeleteObject(HBITMAP Bitmap) {
    if (Bitmap == nullptr) {
        return false;
    }
    // Owning the pointer deletes the bitmap on return; DestroyMenu frees only submenus, so a
    // bitmap set on a menu item is freed here.
    std::unique_ptr<TBitmapData> owned(Bitmap);
    return true;
}

} // namespace vesk
