// The decoder filter: its pins, the receive path and the delivery of pictures.
#include "vcudecoder.h"

#include <new>

#include "decoded_frame.h"

// ---- input pin ----------------------------------------------------------------------------------------

VideoDecoderInputPin::VideoDecoderInputPin(vcudecoder* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(nullptr, pFilter, pLock, phr, u"XForm In")
    , m_pDecoder(pFilter)
    , m_pVideoAllocator(nullptr)
{
}

VideoDecoderInputPin::~VideoDecoderInputPin() = default;

HRESULT VideoDecoderInputPin::CheckMediaType(const CMediaType* pmt) { return m_pDecoder->CheckInputType(pmt); }

STDMETHODIMP VideoDecoderInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* allocator = new (std::nothrow) VideoInputAllocator(&hr);
        if (!allocator)
            return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete allocator;
            return hr;
        }
        allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
        m_pVideoAllocator = allocator;
    }
    m_pAllocator->AddRef();
    *ppAllocator = m_pAllocator;
    return S_OK;
}

// Compressed data must lie in the codec's memory with room in front of it, so only our own
// allocator will do; an upstream that insists on its own cannot connect.
STDMETHODIMP VideoDecoderInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    {
        CAutoLock lock(m_pLock);
        if (!pAllocator || pAllocator != m_pAllocator || !m_pVideoAllocator)
            return E_FAIL;
        m_pVideoAllocator->SetDeviceHandle(m_pDecoder->Codec().GetHandle());
    }
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP VideoDecoderInputPin::Receive(IMediaSample* pSample) { return m_pDecoder->Receive(pSample); }

STDMETHODIMP VideoDecoderInputPin::EndOfStream()
{
    // Pictures still inside the codec are not drained: the stream ends with what has been shown.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pDecoder->OutputPin()->DeliverEndOfStream();
}

STDMETHODIMP VideoDecoderInputPin::BeginFlush()
{
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return m_pDecoder->OutputPin()->DeliverBeginFlush();
}

STDMETHODIMP VideoDecoderInputPin::EndFlush()
{
    HRESULT hr = m_pDecoder->OutputPin()->DeliverEndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP VideoDecoderInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return m_pDecoder->NewSegment(tStart, tStop, dRate);
}

// ---- output pin ---------------------------------------------------------------------------------------

VideoDecoderOutputPin::VideoDecoderOutputPin(vcudecoder* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(nullptr, pFilter, pLock, phr, u"XForm Out")
{
}

VideoDecoderOutputPin::~VideoDecoderOutputPin() = default;

HRESULT VideoDecoderOutputPin::CheckMediaType(const CMediaType* pmt)
{
    if (*pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_CodecFrame)
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoDecoderOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    return FillOutputType(pMediaType);
}

// The picture size is known only once the codec has read the first sample: until then the
// allocator is committed empty, and the receive path sizes it.
HRESULT VideoDecoderOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties)
{
    pProperties->cBuffers = 0;
    pProperties->cbBuffer = 0;
    pProperties->cbAlign = 1;
    pProperties->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual = {};
    return pAlloc->SetProperties(pProperties, &actual);
}

// ---- filter -------------------------------------------------------------------------------------------

vcudecoder::vcudecoder(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"vcudecoder", pUnk, &m_csFilter, CLSID_vcudecoder)
    , m_pInput(nullptr)
    , m_pOutput(nullptr)
{
    if (!m_Codec.OpenDevice() && phr)
        *phr = E_FAIL;
}

vcudecoder::~vcudecoder()
{
    m_Codec.CloseDevice();
    delete m_pInput;
    delete m_pOutput;
}

CUnknown* CALLBACK vcudecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    auto* filter = new (std::nothrow) vcudecoder(pUnk, phr);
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

const AMOVIESETUP_FILTER* vcudecoder::GetSetupData() { return &g_sudVcuDecoder; }

CBasePin* vcudecoder::GetPin(int n)
{
    CAutoLock lock(&m_csFilter);
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow) VideoDecoderInputPin(this, &m_csFilter, &hr);
        if (!m_pInput)
            return nullptr;
        m_pOutput = new (std::nothrow) VideoDecoderOutputPin(this, &m_csFilter, &hr);
        if (!m_pOutput) {
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

STDMETHODIMP vcudecoder::Stop()
{
    {
        CAutoLock lock(&m_csReceive);
        m_Codec.CloseCodec();
    }
    return CBaseFilter::Stop();
}

HRESULT vcudecoder::CheckInputType(const CMediaType* pmt) { return CheckVideoInputType(*pmt, m_Codec); }

HRESULT vcudecoder::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    {
        CAutoLock lock(&m_csReceive);
        m_Codec.ResetTimestamps();
    }
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}

// Sizes the output allocator for the codec's frame buffers and registers its block with the codec.
bool vcudecoder::ConfigureOutput()
{
    IMemAllocator* allocator = m_pOutput->Allocator();
    if (!allocator)
        return false;
    ALLOCATOR_PROPERTIES request = {};
    request.cBuffers = LONG(m_Codec.SequenceWord(SEQ_MIN_FRAME_COUNT)) + 4;
    request.cbBuffer = LONG(m_Codec.SequenceWord(SEQ_FRAME_SIZE));
    request.cbAlign = 1;
    request.cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual = {};
    allocator->Decommit();
    allocator->SetProperties(&request, &actual);
    if (FAILED(allocator->Commit()))
        return false;
    IPhysMemAllocator* block = nullptr;
    if (FAILED(allocator->QueryInterface(IID_IPhysMemAllocator, reinterpret_cast<void**>(&block))))
        return false;
    DWORD physical = 0, virtualBase = 0;
    bool registered = SUCCEEDED(block->GetPhysicalBase(&physical)) && SUCCEEDED(block->GetVirtualBase(&virtualBase))
        && m_Codec.RegisterFrameBuffers(physical, virtualBase, DWORD(request.cBuffers));
    block->Release();
    return registered;
}

HRESULT vcudecoder::Receive(IMediaSample* pSample)
{
    if (!pSample)
        return S_OK;
    LONG len = pSample->GetActualDataLength();
    if (len <= 0)
        return S_OK;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || !data)
        return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(pSample->GetTime(&start, &stop)))
        start = stop = 0;

    // Only a sample of our own allocator has the prefix room and lies where the codec reads.
    IPhysMemSample* physSample = nullptr;
    if (FAILED(pSample->QueryInterface(IID_IPhysMemSample, reinterpret_cast<void**>(&physSample))))
        return S_OK;
    DWORD phys = physSample->GetPhysicalAddress();
    physSample->Release();
    LONG capacity = pSample->GetSize();
    VideoInputAllocator* input = m_pInput->InputAllocator();
    if (!input || !input->OwnsRange(phys - VideoInputAllocator::SAMPLE_PREFIX, VideoInputAllocator::SAMPLE_PREFIX + capacity))
        return S_OK;

    CAutoLock lock(&m_csReceive);
    // Without a downstream there is no frame-buffer pool for the codec to write into.
    if (!m_pOutput->IsConnected() || !m_pOutput->Allocator())
        return S_OK;
    if (!m_Codec.PrepareBitstream(phys, data, len, capacity))
        return S_OK;
    if (!m_Codec.IsInitialised()) {
        m_Codec.SetReserveAddress(input->GetReserveAddress());
        if (!m_Codec.InitCodec(phys, data, len)) {
            NotifyEvent(EC_VCUDECODER_INIT_FAILED, 0, 0);
        } else if (!ConfigureOutput()) {
            m_Codec.CloseCodec();
            NotifyEvent(EC_VCUDECODER_INIT_FAILED, 0, 0);
        }
    }
    if (m_Codec.DecodeSample(phys, data, len, start, stop))
        DeliverPicture(start, stop);
    return S_OK;
}

void vcudecoder::DeliverPicture(LONGLONG start, LONGLONG stop)
{
    DWORD shown = m_Codec.ResultWord(DEC_DISPLAY_INDEX);
    DWORD handle = DWORD(uintptr_t(m_Codec.GetHandle()));
    IMediaSample* out = nullptr;
    if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out) {
        // Nobody will release this frame buffer: the codec gets it back now, or it runs dry.
        ReleaseFrameCallback(handle, shown);
        return;
    }
    IDecodedFrame* frame = nullptr;
    if (FAILED(out->QueryInterface(IID_IDecodedFrame, reinterpret_cast<void**>(&frame))) || !frame) {
        out->Release();
        ReleaseFrameCallback(handle, shown);
        return;
    }

    DWORD width = m_Codec.SequenceWord(SEQ_WIDTH);
    DWORD height = m_Codec.SequenceWord(SEQ_HEIGHT);
    DWORD alignedWidth = (width + 15) & ~15u;
    DWORD alignedHeight = (height + 15) & ~15u;
    DWORD chroma = m_Codec.ResultWord(DEC_CHROMA);
    frame->SetFrameAddresses(m_Codec.ResultWord(DEC_LUMA), chroma, chroma);
    frame->SetFrameSize(alignedWidth, alignedHeight);
    DWORD scan = 1;
    if (m_Codec.SequenceWord(SEQ_SCAN) != 0)
        scan = m_Codec.ResultWord(DEC_SCAN) == 0 ? 3 : 2;
    frame->SetScanMode(scan);
    RECT crop = { LONG(m_Codec.SequenceWord(SEQ_CROP_LEFT)), LONG(m_Codec.SequenceWord(SEQ_CROP_TOP)),
        LONG(m_Codec.SequenceWord(SEQ_CROP_RIGHT) + (alignedWidth - width)),
        LONG(m_Codec.SequenceWord(SEQ_CROP_BOTTOM) + (alignedHeight - height)) };
    frame->SetCropRect(&crop);
    frame->SetReleaseCallback(ReleaseFrameCallback, handle, shown);
    if (start < stop)
        out->SetTime(&start, &stop);
    else
        out->SetTime(nullptr, nullptr);
    if (m_Codec.IsAwaitingKeyPicture())
        out->SetPreroll(TRUE);
    out->SetActualDataLength(LONG(width * height * 3 / 2));
    m_pOutput->Deliver(out);
    frame->Release();
    out->Release();
}
