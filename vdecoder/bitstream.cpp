// PrepareBitstream: each sample rewritten in place into the form the codec reads. The sample
// buffer has room in front (VideoInputAllocator::SAMPLE_PREFIX) and `capacity` bytes from the
// data on; a rewrite that would not fit is refused rather than spilling into the next sample or the
// codec's work areas behind the last one.
#include <cstring>

#include "decoder_log.h"
#include "video_codec.h"
#include "video_input_allocator.h"

namespace {

void PutLittle32(BYTE* at, DWORD value)
{
    at[0] = BYTE(value);
    at[1] = BYTE(value >> 8);
    at[2] = BYTE(value >> 16);
    at[3] = BYTE(value >> 24);
}

DWORD GetBig32(const BYTE* at) { return DWORD(at[0]) << 24 | DWORD(at[1]) << 16 | DWORD(at[2]) << 8 | DWORD(at[3]); }

bool StartsWith(const BYTE* data, LONG len, const BYTE* prefix, LONG n) { return len >= n && std::memcmp(data, prefix, size_t(n)) == 0; }

const BYTE k_start_code[] = { 0x00, 0x00, 0x01 };
const BYTE k_frame_start[] = { 0x00, 0x00, 0x01, 0x0D };
const BYTE k_sequence_start[] = { 0x00, 0x00, 0x01, 0x0F };
const BYTE k_nal_start[] = { 0x00, 0x00, 0x00, 0x01 };

// Sequence layer of the simple/main profile file format: 0xC5 marker, extra data, size, 12 bytes of
// a second structure left zero.
constexpr LONG SEQUENCE_LAYER_FIXED = 32;
constexpr LONG FRAME_HEADER_SIZE = 8;
constexpr LONG TRAILING_ZEROS = 4;
// A frame header or a frame start code goes into the room in front of the sample.
static_assert(FRAME_HEADER_SIZE <= VideoInputAllocator::SAMPLE_PREFIX && LONG(sizeof k_frame_start) <= VideoInputAllocator::SAMPLE_PREFIX);

} // namespace

bool VideoCodec::PrepareBitstream(DWORD& phys, BYTE*& data, LONG& len, LONG capacity)
{
    if (len < 0 || capacity < len)
        return false;
    switch (GetStandard()) {
    case STD_AVC:
        return m_bLengthPrefixed ? PrepareLengthPrefixed(data, len, capacity) : true;
    case STD_VC1:
        return m_bAdvanced ? PrepareAdvanced(phys, data, len, capacity) : PrepareSimpleMain(phys, data, len, capacity);
    default:
        return true;
    }
}

// Each 4-byte big-endian length becomes a start code. A last length that points past the data
// makes the length handed on grow to the end of that unit, but never past the sample buffer.
bool VideoCodec::PrepareLengthPrefixed(BYTE* data, LONG& len, LONG capacity)
{
    if (len <= 4)
        return true;
    LONGLONG pos = 0;
    do {
        DWORD unit = GetBig32(data + pos);
        std::memcpy(data + pos, k_nal_start, 4);
        pos += 4 + LONGLONG(unit);
    } while (pos + 4 < len);
    if (pos > len)
        len = pos < capacity ? LONG(pos) : capacity;
    return true;
}

bool VideoCodec::PrepareAdvanced(DWORD& phys, BYTE*& data, LONG& len, LONG capacity)
{
    bool frame_start = !StartsWith(data, len, k_start_code, 3);
    // The sequence header goes in front of the first sample, all of the extra data but its first byte.
    LONGLONG inserted = 0;
    if (!m_bInitialised && m_cbExtraData >= 2)
        inserted = LONGLONG(m_cbExtraData) - 1;
    LONGLONG end = LONGLONG(len) + inserted + TRAILING_ZEROS;
    if (end > capacity) {
        DecoderLog("VideoCodec::STD_VC1::sample does not fit its buffer\r\n");
        return false;
    }

    if (frame_start) {
        data -= 4;
        phys -= 4;
        std::memcpy(data, k_frame_start, 4);
        len += 4;
    }
    if (!m_bInitialised) {
        if (inserted) {
            std::memmove(data + inserted, data, size_t(len));
            std::memcpy(data, m_pExtraData + 1, size_t(inserted));
            len += LONG(inserted);
        } else if (!StartsWith(data, len, k_sequence_start, 4)) {
            DecoderLog("VideoCodec::STD_VC1::no sequence header\r\n");
            return false;
        }
    }
    std::memset(data + len, 0, TRAILING_ZEROS);
    return true;
}

bool VideoCodec::PrepareSimpleMain(DWORD& phys, BYTE*& data, LONG& len, LONG capacity)
{
    LONGLONG sequence = m_bInitialised ? 0 : LONGLONG(m_cbExtraData) + SEQUENCE_LAYER_FIXED;
    // The frame header takes the prefix room; the sequence layer pushes the frame further in.
    if (LONGLONG(len) + sequence > capacity) {
        DecoderLog("VideoCodec::STD_VC1::sample does not fit its buffer\r\n");
        return false;
    }

    LONG frame_length = len;
    data -= FRAME_HEADER_SIZE;
    phys -= FRAME_HEADER_SIZE;
    PutLittle32(data, DWORD(frame_length));
    PutLittle32(data + 4, 0);
    len += FRAME_HEADER_SIZE;

    if (sequence) {
        DWORD n = m_cbExtraData;
        std::memmove(data + sequence, data, size_t(len));
        BYTE* at = data;
        PutLittle32(at, 0xC5000000);
        PutLittle32(at + 4, n);
        if (n)
            std::memcpy(at + 8, m_pExtraData, n);
        at += 8 + n;
        PutLittle32(at, DWORD(GetPictureHeight()));
        PutLittle32(at + 4, DWORD(GetPictureWidth()));
        PutLittle32(at + 8, 12);
        std::memset(at + 12, 0, 12);
        len += LONG(sequence);
    }
    return true;
}
