#include "host/handles.h"

#include <cstdint>

namespace host {

HandleTable& HandleTable::the()
{
    static HandleTable* table = new HandleTable; // never destroyed: threads may outlive exit handlers
    return *table;
}

HANDLE HandleTable::add(std::shared_ptr<KernelObject> object)
{
    auto kind = object->kind();
    return reinterpret_cast<HANDLE>(m_slots.add(kind, std::move(object)));
}

std::shared_ptr<KernelObject> HandleTable::get(HANDLE handle)
{
    return m_slots.get(reinterpret_cast<uintptr_t>(handle));
}

bool HandleTable::close(HANDLE handle)
{
    // The object's destructor (closing a host fd, joining nothing) runs outside the table lock.
    auto doomed = m_slots.remove(reinterpret_cast<uintptr_t>(handle));
    return doomed != nullptr;
}

} // namespace host
