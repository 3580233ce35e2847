#include "panelrenderer.h"

#include <new>

#include "layer_registers.h"
#include "msc_protocol.h"
#include "scaler_request.h"

// ---- input pin ----------------------------------------------------------------------------------------

namespace {

// Has to agree with the table in panelrenderer::CheckMediaType: these are the subtypes whose code
// carries SOURCE_FORMAT_SAMPLE_HELD.
bool IsSampleHeld(const GUID& subtype) { return subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_CodecFrame; }

} // namespace

PanelRendererInputPin::PanelRendererInputPin(panelrenderer* pRenderer, HRESULT* phr)
    : CRendererInputPin(pRenderer, phr, u"In", OWN_ALLOCATOR_ONLY)
    , m_pPanel(pRenderer)
    , m_pVideoAllocator(nullptr)
{
}

// The pin keeps its allocator for its whole life. After a connection that took the standard
// allocator, a decoded-picture type would be served samples with no picture description: refused.
HRESULT PanelRendererInputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt && IsSampleHeld(pmt->subtype)) {
        CAutoLock lock(m_pLock);
        // m_pAllocator without m_pVideoAllocator beside it means the base pin made the standard
        // one.
        if (m_pAllocator && !m_pVideoAllocator)
            return E_FAIL;
    }
    return CRendererInputPin::CheckMediaType(pmt);
}

// The upstream filter must take the allocator this pin offers: decoded pictures have to lie in the
// display device's memory for the scaler to read them. Descriptors in the buffer come in the standard
// allocator's memory.
HRESULT PanelRendererInputPin::CreateAllocator(IMemAllocator** ppAllocator)
{
    const GUID& subtype = m_mt.subtype;
    if (subtype == MEDIASUBTYPE_PNL4 || subtype == MEDIASUBTYPE_BufferFrame)
        return CRendererInputPin::CreateAllocator(ppAllocator);
    return NewAllocator(ppAllocator, &m_pVideoAllocator);
}

STDMETHODIMP PanelRendererInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    CAutoLock lock(m_pLock);
    HRESULT hr = CRendererInputPin::NotifyAllocator(pAllocator, bReadOnly);
    if (hr == S_OK && m_pVideoAllocator)
        m_pVideoAllocator->SetDeviceHandle(m_pPanel->DeviceHandle());
    return hr;
}

// ---- filter -------------------------------------------------------------------------------------------

panelrenderer::panelrenderer(REFCLSID clsid, LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseVideoRenderer(clsid, pName, pUnk, phr)
    , m_Registers(LCDC_PHYSICAL, LCDC_WINDOW_SIZE)
    , m_pLCDAllocator(nullptr)
    , m_dwSourceFormat(0)
    , m_hConfigKey(nullptr)
    , m_Destination { 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) }
    , m_dwLayer(0)
    , m_dwShownLayer(NO_LAYER)
    , m_pDisplayedSample(nullptr)
    , m_dwClaimedLayers(0)
    , m_bActive(false)
    , m_hDevice(INVALID_HANDLE_VALUE)
{
    // A renderer without its registers, its scaler or its display buffers could only fail later, on
    // the render thread: creation fails instead.
    if (!m_Registers.Open()) {
        *phr = E_FAIL;
        return;
    }
    m_hDevice = CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hDevice == INVALID_HANDLE_VALUE) {
        RETAILMSG(1, (u"[arc][FAIL]panelrenderer: MSC0: cannot be opened (%u)\r\n", GetLastError()));
        *phr = E_FAIL;
        return;
    }
    m_pLCDAllocator = new (std::nothrow) LCDImageAllocator(phr, m_hDevice);
    if (!m_pLCDAllocator) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    m_pLCDAllocator->NonDelegatingAddRef();
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, DISPLAY_CONFIG_KEY, 0, 0, &m_hConfigKey) != ERROR_SUCCESS)
        m_hConfigKey = nullptr;
}

panelrenderer::~panelrenderer()
{
    // A picture left on the external screen by a Stop in HDMI mode: its buffer goes back with the
    // allocator below, so the layer must stop reading it first.
    IMediaSample* last = nullptr;
    {
        CAutoLock lock(&m_csScreen);
        last = TakeOffScreen();
        GiveBackLayers(0);
    }
    if (last) {
        Sleep(LCDC_FETCH_FRAME_MS);
        last->Release();
    }
    if (m_hConfigKey)
        RegCloseKey(m_hConfigKey);
    if (m_pLCDAllocator) {
        // Destroyed without a Stop: a committed allocator would keep itself alive, and its block.
        m_pLCDAllocator->Decommit();
        m_pLCDAllocator->NonDelegatingRelease();
    }
    if (m_hDevice != INVALID_HANDLE_VALUE)
        CloseHandle(m_hDevice);
    m_Registers.Close();
}

CUnknown* CALLBACK panelrenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    // The constructor body writes *phr only on failure, so it has to hold a success code on entry.
    auto* filter = new (std::nothrow) panelrenderer(CLSID_panelrenderer, u"panelrenderer", pUnk, phr);
    if (!filter) {
        *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(*phr)) {
        delete filter;
        return nullptr;
    }
    return filter;
}

STDMETHODIMP panelrenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IVideoDestination)
        return GetInterface(static_cast<IVideoDestination*>(this), ppv);
    if (riid == IID_IVideoLayer)
        return GetInterface(static_cast<IVideoLayer*>(this), ppv);
    if (riid == IID_IPresentationFigures)
        return GetInterface(static_cast<IPresentationFigures*>(this), ppv);
    if (riid == IID_IPresentationLog)
        return GetInterface(static_cast<IPresentationLog*>(this), ppv);
    return CBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* panelrenderer::GetPin(int n)
{
    CAutoLock lock(&m_InterfaceLock);
    if (n != 0)
        return nullptr;
    // The pin is made on the first request, under the lock so that two callers cannot make two. A
    // failed attempt leaves null and the next call tries again.
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new (std::nothrow) PanelRendererInputPin(this, &hr);
        if (m_pInputPin && FAILED(hr)) {
            delete m_pInputPin;
            m_pInputPin = nullptr;
        }
    }
    return m_pInputPin;
}

const AMOVIESETUP_FILTER* panelrenderer::GetSetupData() { return &g_sudPanelRenderer; }

HRESULT panelrenderer::CheckMediaType(const CMediaType* pmt)
{
    if (!pmt || pmt->majortype != MEDIATYPE_Video)
        return E_FAIL;
    struct Accepted {
        const GUID* subtype;
        DWORD code;
    };
    static const Accepted accepted[] = {
        { &MEDIASUBTYPE_YV12, SOURCE_FORMAT_YV12 },
        { &MEDIASUBTYPE_CodecFrame, SOURCE_FORMAT_CODEC_FRAME },
        { &MEDIASUBTYPE_PNL4, SOURCE_FORMAT_PNL4 },
        { &MEDIASUBTYPE_BufferFrame, SOURCE_FORMAT_BUFFER_FRAME },
    };
    for (auto& a : accepted) {
        if (pmt->subtype == *a.subtype) {
            // Accepting a type also selects how samples are read: TakeDescriptor and
            // FillConvertFrame use the code of the type accepted last.
            m_dwSourceFormat = a.code;
            return S_OK;
        }
    }
    return E_FAIL;
}

BOOL panelrenderer::TakeDescriptor(IMediaSample* pSample, FrameDescriptor* pFrame)
{
    if (m_dwSourceFormat & SOURCE_FORMAT_SAMPLE_HELD) {
        // The pin lends only its VideoAllocator for these types, but a sample of any other kind
        // holds no description and is skipped rather than misread.
        auto* frame = dynamic_cast<DecodedFrameSample*>(pSample);
        if (!frame)
            return FALSE;
        *pFrame = DescriptorOf(*frame);
        return TRUE;
    }
    BYTE* buffer = nullptr;
    if (FAILED(pSample->GetPointer(&buffer)))
        return FALSE;
    return ReadBufferDescriptor(buffer, pSample->GetActualDataLength(), pFrame);
}

HRESULT panelrenderer::Receive(IMediaSample* pSample)
{
    FrameDescriptor frame {};
    if (!TakeDescriptor(pSample, &frame))
        return S_OK;
    const DWORD visibleWidth = VisibleWidth(frame.dwWidth, frame.dwCropRight);
    const DWORD visibleHeight = VisibleHeight(frame.dwHeight, frame.dwCropBottom);
    if (frame.dwScanMode == 0 || visibleWidth == 0 || visibleHeight == 0)
        return S_OK;

    OutputRect target;
    {
        CAutoLock lock(&m_csScreen);
        target = m_Destination;
    }
    DWORD hdmiWidth = 0, hdmiHeight = 0;
    if (QueryHdmi(m_hConfigKey, &hdmiWidth, &hdmiHeight))
        target = { 0, 0, LONG(hdmiWidth), LONG(hdmiHeight) };
    const OutputRect placement = PlacePicture(visibleWidth, visibleHeight, target);
    if (placement.width <= 0 || placement.height <= 0)
        return S_OK; // a target of no area: nothing the scaler could make

    m_Presentation.CountReceived();
    if (!m_pLCDAllocator)
        return S_OK;
    IMediaSample* display = nullptr;
    if (FAILED(m_pLCDAllocator->GetBuffer(&display, nullptr, nullptr, 0)) || !display)
        return S_OK;
    CopySampleProperties(pSample, display);
    if (display->IsPreroll() != S_OK) {
        auto* image = static_cast<LCDImageSample*>(static_cast<CMediaSample*>(display));
        image->SetPlacement(placement);
        MSC_CONVERT_FRAME_REQUEST request
            = FillConvertFrame(frame, visibleWidth, visibleHeight, m_dwSourceFormat, image->GetPhysicalAddress(), placement);
        // Not examined: a failed conversion shows whatever the buffer held.
        DeviceIoControl(m_hDevice, MSC_CONVERT_FRAME, &request, sizeof request, nullptr, 0, nullptr, nullptr);
    }
    HRESULT hr = CBaseVideoRenderer::Receive(display);
    display->Release();
    return hr;
}

HRESULT panelrenderer::DoRenderSample(IMediaSample* pMediaSample)
{
    if (pMediaSample->IsPreroll() == S_OK)
        return S_OK;
    // The presentation error is taken as the layer is pointed at the picture.
    REFERENCE_TIME start = 0, stop = 0, now = 0;
    const bool timed = SUCCEEDED(pMediaSample->GetTime(&start, &stop)) && SUCCEEDED(StreamTime(now));
    auto* image = static_cast<LCDImageSample*>(static_cast<CMediaSample*>(pMediaSample));
    IMediaSample* previous = nullptr;
    {
        CAutoLock lock(&m_csScreen);
        // After Stop the layer is off (or, on HDMI, keeps the last picture): nothing goes on it
        // until the next Pause from Stopped claims it again.
        if (!m_bActive)
            return S_OK;
        const DWORD layer = m_dwLayer;
        PresentOnLayer(m_Registers, layer, image->GetPhysicalAddress(), image->Placement());
        // A layer changed while playing: the old one would go on showing a buffer about to be reused.
        if (m_dwShownLayer != NO_LAYER && m_dwShownLayer != layer)
            SwitchLayerOff(m_Registers, m_dwShownLayer);
        m_dwShownLayer = layer;
        GiveBackLayers(LayerBit(layer));
        previous = m_pDisplayedSample;
        pMediaSample->AddRef();
        m_pDisplayedSample = pMediaSample;
    }
    if (previous) {
        // The registers name the new buffer now, but the controller may still be fetching the old
        // one for the frame it is scanning out.
        Sleep(LCDC_FETCH_FRAME_MS);
        previous->Release();
    }

    m_Presentation.CountPresented(timed, start, stop, now);
    return S_OK;
}

HRESULT panelrenderer::OnReceiveFirstSample(IMediaSample* pMediaSample)
{
    HRESULT hr = Render(pMediaSample);
    // Under the screen lock: its read-modify-write of layer 1's control word must not undo a Stop
    // that switched layer 1 off meanwhile.
    CAutoLock lock(&m_csScreen);
    FirstPictureSetup(m_Registers);
    return hr;
}

HRESULT panelrenderer::ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd)
{
    HRESULT hr = CBaseVideoRenderer::ShouldDrawSampleNow(pMediaSample, ptrStart, ptrEnd);
    if (!FAILED(hr))
        return hr;
    m_Presentation.CountLate();
    return S_OK; // a late picture is shown at once, never dropped
}

// The picture on screen is not pending: it stays held for as long as a layer names its buffer (the
// next picture, or Stop, takes it off). Giving it back here, at Run or at a flush, would let the
// scaler write the next picture into the buffer being scanned out.
HRESULT panelrenderer::ClearPendingSample() { return CBaseVideoRenderer::ClearPendingSample(); }

HRESULT panelrenderer::ClaimLayer(DWORD layer)
{
    if (m_dwClaimedLayers & LayerBit(layer))
        return S_OK;
    MSC_CLAIM_LAYER_REQUEST request { layer, 1 };
    if (!DeviceIoControl(m_hDevice, MSC_CLAIM_LAYER, &request, sizeof request, nullptr, 0, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        RETAILMSG(1, (u"[arc][FAIL]panelrenderer: layer %u cannot be claimed (%u)\r\n", layer, error));
        return error == ERROR_BUSY ? VR_E_LAYER_BUSY : HRESULT_FROM_WIN32(error ? error : ERROR_GEN_FAILURE);
    }
    m_dwClaimedLayers |= LayerBit(layer);
    return S_OK;
}

void panelrenderer::GiveBackLayers(DWORD keep)
{
    for (DWORD layer = 0; layer < LCDC_LAYERS; ++layer) {
        if ((m_dwClaimedLayers & LayerBit(layer)) && !(keep & LayerBit(layer))) {
            MSC_CLAIM_LAYER_REQUEST request { layer, 0 };
            DeviceIoControl(m_hDevice, MSC_CLAIM_LAYER, &request, sizeof request, nullptr, 0, nullptr, nullptr);
            m_dwClaimedLayers &= ~LayerBit(layer);
        }
    }
}

IMediaSample* panelrenderer::TakeOffScreen()
{
    if (m_dwShownLayer != NO_LAYER)
        SwitchLayerOff(m_Registers, m_dwShownLayer);
    m_dwShownLayer = NO_LAYER;
    IMediaSample* last = m_pDisplayedSample;
    m_pDisplayedSample = nullptr;
    return last;
}

STDMETHODIMP panelrenderer::Pause()
{
    CAutoLock lock(&m_InterfaceLock);
    const bool fromStopped = m_State == State_Stopped;
    if (fromStopped) {
        m_Presentation.Reset();
        if (!m_pLCDAllocator)
            return E_FAIL;
        {
            // Refused before anything is committed: another renderer of the device shows this layer.
            CAutoLock screen(&m_csScreen);
            HRESULT hr = ClaimLayer(m_dwLayer);
            if (FAILED(hr))
                return hr;
            m_bActive = true;
        }
        ALLOCATOR_PROPERTIES request { LCDImageAllocator::BUFFERS, LONG(DISPLAY_BUFFER_SIZE), 1, 0 }, actual {};
        m_pLCDAllocator->SetProperties(&request, &actual);
        HRESULT hr = m_pLCDAllocator->Commit();
        if (FAILED(hr)) {
            CAutoLock screen(&m_csScreen);
            m_bActive = false;
            GiveBackLayers(LayerBit(m_dwShownLayer));
            return hr;
        }
    }
    HRESULT hr = CBaseVideoRenderer::Pause();
    if (FAILED(hr) && fromStopped) {
        m_pLCDAllocator->Decommit(); // stays stopped: no display buffers held
        CAutoLock screen(&m_csScreen);
        m_bActive = false;
        GiveBackLayers(LayerBit(m_dwShownLayer));
    }
    if (hr == S_FALSE) {
        // The graph pauses at once, without waiting for a first picture.
        Ready();
        return S_OK;
    }
    return hr;
}

STDMETHODIMP panelrenderer::Stop()
{
    CAutoLock lock(&m_InterfaceLock);
    IMediaSample* last = nullptr;
    {
        CAutoLock screen(&m_csScreen);
        m_bActive = false;
        // Only the layer this filter last programmed: another renderer of the device may show the
        // layer asked for. On HDMI the last picture stays on the external screen, and with it the
        // layer's claim and the buffer it names: the display memory goes back only once the layer
        // is pointed elsewhere (the next playback), switched off (a Stop on the panel) or the
        // filter is destroyed.
        if (!QueryHdmi(m_hConfigKey, nullptr, nullptr))
            last = TakeOffScreen();
        GiveBackLayers(LayerBit(m_dwShownLayer));
    }
    if (last) {
        Sleep(LCDC_FETCH_FRAME_MS);
        last->Release();
    }
    if (m_pLCDAllocator)
        m_pLCDAllocator->Decommit();
    return CBaseVideoRenderer::Stop();
}

STDMETHODIMP panelrenderer::GetDestination(DWORD* pDestination)
{
    if (!pDestination)
        return E_FAIL;
    CAutoLock lock(&m_csScreen);
    pDestination[0] = 0;
    pDestination[1] = DWORD(m_Destination.left);
    pDestination[2] = DWORD(m_Destination.top);
    pDestination[3] = DWORD(m_Destination.width);
    pDestination[4] = DWORD(m_Destination.height);
    pDestination[5] = 0;
    return S_OK;
}

STDMETHODIMP panelrenderer::SetDestination(DWORD dwReserved, LONG left, LONG top, LONG width, LONG height)
{
    // One unit: a picture is placed by the whole old rectangle or the whole new one.
    CAutoLock lock(&m_csScreen);
    m_Destination = { left, top, width, height };
    return S_OK;
}

// A layer past the third would make every presentation write beyond the register window. While not
// stopped the new layer is claimed at once, so a busy one is refused here rather than fought over.
STDMETHODIMP panelrenderer::SetLayer(DWORD dwLayer)
{
    if (dwLayer >= LCDC_LAYERS)
        return E_INVALIDARG;
    CAutoLock lock(&m_csScreen);
    if (m_bActive) {
        HRESULT hr = ClaimLayer(dwLayer);
        if (FAILED(hr))
            return hr;
    }
    m_dwLayer = dwLayer;
    // A layer claimed for an earlier choice and never shown goes back; the shown one stays claimed
    // until the next picture moves to the new layer.
    GiveBackLayers(LayerBit(dwLayer) | LayerBit(m_dwShownLayer));
    return S_OK;
}

STDMETHODIMP panelrenderer::GetFigures(PresentationFigures* pFigures) { return m_Presentation.GetFigures(pFigures); }

STDMETHODIMP panelrenderer::KeepRecords(BOOL bKeep) { return m_Presentation.KeepRecords(bKeep); }

STDMETHODIMP panelrenderer::GetRecords(LONG lFirst, LONG lMax, PresentationRecord* pRecords, LONG* plCopied)
{
    return m_Presentation.GetRecords(lFirst, lMax, pRecords, plCopied);
}

void CopySampleProperties(IMediaSample* pSource, IMediaSample* pTarget)
{
    // Display samples are reused, so times the source lacks are cleared explicitly; otherwise
    // those of an earlier picture would remain.
    REFERENCE_TIME start = 0, stop = 0;
    if (pSource->GetTime(&start, &stop) == S_OK)
        pTarget->SetTime(&start, &stop);
    else
        pTarget->SetTime(nullptr, nullptr);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (pSource->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        pTarget->SetMediaTime(&mediaStart, &mediaStop);
    else
        pTarget->SetMediaTime(nullptr, nullptr);
    // These queries answer no with S_FALSE, itself a success code, so only a comparison with S_OK
    // tells yes from no.
    pTarget->SetSyncPoint(pSource->IsSyncPoint() == S_OK);
    pTarget->SetPreroll(pSource->IsPreroll() == S_OK);
    pTarget->SetDiscontinuity(pSource->IsDiscontinuity() == S_OK);
}

// ---- registration record ------------------------------------------------------------------------------

namespace {

// Registered for video of no particular subtype; the four accepted subtypes are enforced in
// CheckMediaType at connection.
const AMOVIESETUP_MEDIATYPE k_input_types[] = { { &MEDIATYPE_Video, &GUID_NULL } };
const AMOVIESETUP_PIN k_pins[] = { { u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, k_input_types } };

} // namespace

// The merit lies above MERIT_PREFERRED, so automatic graph building tries this renderer before
// filters registered at that value.
const AMOVIESETUP_FILTER g_sudPanelRenderer = { &CLSID_panelrenderer, u"panelrenderer", MERIT_PREFERRED + 0x802, 1, k_pins };
