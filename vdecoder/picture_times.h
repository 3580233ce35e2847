// PictureTimes: the times of decoded pictures until the codec shows them, handed out in
// presentation order.
//
// Samples arrive in decoding order, each with its own presentation time; the codec decodes each into
// a frame buffer and shows the buffers in display order, one call after the other. A picture's time
// is recorded by its frame-buffer index when it is decoded and given out when the codec shows that
// buffer. RealVideo pictures carry the codec's own 13-bit millisecond clock instead, unwrapped
// against the container's time.
//
// One PictureTimes per decoder, used under the filter's receive lock. The records come from one
// pool for the whole process (timestamp_records), which has a lock of its own.
#pragma once

#include "windows.h"

struct TimestampRecord {
    TimestampRecord* pNext;
    LONG lFrameIndex;
    DWORD dwPictureType;
    LONGLONG llStart;
    LONGLONG llStop;
    LONG lRvTime;
};

class PictureTimes {
public:
    PictureTimes();
    ~PictureTimes();

    // RealVideo pictures take their times from the codec's clock (Record's rvTime).
    void SetRealVideo(bool on) { m_bRealVideo = on; }

    // A picture of `pictureType` was decoded into frame buffer `index` from a sample stamped
    // start..stop; rvTime is the codec's 13-bit millisecond time of it (RealVideo only).
    void Record(LONG index, DWORD pictureType, LONGLONG start, LONGLONG stop, LONG rvTime);
    // The codec shows frame buffer `index`. True with the picture's presentation time in start and
    // stop (both 0 when its time could not be recorded); false when no picture recorded here was
    // decoded into it, so it is nobody's and the codec may have it back.
    bool Show(LONG index, LONGLONG& start, LONGLONG& stop);
    // A new segment: every pending time is dropped and pictures wait for a key picture again.
    void Reset();

    // Set by Reset until the first key picture is shown: the pictures before it are not shown.
    bool IsAwaitingKeyPicture() const { return m_bAwaitingKeyPicture; }

    // Pictures whose time could not be recorded are still shown, without a time; the codec's
    // frame-buffer indexes are below this.
    static constexpr LONG MAX_UNTIMED_INDEX = 64;

private:
    // The pending records are this object's alone.
    PictureTimes(const PictureTimes&) = delete;
    PictureTimes& operator=(const PictureTimes&) = delete;

    void Unwrap(const TimestampRecord& record, LONGLONG& start, LONGLONG& stop);
    void TakeSmallestPending(const TimestampRecord& shown, LONGLONG& start, LONGLONG& stop);

    bool m_bRealVideo;
    bool m_bAwaitingKeyPicture;
    LONGLONG m_llLastNonBStart;
    LONG m_lRvBaseTime;
    TimestampRecord* m_pPending; // newest first
    ULONGLONG m_ullUntimed;      // bit i: frame buffer i was decoded without a record
};

// The process-wide record pool, shared by every decoder of the process.
namespace timestamp_records {
TimestampRecord* Take();
void Give(TimestampRecord* record);
// Records made so far and not yet freed. Records live as long as the library: they go back to the
// heap only when it is unloaded, when no decoder can hold one any more.
LONG Created();
void ReleaseFree();
// Test equipment: refuse new records beyond `limit` made (-1: no limit), as an exhausted heap would.
void LimitCreation(LONG limit);
}
