// VideoCodec: the hardware video codec "VCU1:" as the decoder filter drives it.
//
// It rewrites each compressed sample in place into the bitstream form the codec reads, starts the
// codec with the first sample, registers the frame-buffer pool, decodes one sample at a time and
// closes the codec again. The codec hands pictures out in display order, one call after the other;
// its PictureTimes gives each shown picture the time that belongs to it in presentation order.
//
// Everything but ReleaseFrameCallback runs under the filter's receive lock.
#pragma once

#include "picture_times.h"
#include "vcu_protocol.h"
#include "windows.h"

// Buffer sizes and work areas the filter hands the codec (INIT_BITSTREAM_SIZE, INIT_WORK_SIZE and
// FB_WORK_SIZE).
constexpr DWORD BITSTREAM_BUFFER_SIZE = 0x00100000;
constexpr DWORD WORK_AREA1_SIZE = 0x00080000;
constexpr DWORD WORK_AREA2_SIZE = 0x00040000;

// Hands a displayed frame buffer back to the codec. The renderer's sample calls it when its last
// reference goes: context1 is the codec's handle, context2 the frame-buffer index.
BOOL ReleaseFrameCallback(DWORD context1, DWORD context2);

class VideoCodec {
public:
    VideoCodec();
    ~VideoCodec();
    VideoCodec(const VideoCodec&) = delete;
    VideoCodec& operator=(const VideoCodec&) = delete;

    bool OpenDevice();
    bool CloseDevice();
    // Rewrites the sample at `data` (len bytes) in place; phys and data may move back into the
    // prefix room (VideoInputAllocator::SAMPLE_PREFIX). `capacity` is how many bytes the sample
    // buffer holds from the original data on: nothing is written or handed on beyond it.
    bool PrepareBitstream(DWORD& phys, BYTE*& data, LONG& len, LONG capacity);
    bool InitCodec(DWORD phys, BYTE* data, LONG len);
    bool RegisterFrameBuffers(DWORD physBase, DWORD virtBase, DWORD count);
    // True when a picture is ready for display; start and stop then hold its times. A length of 0
    // (no data) asks the codec for the next picture it still holds: the end of the stream.
    bool DecodeSample(DWORD phys, BYTE* data, LONG len, LONGLONG& start, LONGLONG& stop);
    bool CloseCodec();
    bool ResetTimestamps();

    // What the filter records from the input type.
    void SetStandard(DWORD standard)
    {
        m_InitRequest[INIT_STANDARD] = standard;
        m_Times.SetRealVideo(standard == STD_RV);
    }
    DWORD GetStandard() const { return m_InitRequest[INIT_STANDARD]; }
    void SetPictureSize(LONG width, LONG height)
    {
        m_InitRequest[INIT_WIDTH] = DWORD(width);
        m_InitRequest[INIT_HEIGHT] = DWORD(height);
    }
    LONG GetPictureWidth() const { return LONG(m_InitRequest[INIT_WIDTH]); }
    LONG GetPictureHeight() const { return LONG(m_InitRequest[INIT_HEIGHT]); }
    void SetLengthPrefixed(bool on) { m_bLengthPrefixed = on; }
    bool IsLengthPrefixed() const { return m_bLengthPrefixed; }
    void SetAdvanced(bool on) { m_bAdvanced = on; }
    bool IsAdvanced() const { return m_bAdvanced; }
    // Copies the codec's extra data; false when out of memory (the length is then 0).
    bool SetExtraData(const BYTE* data, DWORD length);
    DWORD GetExtraDataLength() const { return m_cbExtraData; }
    const BYTE* GetExtraData() const { return m_pExtraData; }
    void SetReserveAddress(DWORD physical) { m_dwReserve = physical; }

    HANDLE GetHandle() const { return mhVCU; }
    bool IsInitialised() const { return m_bInitialised; }
    bool IsAwaitingKeyPicture() const { return m_Times.IsAwaitingKeyPicture(); }
    DWORD SequenceWord(SequenceInfoWord word) const { return m_SequenceInfo[word]; }
    DWORD ResultWord(DecodeResultWord word) const { return m_DecodeResult[word]; }
    // The last decode did not take its sample: it begins a sequence of another size.
    bool IsSequenceChanged() const { return m_DecodeResult[DEC_SEQUENCE_CHANGE] == 1; }
    // The device's error of the last request that failed.
    DWORD LastDeviceError() const { return m_dwLastError; }

    // The codec's frame-buffer indexes are below this.
    static constexpr LONG MAX_UNTIMED_INDEX = PictureTimes::MAX_UNTIMED_INDEX;

protected:
    bool PrepareLengthPrefixed(BYTE* data, LONG& len, LONG capacity);
    bool PrepareAdvanced(DWORD& phys, BYTE*& data, LONG& len, LONG capacity);
    bool PrepareSimpleMain(DWORD& phys, BYTE*& data, LONG& len, LONG capacity);
    bool ReleaseFrame(DWORD index);

    HANDLE mhVCU;
    bool m_bInitialised;
    DWORD m_InitRequest[INIT_WORDS];
    DWORD m_SequenceInfo[SEQ_WORDS];
    DWORD m_FrameBufferRequest[FB_WORDS];
    DWORD m_DecodeRequest[DEC_REQ_WORDS];
    DWORD m_DecodeResult[DEC_WORDS];
    PictureTimes m_Times;
    bool m_bLengthPrefixed;
    bool m_bAdvanced;
    BYTE* m_pExtraData;
    DWORD m_cbExtraData;
    DWORD m_dwReserve;
    DWORD m_dwLastError;
};
