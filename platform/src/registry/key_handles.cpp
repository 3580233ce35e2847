#include "registry/key_handles.h"

#include <cstdint>

#include "host/handle_slots.h"

#include "winreg.h"

namespace host::registry {

namespace {

// An HKEY is a slot of the registry's own table (CloseHandle does not close it, RegCloseKey does),
// tagged as a registry key so that the predefined keys (0x80000000 and up), kernel handles and
// drawing objects can never be taken for one.
class KeyHandleTable {
public:
    static KeyHandleTable& the()
    {
        static auto* table = new KeyHandleTable; // never destroyed: threads may outlive exit handlers
        return *table;
    }

    ErrorOr<HKEY> add(store::KeyId key)
    {
        uintptr_t value = m_slots.add(HandleKind::RegistryKey, std::make_shared<store::KeyId>(key));
        if (!value)
            return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "too many open registry keys");
        return reinterpret_cast<HKEY>(value);
    }

    ErrorOr<store::KeyId> get(HKEY handle)
    {
        auto key = m_slots.get(reinterpret_cast<uintptr_t>(handle));
        if (!key)
            return Error::win32(ERROR_INVALID_HANDLE, "not an open registry key");
        return *key;
    }

    ErrorOr<void> close(HKEY handle)
    {
        if (!m_slots.remove(reinterpret_cast<uintptr_t>(handle)))
            return Error::win32(ERROR_INVALID_HANDLE, "not an open registry key");
        return {};
    }

private:
    HandleSlots<store::KeyId> m_slots;
};

std::optional<store::KeyId> predefined(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return store::ClassesRoot;
    if (key == HKEY_CURRENT_USER)
        return store::CurrentUser;
    if (key == HKEY_LOCAL_MACHINE)
        return store::LocalMachine;
    if (key == HKEY_USERS)
        return store::Users;
    return std::nullopt;
}

} // namespace

ErrorOr<store::KeyId> resolve_key_handle(HKEY key)
{
    if (auto hive = predefined(key))
        return *hive;
    return KeyHandleTable::the().get(key);
}

ErrorOr<HKEY> open_key_handle(store::KeyId key) { return KeyHandleTable::the().add(key); }

ErrorOr<void> close_key_handle(HKEY key)
{
    if (predefined(key))
        return {};
    return KeyHandleTable::the().close(key);
}

} // namespace host::registry
