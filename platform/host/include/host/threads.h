// Threads of a device program and the waits they block in, for the parts of the host that build
// their own blocking calls (the window system's message waits, sent messages between threads).
//
// Suspension. SuspendThread on another thread takes effect at that thread's next platform call:
// every API function starts with API_ENTRY(), which is safe_point(), and a suspended thread stops
// there until the matching ResumeThread. A thread blocked inside a platform wait keeps waiting while
// it is suspended and stops at the safe point once the blocking part ends, before the call returns.
// A blocking call of the host therefore looks like this:
//
//     host::threads::BlockedScope blocked;          // passes the safe point when it ends
//     for (;;) {
//         uint32_t seen = self.wake_generation();   // before looking at the condition
//         if (condition())
//             break;
//         if (!host::threads::wait_for_wake(seen, deadline))
//             break;                                // timed out
//     }
//
// and whoever makes the condition true calls wake() on the waiting thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "host/api.h"
#include "host/handles.h"
#include "windef.h"

namespace host {

namespace threads {
class WaitContext;
}

// A kernel object a thread can wait for: threads and processes (signalled once they end) and events.
// Its state is guarded by the dispatch lock of the process (and, for objects shared by every process
// of the device, by the device-wide lock as well); the state word changes whenever the state may have
// changed, so a waiter that read the word before checking the state never misses a change.
class Waitable : public KernelObject {
public:
    Waitable* as_waitable() override { return this; }

    // The futex word waiters sleep on. Shared by every process of the device when device_wide().
    virtual std::atomic<uint32_t>& state_word() = 0;
    virtual bool device_wide() const { return false; }

    // The following run with the dispatch lock (and the device-wide lock when device_wide()) held.
    // A wait announces itself once, so that a pulse can release exactly the waiters present then.
    virtual void begin_wait(uint32_t& ticket) { ticket = 0; }
    virtual void end_wait() { }
    virtual bool is_signalled(uint32_t ticket) = 0;
    // Takes the signal when the wait is satisfied by this object (auto-reset events reset).
    virtual void consume(uint32_t ticket) { }

    // Threads and processes: their exit code, STILL_ACTIVE while they run.
    virtual DWORD exit_code() { return STILL_ACTIVE; }
};

namespace threads {

using Clock = std::chrono::steady_clock;
// When a wait gives up; nullopt waits without a limit (INFINITE).
using Deadline = std::optional<Clock::time_point>;
Deadline deadline_after(DWORD milliseconds);

// A thread of the program: one made by CreateThread, or any other thread (the program's main thread,
// the host's own threads) from its first platform call on.
class Thread : public Waitable {
public:
    ~Thread() override;
    ObjectKind kind() const override { return ObjectKind::Thread; }

    // The device's thread id (unique on the device; the main thread's id is the process id).
    DWORD id() const { return m_id.load(std::memory_order_acquire); }

    // Interrupts an interruptible wait of this thread (wait_for_wake, or wait_for_objects with a
    // generation): the generation moves on and the waiter returns.
    void wake();
    uint32_t wake_generation() const { return m_wake_word.load(std::memory_order_acquire); }

    // For tests and diagnostics: stopped at a safe point by a suspension / inside a platform wait.
    bool is_held() const { return m_held.load(std::memory_order_acquire); }
    bool is_blocked() const { return m_blocked.load(std::memory_order_acquire) > 0; }
    DWORD suspend_count() const { return m_suspend_count.load(std::memory_order_acquire); }

    // SuspendThread / ResumeThread: the previous suspend count.
    DWORD suspend();
    DWORD resume();

    bool has_ended();
    DWORD exit_code() override;  // STILL_ACTIVE while it runs

    int priority() const { return m_priority.load(); }
    void set_priority(int ce_priority) { m_priority.store(ce_priority); }

    // Waitable
    std::atomic<uint32_t>& state_word() override { return m_state_word; }
    bool is_signalled(uint32_t) override { return m_ended; }

    // Internal to the thread implementation.
    Thread();
    static void attach(const std::shared_ptr<Thread>& thread);  // to the calling thread
    void finish(DWORD exit_code);
    void hold_while_suspended();
    std::atomic<uint32_t>& wake_word() { return m_wake_word; }
    std::atomic<DWORD> m_pending_exit_code { 0 };
    std::atomic<int> m_blocked { 0 };

private:
    std::atomic<DWORD> m_id { 0 };
    std::atomic<uint32_t> m_suspend_count { 0 };
    std::atomic<bool> m_held { false };
    std::atomic<uint32_t> m_wake_word { 0 };
    std::atomic<uint32_t> m_state_word { 0 };
    std::atomic<int> m_priority { 251 };  // the device's normal priority
    bool m_ended { false };               // under the dispatch lock
    DWORD m_exit_code { 0 };              // under the dispatch lock
};

// The calling thread (created on first use for threads the platform did not start).
Thread& current();
std::shared_ptr<Thread> current_shared();
// A live thread of this process by id, or nullptr.
std::shared_ptr<Thread> find(DWORD id);

using host::safe_point;

// Marks the calling thread as blocked in a platform wait for as long as it lives, and passes the
// safe point when it ends: a thread suspended meanwhile stops there.
class BlockedScope {
public:
    BlockedScope();
    ~BlockedScope();
    BlockedScope(const BlockedScope&) = delete;
    BlockedScope& operator=(const BlockedScope&) = delete;

private:
    Thread& m_thread;
};

// The interruptible wait: returns true once the calling thread's wake generation differs from
// `seen`, false when the deadline passed first.
bool wait_for_wake(uint32_t seen, Deadline deadline);

enum class WaitMode {
    Any,
    All,
};

// The wait behind WaitForSingleObject and WaitForMultipleObjects: WAIT_OBJECT_0 + i for the object
// that satisfied it (the first signalled one for Any, 0 for All), WAIT_TIMEOUT, or an error
// (ERROR_INVALID_HANDLE for a handle that is no waitable object, ERROR_INVALID_PARAMETER for no
// handles or more than MAXIMUM_WAIT_OBJECTS). With `interrupt` set to
// a wake generation read before the caller looked at its own condition, a wake() of the calling
// thread ends the wait with WAIT_OBJECT_0 + handles.size() (the way a message wakes a message wait).
// The caller is marked blocked and passes the safe point before this returns.
ErrorOr<DWORD> wait_for_objects(std::span<const HANDLE> handles, WaitMode mode, Deadline deadline,
    std::optional<uint32_t> interrupt = std::nullopt);

// Resolves a handle to a waitable object, including the pseudo handles of the current thread and
// process; nullptr for anything else.
std::shared_ptr<Waitable> waitable_from_handle(HANDLE handle);
// A thread of this process by handle (pseudo handle included), or nullptr.
std::shared_ptr<Thread> thread_from_handle(HANDLE handle);

// Wakes every thread sleeping on a state word. Whoever changes a Waitable's state bumps its word
// and calls this after releasing the locks.
void wake_all(std::atomic<uint32_t>& word, bool device_wide);

} // namespace threads
} // namespace host
