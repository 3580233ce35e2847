// Multimedia timers: one timer thread per process, started with the first timer, keeps the timers in
// order of their due time and runs their callbacks (or sets their events) one at a time. A timer that
// is killed never fires afterwards: timeKillEvent waits for a callback of that timer that is running
// on the timer thread, unless the callback kills its own timer.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "host/api.h"
#include "mmsystem.h"
#include "winbase.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT k_period_min = 1;
constexpr UINT k_period_max = 1000000;

struct Timer {
    Clock::time_point due;
    UINT period; // 0 for a one-shot timer
    LPTIMECALLBACK callback;
    DWORD_PTR user;
    UINT flags;
};

class Timers {
public:
    static Timers& the()
    {
        static auto* timers = new Timers; // never destroyed: the thread may outlive exit handlers
        return *timers;
    }

    UINT add(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
    {
        std::lock_guard guard(m_lock);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        UINT id = m_next_id++;
        if (m_next_id == 0)
            m_next_id = 1;
        m_timers[id] = { Clock::now() + std::chrono::milliseconds(delay), (flags & TIME_PERIODIC) ? delay : 0, callback, user, flags };
        m_changed.notify_all();
        return id;
    }

    bool kill(UINT id)
    {
        std::unique_lock guard(m_lock);
        if (!m_timers.erase(id))
            return false;
        if (std::this_thread::get_id() != m_thread.get_id())
            m_changed.wait(guard, [&] { return m_running != id; });
        return true;
    }

    MMRESULT begin_period(UINT period)
    {
        std::lock_guard guard(m_lock);
        m_periods[period]++;
        return TIMERR_NOERROR;
    }

    MMRESULT end_period(UINT period)
    {
        std::lock_guard guard(m_lock);
        auto it = m_periods.find(period);
        if (it == m_periods.end())
            return TIMERR_NOCANDO;
        if (--it->second == 0)
            m_periods.erase(it);
        return TIMERR_NOERROR;
    }

private:
    void run()
    {
        std::unique_lock guard(m_lock);
        for (;;) {
            if (m_timers.empty()) {
                m_changed.wait(guard);
                continue;
            }
            auto next = m_timers.begin();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.due < next->second.due)
                    next = it;
            }
            if (Clock::now() < next->second.due) {
                // wait_until reads the time again after it wakes, and the timer may be killed (its
                // entry erased) meanwhile: wait on a copy.
                Clock::time_point due = next->second.due;
                m_changed.wait_until(guard, due);
                continue;
            }
            UINT id = next->first;
            Timer timer = next->second;
            if (timer.period)
                next->second.due += std::chrono::milliseconds(timer.period);
            else
                m_timers.erase(next);
            m_running = id;
            guard.unlock();
            fire(id, timer);
            guard.lock();
            m_running = 0;
            m_changed.notify_all();
        }
    }

    static void fire(UINT id, const Timer& timer)
    {
        if (timer.flags & TIME_CALLBACK_EVENT_SET)
            SetEvent(reinterpret_cast<HANDLE>(timer.callback));
        else if (timer.flags & TIME_CALLBACK_EVENT_PULSE)
            PulseEvent(reinterpret_cast<HANDLE>(timer.callback));
        else
            timer.callback(id, 0, timer.user, 0, 0);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<UINT, Timer> m_timers;
    std::map<UINT, int> m_periods;
    std::thread m_thread;
    UINT m_next_id { 1 };
    UINT m_running { 0 };
};

} // namespace

MMRESULT timeSetEvent(UINT uDelay, UINT, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser, UINT fuEvent)
{
    API_ENTRY();
    if (uDelay < k_period_min || uDelay > k_period_max || !lpTimeProc)
        return 0;
    return Timers::the().add(uDelay, lpTimeProc, dwUser, fuEvent);
}

MMRESULT timeKillEvent(UINT uTimerID)
{
    API_ENTRY();
    return Timers::the().kill(uTimerID) ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeBeginPeriod(UINT uPeriod)
{
    API_ENTRY();
    if (uPeriod < k_period_min || uPeriod > k_period_max)
        return TIMERR_NOCANDO;
    return Timers::the().begin_period(uPeriod);
}

MMRESULT timeEndPeriod(UINT uPeriod)
{
    API_ENTRY();
    if (uPeriod < k_period_min || uPeriod > k_period_max)
        return TIMERR_NOCANDO;
    return Timers::the().end_period(uPeriod);
}

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc)
{
    API_ENTRY();
    if (!ptc || cbtc < sizeof(TIMECAPS))
        return TIMERR_STRUCT;
    ptc->wPeriodMin = k_period_min;
    ptc->wPeriodMax = k_period_max;
    return TIMERR_NOERROR;
}

DWORD timeGetTime()
{
    API_ENTRY();
    return GetTickCount();
}
