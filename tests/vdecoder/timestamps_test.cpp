// VideoCodec against a scripted codec: the times decoded pictures get in presentation order, the
// RealVideo clock, frame buffers the wrapper knows nothing about, pictures without a record, the
// key-picture wait after a reset, and the request words it sends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "scripted_codec.h"
#include "test_device.h"

namespace {

using scripted_codec::result;
using scripted_codec::script;

constexpr LONGLONG k_ms = 10000;

class Timestamps : public testing::Test {
protected:
    void SetUp() override
    {
        scripted_codec::install();
        script().reset();
        // Records an earlier test gave back would be taken before any limit a test sets applies.
        timestamp_records::ReleaseFree();
        ASSERT_TRUE(codec.OpenDevice());
        script().sequence[SEQ_MIN_FRAME_COUNT] = 4;
        script().sequence[SEQ_FRAME_SIZE] = 38016;
    }
    void TearDown() override { codec.CloseDevice(); }

    void start(DWORD standard)
    {
        codec.SetStandard(standard);
        codec.SetReserveAddress(0x40100000);
        BYTE data[16] = { 0, 0, 1 };
        ASSERT_TRUE(codec.InitCodec(0x40000008, data, sizeof data));
        ASSERT_TRUE(codec.RegisterFrameBuffers(0x41000000, 0x41000000, 8));
        codec.ResetTimestamps();
    }

    struct Shown {
        bool got;
        LONGLONG start, stop;
    };
    // One sample with its container times, answered by the next scripted result.
    Shown decode(std::vector<DWORD> answer, LONGLONG start, LONGLONG stop)
    {
        script().results.push_back(std::move(answer));
        BYTE data[16] = { 0, 0, 1 };
        Shown shown { false, start, stop };
        shown.got = codec.DecodeSample(0x40000008, data, sizeof data, shown.start, shown.stop);
        return shown;
    }

    VideoCodec codec;
};

// Samples stamped in decoding order (I 0, P 1, B 2, B 3, I 4); the codec shows each picture a call
// later in the order I, B, B, P. Each B takes the smaller time still pending on the P and hands its
// own to it, so the times come out in order.
TEST_F(Timestamps, PicturesShownInDisplayOrderTakeTheTimesInPresentationOrder)
{
    start(STD_AVC);
    struct Step {
        LONG decoded;
        DWORD type;
        LONG shown;
        LONGLONG sample_start;
        bool got;
        LONGLONG start;
    };
    const Step steps[] = {
        { 0, PICTURE_TYPE_I, -1, 0, false, 0 },
        { 1, 1, 0, 1, true, 0 },
        { 2, PICTURE_TYPE_B, 2, 2, true, 1 },
        { 3, PICTURE_TYPE_B, 3, 3, true, 2 },
        { 4, PICTURE_TYPE_I, 1, 4, true, 3 },
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        auto& step = steps[i];
        Shown shown = decode(result(step.decoded, step.type, step.shown), step.sample_start, step.sample_start + 1);
        ASSERT_EQ(shown.got, step.got) << "step " << i;
        if (step.got) {
            EXPECT_EQ(shown.start, step.start) << "step " << i;
            EXPECT_EQ(shown.stop, step.start + 1) << "step " << i << ": the stop travels with the start";
        }
    }
    EXPECT_TRUE(script().released().empty());
}

// The codec's RealVideo clock is 13 bits of milliseconds; it is unwrapped against the container's
// time (the last non-B picture's for a B picture) and counted from the first picture shown.
TEST_F(Timestamps, RealVideoTimesUnwrapTheCodecsClock)
{
    start(STD_RV);
    struct Step {
        LONG decoded;
        DWORD type;
        DWORD rv_time;
        LONGLONG sample_ms;
        LONGLONG shown_ms;
    };
    const Step steps[] = {
        { 0, PICTURE_TYPE_I, 100, 0, 0 },
        { 1, 1, 1100, 1000, 1000 },
        { 2, PICTURE_TYPE_B, 1060, 5000, 960 }, // its own sample time is not used
        { 3, 1, 9100 % 8192, 9000, 9000 },      // the clock has wrapped
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        auto& step = steps[i];
        Shown shown = decode(result(step.decoded, step.type, step.decoded, step.rv_time), step.sample_ms * k_ms, 0);
        ASSERT_TRUE(shown.got) << "step " << i;
        EXPECT_EQ(shown.start, step.shown_ms * k_ms) << "step " << i;
        EXPECT_EQ(shown.stop, shown.start + 1) << "step " << i;
    }
}

TEST_F(Timestamps, AFrameBufferWithoutARecordGoesStraightBack)
{
    start(STD_MPEG4);
    Shown shown = decode(result(-1, 0, 5), 0, 1);
    EXPECT_FALSE(shown.got);
    EXPECT_EQ(script().released(), std::vector<DWORD> { 5 });
}

// Without a record (the heap is exhausted) the picture is still shown when its turn comes, only
// without a time; frame buffers the wrapper never saw still go straight back.
TEST_F(Timestamps, APictureWhoseRecordCouldNotBeMadeIsShownWithoutATime)
{
    start(STD_MPEG4);
    timestamp_records::LimitCreation(timestamp_records::Created());
    Shown first = decode(result(0, PICTURE_TYPE_I, -1), 0, 1);
    EXPECT_FALSE(first.got);
    Shown second = decode(result(1, 1, 0), 1, 2);
    ASSERT_TRUE(second.got);
    EXPECT_FALSE(second.start < second.stop) << "delivered without a time";
    EXPECT_FALSE(decode(result(-1, 0, 7), 2, 3).got);
    EXPECT_EQ(script().released(), std::vector<DWORD> { 7 });
    timestamp_records::LimitCreation(-1);
}

TEST_F(Timestamps, PrerollLastsUntilTheFirstKeyPictureIsShown)
{
    start(STD_AVC);
    EXPECT_TRUE(codec.IsAwaitingKeyPicture());
    ASSERT_TRUE(decode(result(0, 1, 0), 0, 1).got);
    EXPECT_TRUE(codec.IsAwaitingKeyPicture()) << "a P picture shown first";
    ASSERT_TRUE(decode(result(1, PICTURE_TYPE_I, 1), 1, 2).got);
    EXPECT_FALSE(codec.IsAwaitingKeyPicture());
    codec.ResetTimestamps();
    EXPECT_TRUE(codec.IsAwaitingKeyPicture()) << "a new segment waits again";
}

TEST_F(Timestamps, RecordsAreReusedAcrossPicturesAndResets)
{
    start(STD_MPEG2);
    LONG before = timestamp_records::Created();
    for (int i = 0; i < 200; ++i) {
        decode(result(i % 8, PICTURE_TYPE_I, (i + 7) % 8), i, i + 1);
        if (i % 50 == 0)
            codec.ResetTimestamps();
    }
    EXPECT_LE(timestamp_records::Created() - before, 8) << "never more records than pictures pending at once";
}

// Every decoder of the process takes and gives records on its own streaming thread: a record is
// never handed to two of them at once.
TEST(TimestampRecords, OneListForSeveralDecodersAtOnce)
{
    constexpr int k_threads = 4, k_rounds = 20000;
    std::atomic<int> clashes { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([t, &clashes] {
            std::vector<TimestampRecord*> held;
            for (int i = 0; i < k_rounds; ++i) {
                TimestampRecord* record = timestamp_records::Take();
                record->lFrameIndex = t;
                record->llStart = i;
                held.push_back(record);
                if (held.size() == 3) {
                    for (auto* mine : held) {
                        if (mine->lFrameIndex != t)
                            clashes++;
                        timestamp_records::Give(mine);
                    }
                    held.clear();
                }
            }
            for (auto* mine : held)
                timestamp_records::Give(mine);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(clashes, 0);
    EXPECT_LE(timestamp_records::Created(), k_threads * 3);
}

TEST_F(Timestamps, RequestWordsAndTheCodecsLifecycle)
{
    struct Case {
        DWORD standard;
        DWORD work1, work1_size, work2, work2_size;
    };
    const Case cases[] = {
        { STD_AVC, 0x40100000, 0x80000, 0x40180000, 0x40000 },
        { STD_MPEG4, 0, 0, 0, 0 },
    };
    for (auto& c : cases) {
        script().requests.clear();
        start(c.standard);
        auto* init = script().last(VPU_DEC_INIT);
        ASSERT_TRUE(init);
        ASSERT_EQ(init->words.size(), 20u);
        EXPECT_EQ(init->words[3], c.standard);
        EXPECT_EQ(init->words[4], 0x40000008u);
        EXPECT_EQ(init->words[6], BITSTREAM_BUFFER_SIZE);
        EXPECT_EQ(init->words[10], c.work1);
        EXPECT_EQ(init->words[11], c.work1_size);
        EXPECT_EQ(init->words[14], 1u);
        EXPECT_EQ(init->words[15], 1u);
        auto* frames = script().last(VPU_DEC_REG_FRAME_BUFFER);
        ASSERT_TRUE(frames);
        EXPECT_EQ(frames->words, (std::vector<DWORD> { 0x41000000, 0x41000000, 8, c.work2, c.work2_size }));

        BYTE data[4] = {};
        EXPECT_FALSE(codec.InitCodec(0x40000008, data, 4)) << "already initialised";
        EXPECT_TRUE(codec.CloseCodec());
        EXPECT_FALSE(codec.IsInitialised());
        EXPECT_FALSE(codec.CloseCodec()) << "closing a closed codec";
        EXPECT_TRUE(codec.IsAwaitingKeyPicture()) << "but the times are reset all the same";
        LONGLONG s = 0, e = 0;
        EXPECT_FALSE(codec.DecodeSample(0x40000008, data, 4, s, e));
        EXPECT_FALSE(codec.RegisterFrameBuffers(0x41000000, 0x41000000, 8));
    }
}

TEST_F(Timestamps, ARefusedInitIsLoggedAndLeavesTheCodecClosed)
{
    script().refuse_init = true;
    codec.SetStandard(STD_VC1);
    BYTE data[4] = {};
    EXPECT_FALSE(codec.InitCodec(0x40000008, data, 4));
    EXPECT_FALSE(codec.IsInitialised());
    bool logged = false;
    for (auto& line : test::debug_log_lines())
        logged |= line.find("VPU_DEC_INIT fail") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
