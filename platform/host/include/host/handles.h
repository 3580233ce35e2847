// The process's kernel handle table. Every kernel object the system can hold a HANDLE to (files,
// find searches, stream devices, threads, processes, events, modules) derives from KernelObject;
// CloseHandle closes any of them. Values are made by HandleSlots (handle_slots.h): the kind's tag
// and the slot's generation are in the value, so a stale or forged handle is an error, never a
// dangling pointer, and a handle of one kind is refused by another kind's call.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "host/handle_slots.h"
#include "windef.h"

namespace host {

using ObjectKind = HandleKind;

class Waitable;

class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual ObjectKind kind() const = 0;
    // Objects a thread can wait for (threads, processes, events) return themselves.
    virtual Waitable* as_waitable() { return nullptr; }
};

class HandleTable {
public:
    static HandleTable& the();

    // Null when the table is full.
    HANDLE add(std::shared_ptr<KernelObject> object);
    std::shared_ptr<KernelObject> get(HANDLE handle);
    template<typename T>
    std::shared_ptr<T> get_as(HANDLE handle, ObjectKind kind)
    {
        auto object = get(handle);
        if (!object || object->kind() != kind)
            return nullptr;
        return std::static_pointer_cast<T>(object);
    }
    // Removes the handle; the object lives on while other references hold it.
    bool close(HANDLE handle);

private:
    HandleSlots<KernelObject> m_slots;
};

} // namespace host
