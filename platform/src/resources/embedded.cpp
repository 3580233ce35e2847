// The resource tables compiled into the program (tavro_add_resources registers them before WinMain
// runs) and LoadStringW.
#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/api.h"
#include "host/resources.h"
#include "winuser.h"

namespace host::resources {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<const ResourceTable*> tables;
};

Registry& registry()
{
    static auto* made = new Registry; // filled by static initialisers of the program
    return *made;
}

template<typename Result, typename Each>
Result search(Each each)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (auto* table : r.tables)
        if (Result found = each(*table))
            return found;
    return Result {};
}

} // namespace

void register_embedded_resources(const ResourceTable* table)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.tables.push_back(table);
}

const MenuResource* find_menu(uint32_t id)
{
    return search<const MenuResource*>([id](const ResourceTable& t) -> const MenuResource* {
        for (size_t i = 0; i < t.menu_count; ++i)
            if (t.menus[i].id == id)
                return &t.menus[i];
        return nullptr;
    });
}

const AcceleratorResource* find_accelerators(uint32_t id)
{
    return search<const AcceleratorResource*>([id](const ResourceTable& t) -> const AcceleratorResource* {
        for (size_t i = 0; i < t.accelerator_count; ++i)
            if (t.accelerators[i].id == id)
                return &t.accelerators[i];
        return nullptr;
    });
}

const char16_t* find_string(uint32_t id)
{
    return search<const char16_t*>([id](const ResourceTable& t) -> const char16_t* {
        for (size_t i = 0; i < t.string_count; ++i)
            if (t.strings[i].id == id)
                return t.strings[i].text;
        return nullptr;
    });
}

const DialogTemplate* find_dialog(uint32_t id)
{
    return search<const DialogTemplate*>([id](const ResourceTable& t) -> const DialogTemplate* {
        for (size_t i = 0; i < t.dialog_count; ++i)
            if (t.dialogs[i].id == id)
                return t.dialogs[i].dialog;
        return nullptr;
    });
}

} // namespace host::resources

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    API_ENTRY();
    if (!lpBuffer || cchBufferMax < 0)
        return host::fail(ERROR_INVALID_PARAMETER, 0);
    // A program has one module, so any instance names its resources; the null instance asks for the
    // system's own strings, of which the device has none here.
    const char16_t* text = hInstance ? host::resources::find_string(uID) : nullptr;
    if (!text)
        return host::fail(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
    std::u16string_view view(text);
    if (cchBufferMax == 0) {
        // The device's way of handing out the resource itself, read-only: not NUL-terminated there,
        // so the length is the answer.
        *reinterpret_cast<const char16_t**>(lpBuffer) = text;
        return int(view.size());
    }
    size_t copied = std::min(view.size(), size_t(cchBufferMax - 1));
    std::copy_n(view.begin(), copied, lpBuffer);
    lpBuffer[copied] = 0;
    return int(copied);
}
