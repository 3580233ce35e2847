// vcudecoder: the hardware video decoder filter. Compressed samples come in through memory of the
// codec's own (VideoInputAllocator), the codec writes pictures straight into the downstream
// allocator's block, and each output sample only describes its picture (IDecodedFrame). No pixel
// passes through the processor.
#pragma once

#include "streams.h"
#include "video_codec.h"
#include "video_input_allocator.h"

// {B5C32E4B-6294-4154-B935-7EF182B60911}
DEFINE_GUID(CLSID_vcudecoder, 0xB5C32E4B, 0x6294, 0x4154, 0xB9, 0x35, 0x7E, 0xF1, 0x82, 0xB6, 0x09, 0x11);

// Sent to the graph when the codec cannot be started or its output cannot be set up.
constexpr LONG EC_VCUDECODER_INIT_FAILED = EC_USER + 1001;
// What cannot be decoded ends with EC_ERRORABORT (param 1 one of these or the device's error as an
// HRESULT) and a debug line "vcudecoder: cannot decode: ..." that says why.
// A stream that ended without a single picture.
constexpr HRESULT VCUDECODER_E_NO_PICTURE = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0A01);

class vcudecoder;

class VideoDecoderInputPin : public CBaseInputPin {
public:
    VideoDecoderInputPin(vcudecoder* pFilter, CCritSec* pLock, HRESULT* phr);
    ~VideoDecoderInputPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    // Takes only the pin's own VideoInputAllocator, which it gives the codec's device handle.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;

    VideoInputAllocator* InputAllocator() { return m_pVideoAllocator; }
    // After the stream was given up on: every later sample is refused (until the next stop).
    void SetRunTimeError()
    {
        CAutoLock lock(m_pLock);
        m_bRunTimeError = TRUE;
    }

protected:
    // The pin's allocator is always a VideoInputAllocator: an upstream cannot bring its own.
    HRESULT CreateAllocator(IMemAllocator** ppAllocator) override;

private:
    vcudecoder* m_pDecoder;
    VideoInputAllocator* m_pVideoAllocator; // the object behind m_pAllocator, once made
};

class VideoDecoderOutputPin : public CBaseOutputPin {
public:
    VideoDecoderOutputPin(vcudecoder* pFilter, CCritSec* pLock, HRESULT* phr);
    ~VideoDecoderOutputPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
    // Quality messages change nothing: the codec decodes every sample.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override { return S_OK; }
};

class vcudecoder : public CBaseFilter {
public:
    vcudecoder(LPUNKNOWN pUnk, HRESULT* phr);
    ~vcudecoder() override;
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override;
    STDMETHODIMP Stop() override;

    HRESULT CheckInputType(const CMediaType* pmt);
    HRESULT Receive(IMediaSample* pSample);
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Drains the codec, then passes the end of stream on; a stream that gave no picture at all
    // ends with EC_ERRORABORT instead.
    HRESULT EndOfStream();

    VideoCodec& Codec() { return m_Codec; }
    VideoDecoderOutputPin* OutputPin() { return m_pOutput; }

private:
    bool ConfigureOutput();
    bool StartCodec(DWORD phys, BYTE* data, LONG len);
    void DecodeAndDeliver(DWORD phys, BYTE* data, LONG len, LONGLONG start, LONGLONG stop);
    void DrainCodec();
    void DeliverPicture(LONGLONG start, LONGLONG stop);
    void GiveUp(HRESULT hr, const char* why);

    VideoCodec m_Codec;
    VideoDecoderInputPin* m_pInput;
    VideoDecoderOutputPin* m_pOutput;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    // Since the last stop, under the receive lock: samples that reached the codec, pictures it
    // showed, and whether the stream was given up on (EC_ERRORABORT sent).
    LONG m_lSamplesDecoded;
    LONG m_lPicturesShown;
    bool m_bGivenUp;
    // The codec's last refusal of a sequence (SEQ_REFUSAL) and the device's error for it.
    DWORD m_dwRefusal;
    HRESULT m_hrInitFailure;
};

// The input media-type rules: records the codec standard, picture size, flags and extra data in
// `codec`. S_OK, E_FAIL when refused, E_OUTOFMEMORY when the extra data cannot be kept.
HRESULT CheckVideoInputType(const AM_MEDIA_TYPE& mt, VideoCodec& codec);
// The single output type: decoded-picture descriptors.
HRESULT FillOutputType(CMediaType* pmt);

extern const AMOVIESETUP_FILTER g_sudVcuDecoder;
