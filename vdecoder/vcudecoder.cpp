// The decoder filter: its pins, the receive path and the delivery of pictures.
#include "vcudecoder.h"

#include <new>

#include "decoded_frame.h"
#include "decoder_log.h"

// ---- input pin ----------------------------------------------------------------------------------------

VideoDecoderInputPin::VideoDecoderInputPin(vcudecoder* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(nullptr, pFilter, pLock, phr, u"XForm In", OWN_ALLOCATOR_ONLY)
    , m_pDecoder(pFilter)
    , m_pVideoAllocator(nullptr)
{
}

// The pin frees nothing itself: m_pVideoAllocator is a second, typed pointer to the object whose
// reference m_pAllocator holds.
VideoDecoderInputPin::~VideoDecoderInputPin() = default;

HRESULT VideoDecoderInputPin::CheckMediaType(const CMediaType* pmt) { return m_pDecoder->CheckInputType(pmt); }

// Compressed data must lie in the codec's memory with room in front of it, so only our own
// allocator will do; an upstream that insists on its own cannot connect.
HRESULT VideoDecoderInputPin::CreateAllocator(IMemAllocator** ppAllocator) { return NewAllocator(ppAllocator, &m_pVideoAllocator); }

STDMETHODIMP VideoDecoderInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    CAutoLock lock(m_pLock);
    HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
    if (hr == S_OK)
        m_pVideoAllocator->SetDeviceHandle(m_pDecoder->Codec().GetHandle());
    return hr;
}

// The base pin's checks come first: nothing is decoded while flushing or stopped, after the
// stream was given up on, or in a sample whose new media type is refused.
STDMETHODIMP VideoDecoderInputPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_pDecoder->Receive(pSample);
}

STDMETHODIMP VideoDecoderInputPin::EndOfStream()
{
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pDecoder->EndOfStream();
}

STDMETHODIMP VideoDecoderInputPin::BeginFlush()
{
    // This pin enters the flushing state before downstream is told. EndFlush goes the opposite
    // way: downstream finishes first, and only then does this pin leave the state, so no new data
    // is accepted ahead of it.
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
    // The pin has one type, at position 0. VFW_S_NO_MORE_ITEMS is a success code that ends the
    // enumeration, while a negative position is an error.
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
    , m_lSamplesDecoded(0)
    , m_lPicturesShown(0)
    , m_bGivenUp(false)
    , m_dwRefusal(SEQ_REFUSAL_NONE)
    , m_hrInitFailure(S_OK)
{
    if (!m_Codec.OpenDevice() && phr)
        *phr = E_FAIL;
}

vcudecoder::~vcudecoder()
{
    // VideoCodec's destructor leaves the device open, so it has to be closed here. Either pin
    // pointer may still be null if GetPin was not called, and deleting null does nothing.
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
    // The constructor writes *phr only on failure, so the caller must pass a valid pointer already
    // holding a success code.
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
    // Both pins are made together on the first call. If the second cannot be allocated the first
    // is deleted again, so a non-null m_pInput implies that m_pOutput exists too. The caller gets
    // a plain pointer without an added reference.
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
        m_lSamplesDecoded = 0;
        m_lPicturesShown = 0;
        m_bGivenUp = false;
        m_dwRefusal = SEQ_REFUSAL_NONE;
        m_hrInitFailure = S_OK;
    }
    return CBaseFilter::Stop();
}

HRESULT vcudecoder::CheckInputType(const CMediaType* pmt) { return CheckVideoInputType(*pmt, m_Codec); }

HRESULT vcudecoder::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    {
        // Receive works on the same pending times, so they are cleared under its lock. The codec
        // itself stays open.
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
    // The pool is four buffers larger than the codec's stated minimum: a minimum of 3 gives 7.
    // RegisterFrameBuffers must be told this same count.
    request.cBuffers = LONG(m_Codec.SequenceWord(SEQ_MIN_FRAME_COUNT)) + 4;
    request.cbBuffer = LONG(m_Codec.SequenceWord(SEQ_FRAME_SIZE));
    request.cbAlign = 1;
    request.cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual = {};
    // An allocator does not take new properties while committed, and it was committed empty when
    // streaming began.
    allocator->Decommit();
    allocator->SetProperties(&request, &actual);
    if (FAILED(allocator->Commit()))
        return false;
    IPhysMemAllocator* block = nullptr;
    if (FAILED(allocator->QueryInterface(IID_IPhysMemAllocator, reinterpret_cast<void**>(&block))))
        return false;
    DWORD physical = 0, virtualBase = 0;
    // The codec is told of the block only if both base addresses were obtained. The result is kept
    // in a variable so that the interface is released on success and failure alike.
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
    if (m_bGivenUp)
        return S_FALSE;
    // Without a downstream there is no frame-buffer pool for the codec to write into.
    if (!m_pOutput->IsConnected() || !m_pOutput->Allocator())
        return S_OK;
    if (!m_Codec.PrepareBitstream(phys, data, len, capacity))
        return S_OK;
    if (!m_Codec.IsInitialised()) {
        m_Codec.SetReserveAddress(input->GetReserveAddress());
        StartCodec(phys, data, len);
    }
    if (m_bGivenUp)
        return S_FALSE;
    m_lSamplesDecoded++;
    DecodeAndDeliver(phys, data, len, start, stop);
    if (!m_Codec.IsSequenceChanged())
        return m_bGivenUp ? S_FALSE : S_OK;

    // The sample begins a sequence of another picture size. The old sequence's pictures come out
    // first, each with its own time; then the codec starts again on this sample as on a first one,
    // with frame buffers of the new size, and every picture's descriptor carries its own size.
    DrainCodec();
    m_Codec.CloseCodec();
    DecoderLog("vcudecoder: new sequence; the codec starts again\r\n");
    m_Codec.SetReserveAddress(input->GetReserveAddress());
    if (!StartCodec(phys, data, len)) {
        if (!m_bGivenUp)
            GiveUp(m_hrInitFailure, "the codec does not start on the stream's new sequence");
        return S_FALSE;
    }
    DecodeAndDeliver(phys, data, len, start, stop);
    if (m_Codec.IsSequenceChanged())
        GiveUp(E_FAIL, "the codec refuses the new sequence it started on");
    return m_bGivenUp ? S_FALSE : S_OK;
}

// Initialises the codec with this sample and sizes the output for it. A failure is sent to the
// graph; a sequence the codec refuses outright (one it cannot decode) ends the stream.
bool vcudecoder::StartCodec(DWORD phys, BYTE* data, LONG len)
{
    if (!m_Codec.InitCodec(phys, data, len)) {
        m_hrInitFailure = HRESULT_FROM_WIN32(m_Codec.LastDeviceError());
        m_dwRefusal = m_Codec.SequenceWord(SEQ_REFUSAL);
        NotifyEvent(EC_VCUDECODER_INIT_FAILED, 0, 0);
        switch (m_dwRefusal) {
        case SEQ_REFUSAL_CHROMA_FORMAT:
            GiveUp(m_hrInitFailure, "the pictures are not 4:2:0; the codec decodes 8-bit 4:2:0 only");
            break;
        case SEQ_REFUSAL_BIT_DEPTH:
            GiveUp(m_hrInitFailure, "more than 8 bits per sample; the codec decodes 8-bit 4:2:0 only");
            break;
        case SEQ_REFUSAL_PICTURE_SIZE:
            GiveUp(m_hrInitFailure, "the picture size is outside what the codec decodes (16x16 to 4096x4096)");
            break;
        default:
            break;
        }
        return false;
    }
    if (!ConfigureOutput()) {
        m_hrInitFailure = E_FAIL;
        m_Codec.CloseCodec();
        NotifyEvent(EC_VCUDECODER_INIT_FAILED, 0, 0);
        return false;
    }
    return true;
}

void vcudecoder::DecodeAndDeliver(DWORD phys, BYTE* data, LONG len, LONGLONG start, LONGLONG stop)
{
    if (m_Codec.DecodeSample(phys, data, len, start, stop))
        DeliverPicture(start, stop);
}

// The codec gives out one held picture per empty decode, until it has none: at most one per frame
// buffer, so the loop is bounded even if the codec misbehaves.
void vcudecoder::DrainCodec()
{
    if (!m_Codec.IsInitialised())
        return;
    for (int i = 0; i < 2 * VideoCodec::MAX_UNTIMED_INDEX; ++i) {
        LONGLONG start = 0, stop = 0;
        if (m_Codec.DecodeSample(0, nullptr, 0, start, stop))
            DeliverPicture(start, stop);
        else if (m_Codec.ResultWord(DEC_DISPLAY_STATUS) != 1)
            break;
    }
}

// The stream cannot be shown: the graph hears of it as an error, with a line that says why, and
// nothing more is taken until the next stop.
void vcudecoder::GiveUp(HRESULT hr, const char* why)
{
    DecoderLog("vcudecoder: cannot decode: %s\r\n", why);
    m_bGivenUp = true;
    m_pInput->SetRunTimeError();
    NotifyEvent(EC_ERRORABORT, FAILED(hr) ? hr : E_FAIL, 0);
}

HRESULT vcudecoder::EndOfStream()
{
    {
        CAutoLock lock(&m_csReceive);
        if (m_bGivenUp)
            return S_OK;
        DrainCodec();
        if (m_lSamplesDecoded > 0 && m_lPicturesShown == 0) {
            // Success would say the stream was shown; nothing of it was.
            GiveUp(FAILED(m_hrInitFailure) ? m_hrInitFailure : VCUDECODER_E_NO_PICTURE,
                FAILED(m_hrInitFailure) ? "the codec does not start on this stream" : "the stream gave no picture");
            return S_OK;
        }
    }
    return m_pOutput->DeliverEndOfStream();
}

void vcudecoder::DeliverPicture(LONGLONG start, LONGLONG stop)
{
    m_lPicturesShown++;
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
    DWORD alignedWidth = m_Codec.SequenceWord(SEQ_ALIGNED_WIDTH);
    DWORD alignedHeight = m_Codec.SequenceWord(SEQ_ALIGNED_HEIGHT);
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
    // Until the first key picture, and for every picture that ends before the segment starts (the
    // pictures a seek decodes between the key picture and its target), the picture is decoded but
    // not shown. Its time is its own presentation time, reordering already undone.
    if (m_Codec.IsAwaitingKeyPicture() || (start < stop && stop <= 0))
        out->SetPreroll(TRUE);
    out->SetActualDataLength(LONG(width * height * 3 / 2));
    m_pOutput->Deliver(out);
    frame->Release();
    out->Release();
}
