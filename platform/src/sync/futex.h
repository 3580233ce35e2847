// Futex words: the one way every wait of the platform sleeps. A word is private to the process, or
// shared by every process of the device when it lives in a shared mapping under run/.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "host/threads.h"

namespace host::futex {

struct Word {
    std::atomic<uint32_t>* address;
    uint32_t expected;   // the value read before the condition was checked
    bool device_wide;
};

// Sleeps until one of the words differs from its expected value, a wake arrives on one of them, or
// the deadline passes. Returns false on time-out; spurious returns are allowed, so callers re-check.
bool wait_any(std::span<const Word> words, threads::Deadline deadline);

void wake_all(std::atomic<uint32_t>& word, bool device_wide);

} // namespace host::futex
