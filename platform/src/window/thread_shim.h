// FIXME: stands in for host/threads.h until the thread implementation is on main; same names, so
// the switch is the alias in waits.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "host/api.h"
#include "windef.h"

namespace window::shim {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

class Thread {
public:
    explicit Thread(DWORD id)
        : m_id(id)
    {
    }
    DWORD id() const { return m_id; }
    void wake()
    {
        {
            std::lock_guard guard(m_lock);
            // The count changes under the lock, so it cannot slip in between a waiter's check and
            // its sleep, which would lose the wake.
            m_generation.fetch_add(1);
        }
        m_cv.notify_all();
    }
    uint32_t wake_generation() const { return m_generation.load(); }
    // The caller reads wake_generation() before looking for work and passes it as `seen`. If it
    // read 4 and a wake made it 5 meanwhile, this returns true at once. False means the deadline
    // passed with no change; without a deadline it waits until a wake comes.
    bool wait(uint32_t seen, Deadline deadline)
    {
        std::unique_lock lock(m_lock);
        auto changed = [&] { return m_generation.load() != seen; };
        if (!deadline) {
            m_cv.wait(lock, changed);
            return true;
        }
        return m_cv.wait_until(lock, *deadline, changed);
    }

private:
    DWORD m_id;
    std::atomic<uint32_t> m_generation { 0 };
    std::mutex m_lock;
    std::condition_variable m_cv;
};

Thread& current();
std::shared_ptr<Thread> current_shared();
bool wait_for_wake(uint32_t seen, Deadline deadline);

class BlockedScope {
public:
    BlockedScope() = default;
    // Runs the safe point on every way out of the scope, early returns included.
    ~BlockedScope() { host::safe_point(); }
    BlockedScope(const BlockedScope&) = delete;
    BlockedScope& operator=(const BlockedScope&) = delete;
};

} // namespace window::shim
