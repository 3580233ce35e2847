/*
 * Tracks frame-buffer ownership as a small state machine per slot, searched linearly under one
 * mutex. The sequence number stored by take ties a slot to its input, and waiting_for and
 * reclaim_older_than trust it only while the slot is Decoding. Transitions test the current state
 * first, so a mistimed call changes nothing.
 */
#include "vcu/frame_slots.h"

namespace devices::vcu {

void FrameSlots::reset(uint32_t count)
{
    std::lock_guard guard(m_lock);
    // Forgets all earlier owners; after reset(0) every index is out of range, so release fails.
    m_slots.assign(count, Slot {});
}

uint32_t FrameSlots::count() const
{
    std::lock_guard guard(m_lock);
    return uint32_t(m_slots.size());
}

std::optional<uint32_t> FrameSlots::take(uint64_t sequence)
{
    std::lock_guard guard(m_lock);
    for (uint32_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].state == State::Free) {
            m_slots[i] = { State::Decoding, sequence };
            return i;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> FrameSlots::waiting_for(uint64_t sequence) const
{
    std::lock_guard guard(m_lock);
    for (uint32_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].state == State::Decoding && m_slots[i].sequence == sequence)
            return i;
    }
    return std::nullopt;
}

void FrameSlots::show(uint32_t index)
{
    std::lock_guard guard(m_lock);
    if (index < m_slots.size() && m_slots[index].state == State::Decoding)
        m_slots[index].state = State::Displayed;
}

void FrameSlots::give_back(uint32_t index)
{
    std::lock_guard guard(m_lock);
    if (index < m_slots.size() && m_slots[index].state == State::Decoding)
        m_slots[index].state = State::Free;
}

std::vector<uint32_t> FrameSlots::reclaim_older_than(uint64_t sequence)
{
    std::lock_guard guard(m_lock);
    std::vector<uint32_t> reclaimed;
    for (uint32_t i = 0; i < m_slots.size(); ++i) {
        // Strictly older: with sequence 5, a slot taken for 4 is freed and one for 5 stays. A slot
        // taken with UINT64_MAX never qualifies.
        if (m_slots[i].state == State::Decoding && m_slots[i].sequence < sequence) {
            m_slots[i].state = State::Free;
            reclaimed.push_back(i);
        }
    }
    return reclaimed;
}

bool FrameSlots::release(uint32_t index)
{
    std::lock_guard guard(m_lock);
    // A repeated release fails until the slot is shown again.
    if (index >= m_slots.size() || m_slots[index].state != State::Displayed)
        return false;
    m_slots[index].state = State::Free;
    return true;
}

FrameSlots::State FrameSlots::state(uint32_t index) const
{
    std::lock_guard guard(m_lock);
    // Free is also the answer for an index out of range.
    return index < m_slots.size() ? m_slots[index].state : State::Free;
}

} // namespace devices::vcu
