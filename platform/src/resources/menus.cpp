// Menus: per-program objects behind HMENU, built item by item (AppendMenuW) or from a compiled menu
// resource (LoadMenuW). A popup item owns its submenu: destroying a menu destroys its popups.
#include <algorithm>
#include <string>
#include <vector>

#include "host/api.h"
#include "host/resources.h"
#include "host/text.h"
#include "resources/user_handles.h"
#include "winuser.h"

namespace resources {

namespace {

struct Menu;

struct MenuItem {
    UINT flags { 0 };
    UINT_PTR id { 0 };       // the command; for a popup its submenu handle
    std::u16string text;
};

struct Menu {
    bool popup { false };
    std::vector<MenuItem> items;
};

// The table is made at first use and never freed, so calls made while static objects are destroyed
// at exit still find it.
UserHandles<Menu>& menus()
{
    static auto* table = new UserHandles<Menu>;
    return *table;
}

HMENU create(bool popup)
{
    auto menu = std::make_shared<Menu>();
    menu->popup = popup;
    return static_cast<HMENU>(menus().add(menu));
}

// Looks a handle up for the API calls and sets ERROR_INVALID_MENU_HANDLE when it names no menu.
// Internal walks over submenus ask menus() directly, so a popup that is already gone leaves the
// last error alone.
std::shared_ptr<Menu> get(HMENU handle)
{
    auto menu = menus().get(handle);
    if (!menu)
        return host::fail(ERROR_INVALID_MENU_HANDLE, menu);
    return menu;
}

void destroy(HMENU handle)
{
    auto menu = menus().get(handle);
    if (!menu)
        return;
    // The handle goes before the items are walked, so a menu that is reached again through its own
    // popups is no longer found and the recursion ends. The local shared_ptr keeps the items alive
    // meanwhile.
    menus().remove(handle);
    for (auto& item : menu->items)
        if (item.flags & MF_POPUP)
            destroy(reinterpret_cast<HMENU>(item.id));
}

// The item a MF_BYCOMMAND / MF_BYPOSITION reference names, searching popups for commands.
MenuItem* find_item(Menu& menu, UINT item, UINT flags)
{
    // A position counts only this menu's own items. MF_BYCOMMAND is zero, so a call without the
    // position bit is a search by command.
    if (flags & MF_BYPOSITION)
        return item < menu.items.size() ? &menu.items[item] : nullptr;
    for (auto& entry : menu.items) {
        // A popup's id is a handle, so it is never compared with a command. The search goes depth
        // first in item order and the first match wins; a popup whose submenu was destroyed is
        // skipped.
        if (entry.flags & MF_POPUP) {
            if (auto sub = menus().get(reinterpret_cast<HMENU>(entry.id)))
                if (auto* found = find_item(*sub, item, flags))
                    return found;
        } else if (!(entry.flags & MF_SEPARATOR) && entry.id == item) {
            // The pointer leads into the items vector: a later append to that menu may invalidate
            // it.
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

} // namespace resources

using namespace resources;

HMENU CreateMenu()
{
    API_ENTRY();
    return create(false);
}

HMENU CreatePopupMenu()
{
    API_ENTRY();
    return create(true);
}

BOOL DestroyMenu(HMENU hMenu)
{
    API_ENTRY();
    if (!get(hMenu))
        return FALSE;
    destroy(hMenu);
    return TRUE;
}

BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    API_ENTRY();
    auto menu = get(hMenu);
    if (!menu)
        return FALSE;
    // The submenu must exist before it is attached. From then on destroying hMenu destroys it too.
    if ((uFlags & MF_POPUP) && !menus().get(reinterpret_cast<HMENU>(uIDNewItem)))
        return host::fail(ERROR_INVALID_MENU_HANDLE, FALSE);
    MenuItem item;
    // MF_BYPOSITION tells how a call refers to an item and is no property of the item, so it is
    // not stored.
    item.flags = uFlags & ~UINT(MF_BYPOSITION);
    item.id = uIDNewItem;
    if (!(uFlags & MF_SEPARATOR) && lpNewItem)
        item.text = host::wide_view(lpNewItem);
    menu->items.push_back(std::move(item));
    return TRUE;
}

HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName)
{
    API_ENTRY();
    // Only numbered menus are compiled in; a program has one module, so any instance names them.
    const host::resources::MenuResource* resource
        = hInstance && lpMenuName && IS_INTRESOURCE(lpMenuName) ? host::resources::find_menu(uint32_t(uintptr_t(lpMenuName))) : nullptr;
    if (!resource)
        return host::fail(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    HMENU bar = create(false);
    // A stack of the menus being filled, the innermost last. For Popup, Item 101, PopupEnd, Item
    // 102 the popup receives 101, and the bar receives the popup and 102.
    std::vector<HMENU> open { bar };
    using Kind = host::resources::MenuEntryKind;
    for (size_t i = 0; i < resource->count; ++i) {
        const auto& entry = resource->entries[i];
        switch (entry.kind) {
        case Kind::Item:
            AppendMenuW(open.back(), MF_STRING | entry.flags, entry.id, entry.text);
            break;
        case Kind::Separator:
            AppendMenuW(open.back(), MF_SEPARATOR, 0, nullptr);
            break;
        case Kind::Popup: {
            HMENU popup = create(true);
            // Attached before the push, while open.back() is still the parent.
            AppendMenuW(open.back(), MF_POPUP | MF_STRING | entry.flags, UINT_PTR(popup), entry.text);
            open.push_back(popup);
            break;
        }
        case Kind::PopupEnd:
            // The bar stays at the bottom whatever the entries say, so open.back() always has a
            // menu to give.
            if (open.size() > 1)
                open.pop_back();
            break;
        }
    }
    return bar;
}

int GetMenuItemCount(HMENU hMenu)
{
    API_ENTRY();
    auto menu = get(hMenu);
    // -1 marks a bad handle, since 0 is the answer for an empty menu.
    return menu ? int(menu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU hMenu, int nPos)
{
    API_ENTRY();
    auto menu = get(hMenu);
    if (!menu || nPos < 0 || size_t(nPos) >= menu->items.size())
        return UINT(-1);
    const auto& item = menu->items[size_t(nPos)];
    // A popup has no command, and its id must not leak out as one.
    if (item.flags & MF_POPUP)
        return UINT(-1);
    return item.flags & MF_SEPARATOR ? 0 : UINT(item.id);
}

HMENU GetSubMenu(HMENU hMenu, int nPos)
{
    API_ENTRY();
    auto menu = get(hMenu);
    if (!menu || nPos < 0 || size_t(nPos) >= menu->items.size())
        return nullptr;
    const auto& item = menu->items[size_t(nPos)];
    // The parent still owns the returned submenu.
    return item.flags & MF_POPUP ? reinterpret_cast<HMENU>(item.id) : nullptr;
}

int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags)
{
    API_ENTRY();
    auto menu = get(hMenu);
    if (!menu)
        return 0;
    MenuItem* item = find_item(*menu, uIDItem, flags);
    if (!item)
        return host::fail(ERROR_MENU_ITEM_NOT_FOUND, 0);
    // Without a usable buffer the call answers the full text length, terminator not counted.
    if (!lpString || cchMax <= 0)
        return int(item->text.size());
    // One place is kept for the terminator: "Open" with cchMax 3 stores "Op" and returns 2, and
    // cchMax 1 stores only the terminator.
    size_t copied = std::min(item->text.size(), size_t(cchMax - 1));
    std::copy_n(item->text.begin(), copied, lpString);
    lpString[copied] = 0;
    return int(copied);
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags)
{
    API_ENTRY();
    auto menu = get(hMenu);
    if (!menu)
        return UINT(-1);
    MenuItem* item = find_item(*menu, uId, uFlags);
    if (!item)
        return UINT(-1);
    UINT state = item->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
    if (item->flags & MF_POPUP) {
        auto sub = menus().get(reinterpret_cast<HMENU>(item->id));
        // For a popup the item count sits above the low byte of flags: three items and no other
        // flag give 0x310. A submenu that no longer exists counts as empty.
        state |= UINT(sub ? sub->items.size() : 0) << 8;
    }
    return state;
}
