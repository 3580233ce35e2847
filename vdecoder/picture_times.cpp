// PictureTimes: decoded pictures' times by frame buffer, given out in presentation order; and the
// process-wide record pool behind them.
#include "picture_times.h"

#include <mutex>
#include <new>

#include "vcu_protocol.h"

// ---- the process-wide record pool -----------------------------------------------------------------
//
// Several decoders of one process decode at once, each under its own receive lock only, so the pool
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

// ---- PictureTimes ---------------------------------------------------------------------------------

PictureTimes::PictureTimes()
    : m_bRealVideo(false)
    , m_bAwaitingKeyPicture(false)
    , m_llLastNonBStart(0)
    , m_lRvBaseTime(0)
    , m_pPending(nullptr)
    , m_ullUntimed(0)
{
}

PictureTimes::~PictureTimes()
{
    // Pending records go back to the pool, which outlives every decoder.
    Reset();
}

void PictureTimes::Record(LONG index, DWORD pictureType, LONGLONG start, LONGLONG stop, LONG rvTime)
{
    TimestampRecord* record = timestamp_records::Take();
    if (!record) {
        // The picture is still shown when the codec gets to it, only without a time.
        if (index >= 0 && index < MAX_UNTIMED_INDEX)
            m_ullUntimed |= 1ull << index;
        return;
    }
    record->lFrameIndex = index;
    record->dwPictureType = pictureType;
    record->llStart = record->llStop = 0;
    record->lRvTime = 0;
    if (m_bRealVideo) {
        // A B picture's clock is unwrapped against the last earlier picture's container time, not
        // against its own sample's.
        record->llStart = pictureType == PICTURE_TYPE_B ? m_llLastNonBStart : start;
        record->lRvTime = rvTime;
    } else {
        record->llStart = start;
        record->llStop = stop;
    }
    record->pNext = m_pPending;
    m_pPending = record;
}

bool PictureTimes::Show(LONG index, LONGLONG& start, LONGLONG& stop)
{
    TimestampRecord** link = &m_pPending;
    while (*link && (*link)->lFrameIndex != index)
        link = &(*link)->pNext;
    TimestampRecord* record = *link;
    if (!record) {
        if (index >= 0 && index < MAX_UNTIMED_INDEX && (m_ullUntimed & (1ull << index))) {
            m_ullUntimed &= ~(1ull << index);
            start = stop = 0;
            return true;
        }
        return false;
    }
    *link = record->pNext;

    if (m_bAwaitingKeyPicture && record->dwPictureType == PICTURE_TYPE_I && (!m_bRealVideo || record->lRvTime >= 0))
        m_bAwaitingKeyPicture = false;
    if (m_bRealVideo)
        Unwrap(*record, start, stop);
    else
        TakeSmallestPending(*record, start, stop);
    timestamp_records::Give(record);
    return true;
}

// The codec gives a 13-bit millisecond clock; it is unwrapped against the container's time and
// counted from the first picture shown.
void PictureTimes::Unwrap(const TimestampRecord& record, LONGLONG& start, LONGLONG& stop)
{
    if (m_lRvBaseTime < 0)
        m_lRvBaseTime = record.lRvTime;
    LONGLONG ms = record.llStart / 10000;
    LONGLONG t = ((ms + 8191 - record.lRvTime) & ~LONGLONG(8191)) | record.lRvTime;
    start = (t - m_lRvBaseTime) * 10000;
    stop = start + 1;
    if (record.dwPictureType != PICTURE_TYPE_B)
        m_llLastNonBStart = record.llStart;
}

// Samples arrive in decoding order with their own presentation times; the picture shown now takes
// the smallest time still pending and leaves its own to the picture that had it.
void PictureTimes::TakeSmallestPending(const TimestampRecord& shown, LONGLONG& start, LONGLONG& stop)
{
    TimestampRecord* earliest = nullptr;
    for (TimestampRecord* other = m_pPending; other; other = other->pNext) {
        if (!earliest || other->llStart < earliest->llStart)
            earliest = other;
    }
    if (earliest && earliest->llStart < shown.llStart) {
        start = earliest->llStart;
        stop = earliest->llStop;
        earliest->llStart = shown.llStart;
        earliest->llStop = shown.llStop;
    } else {
        start = shown.llStart;
        stop = shown.llStop;
    }
}

void PictureTimes::Reset()
{
    while (TimestampRecord* record = m_pPending) {
        m_pPending = record->pNext;
        timestamp_records::Give(record);
    }
    m_ullUntimed = 0;
    m_bAwaitingKeyPicture = true;
    m_llLastNonBStart = 0;
    m_lRvBaseTime = -1;
}
