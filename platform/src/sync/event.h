// Events. An unnamed event lives in the process; a named one in the device-wide table of named
// events (named_events.h), where every process of the device finds it by name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "host/threads.h"

namespace host::sync {

// The state of one event, wherever it lives (process memory, or the shared mapping of the
// device-wide table). Guarded by the dispatch lock, or the device-wide lock for named events.
struct EventState {
    std::atomic<uint32_t> word;  // bumped on every change a waiter may be waiting for
    uint32_t manual_reset;
    uint32_t signalled;
    uint32_t waiters;      // threads inside a wait for it, for PulseEvent
    uint32_t pulse_generation;
    uint32_t pulse_left;   // waiters present at the last pulse that may still take it

    void initialise(bool manual, bool initially_signalled);
    void set();
    void reset();
    void pulse();
    void begin_wait(uint32_t& ticket);
    void end_wait();
    bool is_signalled(uint32_t ticket) const;
    void consume(uint32_t ticket);
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "event words live in shared memory");

class Event : public Waitable {
public:
    ObjectKind kind() const override { return ObjectKind::Event; }

    virtual void set() = 0;
    virtual void reset() = 0;
    virtual void pulse() = 0;
};

} // namespace host::sync
