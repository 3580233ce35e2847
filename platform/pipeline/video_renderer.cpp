// The video renderer base: Receive queues and returns at once, so the upstream filter goes on
// decoding while a render thread presents the queue at the samples' times. Quality: a sample whose
// whole duration has passed before it could be drawn is dropped, but never two in a row (something
// must move on screen), and the upstream filter gets a quality message about it.
#include "streams.h"

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(RenderClass, pName, pUnk, phr)
    , m_hRenderThread(nullptr)
    , m_bQuitRenderThread(FALSE)
    , m_cFramesDrawn(0)
    , m_cFramesDropped(0)
    , m_bLastDropped(FALSE)
{
}

CBaseVideoRenderer::~CBaseVideoRenderer() { OnStopRendering(); }

HRESULT CBaseVideoRenderer::OnStartRendering()
{
    if (m_hRenderThread)
        return S_OK;
    {
        CAutoLock render(&m_RendererLock);
        m_bQuitRenderThread = FALSE;
    }
    m_hRenderThread = CreateThread(nullptr, 0, RenderThreadProc, this, 0, nullptr);
    return m_hRenderThread ? S_OK : E_OUTOFMEMORY;
}

void CBaseVideoRenderer::OnStopRendering()
{
    if (!m_hRenderThread)
        return;
    {
        CAutoLock render(&m_RendererLock);
        m_bQuitRenderThread = TRUE;
        Interrupt();
    }
    WaitForSingleObject(m_hRenderThread, INFINITE);
    CloseHandle(m_hRenderThread);
    m_hRenderThread = nullptr;
}

DWORD WINAPI CBaseVideoRenderer::RenderThreadProc(LPVOID pv) { return static_cast<CBaseVideoRenderer*>(pv)->RenderThread(); }

DWORD CBaseVideoRenderer::RenderThread()
{
    int priority = RendererThreadPriority(u"AsyncVideoRenderer");
    if (priority >= 0)
        CeSetThreadPriority(GetCurrentThread(), priority);
    CAutoLock render(&m_RendererLock);
    while (!m_bQuitRenderThread)
        PresentStep();
    ClearPendingSample();
    return 0;
}

HRESULT CBaseVideoRenderer::Receive(IMediaSample* pSample) { return PrepareReceive(pSample); }

HRESULT CBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd)
{
    REFERENCE_TIME now = 0;
    if (FAILED(StreamTime(now)))
        return S_OK;
    if (*ptrStart > now)
        return S_FALSE;
    if (*ptrEnd > *ptrStart && now >= *ptrEnd && !m_bLastDropped)
        return VFW_E_SAMPLE_REJECTED;
    return S_OK;
}

void CBaseVideoRenderer::OnSampleDropped(IMediaSample* pMediaSample, REFERENCE_TIME tLate)
{
    InterlockedIncrement(&m_cFramesDropped);
    m_bLastDropped = TRUE;
    REFERENCE_TIME start = 0, end = 0;
    pMediaSample->GetTime(&start, &end);
    SendQuality(tLate, start);
}

void CBaseVideoRenderer::OnRenderStart(IMediaSample*) { m_bLastDropped = FALSE; }

void CBaseVideoRenderer::OnRenderEnd(IMediaSample*) { InterlockedIncrement(&m_cFramesDrawn); }

void CBaseVideoRenderer::OnStartStreaming()
{
    InterlockedExchange(&m_cFramesDrawn, 0);
    InterlockedExchange(&m_cFramesDropped, 0);
    m_bLastDropped = FALSE;
}

HRESULT CBaseVideoRenderer::SendQuality(REFERENCE_TIME tLate, REFERENCE_TIME tStart)
{
    Quality q;
    q.Type = Famine;
    // The share of pictures that could be shown, in thousandths.
    LONG total = m_cFramesDrawn + m_cFramesDropped;
    q.Proportion = total ? LONG(1000LL * m_cFramesDrawn / total) : 1000;
    q.Late = tLate;
    q.TimeStamp = tStart;
    IBaseFilter* self = static_cast<IBaseFilter*>(this);
    if (!m_pInputPin || !m_pInputPin->IsConnected())
        return VFW_E_NOT_CONNECTED;
    IQualityControl* upstream = nullptr;
    if (FAILED(m_pInputPin->GetConnected()->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&upstream))))
        return E_NOINTERFACE;
    HRESULT hr = upstream->Notify(self, q);
    upstream->Release();
    return hr;
}
