// VideoCodec: device requests, codec start-up and close, and the release callback. The in-place
// bitstream rewrites are in bitstream.cpp, the times of decoded pictures in picture_times.cpp.
#include "video_codec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "decoder_log.h"
#include "video_input_allocator.h"

// Work area 1 and, behind it, work area 2 lie in the input allocator's reserve behind its samples.
static_assert(WORK_AREA1_SIZE + WORK_AREA2_SIZE <= VideoInputAllocator::CODEC_RESERVE);

namespace {

// Indexed by the standard's number, so the entries must stay in the order of the STD_ values.
const char* const k_standard_names[] = { "STD_AVC", "STD_VC1", "STD_MPEG2", "STD_MPEG4", "STD_H263", "STD_DIV3", "STD_RV" };

const char* StandardName(DWORD standard)
{
    return standard < sizeof k_standard_names / sizeof k_standard_names[0] ? k_standard_names[standard] : "STD_?";
}

DWORD Address32(const BYTE* pointer) { return DWORD(uintptr_t(pointer)); }

HANDLE HandleFromContext(DWORD context) { return reinterpret_cast<HANDLE>(uintptr_t(context)); }

} // namespace

// Works from its two words alone and touches no VideoCodec member, so it needs no receive lock;
// the handle in context1 must still be open when the last sample goes.
BOOL ReleaseFrameCallback(DWORD context1, DWORD context2)
{
    return DeviceIoControl(HandleFromContext(context1), VPU_DEC_RELEASE_FRAME, &context2, sizeof context2, nullptr, 0, nullptr, nullptr) == 1;
}

VideoCodec::VideoCodec()
    : mhVCU(INVALID_HANDLE_VALUE)
    , m_bInitialised(false)
    , m_InitRequest {}
    , m_SequenceInfo {}
    , m_FrameBufferRequest {}
    , m_DecodeRequest {}
    , m_DecodeResult {}
    , m_bLengthPrefixed(false)
    , m_bAdvanced(false)
    , m_pExtraData(nullptr)
    , m_cbExtraData(0)
    , m_dwReserve(0)
    , m_dwLastError(0)
{
}

VideoCodec::~VideoCodec()
{
    // The device is the filter's to close.
    delete[] m_pExtraData;
}

bool VideoCodec::OpenDevice()
{
    if (mhVCU == INVALID_HANDLE_VALUE)
        mhVCU = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return mhVCU != INVALID_HANDLE_VALUE;
}

bool VideoCodec::CloseDevice()
{
    // When CloseHandle fails the handle is kept: the result is false and a later call can try
    // again.
    if (mhVCU != INVALID_HANDLE_VALUE && CloseHandle(mhVCU))
        mhVCU = INVALID_HANDLE_VALUE;
    return mhVCU == INVALID_HANDLE_VALUE;
}

bool VideoCodec::SetExtraData(const BYTE* data, DWORD length)
{
    // The old copy goes first, so `data` must not point into it, and after a failed allocation
    // neither old nor new data is left.
    delete[] m_pExtraData;
    m_pExtraData = new (std::nothrow) BYTE[length];
    if (!m_pExtraData) {
        m_cbExtraData = 0;
        return false;
    }
    std::memcpy(m_pExtraData, data, length);
    m_cbExtraData = length;
    return true;
}

bool VideoCodec::InitCodec(DWORD phys, BYTE* data, LONG len)
{
    // A running codec must go through CloseCodec first; the standard and picture size must already
    // be in m_InitRequest, put there by their setters.
    if (m_bInitialised)
        return false;
    bool avc = GetStandard() == STD_AVC;
    m_InitRequest[INIT_BITSTREAM] = phys;
    m_InitRequest[INIT_BITSTREAM_VIRTUAL] = Address32(data);
    m_InitRequest[INIT_BITSTREAM_SIZE] = BITSTREAM_BUFFER_SIZE;
    // The driver's fixed settings (vcu_protocol.h): the values it is started with on the player.
    m_InitRequest[INIT_OPTION_9] = 0;
    // Only AVC is given work areas, so SetReserveAddress must come before this. Area 1 opens the
    // reserve and area 2 follows: with the reserve at 0x10000000, area 1 ends at 0x10080000 and
    // area 2 at 0x100C0000.
    m_InitRequest[INIT_WORK_AREA] = avc ? m_dwReserve : 0;
    m_InitRequest[INIT_WORK_SIZE] = avc ? WORK_AREA1_SIZE : 0;
    m_InitRequest[INIT_OPTION_12] = 0;
    m_InitRequest[INIT_OPTION_13] = 0;
    m_InitRequest[INIT_OPTION_14] = 1;
    m_InitRequest[INIT_OPTION_15] = 1;
    m_InitRequest[INIT_OPTION_16] = 0;
    std::memset(m_SequenceInfo, 0, sizeof m_SequenceInfo);
    if (!DeviceIoControl(mhVCU, VPU_DEC_INIT, m_InitRequest, sizeof m_InitRequest, nullptr, 0, nullptr, nullptr)) {
        // Read before logging, which may itself change the thread's last error.
        m_dwLastError = GetLastError();
        DecoderLog("VPU_DEC_INIT fail\r\n");
        return false;
    }
    // Set before the sequence header is tried, because CloseCodec sends nothing while this is
    // false and a refused header would leave the codec open.
    m_bInitialised = true;
    DecoderLog("vcudecoder::VideoCodec::mhVCU=%08x\r\n", unsigned(uintptr_t(mhVCU)));

    DWORD length = DWORD(len);
    if (!DeviceIoControl(mhVCU, VPU_DEC_SEQ_HEADER, &length, sizeof length, m_SequenceInfo, sizeof m_SequenceInfo, nullptr, nullptr)) {
        m_dwLastError = GetLastError();
        DecoderLog("VPU_DEC_SEQ_HEADER fail\r\n");
        // The error is already saved and CloseCodec leaves it alone; the close answers into
        // m_DecodeResult, so m_SequenceInfo can still be read for the refusal.
        CloseCodec();
        return false;
    }
    DecoderLog("%s MinCount=%d MinSize=%d w=%d h=%d fps=%d %d\r\n", StandardName(GetStandard()), int(m_SequenceInfo[SEQ_MIN_FRAME_COUNT]),
        int(m_SequenceInfo[SEQ_FRAME_SIZE]), int(m_SequenceInfo[SEQ_WIDTH]), int(m_SequenceInfo[SEQ_HEIGHT]),
        int(m_SequenceInfo[SEQ_FRAME_RATE]), int(m_SequenceInfo[SEQ_REORDER_DEPTH]));
    return true;
}

bool VideoCodec::RegisterFrameBuffers(DWORD physBase, DWORD virtBase, DWORD count)
{
    if (!m_bInitialised)
        return false;
    bool avc = GetStandard() == STD_AVC;
    m_FrameBufferRequest[FB_PHYSICAL_BASE] = physBase;
    m_FrameBufferRequest[FB_VIRTUAL_BASE] = virtBase;
    m_FrameBufferRequest[FB_COUNT] = count;
    m_FrameBufferRequest[FB_WORK_AREA] = avc ? m_dwReserve + WORK_AREA1_SIZE : 0;
    m_FrameBufferRequest[FB_WORK_SIZE] = avc ? WORK_AREA2_SIZE : 0;
    if (!DeviceIoControl(mhVCU, VPU_DEC_REG_FRAME_BUFFER, m_FrameBufferRequest, sizeof m_FrameBufferRequest, nullptr, 0, nullptr, nullptr)) {
        m_dwLastError = GetLastError();
        DecoderLog("VPU_DEC_REG_FRAME_BUFFER fail\r\n");
        // The codec stays initialised here, unlike after a refused sequence header, so closing it
        // is left to the caller.
        return false;
    }
    DecoderLog("Initialize Complete frame buffer count=%d\r\n", int(count));
    return true;
}

bool VideoCodec::ReleaseFrame(DWORD index)
{
    return DeviceIoControl(mhVCU, VPU_DEC_RELEASE_FRAME, &index, sizeof index, nullptr, 0, nullptr, nullptr) == 1;
}

// `start` and `stop` bring in the sample's times and leave with those of the picture shown, which
// can be another one: if the sample decodes into buffer 3 while buffer 1 is shown, its times are
// recorded under 3 and those of 1 are returned. False covers both a failed request and no picture
// to show.
bool VideoCodec::DecodeSample(DWORD phys, BYTE* data, LONG len, LONGLONG& start, LONGLONG& stop)
{
    if (!m_bInitialised) {
        // No answer of the codec's: nothing shown, no new sequence.
        m_DecodeResult[DEC_DISPLAY_STATUS] = 0;
        m_DecodeResult[DEC_SEQUENCE_CHANGE] = 0;
        return false;
    }
    m_DecodeRequest[DEC_REQ_BITSTREAM] = phys;
    m_DecodeRequest[DEC_REQ_BITSTREAM_VIRTUAL] = Address32(data);
    m_DecodeRequest[DEC_REQ_LENGTH] = DWORD(len);
    m_DecodeRequest[DEC_REQ_OPTION_6] = m_DecodeRequest[DEC_REQ_OPTION_7] = m_DecodeRequest[DEC_REQ_OPTION_8] = 0;
    if (!DeviceIoControl(mhVCU, VPU_DEC_DECODE, m_DecodeRequest, sizeof m_DecodeRequest, m_DecodeResult, sizeof m_DecodeResult, nullptr, nullptr)) {
        m_dwLastError = GetLastError();
        // Nothing of the result is the codec's answer to this request.
        m_DecodeResult[DEC_DISPLAY_STATUS] = 0;
        m_DecodeResult[DEC_DECODE_STATUS] = 0;
        m_DecodeResult[DEC_SEQUENCE_CHANGE] = 0;
        DecoderLog("VPU_DEC_DECODE fail\r\n");
        return false;
    }

    LONG decoded = LONG(m_DecodeResult[DEC_DECODED_INDEX]);
    // The index is compared signed, so 0xFFFFFFFF counts as -1 and records nothing. Recording
    // comes before Show so that a picture decoded and shown by one request finds its times.
    if (m_DecodeResult[DEC_DECODE_STATUS] == 1 && decoded >= 0)
        m_Times.Record(decoded, m_DecodeResult[DEC_PICTURE_TYPE], start, stop, LONG(m_DecodeResult[DEC_RV_TIME]));
    if (m_DecodeResult[DEC_DISPLAY_STATUS] != 1)
        return false;
    LONG shown = LONG(m_DecodeResult[DEC_DISPLAY_INDEX]);
    if (!m_Times.Show(shown, start, stop)) {
        // Nothing of ours was decoded into it: the codec may have it back at once.
        ReleaseFrame(DWORD(shown));
        return false;
    }
    // The caller now holds the buffer named by DEC_DISPLAY_INDEX; it must come back through
    // ReleaseFrameCallback before the codec can reuse it.
    return true;
}

bool VideoCodec::CloseCodec()
{
    // Done before the check, so the times are reset even when no codec is running.
    ResetTimestamps();
    if (!m_bInitialised)
        return false;
    // The answer overwrites the last decode's result. On failure m_bInitialised stays true, so
    // InitCodec refuses until a close succeeds.
    if (!DeviceIoControl(mhVCU, VPU_DEC_CLOSE, nullptr, 0, m_DecodeResult, sizeof m_DecodeResult, nullptr, nullptr)) {
        DecoderLog("VPU_DEC_CLOSE fail\r\n");
        return false;
    }
    m_bInitialised = false;
    return true;
}

bool VideoCodec::ResetTimestamps()
{
    m_Times.Reset();
    return true;
}
