/*
 * Implements a DirectShow filter with one video input that measures what is delivered and draws
 * nothing. Connecting comes first: CheckMediaType settles the subtype, and for decoded-picture
 * descriptors GetAllocator must have made the frame allocator before NotifyAllocator will accept
 * it. While streaming, Receive turns a sample into a CheckedSample, checksumming either the
 * picture in device memory or the sample's own bytes, and passes it to the callback. Pin and
 * filter share one lock and the running index, which Pause resets.
 */
#include "checking_sink.h"

#include <zlib.h>

#include "frame_samples.h"

#include <cinttypes>
#include <cstdio>

// {3E1D0C57-7A2B-4F0E-9C61-5B8D2E4A7F13}
DEFINE_GUID(CLSID_CheckingSink, 0x3E1D0C57, 0x7A2B, 0x4F0E, 0x9C, 0x61, 0x5B, 0x8D, 0x2E, 0x4A, 0x7F, 0x13);

namespace {

class CCheckingSink;

class CCheckingPin final : public CBaseInputPin {
public:
    CCheckingPin(CCheckingSink* sink, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    // Decoded-picture descriptors get device memory whose samples answer IDecodedFrame, as the
    // renderer lends them; every other type the standard allocator.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;

private:
    // Answers from the current connection's type, so it is meaningful only once that type has been
    // set.
    bool TakesFrames() { return *CurrentMediaType().Subtype() == MEDIASUBTYPE_CodecFrame; }

    CCheckingSink* m_sink;
    CheckedFrameAllocator* m_frames { nullptr }; // the object behind m_pAllocator when it lends frames
};

class CCheckingSink final : public CBaseFilter {
public:
    CCheckingSink(std::function<void(const CheckedSample&)> on_sample, const GUID& subtype)
        : CBaseFilter(u"Checking sink", nullptr, &m_lock, CLSID_CheckingSink)
        , m_on_sample(std::move(on_sample))
        , m_subtype(subtype)
        , m_pin(this, &m_lock, &m_hr)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    // Counting starts over with every run from stopped.
    STDMETHODIMP Pause() override
    {
        CAutoLock lock(&m_lock);
        // Tested before the base class changes m_State. Pausing a running graph therefore keeps
        // the count, and only leaving the stopped state returns it to 0.
        if (m_State == State_Stopped)
            m_index = 0;
        return CBaseFilter::Pause();
    }

    std::function<void(const CheckedSample&)> m_on_sample;
    GUID m_subtype;
    int m_index { 0 };

private:
    CCritSec m_lock;
    // Must stay declared before m_pin: members are built in declaration order, so this holds S_OK
    // before the pin's constructor receives its address.
    HRESULT m_hr { S_OK };
    CCheckingPin m_pin;
};

CCheckingPin::CCheckingPin(CCheckingSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"Checking sink input", sink, lock, phr, u"In")
    , m_sink(sink)
{
}

HRESULT CCheckingPin::CheckMediaType(const CMediaType* pmt)
{
    if (*pmt->Type() != MEDIATYPE_Video)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_sink->m_subtype != GUID_NULL && *pmt->Subtype() != m_sink->m_subtype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

STDMETHODIMP CCheckingPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (!TakesFrames())
        return CBaseInputPin::GetAllocator(ppAllocator);
    if (!ppAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_frames) {
        IMemAllocator* allocator = nullptr;
        // The reference returned here moves into m_pAllocator, replacing the one held before.
        // m_frames points to the same object without a reference of its own, so it must not be
        // released separately. On failure the previous m_pAllocator stays in place.
        HRESULT hr = NewAllocator(&allocator, &m_frames);
        if (FAILED(hr))
            return hr;
        if (m_pAllocator)
            m_pAllocator->Release();
        m_pAllocator = allocator;
    }
    m_pAllocator->AddRef();
    *ppAllocator = m_pAllocator;
    return S_OK;
}

STDMETHODIMP CCheckingPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    {
        CAutoLock lock(m_pLock);
        // Checksum can only read pictures inside the block of this pin's own allocator, so an
        // upstream pin that insists on another one is refused for descriptors. Other types go
        // straight to the base class.
        if (TakesFrames() && (!m_frames || pAllocator != m_pAllocator))
            return E_FAIL;
    }
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CCheckingPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // S_FALSE, as during a flush, ends here too: such a sample is neither reported nor counted, so
    // the indices stay consecutive.
    if (hr != S_OK)
        return hr;
    // The sample's class decides the path, not the media type. A descriptor's own bytes are never
    // checksummed, and data stays empty.
    if (auto* frame = dynamic_cast<DecodedFrameSample*>(pSample); frame && m_frames) {
        auto picture = m_frames->Checksum(*frame);
        CheckedSample sample {};
        sample.index = m_sink->m_index++;
        sample.has_time = SUCCEEDED(pSample->GetTime(&sample.start, &sample.stop));
        sample.sync_point = pSample->IsSyncPoint() == S_OK;
        sample.discontinuity = pSample->IsDiscontinuity() == S_OK;
        sample.preroll = pSample->IsPreroll() == S_OK;
        sample.picture = true;
        sample.readable = picture.readable;
        sample.size = picture.size;
        sample.width = picture.width;
        sample.height = picture.height;
        sample.scan_mode = frame->Picture().dwScanMode;
        sample.adler32 = picture.adler32;
        if (m_sink->m_on_sample)
            m_sink->m_on_sample(sample);
        return S_OK;
    }
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    LONG length = pSample->GetActualDataLength();
    CheckedSample sample {};
    sample.index = m_sink->m_index++;
    sample.has_time = SUCCEEDED(pSample->GetTime(&sample.start, &sample.stop));
    sample.sync_point = pSample->IsSyncPoint() == S_OK;
    sample.discontinuity = pSample->IsDiscontinuity() == S_OK;
    // A null pointer gives an empty span whatever length the sample claims, so size is then 0. The
    // span borrows the sample's buffer; a callback that wants the bytes later must copy them.
    sample.data = std::span<const uint8_t>(data, data ? size_t(length) : 0);
    sample.size = sample.data.size();
    sample.preroll = pSample->IsPreroll() == S_OK;
    // Starting at 0 instead of the usual 1 changes the result: the single byte 0x05 gives
    // 0x00050005, not 0x00060006.
    sample.adler32 = uint32_t(adler32(0, data, uInt(sample.data.size())));
    if (m_sink->m_on_sample)
        m_sink->m_on_sample(sample);
    return S_OK;
}

STDMETHODIMP CCheckingPin::EndOfStream()
{
    // When the pin is stopped, flushing or in error, no EC_COMPLETE is sent.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

} // namespace

IBaseFilter* CreateCheckingSink(std::function<void(const CheckedSample&)> on_sample, const GUID& accepted_subtype)
{
    auto* sink = new CCheckingSink(std::move(on_sample), accepted_subtype);
    IBaseFilter* filter = nullptr;
    // A new base-class object starts with a count of 0; this query adds the one reference the
    // caller receives and must release.
    sink->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    return filter;
}

std::string FormatCheckedSample(const CheckedSample& sample)
{
    char line[160];
    // Tested first, because an unreadable picture has no size or checksum to print even when it
    // has times. The longest line, about 90 characters, fits the buffer.
    if (sample.picture && !sample.readable)
        std::snprintf(line, sizeof line, "%d, unreadable picture", sample.index);
    else if (sample.has_time)
        std::snprintf(line, sizeof line, "%d, %" PRId64 ", %" PRId64 ", %zu, 0x%08x", sample.index, sample.start, sample.stop,
            sample.size, sample.adler32);
    else
        std::snprintf(line, sizeof line, "%d, *, *, %zu, 0x%08x", sample.index, sample.size, sample.adler32);
    std::string text = line;
    if (sample.preroll)
        text += ", preroll";
    return text;
}
