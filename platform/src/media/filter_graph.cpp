// The filter graph: filters added by the program or found through the filter mapper, connected
// directly or by media type (highest merit first), run, paused and stopped downstream first (so a
// renderer is ready before anything is delivered to it), with the system reference clock, and the
// events its filters send, end of stream counted per renderer.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/debug_log.h"
#include "host/text.h"
#include "media/media_classes.h"
#include "streams.h"
#include "winreg.h"

namespace host::media {

namespace {

struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// Pins of a filter, each with one reference.
std::vector<IPin*> pins_of(IBaseFilter* filter)
{
    std::vector<IPin*> pins;
    IEnumPins* enumerator = nullptr;
    if (FAILED(filter->EnumPins(&enumerator)))
        return pins;
    IPin* pin = nullptr;
    while (enumerator->Next(1, &pin, nullptr) == S_OK)
        pins.push_back(pin);
    enumerator->Release();
    return pins;
}

void release_all(std::vector<IPin*>& pins)
{
    for (IPin* pin : pins)
        pin->Release();
    pins.clear();
}

PIN_DIRECTION direction_of(IPin* pin)
{
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    return direction;
}

bool is_connected(IPin* pin)
{
    IPin* other = nullptr;
    if (pin->ConnectedTo(&other) != S_OK)
        return false;
    other->Release();
    return true;
}

IBaseFilter* filter_of(IPin* pin)
{
    PIN_INFO info {};
    if (FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    return info.pFilter; // with a reference
}

// The filters of a graph as they were when the enumerator was made; each holds a reference.
class CEnumFilters final : public IEnumFilters {
public:
    CEnumFilters(std::vector<IBaseFilter*> filters, size_t position = 0)
        : m_filters(std::move(filters))
        , m_position(position)
    {
        for (IBaseFilter* filter : m_filters)
            filter->AddRef();
    }
    ~CEnumFilters()
    {
        for (IBaseFilter* filter : m_filters)
            filter->Release();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumFilters)
            return GetInterface(static_cast<IEnumFilters*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG count = InterlockedDecrement(&m_cRef);
        if (count == 0)
            delete this;
        return ULONG(count);
    }
    STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override
    {
        if (!ppFilter || (cFilters > 1 && !pcFetched))
            return E_POINTER;
        ULONG fetched = 0;
        for (; fetched < cFilters && m_position < m_filters.size(); ++fetched) {
            ppFilter[fetched] = m_filters[m_position++];
            ppFilter[fetched]->AddRef();
        }
        if (pcFetched)
            *pcFetched = fetched;
        return fetched == cFilters ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cFilters) override
    {
        size_t left = m_filters.size() - m_position;
        m_position += std::min<size_t>(cFilters, left);
        return cFilters <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumFilters** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = new (std::nothrow) CEnumFilters(m_filters, m_position);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<IBaseFilter*> m_filters;
    size_t m_position;
    volatile LONG m_cRef { 1 };
};

class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEvent,
                           public IMediaEventSink,
                           public IMediaSeeking,
                           public IMediaFilter {
public:
    explicit CFilterGraph(LPUNKNOWN outer)
        : CUnknown(u"Filter graph", outer)
    {
    }
    ~CFilterGraph() override
    {
        Stop();
        while (!m_filters.empty())
            RemoveFilter(m_filters.back().filter);
        if (m_clock)
            m_clock->Release();
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
            return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
        if (riid == IID_IMediaControl)
            return GetInterface(static_cast<IMediaControl*>(this), ppv);
        if (riid == IID_IMediaEvent)
            return GetInterface(static_cast<IMediaEvent*>(this), ppv);
        if (riid == IID_IMediaEventSink)
            return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        if (riid == IID_IMediaFilter || riid == IID_IPersist)
            return GetInterface(static_cast<IMediaFilter*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---- IFilterGraph ----
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override
    {
        if (!pFilter)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        for (auto& entry : m_filters) {
            if (entry.filter == pFilter)
                return E_INVALIDARG; // already in the graph
        }
        std::u16string name = pName && *pName ? pName : u"Filter";
        std::u16string unique = name;
        for (int n = 1; find_by_name(unique); ++n)
            unique = name + u" " + host::from_utf8(std::to_string(n));
        HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(this), unique.c_str());
        if (FAILED(hr))
            return hr;
        pFilter->AddRef();
        if (m_clock)
            pFilter->SetSyncSource(m_clock);
        m_filters.push_back({ pFilter, unique });
        return unique == name ? S_OK : VFW_S_DUPLICATE_NAME;
    }
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override
    {
        CAutoLock lock(&m_lock);
        auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](auto& entry) { return entry.filter == pFilter; });
        if (it == m_filters.end())
            return VFW_E_NOT_FOUND;
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        auto pins = pins_of(pFilter);
        for (IPin* pin : pins) {
            IPin* other = nullptr;
            if (pin->ConnectedTo(&other) == S_OK) {
                other->Disconnect();
                other->Release();
            }
            pin->Disconnect();
        }
        release_all(pins);
        pFilter->SetSyncSource(nullptr);
        pFilter->JoinFilterGraph(nullptr, nullptr);
        m_filters.erase(it);
        pFilter->Release();
        return S_OK;
    }
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        std::vector<IBaseFilter*> filters;
        for (auto& entry : m_filters)
            filters.push_back(entry.filter);
        *ppEnum = new (std::nothrow) CEnumFilters(std::move(filters));
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override
    {
        if (!pName || !ppFilter)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        *ppFilter = find_by_name(pName);
        if (!*ppFilter)
            return VFW_E_NOT_FOUND;
        (*ppFilter)->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override
    {
        if (!ppinOut || !ppinIn)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        return ppinOut->Connect(ppinIn, pmt);
    }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin* ppin) override
    {
        if (!ppin)
            return E_POINTER;
        return ppin->Disconnect();
    }
    STDMETHODIMP SetDefaultSyncSource() override
    {
        IReferenceClock* clock = nullptr;
        HRESULT hr = create_system_clock(nullptr, IID_IReferenceClock, reinterpret_cast<void**>(&clock));
        if (FAILED(hr))
            return hr;
        CAutoLock lock(&m_lock);
        if (m_clock)
            m_clock->Release();
        m_clock = clock;
        for (auto& entry : m_filters)
            entry.filter->SetSyncSource(m_clock);
        return S_OK;
    }

    // ---- IGraphBuilder ----
    STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override
    {
        if (!ppinOut || !ppinIn)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        if (SUCCEEDED(ppinOut->Connect(ppinIn, nullptr)))
            return S_OK;
        return connect_through_mapper(ppinOut, ppinIn, 0);
    }
    STDMETHODIMP Render(IPin* ppinOut) override
    {
        if (!ppinOut)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        return render(ppinOut, 0);
    }
    STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) override
    {
        IBaseFilter* source = nullptr;
        HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, &source);
        if (FAILED(hr))
            return hr;
        auto pins = pins_of(source);
        bool rendered = false;
        for (IPin* pin : pins) {
            if (direction_of(pin) == PINDIR_OUTPUT && SUCCEEDED(Render(pin)))
                rendered = true;
        }
        release_all(pins);
        source->Release();
        return rendered ? S_OK : VFW_E_CANNOT_RENDER;
    }
    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override
    {
        if (!lpcwstrFileName || !ppFilter)
            return E_POINTER;
        *ppFilter = nullptr;
        IBaseFilter* source = nullptr;
        HRESULT hr = create_linked_file_source(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&source));
        if (FAILED(hr))
            return hr;
        IFileSourceFilter* file = nullptr;
        hr = source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
        if (SUCCEEDED(hr)) {
            hr = file->Load(lpcwstrFileName, nullptr);
            file->Release();
        }
        if (SUCCEEDED(hr))
            hr = AddFilter(source, lpcwstrFilterName);
        if (FAILED(hr)) {
            source->Release();
            return hr;
        }
        *ppFilter = source;
        return S_OK;
    }
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

    // ---- IMediaControl ----
    STDMETHODIMP Run() override
    {
        CAutoLock lock(&m_lock);
        return run_all(nullptr);
    }
    // Runs from `start_at` on the clock, or from the clock's time now plus a little head room.
    HRESULT run_all(const REFERENCE_TIME* start_at)
    {
        if (m_state == State_Running)
            return S_OK;
        if (m_state == State_Stopped) {
            HRESULT hr = pause_all();
            if (FAILED(hr))
                return hr;
        }
        if (!m_clock && !m_clock_chosen)
            SetDefaultSyncSource();
        REFERENCE_TIME start = 0;
        if (start_at) {
            start = *start_at;
        } else if (m_clock) {
            REFERENCE_TIME now = 0;
            m_clock->GetTime(&now);
            // A little head room, so the first pictures are not late before they are even delivered.
            start = now + 10 * 10000;
            // Back from a pause in the middle, the stream's clock goes on where it stood: the time
            // spent paused moves the start on, so the next picture is due at once rather than after
            // as long again as the stream had already played.
            if (m_has_run)
                start = m_start + (now - m_paused_at);
        }
        for (IBaseFilter* filter : downstream_first()) {
            HRESULT hr = filter->Run(start);
            if (FAILED(hr)) {
                debug_print_utf8("graph: a filter refused to run");
                stop_all();
                return hr;
            }
        }
        m_state = State_Running;
        m_start = start;
        m_has_run = true;
        return S_OK;
    }
    STDMETHODIMP Pause() override
    {
        CAutoLock lock(&m_lock);
        return pause_all();
    }
    STDMETHODIMP Stop() override
    {
        CAutoLock lock(&m_lock);
        // A run after a stop in the middle goes on from the picture on screen at the stop, not from
        // wherever the sources had read ahead to.
        if (REFERENCE_TIME shown = shown_position(); shown >= 0)
            m_resume_at = shown;
        stop_all();
        return S_OK;
    }
    STDMETHODIMP GetState(LONG, OAFilterState* pfs) override
    {
        if (!pfs)
            return E_POINTER;
        *pfs = m_state;
        return S_OK;
    }

    // ---- IMediaSeeking ----
    // Positions are the sources' (the filters that seek): the first that answers speaks for the
    // graph, and a new position goes to every one of them.
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override
    {
        if (!pCapabilities)
            return E_POINTER;
        return ask_sources([&](IMediaSeeking* seeking) { return seeking->GetCapabilities(pCapabilities); });
    }
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override
    {
        if (!pDuration)
            return E_POINTER;
        return ask_sources([&](IMediaSeeking* seeking) { return seeking->GetDuration(pDuration); });
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override
    {
        if (!pCurrent)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        // Where the stream's clock stands, once it has run: the sources read ahead of it.
        if (REFERENCE_TIME shown = shown_position(); shown >= 0 || (shown = m_resume_at) >= 0) {
            *pCurrent = shown;
            return S_OK;
        }
        return ask_sources([&](IMediaSeeking* seeking) { return seeking->GetCurrentPosition(pCurrent); });
    }
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override
    {
        if (!pStop)
            return E_POINTER;
        return ask_sources([&](IMediaSeeking* seeking) { return seeking->GetStopPosition(pStop); });
    }
    STDMETHODIMP GetRate(double* pdRate) override
    {
        if (!pdRate)
            return E_POINTER;
        *pdRate = 1.0;
        return S_OK;
    }
    // A running graph is paused around the seek and run again with the stream's clock started
    // afresh, so the pictures from the new position are due at their own times from now on (the
    // sources count them from the position). Paused, the next Run starts it afresh.
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override
    {
        CAutoLock lock(&m_lock);
        std::vector<IMediaSeeking*> sources = seeking_sources();
        if (sources.empty())
            return E_NOTIMPL;
        const DWORD positioning = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
        if (positioning != AM_SEEKING_NoPositioning && !pCurrent) {
            for (IMediaSeeking* seeking : sources)
                seeking->Release();
            return E_POINTER;
        }
        // A relative position counts from the position shown, which the sources do not know.
        LONGLONG target = pCurrent ? *pCurrent : 0;
        if (positioning == AM_SEEKING_RelativePositioning) {
            LONGLONG current = 0;
            GetCurrentPosition(&current);
            target += current;
        }
        const DWORD flags = positioning == AM_SEEKING_RelativePositioning ? (dwCurrentFlags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning : dwCurrentFlags;
        const bool running = m_state == State_Running;
        HRESULT hr = running ? pause_all() : S_OK;
        for (IMediaSeeking* seeking : sources) {
            if (SUCCEEDED(hr))
                hr = seeking->SetPositions(positioning == AM_SEEKING_NoPositioning ? pCurrent : &target, flags, pStop, dwStopFlags);
            seeking->Release();
        }
        if (positioning != AM_SEEKING_NoPositioning && SUCCEEDED(hr)) {
            m_has_run = false;
            m_resume_at = -1;
            m_position_base = target;
        }
        if (running && m_state == State_Paused) {
            HRESULT run = run_all(nullptr);
            if (SUCCEEDED(hr))
                hr = run;
        }
        return hr;
    }

    // ---- IMediaFilter ----
    // Stop and Pause are IMediaControl's.
    STDMETHODIMP GetClassID(CLSID* pClassID) override
    {
        if (!pClassID)
            return E_POINTER;
        *pClassID = CLSID_FilterGraph;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override
    {
        CAutoLock lock(&m_lock);
        return run_all(&tStart);
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* State) override
    {
        if (!State)
            return E_POINTER;
        *State = m_state;
        return S_OK;
    }
    // A clock of the caller's, or none: without a clock every filter passes samples on as soon as
    // it has them (renderers present at once), which plays a clip as fast as the pipeline goes.
    // Only while stopped, so no filter changes clocks in the middle of a run.
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override
    {
        CAutoLock lock(&m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        if (pClock)
            pClock->AddRef();
        if (m_clock)
            m_clock->Release();
        m_clock = pClock;
        m_clock_chosen = true;
        for (auto& entry : m_filters)
            entry.filter->SetSyncSource(m_clock);
        return S_OK;
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override
    {
        if (!pClock)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        *pClock = m_clock;
        if (m_clock)
            m_clock->AddRef();
        return S_OK;
    }

    // ---- IMediaEventSink ----
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override
    {
        std::lock_guard guard(m_events_lock);
        if (EventCode == EC_COMPLETE) {
            // One end of stream per renderer; the program hears of it once all have finished.
            if (++m_completions < m_renderers)
                return S_OK;
            m_events.push_back({ EC_COMPLETE, S_OK, 0 });
            m_complete = true;
            m_complete_code = EC_COMPLETE;
        } else {
            m_events.push_back({ EventCode, EventParam1, EventParam2 });
            if (EventCode == EC_ERRORABORT || EventCode == EC_USERABORT) {
                m_complete = true;
                m_complete_code = EventCode;
            }
        }
        m_events_changed.notify_all();
        return S_OK;
    }

    // ---- IMediaEvent ----
    STDMETHODIMP GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override
    {
        if (!lEventCode || !lParam1 || !lParam2)
            return E_POINTER;
        std::unique_lock guard(m_events_lock);
        if (!wait_for(guard, msTimeout, [&] { return !m_events.empty(); }))
            return E_ABORT;
        auto event = m_events.front();
        m_events.pop_front();
        *lEventCode = event.code;
        *lParam1 = event.param1;
        *lParam2 = event.param2;
        return S_OK;
    }
    STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override
    {
        if (!pEvCode)
            return E_POINTER;
        *pEvCode = 0;
        if (m_state != State_Running)
            return VFW_E_WRONG_STATE;
        std::unique_lock guard(m_events_lock);
        if (!wait_for(guard, msTimeout, [&] { return m_complete; }))
            return E_ABORT;
        *pEvCode = m_complete_code;
        return S_OK;
    }
    STDMETHODIMP CancelDefaultHandling(LONG) override { return S_OK; }
    STDMETHODIMP RestoreDefaultHandling(LONG) override { return S_OK; }
    STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

private:
    struct Entry {
        IBaseFilter* filter;
        std::u16string name;
    };

    template<typename Predicate>
    bool wait_for(std::unique_lock<std::mutex>& guard, LONG msTimeout, Predicate ready)
    {
        if (msTimeout < 0)
            m_events_changed.wait(guard, ready);
        else
            m_events_changed.wait_for(guard, std::chrono::milliseconds(msTimeout), ready);
        return ready();
    }

    IBaseFilter* find_by_name(const std::u16string& name)
    {
        for (auto& entry : m_filters) {
            if (entry.name == name)
                return entry.filter;
        }
        return nullptr;
    }

    // Filters whose outputs feed only filters already listed come first: renderers, then whatever
    // feeds them, and so on up to the sources.
    std::vector<IBaseFilter*> downstream_first()
    {
        std::vector<IBaseFilter*> order;
        std::vector<IBaseFilter*> left;
        for (auto& entry : m_filters)
            left.push_back(entry.filter);
        while (!left.empty()) {
            bool progressed = false;
            for (auto it = left.begin(); it != left.end();) {
                bool ready = true;
                auto pins = pins_of(*it);
                for (IPin* pin : pins) {
                    IPin* other = nullptr;
                    if (direction_of(pin) == PINDIR_OUTPUT && pin->ConnectedTo(&other) == S_OK) {
                        IBaseFilter* downstream = filter_of(other);
                        other->Release();
                        if (downstream) {
                            if (std::find(order.begin(), order.end(), downstream) == order.end() && downstream != *it)
                                ready = false;
                            downstream->Release();
                        }
                    }
                }
                release_all(pins);
                if (ready) {
                    order.push_back(*it);
                    it = left.erase(it);
                    progressed = true;
                } else {
                    ++it;
                }
            }
            if (!progressed) {
                // A loop of filters cannot be ordered; take the rest as they are.
                order.insert(order.end(), left.begin(), left.end());
                break;
            }
        }
        return order;
    }

    // The stream position on screen now, from the stream's clock; -1 when it has not run since the
    // last stop or seek.
    REFERENCE_TIME shown_position()
    {
        if (!m_has_run || !m_clock)
            return -1;
        REFERENCE_TIME now = m_paused_at;
        if (m_state == State_Running)
            m_clock->GetTime(&now);
        return m_position_base + std::max<REFERENCE_TIME>(0, now - m_start);
    }

    // Before a run after a stop in the middle: the sources go to the position shown at the stop
    // (one past their end stays at the end, with nothing more to play).
    void resume_sources()
    {
        for (IMediaSeeking* seeking : seeking_sources()) {
            LONGLONG duration = 0, position = m_resume_at;
            if (SUCCEEDED(seeking->GetDuration(&duration)) && position < duration)
                seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            seeking->Release();
        }
        m_position_base = m_resume_at;
        m_resume_at = -1;
    }

    // The filters that seek, each with a reference.
    std::vector<IMediaSeeking*> seeking_sources()
    {
        std::vector<IMediaSeeking*> sources;
        for (auto& entry : m_filters) {
            IMediaSeeking* seeking = nullptr;
            if (SUCCEEDED(entry.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
                sources.push_back(seeking);
        }
        return sources;
    }
    template<typename Question>
    HRESULT ask_sources(Question question)
    {
        CAutoLock lock(&m_lock);
        HRESULT hr = E_NOTIMPL;
        for (IMediaSeeking* seeking : seeking_sources()) {
            if (hr == E_NOTIMPL)
                hr = question(seeking);
            seeking->Release();
        }
        return hr;
    }

    int count_renderers()
    {
        // A renderer is a filter with a connected input and no outputs at all.
        int renderers = 0;
        for (auto& entry : m_filters) {
            bool input = false, output = false;
            auto pins = pins_of(entry.filter);
            for (IPin* pin : pins) {
                if (direction_of(pin) == PINDIR_OUTPUT)
                    output = true;
                else if (is_connected(pin))
                    input = true;
            }
            release_all(pins);
            if (input && !output)
                renderers++;
        }
        return renderers;
    }

    HRESULT pause_all()
    {
        if (m_state == State_Paused)
            return S_OK;
        if (m_state == State_Running && m_clock)
            m_clock->GetTime(&m_paused_at);
        if (m_state == State_Stopped) {
            std::lock_guard guard(m_events_lock);
            m_renderers = count_renderers();
            m_completions = 0;
            m_complete = false;
            m_events.clear();
        }
        if (m_state == State_Stopped && m_resume_at >= 0)
            resume_sources();
        if (!m_clock && !m_clock_chosen)
            SetDefaultSyncSource();
        for (IBaseFilter* filter : downstream_first()) {
            HRESULT hr = filter->Pause();
            if (FAILED(hr)) {
                stop_all();
                return hr;
            }
        }
        m_state = State_Paused;
        return S_OK;
    }


    void stop_all()
    {
        for (IBaseFilter* filter : downstream_first())
            filter->Stop();
        m_state = State_Stopped;
        m_has_run = false;
    }

    // Connects an output pin to a free input pin of `filter`; S_OK on success.
    HRESULT connect_to_filter(IPin* out, IBaseFilter* filter)
    {
        HRESULT result = VFW_E_CANNOT_CONNECT;
        auto pins = pins_of(filter);
        for (IPin* pin : pins) {
            if (direction_of(pin) != PINDIR_INPUT || is_connected(pin))
                continue;
            if (SUCCEEDED(out->Connect(pin, nullptr))) {
                result = S_OK;
                break;
            }
        }
        release_all(pins);
        return result;
    }

    // Renders every output pin of `filter`; false when one of them cannot be rendered.
    bool render_outputs(IBaseFilter* filter, int depth)
    {
        bool ok = true;
        auto pins = pins_of(filter);
        for (IPin* pin : pins) {
            if (direction_of(pin) == PINDIR_OUTPUT && !is_connected(pin) && FAILED(render(pin, depth + 1)))
                ok = false;
        }
        release_all(pins);
        return ok;
    }

    void disconnect_downstream(IBaseFilter* filter)
    {
        auto pins = pins_of(filter);
        for (IPin* pin : pins) {
            IPin* other = nullptr;
            if (pin->ConnectedTo(&other) == S_OK) {
                other->Disconnect();
                other->Release();
                pin->Disconnect();
            }
        }
        release_all(pins);
    }

    // The registered filters that take one of the output pin's media types, by merit.
    std::vector<CLSID> candidates_for(IPin* out, BOOL output_needed)
    {
        std::vector<CLSID> found;
        IFilterMapper* mapper = nullptr;
        if (FAILED(create_filter_mapper(nullptr, IID_IFilterMapper, reinterpret_cast<void**>(&mapper))))
            return found;
        IEnumMediaTypes* types = nullptr;
        if (SUCCEEDED(out->EnumMediaTypes(&types))) {
            AM_MEDIA_TYPE* type = nullptr;
            while (types->Next(1, &type, nullptr) == S_OK) {
                IEnumRegFilters* filters = nullptr;
                if (SUCCEEDED(mapper->EnumMatchingFilters(&filters, MERIT_DO_NOT_USE + 1, TRUE, type->majortype, type->subtype,
                        FALSE, output_needed, GUID_NULL, GUID_NULL))) {
                    REGFILTER* record = nullptr;
                    while (filters->Next(1, &record, nullptr) == S_OK) {
                        if (std::find(found.begin(), found.end(), record->Clsid) == found.end())
                            found.push_back(record->Clsid);
                        CoTaskMemFree(record);
                    }
                    filters->Release();
                }
                DeleteMediaType(type);
            }
            types->Release();
        }
        mapper->Release();
        return found;
    }

    IBaseFilter* add_registered(const CLSID& clsid)
    {
        IBaseFilter* filter = nullptr;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        if (FAILED(hr)) {
            debug_print_utf8("graph: cannot create " + to_utf8(braced(clsid)));
            return nullptr;
        }
        std::u16string name = u"Filter";
        WCHAR clsid_text[CHARS_IN_GUID];
        StringFromGUID2(clsid, clsid_text, CHARS_IN_GUID);
        HKEY key;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"Filter\\" + std::u16string(clsid_text)).c_str(), 0, 0, &key) == ERROR_SUCCESS) {
            WCHAR text[MAX_FILTER_NAME] = {};
            DWORD size = sizeof text - sizeof(WCHAR);
            if (RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS && text[0])
                name = text;
            RegCloseKey(key);
        }
        if (FAILED(AddFilter(filter, name.c_str()))) {
            filter->Release();
            return nullptr;
        }
        filter->Release(); // the graph holds it now
        return filter;
    }

    static std::u16string braced(const CLSID& clsid)
    {
        WCHAR text[CHARS_IN_GUID];
        StringFromGUID2(clsid, text, CHARS_IN_GUID);
        return text;
    }

    HRESULT render(IPin* out, int depth)
    {
        if (depth > 5)
            return VFW_E_CANNOT_RENDER;
        IBaseFilter* own = filter_of(out);
        // Filters the program put in the graph come first.
        std::vector<IBaseFilter*> present;
        for (auto& entry : m_filters) {
            if (entry.filter != own)
                present.push_back(entry.filter);
        }
        if (own)
            own->Release();
        for (IBaseFilter* filter : present) {
            if (connect_to_filter(out, filter) != S_OK)
                continue;
            if (render_outputs(filter, depth))
                return S_OK;
            disconnect_downstream(filter);
            out->Disconnect();
        }
        for (const CLSID& clsid : candidates_for(out, FALSE)) {
            IBaseFilter* filter = add_registered(clsid);
            if (!filter)
                continue;
            if (connect_to_filter(out, filter) == S_OK && render_outputs(filter, depth))
                return S_OK;
            disconnect_downstream(filter);
            out->Disconnect();
            RemoveFilter(filter);
        }
        return VFW_E_CANNOT_RENDER;
    }

    // Out to in through one registered filter in between (a decoder, typically).
    HRESULT connect_through_mapper(IPin* out, IPin* in, int depth)
    {
        for (const CLSID& clsid : candidates_for(out, TRUE)) {
            IBaseFilter* filter = add_registered(clsid);
            if (!filter)
                continue;
            if (connect_to_filter(out, filter) == S_OK) {
                auto pins = pins_of(filter);
                bool done = false;
                for (IPin* pin : pins) {
                    if (direction_of(pin) == PINDIR_OUTPUT && SUCCEEDED(pin->Connect(in, nullptr))) {
                        done = true;
                        break;
                    }
                }
                release_all(pins);
                if (done)
                    return S_OK;
            }
            disconnect_downstream(filter);
            out->Disconnect();
            RemoveFilter(filter);
        }
        return VFW_E_CANNOT_CONNECT;
    }

    CCritSec m_lock;
    std::vector<Entry> m_filters;
    IReferenceClock* m_clock { nullptr };
    bool m_clock_chosen { false }; // SetSyncSource was called: no clock means none, not the default
    FILTER_STATE m_state { State_Stopped };
    // The clock time the filters were last run with and when that run was paused; a run from
    // stopped (m_has_run false) starts the stream's clock afresh.
    REFERENCE_TIME m_start { 0 };
    REFERENCE_TIME m_paused_at { 0 };
    bool m_has_run { false };
    REFERENCE_TIME m_position_base { 0 }; // the stream position the stream's clock counts from
    REFERENCE_TIME m_resume_at { -1 };    // where a run after a stop in the middle goes on

    std::mutex m_events_lock;
    std::condition_variable m_events_changed;
    std::deque<Event> m_events;
    int m_renderers { 0 };
    int m_completions { 0 };
    bool m_complete { false };
    LONG m_complete_code { 0 };
};

} // namespace

HRESULT create_filter_graph(IUnknown* outer, REFIID riid, void** object)
{
    return create_object<CFilterGraph>(riid, object, outer);
}

} // namespace host::media
