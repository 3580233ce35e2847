// The in-place bitstream rewrites as byte tables: AVC length prefixes turned into start codes, VC-1
// advanced and simple/main first and later samples, and the rewrites that would overrun the sample
// buffer refused (or, for a length that points past the data, kept within the buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "test_device.h"
#include "video_codec.h"
#include "video_input_allocator.h"

namespace {

using Bytes = std::vector<BYTE>;

// The codec's "initialised" state is what tells a first sample from a later one.
class Codec : public VideoCodec {
public:
    void SetInitialised(bool on) { m_bInitialised = on; }
};

// A sample buffer as VideoInputAllocator lays it out: its prefix room, `capacity` bytes of
// buffer, and a guard behind it that must never be written.
struct SampleBuffer {
    static constexpr size_t k_guard = 64;
    SampleBuffer(const Bytes& content, LONG capacity)
        : memory(VideoInputAllocator::SAMPLE_PREFIX + size_t(capacity) + k_guard, 0xEE)
        , capacity(capacity)
    {
        std::copy(content.begin(), content.end(), data());
        len = LONG(content.size());
    }
    BYTE* data() { return memory.data() + VideoInputAllocator::SAMPLE_PREFIX; }
    bool guard_intact() const
    {
        for (size_t i = memory.size() - k_guard; i < memory.size(); ++i) {
            if (memory[i] != 0xEE)
                return false;
        }
        return true;
    }
    // Runs PrepareBitstream at a made-up physical address that moves with the data.
    bool prepare(Codec& codec)
    {
        phys = 0x40001000 + VideoInputAllocator::SAMPLE_PREFIX;
        out = data();
        bool ok = codec.PrepareBitstream(phys, out, len, capacity);
        return ok;
    }
    Bytes result() const { return Bytes(out, out + len); }

    Bytes memory;
    LONG capacity;
    LONG len { 0 };
    DWORD phys { 0 };
    BYTE* out { nullptr };
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes le32(DWORD value) { return { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) }; }

TEST(Bitstream, LengthPrefixedUnitsBecomeStartCodes)
{
    struct Case {
        const char* what;
        Bytes in;
        LONG capacity;
        Bytes out;
    };
    const Case cases[] = {
        { "two units of 5 and 3 bytes", { 0, 0, 0, 5, 0x65, 1, 2, 3, 4, 0, 0, 0, 3, 0x41, 5, 6 }, 64,
            { 0, 0, 0, 1, 0x65, 1, 2, 3, 4, 0, 0, 0, 1, 0x41, 5, 6 } },
        { "four bytes or fewer are left alone", { 0, 0, 0, 9 }, 64, { 0, 0, 0, 9 } },
        { "a last length past the data grows the length to its end", { 0, 0, 0, 6, 0x65, 1, 2 }, 64,
            { 0, 0, 0, 1, 0x65, 1, 2, 0xEE, 0xEE, 0xEE } },
        { "but never past the sample buffer", { 0, 0, 0, 6, 0x65, 1, 2 }, 8, { 0, 0, 0, 1, 0x65, 1, 2, 0xEE } },
        { "a huge length stops at the buffer too", { 0xFF, 0xFF, 0xFF, 0xF0, 0x65, 1 }, 12,
            { 0, 0, 0, 1, 0x65, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE } },
    };
    for (auto& c : cases) {
        Codec codec;
        codec.SetStandard(STD_AVC);
        codec.SetLengthPrefixed(true);
        // Bytes behind the data that the rewrite may hand on are the buffer's old contents.
        SampleBuffer buffer(c.in, c.capacity);
        std::memset(buffer.data() + c.in.size(), 0xEE, size_t(c.capacity) - c.in.size());
        ASSERT_TRUE(buffer.prepare(codec)) << c.what;
        EXPECT_EQ(buffer.result(), c.out) << c.what;
        EXPECT_EQ(buffer.out, buffer.data()) << c.what << ": nothing moves in front";
        EXPECT_TRUE(buffer.guard_intact()) << c.what;
    }
}

TEST(Bitstream, OtherStandardsAndStartCodeAvcPassUnchanged)
{
    const Bytes frame = { 0, 0, 1, 0xB6, 1, 2, 3 };
    for (DWORD standard : { STD_AVC, STD_MPEG2, STD_MPEG4, STD_DIV3, STD_RV, STD_H263 }) {
        Codec codec;
        codec.SetStandard(standard);
        SampleBuffer buffer(frame, 16);
        ASSERT_TRUE(buffer.prepare(codec)) << standard;
        EXPECT_EQ(buffer.result(), frame) << standard;
    }
}

TEST(Bitstream, Vc1AdvancedFirstAndLaterSamples)
{
    const Bytes frame_code = { 0, 0, 1, 0x0D };
    const Bytes sequence_code = { 0, 0, 1, 0x0F };
    const Bytes zeros = { 0, 0, 0, 0 };
    // Extra data as the container has it: one byte in front of the sequence header.
    const Bytes extra = { 0x29, 0, 0, 1, 0x0F, 0xAA, 0xBB };
    struct Case {
        const char* what;
        Bytes extra;
        bool first;
        Bytes in;
        bool accepted;
        Bytes out; // followed in memory by four zero bytes when accepted
        LONG moved_back;
    };
    const Case cases[] = {
        { "later sample without a start code gains the frame start code", {}, false, { 0x11, 0x22 }, true,
            concat({ frame_code, { 0x11, 0x22 } }), 4 },
        { "later sample with a start code stays", {}, false, concat({ frame_code, { 0x33 } }), true, concat({ frame_code, { 0x33 } }), 0 },
        // Shorter than a start code with its suffix, yet opening with the prefix: start-code data,
        // passed on as it is (no frame start code in front).
        { "later sample of a bare start-code prefix stays", {}, false, { 0, 0, 1 }, true, { 0, 0, 1 }, 0 },
        { "first sample without extra data that opens with a frame is refused", {}, true, concat({ frame_code, { 0x33 } }), false, {}, 0 },
        { "first sample without extra data that opens with a sequence header passes", {}, true,
            concat({ sequence_code, { 0x44 } }), true, concat({ sequence_code, { 0x44 } }), 0 },
        { "first sample gets the extra data but its first byte in front", extra, true, { 0x55 }, true,
            concat({ Bytes(extra.begin() + 1, extra.end()), frame_code, { 0x55 } }), 4 },
    };
    for (auto& c : cases) {
        Codec codec;
        codec.SetStandard(STD_VC1);
        codec.SetAdvanced(true);
        if (!c.extra.empty())
            codec.SetExtraData(c.extra.data(), DWORD(c.extra.size()));
        codec.SetInitialised(!c.first);
        SampleBuffer buffer(c.in, 64);
        ASSERT_EQ(buffer.prepare(codec), c.accepted) << c.what;
        if (!c.accepted)
            continue;
        EXPECT_EQ(buffer.result(), c.out) << c.what;
        EXPECT_EQ(Bytes(buffer.out + buffer.len, buffer.out + buffer.len + 4), zeros) << c.what << ": four zero bytes behind";
        EXPECT_EQ(buffer.data() - buffer.out, c.moved_back) << c.what;
        EXPECT_EQ(DWORD(0x40001000 + VideoInputAllocator::SAMPLE_PREFIX) - buffer.phys, DWORD(c.moved_back)) << c.what << ": phys moves with data";
    }
}

TEST(Bitstream, Vc1SimpleMainFirstSampleCarriesTheSequenceLayer)
{
    Codec codec;
    codec.SetStandard(STD_VC1);
    codec.SetAdvanced(false);
    codec.SetPictureSize(176, 144);
    const Bytes extra = { 0x4E, 0x29, 0x1A, 0x01 };
    codec.SetExtraData(extra.data(), 4);
    Bytes frame(100);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = BYTE(i);
    SampleBuffer buffer(frame, 200);
    ASSERT_TRUE(buffer.prepare(codec));
    ASSERT_EQ(buffer.len, 144) << "36-byte sequence header, 8-byte frame header, the frame";
    Bytes expected = concat({ { 0, 0, 0, 0xC5 }, le32(4), extra, le32(144), le32(176), le32(12), Bytes(12, 0), le32(100), le32(0), frame });
    EXPECT_EQ(buffer.result(), expected);
    EXPECT_EQ(buffer.data() - buffer.out, 8);
    EXPECT_TRUE(buffer.guard_intact());

    codec.SetInitialised(true);
    SampleBuffer later(frame, 200);
    ASSERT_TRUE(later.prepare(codec));
    EXPECT_EQ(later.result(), concat({ le32(100), le32(0), frame })) << "later samples: the frame header only";
}

// The rewrites that move data forward check the room the sample buffer really has: a first
// sample filling its buffer must not spill into the next sample (or the codec's work areas).
TEST(Bitstream, Vc1RewritesThatDoNotFitAreRefused)
{
    struct Case {
        const char* what;
        bool advanced;
        LONG extra;
        LONG len;
        LONG capacity;
        bool accepted;
    };
    const Case cases[] = {
        { "simple/main: frame + 32 + extra fits exactly", false, 4, 64, 100, true },
        { "simple/main: one byte short", false, 4, 65, 100, false },
        { "advanced: frame + extra - 1 + 4 zeros fits exactly", true, 9, 20, 32, true },
        { "advanced: one byte short", true, 9, 21, 32, false },
        { "advanced later sample: the four zeros need room too", true, 0, 29, 32, false },
    };
    for (auto& c : cases) {
        Codec codec;
        codec.SetStandard(STD_VC1);
        codec.SetAdvanced(c.advanced);
        Bytes extra(size_t(c.extra), 0x77);
        if (c.extra)
            codec.SetExtraData(extra.data(), DWORD(extra.size()));
        codec.SetInitialised(c.extra == 0);
        Bytes frame(size_t(c.len), 0x11);
        frame[0] = 0;
        frame[1] = 0;
        frame[2] = 1;
        frame[3] = 0x0D;
        SampleBuffer buffer(frame, c.capacity);
        Bytes before = buffer.memory;
        EXPECT_EQ(buffer.prepare(codec), c.accepted) << c.what;
        EXPECT_TRUE(buffer.guard_intact()) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(buffer.memory, before) << c.what << ": a refused sample is left as it was";
        }
    }
}

TEST(Bitstream, NoSequenceHeaderIsLogged)
{
    Codec codec;
    codec.SetStandard(STD_VC1);
    codec.SetAdvanced(true);
    SampleBuffer buffer({ 0, 0, 1, 0x0D, 1 }, 32);
    ASSERT_FALSE(buffer.prepare(codec));
    bool logged = false;
    for (auto& line : test::debug_log_lines())
        logged |= line.find("VideoCodec::STD_VC1::no sequence header") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
