// VideoCodec: device requests, codec start-up and close, and the times of decoded pictures.
// The in-place bitstream rewrites are in bitstream.cpp.
#include "video_codec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "decoder_log.h"
#include "video_input_allocator.h"

// Work area 1 and, behind it, work area 2 lie in the input allocator's reserve behind its samples.
static_assert(WORK_AREA1_SIZE + WORK_AREA2_SIZE <= VideoInputAllocator::CODEC_RESERVE);

namespace {

const char* const k_standard_names[] = { "STD_AVC", "STD_VC1", "STD_MPEG2", "STD_MPEG4", "STD_H263", "STD_DIV3", "STD_RV" };

const char* StandardName(DWORD standard)
{
    return standard < sizeof k_standard_names / sizeof k_standard_names[0] ? k_standard_names[standard] : "STD_?";
}

DWORD Address32(const BYTE* pointer) { return DWORD(uintptr_t(pointer)); }

HANDLE HandleFromContext(DWORD context) { return reinterpret_cast<HANDLE>(uintptr_t(context)); }

} // namespace

// ---- the process-wide record list -----------------------------------------------------------------
//
// Several decoders of one process decode at once, each under its own receive lock only, so the list
// has a lock of its own.
namespace timestamp_records {

namespace {
std::mutex g_Lock;
TimestampRecord* g_pFree = nullptr;
LONG g_lCreated = 0;
LONG g_lLimit = -1;
}

TimestampRecord* Take()
{
    std::lock_guard guard(g_Lock);
    if (TimestampRecord* record = g_pFree) {
        g_pFree = record->pNext;
        return record;
    }
    if (g_lLimit >= 0 && g_lCreated >= g_lLimit)
        return nullptr;
    auto* record = new (std::nothrow) TimestampRecord {};
    if (record)
        g_lCreated++;
    return record;
}

void Give(TimestampRecord* record)
{
    std::lock_guard guard(g_Lock);
    record->pNext = g_pFree;
    g_pFree = record;
}

void ReleaseFree()
{
    std::lock_guard guard(g_Lock);
    while (TimestampRecord* record = g_pFree) {
        g_pFree = record->pNext;
        delete record;
        g_lCreated--;
    }
}

LONG Created()
{
    std::lock_guard guard(g_Lock);
    return g_lCreated;
}

void LimitCreation(LONG limit)
{
    std::lock_guard guard(g_Lock);
    g_lLimit = limit;
}

} // namespace timestamp_records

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
    , m_bAwaitingKeyPicture(false)
    , m_llLastNonBStart(0)
    , m_lRvBaseTime(0)
    , m_pPending(nullptr)
    , m_bLengthPrefixed(false)
    , m_bAdvanced(false)
    , m_pExtraData(nullptr)
    , m_cbExtraData(0)
    , m_dwReserve(0)
    , m_ullUntimed(0)
    , m_dwLastError(0)
{
}

VideoCodec::~VideoCodec()
{
    // Pending records go back to the list (the list outlives every decoder); the device is the
    // filter's to close.
    ResetTimestamps();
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
    if (mhVCU != INVALID_HANDLE_VALUE && CloseHandle(mhVCU))
        mhVCU = INVALID_HANDLE_VALUE;
    return mhVCU == INVALID_HANDLE_VALUE;
}

bool VideoCodec::SetExtraData(const BYTE* data, DWORD length)
{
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
    if (m_bInitialised)
        return false;
    bool avc = GetStandard() == STD_AVC;
    m_InitRequest[INIT_BITSTREAM] = phys;
    m_InitRequest[INIT_BITSTREAM_VIRTUAL] = Address32(data);
    m_InitRequest[INIT_BITSTREAM_SIZE] = BITSTREAM_BUFFER_SIZE;
    m_InitRequest[9] = 0;
    m_InitRequest[INIT_WORK_AREA] = avc ? m_dwReserve : 0;
    m_InitRequest[INIT_WORK_SIZE] = avc ? WORK_AREA1_SIZE : 0;
    m_InitRequest[12] = 0;
    m_InitRequest[13] = 0;
    m_InitRequest[14] = 1;
    m_InitRequest[15] = 1;
    m_InitRequest[16] = 0;
    std::memset(m_SequenceInfo, 0, sizeof m_SequenceInfo);
    if (!DeviceIoControl(mhVCU, VPU_DEC_INIT, m_InitRequest, sizeof m_InitRequest, nullptr, 0, nullptr, nullptr)) {
        m_dwLastError = GetLastError();
        DecoderLog("VPU_DEC_INIT fail\r\n");
        return false;
    }
    m_bInitialised = true;
    DecoderLog("vcudecoder::VideoCodec::mhVCU=%08x\r\n", unsigned(uintptr_t(mhVCU)));

    DWORD length = DWORD(len);
    if (!DeviceIoControl(mhVCU, VPU_DEC_SEQ_HEADER, &length, sizeof length, m_SequenceInfo, sizeof m_SequenceInfo, nullptr, nullptr)) {
        m_dwLastError = GetLastError();
        DecoderLog("VPU_DEC_SEQ_HEADER fail\r\n");
        CloseCodec();
        return false;
    }
    DecoderLog("%s MinCount=%d MinSize=%d w=%d h=%d fps=%d %d\r\n", StandardName(GetStandard()), int(m_SequenceInfo[SEQ_MIN_FRAME_COUNT]),
        int(m_SequenceInfo[SEQ_FRAME_SIZE]), int(m_SequenceInfo[SEQ_WIDTH]), int(m_SequenceInfo[SEQ_HEIGHT]),
        int(m_SequenceInfo[SEQ_FRAME_RATE]), int(m_SequenceInfo[SEQ_SUMMARY]));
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
        return false;
    }
    DecoderLog("Initialize Complete frame buffer count=%d\r\n", int(count));
    return true;
}

bool VideoCodec::ReleaseFrame(DWORD index)
{
    return DeviceIoControl(mhVCU, VPU_DEC_RELEASE_FRAME, &index, sizeof index, nullptr, 0, nullptr, nullptr) == 1;
}

void VideoCodec::RecordDecodedPicture(LONGLONG start, LONGLONG stop)
{
    LONG index = LONG(m_DecodeResult[DEC_DECODED_INDEX]);
    TimestampRecord* record = timestamp_records::Take();
    if (!record) {
        // The picture is still shown when the codec gets to it, only without a time.
        if (index < MAX_UNTIMED_INDEX)
            m_ullUntimed |= 1ull << index;
        return;
    }
    record->lFrameIndex = index;
    record->dwPictureType = m_DecodeResult[DEC_PICTURE_TYPE];
    record->llStart = record->llStop = 0;
    record->lRvTime = 0;
    if (GetStandard() == STD_RV) {
        record->llStart = record->dwPictureType == PICTURE_TYPE_B ? m_llLastNonBStart : start;
        record->lRvTime = LONG(m_DecodeResult[DEC_RV_TIME]);
    } else {
        record->llStart = start;
        record->llStop = stop;
    }
    record->pNext = m_pPending;
    m_pPending = record;
}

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
    m_DecodeRequest[6] = m_DecodeRequest[7] = m_DecodeRequest[8] = 0;
    if (!DeviceIoControl(mhVCU, VPU_DEC_DECODE, m_DecodeRequest, sizeof m_DecodeRequest, m_DecodeResult, sizeof m_DecodeResult, nullptr, nullptr)) {
        m_dwLastError = GetLastError();
        // Nothing of the result is the codec's answer to this request.
        m_DecodeResult[DEC_DISPLAY_STATUS] = 0;
        m_DecodeResult[DEC_DECODE_STATUS] = 0;
        m_DecodeResult[DEC_SEQUENCE_CHANGE] = 0;
        DecoderLog("VPU_DEC_DECODE fail\r\n");
        return false;
    }

    if (m_DecodeResult[DEC_DECODE_STATUS] == 1 && LONG(m_DecodeResult[DEC_DECODED_INDEX]) >= 0)
        RecordDecodedPicture(start, stop);
    if (m_DecodeResult[DEC_DISPLAY_STATUS] != 1)
        return false;

    LONG shown = LONG(m_DecodeResult[DEC_DISPLAY_INDEX]);
    TimestampRecord** link = &m_pPending;
    while (*link && (*link)->lFrameIndex != shown)
        link = &(*link)->pNext;
    TimestampRecord* record = *link;
    if (!record) {
        if (shown >= 0 && shown < MAX_UNTIMED_INDEX && (m_ullUntimed & (1ull << shown))) {
            m_ullUntimed &= ~(1ull << shown);
            start = stop = 0;
            return true;
        }
        // Nothing of ours was decoded into it: the codec may have it back at once.
        ReleaseFrame(DWORD(shown));
        return false;
    }
    *link = record->pNext;

    if (m_bAwaitingKeyPicture && record->dwPictureType == PICTURE_TYPE_I && (GetStandard() != STD_RV || record->lRvTime >= 0))
        m_bAwaitingKeyPicture = false;

    if (GetStandard() == STD_RV) {
        // The codec gives a 13-bit millisecond clock; it is unwrapped against the container's time.
        if (m_lRvBaseTime < 0)
            m_lRvBaseTime = record->lRvTime;
        LONGLONG ms = record->llStart / 10000;
        LONGLONG t = ((ms + 8191 - record->lRvTime) & ~LONGLONG(8191)) | record->lRvTime;
        start = (t - m_lRvBaseTime) * 10000;
        stop = start + 1;
        if (record->dwPictureType != PICTURE_TYPE_B)
            m_llLastNonBStart = record->llStart;
    } else {
        // Samples arrive in decoding order with their own presentation times; the picture shown now
        // takes the smallest time still pending and leaves its own to the picture that had it.
        TimestampRecord* earliest = nullptr;
        for (TimestampRecord* other = m_pPending; other; other = other->pNext) {
            if (!earliest || other->llStart < earliest->llStart)
                earliest = other;
        }
        if (earliest && earliest->llStart < record->llStart) {
            start = earliest->llStart;
            stop = earliest->llStop;
            earliest->llStart = record->llStart;
            earliest->llStop = record->llStop;
        } else {
            start = record->llStart;
            stop = record->llStop;
        }
    }
    timestamp_records::Give(record);
    return true;
}

bool VideoCodec::CloseCodec()
{
    ResetTimestamps();
    if (!m_bInitialised)
        return false;
    if (!DeviceIoControl(mhVCU, VPU_DEC_CLOSE, nullptr, 0, m_DecodeResult, sizeof m_DecodeResult, nullptr, nullptr)) {
        DecoderLog("VPU_DEC_CLOSE fail\r\n");
        return false;
    }
    m_bInitialised = false;
    return true;
}

bool VideoCodec::ResetTimestamps()
{
    while (TimestampRecord* record = m_pPending) {
        m_pPending = record->pNext;
        timestamp_records::Give(record);
    }
    m_ullUntimed = 0;
    m_bAwaitingKeyPicture = true;
    m_llLastNonBStart = 0;
    m_lRvBaseTime = -1;
    return true;
}
