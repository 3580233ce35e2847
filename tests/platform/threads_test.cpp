// Threads: creation, exit codes, suspension at safe points, priorities, the host's interruptible wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "host/threads.h"
#include "test_device.h"
#include "windows.h"

namespace {

// Generous: only a failing test waits this long.
template<typename Condition>
bool eventually(Condition condition)
{
    // The steady clock keeps the limit right even if the system time is changed during the run.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition runs at least once and again on each round, so it may carry a side effect, as
    // the assignment in thread_of does.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Long enough for a thread that is not held to get on with its work.
void pause_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Polls until the thread with this id has a record, since a lookup may come back empty. The lambda
// stores what it finds in the local, so the last lookup is also the result. After 30 seconds
// without one the result is null, which is why callers assert on it before using is_held or
// is_blocked.
std::shared_ptr<host::threads::Thread> thread_of(DWORD id)
{
    std::shared_ptr<host::threads::Thread> thread;
    eventually([&] { return (thread = host::threads::find(id)) != nullptr; });
    return thread;
}

// Lives on the test's stack while the thread reaches it through its start parameter, so the thread
// has to end before the test returns. The fields both sides touch while the thread runs are
// atomic.
struct Shared {
    std::atomic<int> progress { 0 };
    std::atomic<bool> go { false };
    std::atomic<bool> done { false };
    std::atomic<DWORD> value { 0 };
    // Needs no atomic: it is set before the thread is created and only read afterwards.
    HANDLE event { nullptr };
};

} // namespace

TEST(Threads, RunsTheRoutineAndSignalsItsEndWithTheExitCode)
{
    Shared shared;
    shared.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID parameter) -> DWORD {
        auto* shared = static_cast<Shared*>(parameter);
        shared->value = GetCurrentThreadId();
        WaitForSingleObject(shared->event, INFINITE);
        // The top bit is set, so the check on the exit code also shows that all 32 bits come
        // through unchanged.
        return 0x8000002A;
    }, &shared, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // Zero means the routine has not run yet, which works because the id was just checked to be
    // non-zero.
    ASSERT_TRUE(eventually([&] { return shared.value.load() != 0; }));
    EXPECT_EQ(shared.value.load(), id);

    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // The routine cannot have ended here, as it waits without limit on an event that is set only
    // further down.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetEvent(shared.event);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0x8000002Au);
    // An ended thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(shared.event);
}

TEST(Threads, ExitThreadUnwindsAndEndsWithItsCode)
{
    // Static, so that the destructor of the local Guard can reach it and the lambda needs no
    // capture; a capturing lambda would not convert to the plain function pointer CreateThread
    // takes. A static outlives one run of the test, hence the reset on the next line.
    static std::atomic<bool> unwound;
    unwound = false;
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
        struct Guard {
            ~Guard() { unwound = true; }
        } guard;
        ExitThread(42);
        // Must not be reached. If ExitThread came back, the exit code would be 7 instead of 42.
        return 7;
    }, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // Read right after the wait, so the destructors must have run before the thread's handle is
    // signalled.
    EXPECT_TRUE(unwound);
    CloseHandle(thread);
}

TEST(Threads, CreatedSuspendedRunsOnlyOnceResumed)
{
    Shared shared;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID parameter) -> DWORD {
        static_cast<Shared*>(parameter)->progress = 1;
        return 0;
    }, &shared, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    auto record = thread_of(id);
    ASSERT_TRUE(record);
    // Waiting for the hold first gives the zero checked below its meaning: the thread exists and
    // is stopped, and is not merely slow to start.
    ASSERT_TRUE(eventually([&] { return record->is_held(); }));
    pause_a_little();
    EXPECT_EQ(shared.progress.load(), 0);
    // ResumeThread returns the count from before the call: 1 from CREATE_SUSPENDED, now 0, so the
    // thread runs.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(shared.progress.load(), 1);
    // Resuming a thread that is not suspended changes nothing.
    EXPECT_EQ(ResumeThread(thread), 0u);
    CloseHandle(thread);
}

// A suspension does not stop a thread where it is: it stops at its next platform call and stays
// there, with nested suspensions counted, until the last matching resume.
TEST(Threads, SuspensionTakesEffectAtTheNextPlatformCall)
{
    Shared shared;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID parameter) -> DWORD {
        auto* shared = static_cast<Shared*>(parameter);
        // No platform call while it spins: a suspension cannot stop it here.
        while (!shared->go.load())
            shared->progress = 1;
        // Marks the way out of the spin. The loop below calls GetTickCount before it adds
        // anything, so a thread stopped in its first call leaves exactly 2 here.
        shared->progress = 2;
        while (!shared->done.load()) {
            GetTickCount();
            shared->progress.fetch_add(1);
        }
        return 0;
    }, &shared, 0, &id);
    auto record = thread_of(id);
    ASSERT_TRUE(record);
    ASSERT_TRUE(eventually([&] { return shared.progress.load() == 1; }));

    // The count goes from 0 to 1, and the old value is returned.
    EXPECT_EQ(SuspendThread(thread), 0u);
    pause_a_little();
    // Suspended by count but still spinning, so not held: the two states are separate.
    EXPECT_FALSE(record->is_held());
    shared.go = true;
    ASSERT_TRUE(eventually([&] { return record->is_held(); }));
    // It stopped at its first GetTickCount: it never got past it.
    int stopped_at = shared.progress.load();
    EXPECT_EQ(stopped_at, 2);

    // The count goes from 1 to 2 here and back to 1 with the next resume, which returns 2. One
    // suspension is still left, so the thread must stay held and its progress unchanged.
    EXPECT_EQ(SuspendThread(thread), 1u);
    EXPECT_EQ(ResumeThread(thread), 2u);
    pause_a_little();
    EXPECT_TRUE(record->is_held());
    EXPECT_EQ(shared.progress.load(), stopped_at);

    // Takes the count from 1 to 0 and lets the thread go. The further resume below finds 0 and
    // leaves it there.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_TRUE(eventually([&] { return shared.progress.load() > stopped_at; }));
    EXPECT_EQ(ResumeThread(thread), 0u);
    // Ends the loop; without it the wait on the thread would run into its time limit.
    shared.done = true;
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// The updater's case: the worker is suspended while it waits; the wait ends, and the worker stops
// before the call returns until it is resumed.
TEST(Threads, ThreadSuspendedInsideAWaitStopsWhenTheWaitEnds)
{
    Shared shared;
    shared.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID parameter) -> DWORD {
        auto* shared = static_cast<Shared*>(parameter);
        shared->value = WaitForSingleObject(shared->event, INFINITE);
        shared->done = true;
        return 0;
    }, &shared, 0, &id);
    auto record = thread_of(id);
    ASSERT_TRUE(record);
    // The suspension has to land while the thread is inside the wait. Suspending earlier could
    // stop it on the way into the call, which is a different case.
    ASSERT_TRUE(eventually([&] { return record->is_blocked(); }));
    EXPECT_EQ(SuspendThread(thread), 0u);
    SetEvent(shared.event);
    ASSERT_TRUE(eventually([&] { return record->is_held(); }));
    pause_a_little();
    // The event has been set and the thread is held, yet the line after the wait has not run: the
    // call has not returned to the routine.
    EXPECT_FALSE(shared.done.load());
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(shared.done.load());
    EXPECT_EQ(shared.value.load(), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(shared.event);
}

TEST(Threads, SuspendingItselfStopsAtOnce)
{
    Shared shared;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID parameter) -> DWORD {
        auto* shared = static_cast<Shared*>(parameter);
        // The call returns only after another thread resumes this one, so both value and done are
        // written after the resume.
        shared->value = SuspendThread(GetCurrentThread());
        shared->done = true;
        return 0;
    }, &shared, 0, &id);
    auto record = thread_of(id);
    ASSERT_TRUE(record);
    // Only the thread itself asks for the suspension, so being held shows that its own call
    // stopped it.
    ASSERT_TRUE(eventually([&] { return record->is_held(); }));
    pause_a_little();
    EXPECT_FALSE(shared.done.load());
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(shared.value.load(), 0u); // the count before its own suspension
    CloseHandle(thread);
}

TEST(Threads, PrioritiesAreTheDevicesEightLevels)
{
    HANDLE self = GetCurrentThread();
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
    struct Case {
        int priority;
        BOOL result;
        DWORD error;
    };
    // Valid levels run from 0 to 7; -1 and 8 are the nearest values outside on either side.
    const Case cases[] = {
        { THREAD_PRIORITY_TIME_CRITICAL, TRUE, 0 },
        { THREAD_PRIORITY_IDLE, TRUE, 0 },
        { THREAD_PRIORITY_ABOVE_NORMAL, TRUE, 0 },
        { -1, FALSE, ERROR_INVALID_PARAMETER },
        { 8, FALSE, ERROR_INVALID_PARAMETER },
    };
    int expected = THREAD_PRIORITY_NORMAL;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Clears what an earlier case left, so an error must come from this call, and a success is
        // seen to set none.
        SetLastError(0);
        EXPECT_EQ(SetThreadPriority(self, cases[i].priority), cases[i].result) << "case " << i;
        EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
        // A refused value must leave the priority alone: after -1 and 8 it is still
        // THREAD_PRIORITY_ABOVE_NORMAL, the last one accepted.
        if (cases[i].result)
            expected = cases[i].priority;
        EXPECT_EQ(GetThreadPriority(self), expected) << "case " << i;
    }
    // The wider scale has 256 levels, and the eight are its last ones, starting at 248. So 251 is
    // 248 + 3, the normal level, which also puts the test's thread back where it began.
    EXPECT_TRUE(CeSetThreadPriority(self, 251));
    EXPECT_EQ(CeGetThreadPriority(self), 251);
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
}

TEST(Threads, CallsOnHandlesThatAreNoThreadsFail)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A made-up value that no call in this test returned.
    HANDLE forged = reinterpret_cast<HANDLE>(0x7FFC);
    DWORD code = 0;
    struct Case {
        const char* call;
        // Each call is wrapped so that it runs inside the loop, right after the last error is
        // cleared. BOOL and int results are cast to DWORD so that one table can hold them all.
        std::function<DWORD()> run;
        DWORD result;
    };
    const Case cases[] = {
        { "SuspendThread(NULL)", [&] { return SuspendThread(nullptr); }, DWORD(-1) },
        { "SuspendThread(event)", [&] { return SuspendThread(event); }, DWORD(-1) },
        { "ResumeThread(forged)", [&] { return ResumeThread(forged); }, DWORD(-1) },
        { "GetExitCodeThread(event)", [&] { return DWORD(GetExitCodeThread(event, &code)); }, DWORD(FALSE) },
        { "SetThreadPriority(forged)", [&] { return DWORD(SetThreadPriority(forged, 3)); }, DWORD(FALSE) },
        { "GetThreadPriority(event)", [&] { return DWORD(GetThreadPriority(event)); }, DWORD(THREAD_PRIORITY_ERROR_RETURN) },
        { "WaitForSingleObject(NULL)", [&] { return WaitForSingleObject(nullptr, 0); }, WAIT_FAILED },
        { "WaitForSingleObject(INVALID_HANDLE_VALUE)", [&] { return WaitForSingleObject(INVALID_HANDLE_VALUE, 0); }, WAIT_FAILED },
    };
    for (auto& entry : cases) {
        SetLastError(0);
        EXPECT_EQ(entry.run(), entry.result) << entry.call;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << entry.call;
    }
    CloseHandle(event);
}

// What the window system builds its message waits on.
TEST(Threads, InterruptibleWaitsEndOnWake)
{
    using namespace host::threads;
    std::atomic<DWORD> result { 0 };
    std::atomic<DWORD> id { 0 };
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread waiter([&] {
        Thread& self = current();
        // Read before the id is published. The test can wake this thread only after it sees the
        // id, so a wake always comes after the generation remembered here.
        uint32_t seen = self.wake_generation();
        id = self.id();
        // The event is never set and no deadline is given, so only the wake can end this wait. Its
        // result is one past the last handle: with one handle, index 0 would be the event and 1 is
        // the wake.
        result = wait_for_objects(std::span(&event, 1), WaitMode::Any, std::nullopt, seen).value();
    });
    ASSERT_TRUE(eventually([&] { return id.load() != 0; }));
    // One lookup is enough, since the waiter called current() before it stored its id.
    auto record = find(id);
    ASSERT_TRUE(record);
    ASSERT_TRUE(eventually([&] { return record->is_blocked(); }));
    record->wake();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);

    // Without a wake the plain interruptible wait times out.
    uint32_t seen = current().wake_generation();
    EXPECT_FALSE(wait_for_wake(seen, deadline_after(20)));
    // This wake comes before the wait that reports it. The wait still succeeds because it compares
    // with the older generation in seen, so a wake between reading the generation and waiting is
    // not lost.
    current().wake();
    EXPECT_TRUE(wait_for_wake(seen, deadline_after(20)));
    CloseHandle(event);
}
