#include "registry/key_handles.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "winreg.h"

namespace host::registry {

namespace {

// HKEY bits: 30 the tag, 20-29 the slot's generation, 2-19 the slot + 1. The tag keeps them apart
// from kernel handles (small multiples of 4) and from the predefined handles (0x80000000 and up).
constexpr uintptr_t k_tag = 0x40000000;
constexpr uintptr_t k_fields = 0x3FFFFFFC;
constexpr unsigned k_generation_shift = 20;
constexpr uintptr_t k_generation_mask = 0x3FF;
constexpr uintptr_t k_slot_mask = 0x3FFFF;
constexpr size_t k_max_slots = k_slot_mask; // slot + 1 must fit the field

struct Slot {
    store::KeyId key { 0 };
    uintptr_t generation { 0 };
    bool in_use { false };
};

class KeyHandleTable {
public:
    static KeyHandleTable& the()
    {
        static auto* table = new KeyHandleTable; // never destroyed: threads may outlive exit handlers
        return *table;
    }

    ErrorOr<HKEY> add(store::KeyId key)
    {
        std::lock_guard guard(m_lock);
        size_t slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            if (m_slots.size() >= k_max_slots)
                return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "too many open registry keys");
            slot = m_slots.size();
            m_slots.emplace_back();
        }
        auto& entry = m_slots[slot];
        entry.key = key;
        entry.in_use = true;
        return reinterpret_cast<HKEY>(k_tag | entry.generation << k_generation_shift | (slot + 1) << 2);
    }

    ErrorOr<store::KeyId> get(HKEY handle)
    {
        std::lock_guard guard(m_lock);
        auto* entry = find(handle);
        if (!entry)
            return Error::win32(ERROR_INVALID_HANDLE, "not an open registry key");
        return entry->key;
    }

    ErrorOr<void> close(HKEY handle)
    {
        std::lock_guard guard(m_lock);
        auto* entry = find(handle);
        if (!entry)
            return Error::win32(ERROR_INVALID_HANDLE, "not an open registry key");
        entry->in_use = false;
        entry->generation = (entry->generation + 1) & k_generation_mask;
        m_free.push_back(size_t(entry - m_slots.data()));
        return {};
    }

private:
    Slot* find(HKEY handle)
    {
        auto value = reinterpret_cast<uintptr_t>(handle);
        if ((value & ~k_fields) != k_tag)
            return nullptr;
        size_t slot = ((value >> 2) & k_slot_mask) - 1;
        if (slot >= m_slots.size())
            return nullptr;
        auto& entry = m_slots[slot];
        if (!entry.in_use || entry.generation != ((value >> k_generation_shift) & k_generation_mask))
            return nullptr;
        return &entry;
    }

    std::mutex m_lock;
    std::vector<Slot> m_slots;
    std::vector<size_t> m_free;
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
