// The renderer filter base: the state machine around presenting samples at their times on the
// graph's reference clock, the first picture after each Pause or Run, the state-change-complete
// event, end of stream (through a one-shot multimedia timer when it lies far enough ahead), the
// system timer resolution while streaming, and the streaming thread's priority.
//
// Received samples wait in a queue. PresentStep presents its head: while paused only the first
// picture after the Pause call (through OnReceiveFirstSample; it stays queued, so it is presented
// again once running), while running each sample at its time. This base runs PresentStep on the
// thread that calls Receive; the video renderer base runs it on a render thread of its own.
#include <algorithm>

#include "mmsystem.h"
#include "streams.h"
#include "winreg.h"

namespace {

// End of stream this close ahead is sent at once rather than through a timer.
constexpr REFERENCE_TIME k_end_of_stream_timer_threshold = 50 * 10000;

} // namespace

int RendererThreadPriority(LPCWSTR value)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectShow\\ThreadPriority", 0, 0, &key) != ERROR_SUCCESS)
        return -1;
    DWORD priority = 0, type = 0, size = sizeof priority;
    LONG result = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&priority), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_DWORD || priority == 0 || priority >= 256)
        return -1;
    return int(priority);
}

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass, phr)
    , m_pInputPin(nullptr)
    , m_evComplete(TRUE)
    , m_pMediaSample(nullptr)
    , m_bEOS(FALSE)
    , m_bEOSDelivered(FALSE)
    , m_SignalTime(0)
    , m_bSignalTimeValid(FALSE)
    , m_EndOfStreamTimer(0)
    , m_RenderState(State_Stopped)
    , m_bFirstSample(FALSE)
    , m_bPausedPass(TRUE)
    , m_pPassSample(nullptr)
    , m_bFlushing(FALSE)
    , m_bTimePeriod(FALSE)
    , m_VideoPriority(-1)
    , m_PrioritisedThread(0)
{
    Ready();
}

CBaseRenderer::~CBaseRenderer()
{
    CancelEndOfStreamTimer();
    {
        CAutoLock lock(&m_RendererLock);
        DropQueue();
        if (m_pMediaSample)
            m_pMediaSample->Release();
        m_pMediaSample = nullptr;
        if (m_bTimePeriod)
            timeEndPeriod(1);
    }
    delete m_pInputPin;
}

CBasePin* CBaseRenderer::GetPin(int n)
{
    CAutoLock lock(&m_InterfaceLock);
    if (n != 0)
        return nullptr;
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, u"In");
        if (m_pInputPin && FAILED(hr)) {
            delete m_pInputPin;
            m_pInputPin = nullptr;
        }
    }
    return m_pInputPin;
}

BOOL CBaseRenderer::IsStreaming()
{
    CAutoLock lock(&m_RendererLock);
    return m_RenderState == State_Running;
}

// ---- state changes ------------------------------------------------------------------------------------

STDMETHODIMP CBaseRenderer::Stop()
{
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped)
        return CBaseFilter::Stop();
    // Before the renderer lock: the timer's callback takes it, and killing waits for the callback.
    CancelEndOfStreamTimer();
    {
        CAutoLock render(&m_RendererLock);
        if (m_RenderState == State_Running)
            StopStreaming();
        m_RenderState = State_Stopped;
        Interrupt();
    }
    OnStopRendering();
    {
        CAutoLock render(&m_RendererLock);
        DropSamples();
        Interrupt();
    }
    Ready();
    return CBaseFilter::Stop();
}

STDMETHODIMP CBaseRenderer::Pause()
{
    CAutoLock lock(&m_InterfaceLock);
    FILTER_STATE old = m_State;
    if (old == State_Stopped) {
        m_VideoPriority = RendererThreadPriority(u"Video");
        m_PrioritisedThread = 0;
        CAutoLock render(&m_RendererLock);
        ResetEndOfStream();
        m_bFlushing = FALSE;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    if (old == State_Stopped) {
        hr = OnStartRendering();
        if (FAILED(hr)) {
            CBaseFilter::Stop();
            return hr;
        }
    }
    // The end-of-stream timer counts in stream time, which stands still while paused.
    if (old == State_Running)
        CancelEndOfStreamTimer();
    CAutoLock render(&m_RendererLock);
    if (old == State_Running) {
        StopStreaming();
        // A sample waiting for its time goes back to the head of the queue for the next Run.
        if (m_pMediaSample) {
            m_queue.push_front(m_pMediaSample);
            m_pMediaSample = nullptr;
        }
    }
    m_RenderState = State_Paused;
    m_bFirstSample = TRUE;
    Interrupt();
    if (m_queue.empty() && !m_bEOS && m_pInputPin && m_pInputPin->IsConnected()) {
        NotReady();
        return S_FALSE;
    }
    Ready();
    return S_OK;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime)
{
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Running)
        return S_OK;
    {
        CAutoLock render(&m_RendererLock);
        ClearPendingSample();
    }
    HRESULT hr = CBaseFilter::Run(StartTime);
    if (FAILED(hr))
        return hr;
    CAutoLock render(&m_RendererLock);
    m_RenderState = State_Running;
    m_bFirstSample = TRUE;
    StartStreaming();
    Ready();
    Wake();
    // End of stream that came while paused, with nothing left to present.
    if (m_bEOS && m_queue.empty() && !m_pMediaSample)
        SendEndOfStream();
    return S_OK;
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State)
{
    if (!State)
        return E_POINTER;
    FILTER_STATE state;
    {
        CAutoLock lock(&m_InterfaceLock);
        state = m_State;
    }
    // No lock while waiting: the first sample has to get through Receive.
    if (state == State_Paused && !m_evComplete.Wait(dwMSecs)) {
        *State = State_Paused;
        return VFW_S_STATE_INTERMEDIATE;
    }
    *State = state;
    return S_OK;
}

void CBaseRenderer::StartStreaming()
{
    if (!m_bTimePeriod && timeBeginPeriod(1) == TIMERR_NOERROR)
        m_bTimePeriod = TRUE;
    OnStartStreaming();
}

void CBaseRenderer::StopStreaming()
{
    OnStopStreaming();
    if (m_bTimePeriod) {
        timeEndPeriod(1);
        m_bTimePeriod = FALSE;
    }
}

// ---- receiving ----------------------------------------------------------------------------------------

void CBaseRenderer::ApplyStreamingPriority()
{
    DWORD thread = GetCurrentThreadId();
    if (m_VideoPriority < 0 || thread == m_PrioritisedThread)
        return;
    CeSetThreadPriority(GetCurrentThread(), m_VideoPriority);
    m_PrioritisedThread = thread;
}

HRESULT CBaseRenderer::PrepareReceive(IMediaSample* pMediaSample)
{
    ApplyStreamingPriority();
    CAutoLock render(&m_RendererLock);
    if (m_RenderState == State_Stopped)
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bEOS)
        return E_UNEXPECTED; // nothing comes after end of stream until a flush or a stop
    pMediaSample->AddRef();
    m_queue.push_back(pMediaSample);
    Wake();
    return S_OK;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pSample)
{
    HRESULT hr = PrepareReceive(pSample);
    if (hr != S_OK)
        return hr;
    CAutoLock render(&m_RendererLock);
    while ((!m_queue.empty() || m_pMediaSample) && m_RenderState != State_Stopped && !m_bFlushing)
        PresentStep();
    return S_OK;
}

void CBaseRenderer::DropQueue()
{
    while (!m_queue.empty()) {
        m_queue.front()->Release();
        m_queue.pop_front();
    }
    m_pPassSample = nullptr;
}

void CBaseRenderer::ResetEndOfStream()
{
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
    m_bSignalTimeValid = FALSE;
}

void CBaseRenderer::DropSamples()
{
    DropQueue();
    ClearPendingSample();
    ResetEndOfStream();
}

HRESULT CBaseRenderer::ClearPendingSample()
{
    CAutoLock render(&m_RendererLock);
    if (m_pMediaSample) {
        if (m_pMediaSample == m_pPassSample)
            m_pPassSample = nullptr;
        m_pMediaSample->Release();
        m_pMediaSample = nullptr;
    }
    return S_OK;
}

HRESULT CBaseRenderer::EndOfStream()
{
    CAutoLock render(&m_RendererLock);
    if (m_RenderState == State_Stopped)
        return VFW_E_WRONG_STATE;
    if (m_bFlushing || m_bEOS)
        return S_OK;
    m_bEOS = TRUE;
    // A paused graph is complete: no first picture is coming.
    Ready();
    if (m_queue.empty() && !m_pMediaSample)
        SendEndOfStream();
    Wake();
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush()
{
    CancelEndOfStreamTimer();
    CAutoLock render(&m_RendererLock);
    m_bFlushing = TRUE;
    DropSamples();
    Interrupt();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush()
{
    CAutoLock render(&m_RendererLock);
    m_bFlushing = FALSE;
    m_bPausedPass = TRUE;
    // Paused again, the graph waits for the picture at the new position.
    if (m_RenderState == State_Paused)
        NotReady();
    Wake();
    return S_OK;
}

// ---- presenting ---------------------------------------------------------------------------------------

void CBaseRenderer::WaitForWake()
{
    m_RendererLock.Unlock();
    m_evWake.Wait();
    m_RendererLock.Lock();
}

HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) { return S_FALSE; }

void CBaseRenderer::PresentStep()
{
    if (m_queue.empty() || m_RenderState == State_Stopped || m_bFlushing) {
        WaitForWake();
        return;
    }
    IMediaSample* sample = m_queue.front();
    if (m_RenderState == State_Paused) {
        if (m_bFirstSample) {
            m_bFirstSample = FALSE;
            OnReceiveFirstSample(sample);
        }
        Ready();
        WaitForWake();
        return;
    }

    m_queue.pop_front();
    m_pMediaSample = sample;
    REFERENCE_TIME start = 0, end = 0;
    BOOL timed = sample->GetTime(&start, &end) == S_OK;
    HRESULT hr = S_OK;
    if (timed && m_pClock) {
        hr = ShouldDrawSampleNow(sample, &start, &end);
        if (m_bPausedPass) {
            m_bPausedPass = FALSE;
            m_pPassSample = sample;
        }
    }
    if (FAILED(hr)) {
        REFERENCE_TIME now = 0;
        StreamTime(now);
        OnSampleDropped(sample, now - start);
    } else if (hr == S_FALSE) {
        DWORD_PTR cookie = 0;
        m_evRenderTime.Reset();
        // Whatever interrupted an earlier wait is already seen: the state was read under this lock.
        m_evInterrupt.Reset();
        if (SUCCEEDED(m_pClock->AdviseTime(m_tStart, start, reinterpret_cast<HEVENT>(HANDLE(m_evRenderTime)), &cookie))) {
            HANDLE handles[] = { m_evRenderTime, m_evInterrupt };
            m_RendererLock.Unlock();
            DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            m_RendererLock.Lock();
            m_pClock->Unadvise(cookie);
            if (m_pMediaSample != sample)
                return; // dropped (flush) or put back in the queue (pause) while waiting
            if (woken != WAIT_OBJECT_0) {
                // Stopping: it stays pending until ClearPendingSample. Otherwise look at it again.
                if (m_RenderState == State_Running) {
                    m_queue.push_front(sample);
                    m_pMediaSample = nullptr;
                    Wake();
                }
                return;
            }
        }
    }
    if (SUCCEEDED(hr)) {
        if (timed) {
            m_SignalTime = end;
            m_bSignalTimeValid = TRUE;
        }
        if (m_bFirstSample) {
            m_bFirstSample = FALSE;
            OnReceiveFirstSample(sample);
        } else {
            Render(sample);
        }
    }
    if (m_pMediaSample == sample) {
        if (sample == m_pPassSample)
            m_pPassSample = nullptr;
        m_pMediaSample = nullptr;
        sample->Release();
    }
    if (m_bEOS && m_queue.empty() && !m_pMediaSample)
        SendEndOfStream();
}

HRESULT CBaseRenderer::Render(IMediaSample* pMediaSample)
{
    if (!pMediaSample)
        return E_POINTER;
    CAutoLock render(&m_RendererLock);
    if (m_RenderState != State_Running) {
        if (pMediaSample != m_pPassSample)
            return S_FALSE;
        m_pPassSample = nullptr;
    }
    OnRenderStart(pMediaSample);
    HRESULT hr = DoRenderSample(pMediaSample);
    OnRenderEnd(pMediaSample);
    return hr;
}

// ---- end of stream ------------------------------------------------------------------------------------

HRESULT CBaseRenderer::SendEndOfStream()
{
    CAutoLock render(&m_RendererLock);
    if (!m_bEOS || m_bEOSDelivered || m_EndOfStreamTimer || m_RenderState != State_Running)
        return S_OK;
    REFERENCE_TIME now = 0;
    if (m_bSignalTimeValid && SUCCEEDED(StreamTime(now))) {
        REFERENCE_TIME ahead = m_SignalTime - now;
        if (ahead >= k_end_of_stream_timer_threshold) {
            // Rounded up: the timer must not fire before the clock reaches the time.
            UINT delay = UINT(std::min<REFERENCE_TIME>((ahead + 9999) / 10000, 1000000));
            UINT timer = timeSetEvent(delay, 1, EndOfStreamTimerCallback, reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT);
            if (timer) {
                InterlockedExchange(&m_EndOfStreamTimer, LONG(timer));
                return S_OK;
            }
        }
    }
    return NotifyEndOfStream();
}

HRESULT CBaseRenderer::NotifyEndOfStream()
{
    CAutoLock render(&m_RendererLock);
    if (m_bEOSDelivered)
        return S_OK;
    m_bEOSDelivered = TRUE;
    Ready();
    return NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void CALLBACK CBaseRenderer::EndOfStreamTimerCallback(UINT uID, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR)
{
    auto* renderer = reinterpret_cast<CBaseRenderer*>(dwUser);
    CAutoLock render(&renderer->m_RendererLock);
    // A timer cancelled while this callback waited for the lock has lost its claim.
    if (InterlockedCompareExchange(&renderer->m_EndOfStreamTimer, 0, LONG(uID)) != LONG(uID))
        return;
    renderer->NotifyEndOfStream();
}

void CBaseRenderer::CancelEndOfStreamTimer()
{
    UINT timer = UINT(InterlockedExchange(&m_EndOfStreamTimer, 0));
    if (timer)
        timeKillEvent(timer);
}
