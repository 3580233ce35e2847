// Every handle the platform hands a program is a slot of one of these tables. The value carries the
// kind's tag, the slot's generation and the slot, so a handle of one kind given to another kind's
// call, a closed handle whose slot was reused and a forged value are all refused by the lookup —
// never a dangling pointer, never another object.
//
//   bit 31     0 (the predefined registry keys and INVALID_HANDLE_VALUE live up there)
//   bits 27-30 the kind's tag (HandleKind), never 0, so no handle equals a window handle
//   bits 18-26 the slot's generation, bumped each time the slot is freed
//   bits 2-17  the slot + 1 (handles stay multiples of 4, as programs expect)
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace host {

// One tag per kind of handle, in one place. Window handles are made by the device server and carry
// no tag (bits 27-30 zero).
enum class HandleKind : uint8_t {
    File = 1,
    FindSearch = 2,
    StreamDevice = 3,
    Thread = 4,
    Process = 5,
    Event = 6,
    RegistryKey = 7,
    GdiObject = 8,
    DeviceContext = 9,
    Module = 10,
};

constexpr unsigned k_handle_tag_shift = 27;
constexpr uintptr_t k_handle_tag_mask = 0xF;
constexpr unsigned k_handle_generation_shift = 18;
constexpr uintptr_t k_handle_generation_mask = 0x1FF;
constexpr uintptr_t k_handle_slot_mask = 0xFFFF;

// The kind a handle value claims to be, or nullopt-like 0 for values no table made.
inline unsigned handle_tag_of(uintptr_t value)
{
    if (value >> 31 != 0 || (value & 3) != 0)
        return 0;
    return unsigned((value >> k_handle_tag_shift) & k_handle_tag_mask);
}

template<typename T>
class HandleSlots {
public:
    // Null when every slot is taken (the caller reports it as out of memory).
    uintptr_t add(HandleKind kind, std::shared_ptr<T> object)
    {
        std::lock_guard guard(m_lock);
        size_t slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            if (m_slots.size() >= k_handle_slot_mask)
                return 0;
            slot = m_slots.size();
            m_slots.emplace_back();
        }
        auto& entry = m_slots[slot];
        entry.object = std::move(object);
        entry.kind = kind;
        return uintptr_t(kind) << k_handle_tag_shift | entry.generation << k_handle_generation_shift
            | (slot + 1) << 2;
    }

    std::shared_ptr<T> get(uintptr_t handle)
    {
        std::lock_guard guard(m_lock);
        auto* entry = find(handle);
        return entry ? entry->object : nullptr;
    }

    // The kind the handle was made for, when it is a live handle of this table.
    bool is_kind(uintptr_t handle, HandleKind kind)
    {
        std::lock_guard guard(m_lock);
        auto* entry = find(handle);
        return entry && entry->kind == kind;
    }

    // Frees the slot; the object is handed back so that its destructor (closing a host descriptor,
    // for instance) runs outside the table's lock.
    std::shared_ptr<T> remove(uintptr_t handle)
    {
        std::lock_guard guard(m_lock);
        auto* entry = find(handle);
        if (!entry)
            return nullptr;
        auto object = std::move(entry->object);
        entry->object = nullptr;
        entry->generation = (entry->generation + 1) & k_handle_generation_mask;
        m_free.push_back(size_t(entry - m_slots.data()));
        return object;
    }

private:
    struct Slot {
        std::shared_ptr<T> object;
        uintptr_t generation { 0 };
        HandleKind kind {};
    };

    Slot* find(uintptr_t handle)
    {
        unsigned tag = handle_tag_of(handle);
        if (tag == 0)
            return nullptr;
        size_t slot_plus_one = (handle >> 2) & k_handle_slot_mask;
        if (slot_plus_one == 0 || slot_plus_one > m_slots.size())
            return nullptr;
        auto& entry = m_slots[slot_plus_one - 1];
        if (!entry.object || unsigned(entry.kind) != tag
            || entry.generation != ((handle >> k_handle_generation_shift) & k_handle_generation_mask))
            return nullptr;
        return &entry;
    }

    std::mutex m_lock;
    std::vector<Slot> m_slots;
    std::vector<size_t> m_free;
};

} // namespace host
