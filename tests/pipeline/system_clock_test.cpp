// The system reference clock's advise requests: a one-shot event set once the clock reaches its time
// (at once for a time already past), a periodic one signalled every period until it is unadvised,
// and the requests it refuses.
#include <gtest/gtest.h>

#include "streams.h"
#include "test_device.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so ms is one millisecond. Each test gets its clock and an
// auto-reset event from the fixture, hands the event to an advise request and waits on it. A
// successful wait clears the event, so the next wait can only see a later signal. The cookie from
// the request goes back to Unadvise, which answers S_OK while the request is pending and S_FALSE
// once it is gone.
constexpr REFERENCE_TIME ms = 10000;

class SystemClock : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, reinterpret_cast<void**>(&clock)), S_OK);
        event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override
    {
        CloseHandle(event);
        // Released before CoUninitialize, because the object's code lives in an in-process server
        // that COM may unload.
        clock->Release();
        CoUninitialize();
    }
    REFERENCE_TIME now()
    {
        REFERENCE_TIME time = 0;
        clock->GetTime(&time);
        return time;
    }
    HEVENT handle() { return reinterpret_cast<HEVENT>(event); }

    IReferenceClock* clock = nullptr;
    HANDLE event = nullptr;
};

TEST_F(SystemClock, OneShotAdviseSetsItsEventOnceTheClockReachesTheTime)
{
    REFERENCE_TIME base = now();
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(base, 30 * ms, handle(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_GE(now(), base + 30 * ms) << "set before the clock read the time";
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE) << "a one-shot request is gone once it fired";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "set once";

    // A time already past: at once.
    ASSERT_EQ(clock->AdviseTime(base - 1000 * ms, 10 * ms, handle(), &cookie), S_OK);
    // The due time is base - 990 ms, so the wait ends without any real delay.
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);

    // Unadvised before its time: never set.
    ASSERT_EQ(clock->AdviseTime(now(), 20 * ms, handle(), &cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    // 60 ms is three times the delay, enough for a request that survived Unadvise to show itself.
    EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
}

TEST_F(SystemClock, PeriodicAdviseSignalsEveryPeriodUntilUnadvised)
{
    REFERENCE_TIME start = now() + 10 * ms;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdvisePeriodic(start, 10 * ms, reinterpret_cast<HSEMAPHORE>(event), &cookie), S_OK);
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0) << "period " << k;
        // Signal k is due at start + k * 10 ms, so the fourth not before start + 30 ms. Only the
        // lower bound is checked, since a slow machine may wake late.
        EXPECT_GE(now(), start + k * 10 * ms) << "period " << k << " signalled early";
    }
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    // A period may have ended between the last wait and Unadvise; its signal is dropped here so
    // that only new ones count.
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT) << "no signal after Unadvise";
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
}

TEST_F(SystemClock, RefusesRequestsWithoutTimeHandleOrCookie)
{
    // Starts at a nonzero value so that the zero expected at the end must have been written by a
    // call.
    DWORD_PTR cookie = 7;
    REFERENCE_TIME base = now();
    // The calls run in order while the array is being built; the loop below only compares their
    // stored results.
    struct Case {
        const char* what;
        HRESULT result;
        HRESULT expected;
    } cases[] = {
        { "no time at all", clock->AdviseTime(0, 0, handle(), &cookie), E_INVALIDARG },
        { "no event", clock->AdviseTime(base, 10 * ms, 0, &cookie), E_INVALIDARG },
        { "no cookie", clock->AdviseTime(base, 10 * ms, handle(), nullptr), E_POINTER },
        { "periodic without a period", clock->AdvisePeriodic(base, 0, reinterpret_cast<HSEMAPHORE>(event), &cookie), E_INVALIDARG },
        { "periodic before time began", clock->AdvisePeriodic(-1, 10 * ms, reinterpret_cast<HSEMAPHORE>(event), &cookie), E_INVALIDARG },
        { "periodic without a handle", clock->AdvisePeriodic(base, 10 * ms, 0, &cookie), E_INVALIDARG },
    };
    for (auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(cookie, 0u) << "a refused request leaves no cookie";
    EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
}

} // namespace
