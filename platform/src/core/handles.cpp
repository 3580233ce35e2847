#include "host/handles.h"

#include <cstdint>

namespace host {

// Handles are (slot + 1) * 4, as on the device: never 0, never INVALID_HANDLE_VALUE, and a small
// number so that a forged value is easy to spot in the debug output.
static size_t slot_of(HANDLE handle)
{
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 3) != 0)
        return SIZE_MAX;
    return value / 4 - 1;
}

HandleTable& HandleTable::the()
{
    static HandleTable* table = new HandleTable; // never destroyed: threads may outlive exit handlers
    return *table;
}

HANDLE HandleTable::add(std::shared_ptr<KernelObject> object)
{
    std::lock_guard guard(m_lock);
    size_t slot;
    if (!m_free.empty()) {
        slot = m_free.back();
        m_free.pop_back();
        m_slots[slot] = std::move(object);
    } else {
        slot = m_slots.size();
        m_slots.push_back(std::move(object));
    }
    return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> HandleTable::get(HANDLE handle)
{
    size_t slot = slot_of(handle);
    std::lock_guard guard(m_lock);
    if (slot >= m_slots.size())
        return nullptr;
    return m_slots[slot];
}

bool HandleTable::close(HANDLE handle)
{
    size_t slot = slot_of(handle);
    std::shared_ptr<KernelObject> doomed;
    {
        std::lock_guard guard(m_lock);
        if (slot >= m_slots.size() || !m_slots[slot])
            return false;
        doomed = std::move(m_slots[slot]);
        m_free.push_back(slot);
    }
    // The object's destructor (closing a host fd, joining nothing) runs outside the table lock.
    return true;
}

} // namespace host
