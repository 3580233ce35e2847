// The process's handle table. Every kernel object the system can hold a HANDLE to (files, find
// searches, stream devices, threads, processes, events) derives from KernelObject; a handle is an
// index into this table, so a stale or forged handle is an error, never a dangling pointer.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "windef.h"

namespace host {

enum class ObjectKind {
    File,
    FindSearch,
    StreamDevice,
    Thread,
    Process,
    Event,
    Module, // a loaded library; FreeLibrary ends it, CloseHandle refuses it
};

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
    std::mutex m_lock;
    std::vector<std::shared_ptr<KernelObject>> m_slots;
    std::vector<size_t> m_free;
};

} // namespace host
