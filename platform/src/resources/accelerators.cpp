// Accelerator tables: loaded from a compiled resource, copied out, and turned into WM_COMMAND by
// TranslateAcceleratorW. The device has no keyboard of its own, so a modifier key is never down here:
// entries that need Ctrl, Shift or Alt match no key message.
#include <algorithm>
#include <vector>

#include "host/api.h"
#include "host/resources.h"
#include "resources/user_handles.h"
#include "winuser.h"

namespace resources {

namespace {

// Loading copies a resource's entries into a table of its own and returns a handle to it. The
// copy, translate and destroy calls find the table again through that handle in one process-wide
// registry, and an unknown handle gives ERROR_INVALID_HANDLE. Translation scans the entries in
// resource order and stops at the first match.
struct AcceleratorTable {
    std::vector<ACCEL> entries;
};

UserHandles<AcceleratorTable>& tables()
{
    // Made on first use and never deleted, so handles still resolve while other statics are
    // destroyed at exit.
    static auto* table = new UserHandles<AcceleratorTable>;
    return *table;
}

} // namespace

} // namespace resources

using namespace resources;

HACCEL LoadAcceleratorsW(HINSTANCE hInstance, LPCWSTR lpTableName)
{
    API_ENTRY();
    // Only integer IDs are looked up; a string name or a null instance ends as
    // ERROR_RESOURCE_NAME_NOT_FOUND.
    const host::resources::AcceleratorResource* resource = hInstance && lpTableName && IS_INTRESOURCE(lpTableName)
        ? host::resources::find_accelerators(uint32_t(uintptr_t(lpTableName)))
        : nullptr;
    if (!resource)
        return host::fail(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    auto table = std::make_shared<AcceleratorTable>();
    for (size_t i = 0; i < resource->count; ++i) {
        const auto& entry = resource->entries[i];
        table->entries.push_back({ entry.virt, entry.key, entry.command });
    }
    return static_cast<HACCEL>(tables().add(table));
}

BOOL DestroyAcceleratorTable(HACCEL hAccel)
{
    API_ENTRY();
    if (!tables().remove(hAccel))
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

int CopyAcceleratorTableW(HACCEL hAccelSrc, LPACCEL lpAccelDst, int cAccelEntries)
{
    API_ENTRY();
    auto table = tables().get(hAccelSrc);
    if (!table)
        return host::fail(ERROR_INVALID_HANDLE, 0);
    // A null destination asks for the entry count, whatever cAccelEntries says.
    if (!lpAccelDst)
        return int(table->entries.size());
    int copied = std::min(cAccelEntries, int(table->entries.size()));
    // A negative count is clamped to 0: with 5 entries, 8 copies 5, 3 copies 3 and -1 copies none.
    std::copy_n(table->entries.begin(), std::max(copied, 0), lpAccelDst);
    return std::max(copied, 0);
}

int TranslateAcceleratorW(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg)
{
    API_ENTRY();
    auto table = tables().get(hAccTable);
    if (!table || !lpMsg)
        return host::fail(ERROR_INVALID_HANDLE, 0);
    bool key_down = lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_SYSKEYDOWN;
    bool character = lpMsg->message == WM_CHAR;
    if (!key_down && !character)
        return 0;
    for (const ACCEL& entry : table->entries) {
        if (entry.fVirt & (FCONTROL | FSHIFT | FALT))
            continue;
        bool virtual_key = entry.fVirt & FVIRTKEY;
        // Key messages carry virtual-key codes and WM_CHAR carries characters, so the kinds must
        // not mix: VK_F1 and 'p' are both 0x70.
        if ((virtual_key && key_down && entry.key == lpMsg->wParam) || (!virtual_key && character && entry.key == lpMsg->wParam)) {
            // The high word 1 marks the command as coming from an accelerator.
            SendMessageW(hWnd, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}
