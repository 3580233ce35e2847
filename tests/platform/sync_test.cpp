// Events (unnamed and named, across processes), waits for several objects, critical sections,
// interlocked operations, Sleep and the tick count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/state_db.h"
#include "host/text.h"
#include "host/threads.h"
#include "test_device.h"
#include "windows.h"

namespace {

// Polls every 2 ms on the calling thread and gives up after 30 seconds. The condition is tested
// before the deadline, so one that already holds returns at once. It runs while other threads
// work, so whatever it reads must be readable from this thread at that time.
template<typename Condition>
bool eventually(Condition condition)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::u16string wide(const std::string& text) { return host::from_utf8(text); }

// A name no other test (or earlier run) uses.
std::u16string unique_name(const char* what)
{
    // The process id separates runs, the counter separates calls within one run, as in
    // "test/wake/1234/2". The counter is a plain int, so names must be made on one thread at a
    // time. A child has another process id and therefore gets the name as an argument.
    static int counter = 0;
    return wide(std::string("test/") + what + "/" + std::to_string(getpid()) + "/" + std::to_string(++counter));
}

// Reads the count kept in the state database; a name without a row counts as 0. The statement is
// declared after the guard, so it is destroyed before the lock is released.
int64_t set_count(const std::u16string& name)
{
    auto& db = host::StateDb::the();
    std::lock_guard guard(db.lock());
    host::Statement query(db.handle(), "SELECT sets FROM event_count WHERE name = ?1");
    query.bind(1, host::to_utf8(name));
    return query.step() ? query.column_int(0) : 0;
}

} // namespace

// ---- events --------------------------------------------------------------------------------------

TEST(Events, AutoResetLetsOneWaitThroughManualResetEvery)
{
    // The action runs first, then a zero wait is compared with wait_result. All steps of a case
    // use the same event, so a wait that takes the signal changes what the next step sees.
    struct Step {
        std::function<BOOL(HANDLE)> action;  // nullptr: only wait
        DWORD wait_result;
    };
    auto set = [](HANDLE h) { return SetEvent(h); };
    auto reset = [](HANDLE h) { return ResetEvent(h); };
    auto pulse = [](HANDLE h) { return PulseEvent(h); };
    struct Case {
        const char* name;
        BOOL manual;
        BOOL initial;
        std::vector<Step> steps;
    };
    // An auto-reset event that starts set satisfies one wait and then times out. A manual-reset
    // event keeps satisfying waits until it is reset. A pulse without waiters ends in the reset
    // state even though the event began set.
    const Case cases[] = {
        { "auto, initially set", FALSE, TRUE, { { nullptr, WAIT_OBJECT_0 }, { nullptr, WAIT_TIMEOUT } } },
        { "auto, set twice is one signal", FALSE, FALSE, { { set, WAIT_OBJECT_0 }, { set, WAIT_OBJECT_0 }, { nullptr, WAIT_TIMEOUT } } },
        { "auto, reset", FALSE, TRUE, { { reset, WAIT_TIMEOUT } } },
        { "manual, stays set", TRUE, FALSE, { { set, WAIT_OBJECT_0 }, { nullptr, WAIT_OBJECT_0 }, { reset, WAIT_TIMEOUT } } },
        { "manual, initially set", TRUE, TRUE, { { nullptr, WAIT_OBJECT_0 }, { nullptr, WAIT_OBJECT_0 } } },
        { "pulse with nobody waiting leaves it reset", TRUE, TRUE, { { pulse, WAIT_TIMEOUT } } },
    };
    for (auto& entry : cases) {
        // Both kinds must behave alike, so each row runs once without a name and once with one.
        for (bool named : { false, true }) {
            // A new name for each pass keeps the state of one case from reaching the next.
            auto name = unique_name("states");
            HANDLE event = CreateEventW(nullptr, entry.manual, entry.initial, named ? name.c_str() : nullptr);
            ASSERT_NE(event, nullptr) << entry.name;
            for (size_t i = 0; i < entry.steps.size(); ++i) {
                if (entry.steps[i].action) {
                    EXPECT_TRUE(entry.steps[i].action(event)) << entry.name << " step " << i;
                }
                // A timeout of 0 only looks at the state and never blocks, but on an auto-reset
                // event a successful look also takes the signal.
                EXPECT_EQ(WaitForSingleObject(event, 0), entry.steps[i].wait_result)
                    << entry.name << (named ? " (named)" : "") << " step " << i;
            }
            CloseHandle(event);
        }
    }
}

TEST(Events, SetWakesAThreadBlockedInAWait)
{
    for (bool named : { false, true }) {
        auto name = unique_name("wake");
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, named ? name.c_str() : nullptr);
        // The start value is no result the wait is expected to give, so finding it later proves
        // that the waiter has not returned yet.
        std::atomic<DWORD> result { 0xDEAD };
        // The limit of 30 seconds means that a lost wake-up ends as WAIT_TIMEOUT and a failed
        // expectation, not as a join that hangs.
        std::thread waiter([&] { result = WaitForSingleObject(event, 30000); });
        // This gives the waiter time to block. If it is slower than that, the test still passes,
        // because the auto-reset event stays set until somebody waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(result.load(), 0xDEADu);
        SetEvent(event);
        waiter.join();
        EXPECT_EQ(result.load(), WAIT_OBJECT_0) << (named ? "named" : "unnamed");
        CloseHandle(event);
    }
}

TEST(Events, PulseReleasesTheWaitersPresentThen)
{
    // A manual-reset pulse lets all three waiters go, an auto-reset pulse just one. The other two
    // then run into their timeout of one second, which is what lets the joins finish.
    for (bool manual : { true, false }) {
        HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::atomic<int> released { 0 };
        std::atomic<int> entered { 0 };
        std::vector<std::thread> threads;
        // The vector has its full size before any thread starts, so each thread fills its own slot
        // and nothing is reallocated under them.
        std::vector<std::shared_ptr<host::threads::Thread>> records(3);
        for (int i = 0; i < 3; ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            threads.emplace_back([&, i] {
                // The record is stored before the counter goes up. Once the main thread has read
                // 3, all slots are filled and can be dereferenced.
                records[i] = host::threads::current_shared();
                ++entered;
                if (WaitForSingleObject(event, 1000) == WAIT_OBJECT_0)
                    ++released;
            });
        }
        ASSERT_TRUE(eventually([&] { return entered.load() == 3; }));
        // Having entered only means that a thread is about to wait. A pulse leaves no signal
        // behind, so a thread that is not blocked yet would miss it; the pulse has to come after
        // all three records report blocked.
        ASSERT_TRUE(eventually([&] {
            for (auto& record : records) {
                if (!record->is_blocked())
                    return false;
            }
            return true;
        }));
        EXPECT_TRUE(PulseEvent(event));
        for (auto& thread : threads)
            thread.join();
        // The count is final only after the joins, since a released thread adds to it after its
        // wait returns.
        EXPECT_EQ(released.load(), manual ? 3 : 1) << (manual ? "manual" : "auto");
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

TEST(Events, BadCallsFail)
{
    // A handle of the wrong kind: it names a thread, so the event calls must refuse it.
    HANDLE thread_handle = GetCurrentThread();
    // MAX_PATH characters before the NUL are already one too many for a name.
    std::u16string too_long(MAX_PATH, u'x');
    struct Case {
        const char* call;
        std::function<bool()> failed;
        DWORD error;
    };
    // Each function returns true when its call reports failure. The lambdas that capture by
    // reference use the locals above, so those must outlive the table.
    const Case cases[] = {
        { "SetEvent(NULL)", [] { return !SetEvent(nullptr); }, ERROR_INVALID_HANDLE },
        { "ResetEvent(thread)", [&] { return !ResetEvent(thread_handle); }, ERROR_INVALID_HANDLE },
        { "PulseEvent(forged)", [] { return !PulseEvent(reinterpret_cast<HANDLE>(0x7FF0)); }, ERROR_INVALID_HANDLE },
        { "OpenEventW(missing)", [] { return !OpenEventW(EVENT_ALL_ACCESS, FALSE, u"test/never created"); }, ERROR_FILE_NOT_FOUND },
        { "OpenEventW(NULL)", [] { return !OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr); }, ERROR_INVALID_PARAMETER },
        { "CreateEventW(name too long)", [&] { return !CreateEventW(nullptr, FALSE, FALSE, too_long.c_str()); }, ERROR_FILENAME_EXCED_RANGE },
    };
    for (auto& entry : cases) {
        // Clearing the error first makes sure that the code checked below was set by this call and
        // not left by the previous row.
        SetLastError(0);
        EXPECT_TRUE(entry.failed()) << entry.call;
        EXPECT_EQ(GetLastError(), entry.error) << entry.call;
    }
}

TEST(NamedEvents, ASecondCreateOpensTheSameEvent)
{
    auto name = unique_name("same");
    // A non-zero error is planted so the check below shows that creating a new event clears it.
    SetLastError(ERROR_GEN_FAILURE);
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // Its own arguments do not matter: the existing event keeps its kind and state.
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(second, nullptr);
    // Opening an existing event is still a success with a usable handle. Only the last error tells
    // the caller that the event was not new.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_NE(second, first);
    // The second call asked for an event that starts set. The timeout shows that this request was
    // ignored.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(first));
    // The signal was given through the first handle and is seen through the second, so both lead
    // to one object.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0); // still manual reset

    HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(ResetEvent(opened));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

    // Names are compared exactly.
    auto other_case = name;
    // The names begin with "test/", so changing unit 0 to a capital T alters nothing but the case.
    other_case[0] = u'T';
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, other_case.c_str()), nullptr);

    // All three handles must go before the check below: one left open would keep the event alive
    // and the open would succeed.
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(opened);
    // With the last handle gone, so is the event.
    SetLastError(0);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// Runs in a process of its own, with the two names as arguments. Each failing step returns a
// different code, so the status that the parent prints tells which one it was: 10 for the open, 11
// for the wait, 12 for the set.
TEST_CHILD(answer_named_event)
{
    auto ping = wide(args.at(0));
    auto pong = wide(args.at(1));
    // Opening instead of creating makes a missing event an error. If the name were not shared, a
    // create would quietly make a private event that nobody sets.
    HANDLE ping_event = OpenEventW(EVENT_ALL_ACCESS, FALSE, ping.c_str());
    if (!ping_event)
        return 10;
    // Created here if the parent has not: the parent then finds it already existing.
    HANDLE pong_event = CreateEventW(nullptr, FALSE, FALSE, pong.c_str());
    if (WaitForSingleObject(ping_event, 30000) != WAIT_OBJECT_0)
        return 11;
    if (!SetEvent(pong_event))
        return 12;
    CloseHandle(ping_event);
    CloseHandle(pong_event);
    return 0;
}

TEST(NamedEvents, AreSharedBetweenProcessesAndEverySetIsCounted)
{
    auto ping = unique_name("ping");
    auto pong = unique_name("pong");
    // Both events exist before the child starts. The child only opens ping, so starting it earlier
    // could make it fail with 10.
    HANDLE ping_event = CreateEventW(nullptr, FALSE, FALSE, ping.c_str());
    HANDLE pong_event = CreateEventW(nullptr, FALSE, FALSE, pong.c_str());
    ASSERT_NE(ping_event, nullptr);
    ASSERT_NE(pong_event, nullptr);
    int child = test::start_child("answer_named_event", { host::to_utf8(ping), host::to_utf8(pong) });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(SetEvent(ping_event));
    // The child sets pong only after it has seen ping, so this one wait covers both directions.
    EXPECT_EQ(WaitForSingleObject(pong_event, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(test::wait_child(child), 0);
    // The set of pong was made in the child, yet it is counted where the parent can read it.
    EXPECT_EQ(set_count(ping), 1);
    EXPECT_EQ(set_count(pong), 1);
    // Two sets in a row leave an auto-reset event with a single signal, but each one is counted: 1
    // + 2 = 3.
    SetEvent(ping_event);
    SetEvent(ping_event);
    EXPECT_EQ(set_count(ping), 3);
    CloseHandle(ping_event);
    CloseHandle(pong_event);
}

TEST_CHILD(hold_named_event_and_die)
{
    auto name = wide(args.at(0));
    // The event is created set and manual-reset, the opposite of what the parent creates later, so
    // a leftover would be noticed. The handle is dropped on purpose.
    CreateEventW(nullptr, TRUE, TRUE, name.c_str());
    _exit(0); // without closing: the handle dies with the process
}

TEST(NamedEvents, AProcessThatEndedHoldsNothing)
{
    auto name = unique_name("orphan");
    ASSERT_EQ(test::run_child("hold_named_event_and_die", { host::to_utf8(name) }), 0);
    SetLastError(0);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // If the dead process still held the event, this create would report ERROR_ALREADY_EXISTS and
    // the wait below would find it set.
    HANDLE fresh = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

// ---- waits for several objects -------------------------------------------------------------------

TEST(Waits, AnyAndAllOverSeveralObjects)
{
    auto name = unique_name("multi");
    // The kinds are mixed on purpose: 0 is auto-reset, 1 is manual-reset, 2 is auto-reset and
    // named. One wait therefore has to span named and unnamed events.
    HANDLE events[3] = {
        CreateEventW(nullptr, FALSE, FALSE, nullptr),
        CreateEventW(nullptr, TRUE, FALSE, nullptr),
        CreateEventW(nullptr, FALSE, FALSE, name.c_str()),
    };
    // set lists the indexes in the order in which they are signalled. afterwards shows which
    // signals the wait took and which it left.
    struct Case {
        const char* name;
        std::vector<int> set;
        BOOL all;
        DWORD result;
        std::vector<DWORD> afterwards;  // each event's state seen by a zero wait afterwards
    };
    // In the second row event 2 is set before event 1, yet the result is index 1: position in the
    // array decides, not time. Event 1 stays set because it is manual-reset, and event 2 keeps its
    // signal because it was not chosen. When all are set, the two auto-reset events lose their
    // signals and event 1 keeps its own.
    const Case cases[] = {
        { "any, nothing set", {}, FALSE, WAIT_TIMEOUT, { WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT } },
        { "any, the lowest set index wins", { 2, 1 }, FALSE, WAIT_OBJECT_0 + 1, { WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_OBJECT_0 } },
        { "any, named", { 2 }, FALSE, WAIT_OBJECT_0 + 2, { WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT } },
        // Nothing is taken unless everything is there.
        { "all, one missing", { 0, 2 }, TRUE, WAIT_TIMEOUT, { WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_OBJECT_0 } },
        { "all, everything set", { 0, 1, 2 }, TRUE, WAIT_OBJECT_0, { WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_TIMEOUT } },
    };
    for (auto& entry : cases) {
        // The manual-reset event would otherwise stay set from an earlier row.
        for (HANDLE event : events)
            ResetEvent(event);
        for (int index : entry.set)
            SetEvent(events[index]);
        // The rows that expect a timeout wait out the full 20 ms; the others return as soon as
        // their condition holds.
        EXPECT_EQ(WaitForMultipleObjects(3, events, entry.all, 20), entry.result) << entry.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(WaitForSingleObject(events[i], 0), entry.afterwards[i]) << entry.name << " event " << i;
    }
    for (HANDLE event : events)
        CloseHandle(event);
}

TEST(Waits, AllIsSatisfiedByEventsSetFromOtherThreadsOneAfterTheOther)
{
    HANDLE events[2] = { CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr) };
    std::thread setter([&] {
        // The first signal satisfies only half of the wait. The waiter has to go on waiting and
        // still count this event when the other one follows 30 ms later.
        SetEvent(events[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(events[0]);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 30000), WAIT_OBJECT_0);
    // The thread uses the array by reference, so it must have ended before the handles are closed.
    setter.join();
    // A wait for any of the two finds nothing, so the combined wait took both signals.
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

TEST(Waits, TimeOutsWaitAtLeastTheirTime)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
    // Only the lower bound is checked, because a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    start = std::chrono::steady_clock::now();
    // The same limit is checked for the call that takes several objects, which gets an array of
    // one here.
    EXPECT_EQ(WaitForMultipleObjects(1, &event, TRUE, 60), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    CloseHandle(event);
}

TEST(Waits, BadArgumentsFail)
{
    // Auto-reset and already set: a refused call that took the signal by mistake would make the
    // last wait of this test time out.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    std::vector<HANDLE> too_many(MAXIMUM_WAIT_OBJECTS + 1, event);
    // The good handle comes first and is set, so a wait that took objects in order before checking
    // them all would succeed instead of failing.
    HANDLE with_bad[2] = { event, reinterpret_cast<HANDLE>(0x7FF0) };
    HANDLE twice[2] = { event, event };
    struct Case {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    };
    // The row with too many handles repeats one event but waits for any, so it tests the count.
    // The duplicate is tested by the row that waits for all.
    const Case cases[] = {
        { "no handles", 0, &event, FALSE, ERROR_INVALID_PARAMETER },
        { "more than the maximum", DWORD(too_many.size()), too_many.data(), FALSE, ERROR_INVALID_PARAMETER },
        { "a bad handle among good ones", 2, with_bad, FALSE, ERROR_INVALID_HANDLE },
        { "the same object twice, all", 2, twice, TRUE, ERROR_INVALID_PARAMETER },
        { "no array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER },
    };
    for (auto& entry : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(entry.count, entry.handles, entry.all, 0), WAIT_FAILED) << entry.name;
        EXPECT_EQ(GetLastError(), entry.error) << entry.name;
    }
    // None of the failed waits took the signal.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

// ---- critical sections, interlocked, time --------------------------------------------------------

TEST(CriticalSections, AreRecursiveAndExclusive)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // Each successful entry, including this one, needs a leave of its own. The section is free
    // only after the second.
    EXPECT_TRUE(TryEnterCriticalSection(&section)); // the owner enters again
    // Neither TRUE nor FALSE, so the first check cannot pass on a value that no thread wrote.
    std::atomic<int> other { -1 };
    // The attempt needs another thread, since the owner would get in again. Joining at once makes
    // the result ready for the next line.
    std::thread([&] { other = TryEnterCriticalSection(&section); }).join();
    EXPECT_EQ(other.load(), FALSE);
    LeaveCriticalSection(&section);
    std::thread([&] { other = TryEnterCriticalSection(&section); }).join();
    EXPECT_EQ(other.load(), FALSE); // still held once
    LeaveCriticalSection(&section);
    std::thread([&] {
        other = TryEnterCriticalSection(&section);
        // Only the thread that entered may leave. Without this the section would stay held by a
        // thread that has ended, and the counting threads below would block for good.
        if (other)
            LeaveCriticalSection(&section);
    }).join();
    EXPECT_EQ(other.load(), TRUE);

    // A plain variable, read and written back in two steps. If two threads were inside together,
    // one update could be lost and the sum would fall short of 4 * 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                long value = counter;
                counter = value + 1;
                LeaveCriticalSection(&section);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnValues)
{
    LONG value = 5;
    // Increment and decrement return the new value. The exchange calls below return the old one,
    // so 5 comes back while 9 is stored.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(value, 9);
    // The comparand is the last argument. The value is 9 and not 8, so nothing is stored; a caller
    // detects a successful swap by getting its comparand back.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9); // no match: unchanged
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
    value = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&value), LONG(0x80000000)); // wraps like the device's
}

TEST(Time, SleepAndTickCount)
{
    Sleep(0);
    // Both clocks are read before the sleep, so neither measures less than the whole 50 ms. The
    // tick count needs to show only 45 of them, which leaves room for coarse ticks.
    DWORD before = GetTickCount();
    auto start = std::chrono::steady_clock::now();
    Sleep(50);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // Unsigned difference, so a wrap in between does not matter.
    EXPECT_GE(DWORD(GetTickCount() - before), 45u);
}
