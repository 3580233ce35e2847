// The system reference clock: monotonic time in 100-ns units, and the advise requests filters make
// against it (an event set once at a time, or signalled at every period), served by a thread of the
// clock's own that sleeps until the next request is due.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "media/media_classes.h"
#include "streams.h"

namespace host::media {

namespace {

REFERENCE_TIME now_100ns()
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period; // 0 for a one-shot request
    HANDLE handle;
};

class CSystemClock final : public CUnknown, public IReferenceClock {
public:
    explicit CSystemClock(LPUNKNOWN outer)
        : CUnknown(u"System clock", outer)
    {
    }
    ~CSystemClock() override
    {
        {
            std::lock_guard guard(m_lock);
            m_quit = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IReferenceClock)
            return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override
    {
        if (!pTime)
            return E_POINTER;
        *pTime = now_100ns();
        return S_OK;
    }
    // The event is set once the clock reads baseTime + streamTime (at once when that has passed).
    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) override
    {
        if (!pdwAdviseCookie)
            return E_POINTER;
        *pdwAdviseCookie = 0;
        REFERENCE_TIME due = baseTime + streamTime;
        if (!hEvent || due <= 0)
            return E_INVALIDARG;
        *pdwAdviseCookie = add({ due, 0, reinterpret_cast<HANDLE>(hEvent) });
        return S_OK;
    }
    // The handle is signalled at startTime and then every periodTime, without drift; the platform's
    // waitable objects are events, so each period sets the event once.
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) override
    {
        if (!pdwAdviseCookie)
            return E_POINTER;
        *pdwAdviseCookie = 0;
        if (!hSemaphore || startTime < 0 || periodTime <= 0)
            return E_INVALIDARG;
        *pdwAdviseCookie = add({ startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore) });
        return S_OK;
    }
    // S_FALSE for a request the clock does not hold (an unknown cookie, or a one-shot that fired).
    STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override
    {
        std::lock_guard guard(m_lock);
        return m_advises.erase(dwAdviseCookie) ? S_OK : S_FALSE;
    }

private:
    DWORD_PTR add(const Advise& advise)
    {
        std::lock_guard guard(m_lock);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        DWORD_PTR cookie = m_next_cookie++;
        m_advises[cookie] = advise;
        m_changed.notify_all();
        return cookie;
    }

    void run()
    {
        std::unique_lock guard(m_lock);
        while (!m_quit) {
            REFERENCE_TIME now = now_100ns();
            REFERENCE_TIME next = INT64_MAX;
            for (auto it = m_advises.begin(); it != m_advises.end();) {
                Advise& advise = it->second;
                if (advise.due <= now) {
                    SetEvent(advise.handle);
                    if (!advise.period) {
                        it = m_advises.erase(it);
                        continue;
                    }
                    // A period missed while the machine was busy is signalled once, not in a burst.
                    advise.due += ((now - advise.due) / advise.period + 1) * advise.period;
                }
                next = std::min(next, advise.due);
                ++it;
            }
            if (next == INT64_MAX)
                m_changed.wait(guard);
            else
                m_changed.wait_for(guard, std::chrono::nanoseconds((next - now) * 100));
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<DWORD_PTR, Advise> m_advises;
    DWORD_PTR m_next_cookie { 1 };
    bool m_quit { false };
    std::thread m_thread;
};

} // namespace

HRESULT create_system_clock(IUnknown* outer, REFIID riid, void** object)
{
    return create_object<CSystemClock>(riid, object, outer);
}

} // namespace host::media
