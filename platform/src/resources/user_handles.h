// Handles of the window system's per-program objects that are not windows (menus, accelerator
// tables): a slot and a generation, so a destroyed or forged handle is found out, never followed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace resources {

// Maps opaque handles to shared objects through slots that are reused after removal. A handle
// packs the slot index plus one into its low 16 bits and the slot's generation above them, and
// lookups check both under one mutex. Callers receive a shared_ptr, so an object in use outlives
// the removal of its handle.
template<typename T>
class UserHandles {
public:
    void* add(std::shared_ptr<T> object)
    {
        std::lock_guard guard(m_lock);
        size_t slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            slot = m_slots.size();
            m_slots.push_back({});
        }
        auto& entry = m_slots[slot];
        entry.object = std::move(object);
        // Reuse changes the generation: slot 0 first gives handle 0x00010001 and, after a removal,
        // 0x00020001, so the old value no longer matches.
        entry.generation = uint16_t(entry.generation + 1 ? entry.generation + 1 : 1);
        return reinterpret_cast<void*>(uintptr_t((uint32_t(entry.generation) << 16) | uint32_t(slot + 1)));
    }

    std::shared_ptr<T> get(const void* handle)
    {
        std::lock_guard guard(m_lock);
        auto* entry = find(handle);
        return entry ? entry->object : nullptr;
    }

    bool remove(const void* handle)
    {
        std::lock_guard guard(m_lock);
        auto* entry = find(handle);
        if (!entry)
            return false;
        entry->object.reset();
        m_free.push_back(size_t(reinterpret_cast<uintptr_t>(handle) & 0xFFFF) - 1);
        return true;
    }

private:
    struct Entry {
        std::shared_ptr<T> object;
        uint16_t generation { 0 };
    };

    // The caller must hold m_lock and use the result only while holding it, since add can grow
    // m_slots and move the entries.
    Entry* find(const void* handle)
    {
        uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        size_t slot = value & 0xFFFF;
        if (value >> 32 || slot == 0 || slot > m_slots.size())
            return nullptr;
        auto& entry = m_slots[slot - 1];
        if (!entry.object || entry.generation != uint16_t(value >> 16))
            return nullptr;
        return &entry;
    }

    std::mutex m_lock;
    std::vector<Entry> m_slots;
    std::vector<size_t> m_free;
};

} // namespace resources
