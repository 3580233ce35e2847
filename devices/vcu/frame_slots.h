// The codec's frame buffers and who owns each: the rule that keeps the codec from writing a picture
// the renderer still shows. RELEASE_FRAME comes from another thread while DECODE runs, so every
// change of ownership happens under one lock, held only for the change itself.
//
//   Free ──take (DECODE, decode order)──▶ Decoding ──show (picture written)──▶ Displayed
//     ▲                                      │                                    │
//     └──────── reclaim (no picture came) ◀──┘                 RELEASE_FRAME ─────┘
//
// The codec writes a slot only while it is Decoding: a Displayed slot is the program's until released.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace devices::vcu {

class FrameSlots {
public:
    enum class State {
        Free,
        Decoding,  // taken for an input; its picture is not written yet
        Displayed, // written and reported for display; the program holds it until it releases it
    };

    void reset(uint32_t count);
    uint32_t count() const;
    // Takes the lowest Free slot for the input with sequence number `sequence`.
    std::optional<uint32_t> take(uint64_t sequence);
    // The Decoding slot of an input, if it still waits for its picture.
    std::optional<uint32_t> waiting_for(uint64_t sequence) const;
    // Decoding -> Displayed, once its picture is written.
    void show(uint32_t index);
    // Decoding -> Free, for a slot whose picture will not be written after all.
    void give_back(uint32_t index);
    // Decoding -> Free, for inputs that gave no picture; returns the slots given back.
    std::vector<uint32_t> reclaim_older_than(uint64_t sequence);
    // Displayed -> Free. False (and nothing changes) for any other slot.
    bool release(uint32_t index);
    State state(uint32_t index) const;

private:
    struct Slot {
        State state { State::Free };
        uint64_t sequence { 0 };
    };
    mutable std::mutex m_lock;
    std::vector<Slot> m_slots;
};

} // namespace devices::vcu
