// Multimedia timers: one-shot and periodic timers with callbacks and events, killing, the period
// counts, bad arguments.
#include <gtest/gtest.h>

#include <atomic>

#include "mmsystem.h"
#include "windows.h"

namespace {

// The tests pass a Counter's address to timeSetEvent as the user value; count() fills it in when
// the timer fires, while the test sleeps and polls, hence the atomics. A Counter lives on its
// test's stack, so a timer must have fired or been killed before the test returns.
struct Counter {
    std::atomic<int> fired { 0 };
    std::atomic<UINT> id { 0 };
    std::atomic<DWORD> at { 0 };
};

void CALLBACK count(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    auto* counter = reinterpret_cast<Counter*>(user);
    counter->id = id;
    counter->at = timeGetTime();
    // Raised last: a test that sees the new count also finds the id and time of that call stored.
    counter->fired++;
}

// Gives up after 2000 sleeps of 5 ms, about 10 s, without reporting it; the caller's own checks
// then fail.
void wait_until(const std::atomic<int>& value, int wanted)
{
    for (int i = 0; i < 2000 && value < wanted; ++i)
        Sleep(5);
}

TEST(Timers, OneShotFiresOnceNotBeforeItsDelay)
{
    Counter counter;
    DWORD start = timeGetTime();
    UINT id = timeSetEvent(30, 1, count, reinterpret_cast<DWORD_PTR>(&counter), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    wait_until(counter.fired, 1);
    Sleep(60);
    EXPECT_EQ(counter.fired.load(), 1);
    EXPECT_EQ(counter.id.load(), id);
    // Unsigned subtraction stays right if the millisecond count wraps between the two readings; 29
    // leaves one millisecond of slack.
    EXPECT_GE(counter.at - start, 29u);
    EXPECT_EQ(timeKillEvent(id), UINT(TIMERR_NOCANDO)) << "a fired one-shot timer is gone";
}

TEST(Timers, PeriodicFiresUntilKilledAndNeverAfter)
{
    Counter counter;
    UINT id = timeSetEvent(5, 1, count, reinterpret_cast<DWORD_PTR>(&counter), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    wait_until(counter.fired, 3);
    ASSERT_EQ(timeKillEvent(id), UINT(TIMERR_NOERROR));
    // Read only after the kill has returned, so the next 30 ms, six periods, must add nothing.
    int after_kill = counter.fired;
    Sleep(30);
    EXPECT_EQ(counter.fired.load(), after_kill);
    EXPECT_GE(after_kill, 3);
}

TEST(Timers, AKilledTimerNeverFiresAndEventsAreSet)
{
    Counter counter;
    UINT id = timeSetEvent(50, 1, count, reinterpret_cast<DWORD_PTR>(&counter), TIME_ONESHOT);
    ASSERT_EQ(timeKillEvent(id), UINT(TIMERR_NOERROR));
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // With this flag the callback argument is an event handle, which the timer sets instead of
    // calling a function.
    UINT event_id = timeSetEvent(10, 1, reinterpret_cast<LPTIMECALLBACK>(event), 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(event_id, 0u);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    // Carries the test past the 50 ms at which the killed timer was due.
    Sleep(60);
    EXPECT_EQ(counter.fired.load(), 0);
    CloseHandle(event);
}

TEST(Timers, BadArgumentsAndPeriodCounts)
{
    EXPECT_EQ(timeSetEvent(0, 1, count, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, nullptr, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeKillEvent(12345), UINT(TIMERR_NOCANDO));
    EXPECT_EQ(timeBeginPeriod(0), UINT(TIMERR_NOCANDO));
    EXPECT_EQ(timeEndPeriod(1), UINT(TIMERR_NOCANDO)) << "no begin to end";
    EXPECT_EQ(timeBeginPeriod(1), UINT(TIMERR_NOERROR));
    EXPECT_EQ(timeBeginPeriod(1), UINT(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), UINT(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), UINT(TIMERR_NOERROR));
    // Begins are counted: two were matched by two ends, so a third has nothing left to undo.
    EXPECT_EQ(timeEndPeriod(1), UINT(TIMERR_NOCANDO));
    TIMECAPS caps {};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), UINT(TIMERR_NOERROR));
    EXPECT_EQ(caps.wPeriodMin, 1u);
}

} // namespace
