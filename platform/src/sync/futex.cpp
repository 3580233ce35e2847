/*
 * Puts threads to sleep on 32-bit words and wakes them through the Linux futex calls. A waiter
 * passes the value it read before checking its condition; if the word has moved on since, the
 * kernel refuses to sleep, so a change made in between is not lost. wait_any picks the way by the
 * number of words: a plain sleep for none, a single futex wait for one, futex_waitv for several,
 * and polling where that call cannot serve. The side that changes a word must do so before calling
 * wake_all, with the same device_wide choice as the waiter.
 */
#include "sync/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

namespace host::futex {

namespace {

// Splits the time into whole seconds and the rest: 2.5 s becomes { 2, 500000000 }. Times before
// the clock's epoch become 0, since the kernel rejects a negative timespec.
timespec to_timespec(threads::Clock::time_point when)
{
    auto since = when.time_since_epoch();
    if (since.count() < 0)
        since = {};
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return timespec { static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count()) };
}

bool passed(const threads::Deadline& deadline)
{
    return deadline && threads::Clock::now() >= *deadline;
}

// One word: FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, the clock of steady_clock.
bool wait_one(const Word& word, const threads::Deadline& deadline)
{
    timespec until {};
    if (deadline)
        until = to_timespec(*deadline);
    int op = FUTEX_WAIT_BITSET | (word.device_wide ? 0 : FUTEX_PRIVATE_FLAG);
    long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word.address), op, word.expected,
        deadline ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    // Only a time-out counts as false. A word that already differs (EAGAIN) and a signal (EINTR)
    // return true, and the caller checks its condition again.
    if (rc != 0 && errno == ETIMEDOUT)
        return false;
    return true;
}

// Remembers ENOSYS for the whole process, so later waits skip the failing call.
std::atomic<bool> g_waitv_missing { false };

} // namespace

bool wait_any(std::span<const Word> words, threads::Deadline deadline)
{
    // An expired deadline returns false without looking at the words, so callers check their
    // condition before they wait.
    if (passed(deadline))
        return false;
    if (words.empty()) {
        // Nothing can wake us but the clock.
        if (!deadline) {
            // pause() returns after a signal handler has run, hence the loop.
            for (;;)
                pause();
        }
        std::this_thread::sleep_until(*deadline);
        return false;
    }
    // A time-out reported while the clock has not yet reached the deadline is passed on as a
    // spurious wake.
    if (words.size() == 1)
        return wait_one(words[0], deadline) || !passed(deadline);

    if (!g_waitv_missing && words.size() <= FUTEX_WAITV_MAX) {
        std::vector<futex_waitv> vector(words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            vector[i].val = words[i].expected;
            vector[i].uaddr = reinterpret_cast<uintptr_t>(words[i].address);
            vector[i].flags = FUTEX_32 | (words[i].device_wide ? 0 : FUTEX_PRIVATE_FLAG);
            vector[i].__reserved = 0;
        }
        timespec until {};
        if (deadline)
            until = to_timespec(*deadline);
        long rc = syscall(SYS_futex_waitv, vector.data(), static_cast<unsigned>(vector.size()), 0,
            deadline ? &until : nullptr, CLOCK_MONOTONIC);
        // A result of 0 or more is the index of a woken word; callers get only true and look for
        // themselves.
        if (rc >= 0 || errno == EAGAIN || errno == EINTR)
            return true;
        if (errno == ETIMEDOUT)
            return false;
        // Any other error also falls through to the polling loop, but for this call only.
        if (errno == ENOSYS)
            g_waitv_missing = true;
    }
    // FIXME: kernels without futex_waitv (before 5.16) wait for several words by polling; a change
    // is seen within a couple of milliseconds instead of at once.
    for (;;) {
        for (auto& word : words) {
            if (word.address->load(std::memory_order_acquire) != word.expected)
                return true;
        }
        if (passed(deadline))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void wake_all(std::atomic<uint32_t>& word, bool device_wide)
{
    int op = FUTEX_WAKE | (device_wide ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, INT_MAX, nullptr, nullptr, 0);
}

} // namespace host::futex
