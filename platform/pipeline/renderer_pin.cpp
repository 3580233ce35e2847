// The renderer's input pin: the checks every input pin makes, then the renderer filter decides.
#include "streams.h"

// The pin shares the filter's interface lock, the one Stop, Pause and Run hold.
CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name, AllocatorRule rule)
    : CBaseInputPin(u"Renderer input pin", pRenderer, pRenderer->InterfaceLock(), phr, Name, rule)
    , m_pRenderer(pRenderer)
{
}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Compares with S_OK because S_FALSE, a refusal while flushing, must stop the sample too;
    // FAILED would let it through.
    if (hr != S_OK)
        return hr;
    return m_pRenderer->Receive(pSample);
}

STDMETHODIMP CRendererInputPin::EndOfStream()
{
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pRenderer->EndOfStream();
}

STDMETHODIMP CRendererInputPin::BeginFlush()
{
    // The pin goes first, so it already refuses samples when the renderer empties its queue.
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush()
{
    // Reverse order of BeginFlush: were the pin opened first, a sample arriving in between would
    // meet m_bFlushing in PrepareReceive and be lost with S_FALSE.
    HRESULT hr = m_pRenderer->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pRenderer->CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::BreakConnect()
{
    // The renderer goes first, and its failure leaves the base class's part of the connection
    // untouched.
    HRESULT hr = m_pRenderer->BreakConnect();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::BreakConnect();
}
