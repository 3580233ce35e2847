// Fuzz target: the decoder's in-place bitstream rewrites (VideoCodec::PrepareBitstream) on a sample
// buffer laid out as the decoder's input allocator lays it out. Whatever the sample, nothing may be
// written outside the room in front (the allocator's prefix) and the buffer's capacity, and what is
// handed on to the codec must lie inside them too.
//
// Input: byte 0 chooses the rewrite (bits 0-1: length-prefixed AVC, VC-1 advanced, VC-1 simple/main,
// another standard; bit 2: a later sample, the codec already started), byte 1 the extra-data length
// n, bytes 2-3 the room behind the sample (little-endian); then n bytes of extra data; the rest is
// the sample.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_device.h"
#include "video_codec.h"
#include "video_input_allocator.h"

namespace {

class Codec : public VideoCodec {
public:
    void SetInitialised(bool on) { m_bInitialised = on; }
};

constexpr size_t k_guard = 32;
constexpr uint8_t k_canary = 0xA5;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzdev::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint8_t mode = data[0];
    size_t extra = data[1];
    size_t room = size_t(data[2]) | size_t(data[3]) << 8;
    data += 4;
    size -= 4;
    if (extra > size)
        return 0;
    std::vector<uint8_t> extra_data(data, data + extra);
    data += extra;
    size -= extra;

    Codec codec;
    switch (mode & 3) {
    case 0:
        codec.SetStandard(STD_AVC);
        codec.SetLengthPrefixed(true);
        break;
    case 1:
        codec.SetStandard(STD_VC1);
        codec.SetAdvanced(true);
        break;
    case 2:
        codec.SetStandard(STD_VC1);
        codec.SetAdvanced(false);
        break;
    default:
        codec.SetStandard(STD_MPEG4);
        break;
    }
    codec.SetInitialised(mode & 4);
    codec.SetPictureSize(176, 144);
    if (!extra_data.empty())
        codec.SetExtraData(extra_data.data(), DWORD(extra_data.size()));

    // guard | the prefix room | capacity | guard
    LONG capacity = LONG(size + room);
    std::vector<uint8_t> memory(k_guard + VideoInputAllocator::SAMPLE_PREFIX + size_t(capacity) + k_guard, k_canary);
    uint8_t* start = memory.data() + k_guard + VideoInputAllocator::SAMPLE_PREFIX;
    if (size)
        std::memcpy(start, data, size);
    DWORD phys = 0x40000000 + DWORD(k_guard + VideoInputAllocator::SAMPLE_PREFIX);
    BYTE* out = start;
    LONG len = LONG(size);
    bool ok = codec.PrepareBitstream(phys, out, len, capacity);

    for (size_t i = 0; i < k_guard; ++i) {
        if (memory[i] != k_canary || memory[memory.size() - 1 - i] != k_canary)
            abort();
    }
    if (ok) {
        if (out < start - VideoInputAllocator::SAMPLE_PREFIX || out > start || len < 0 || out + len > start + capacity)
            abort();
        if (DWORD(start - out) != DWORD(0x40000000 + k_guard + VideoInputAllocator::SAMPLE_PREFIX) - phys)
            abort();
    }
    return 0;
}
