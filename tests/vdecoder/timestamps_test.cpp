// PictureTimes by a table of decode and show sequences (the times decoded pictures get in
// presentation order, the RealVideo clock, frame buffers the decoder knows nothing about, pictures
// without a record, the key-picture wait after a reset), the same table through VideoCodec against
// a scripted codec, the process-wide record pool, and the request words VideoCodec sends.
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

// ---- the times of shown pictures, by table ------------------------------------------------------
//
// Each row is one call of the codec's: what it decoded into which frame buffer (with the sample's
// times), and which frame buffer it shows. Every sequence runs twice: on a PictureTimes alone, and
// through VideoCodec on the scripted codec, where the same row is one DecodeResult.

enum class Outcome {
    NothingShown,
    Shown,    // with the expected times
    Untimed,  // shown, without a time (0 and 0)
    Released, // not ours: the frame buffer goes straight back to the codec
};

struct Call {
    bool reset { false }; // a new segment instead of a decode
    LONG decoded { -1 };
    DWORD type { PICTURE_TYPE_I };
    LONGLONG start { 0 }, stop { 0 };
    DWORD rv_time { 0 };
    bool no_record { false }; // the record pool cannot give one
    LONG shown { -1 };
    Outcome outcome { Outcome::NothingShown };
    LONGLONG shown_start { 0 }, shown_stop { 0 };
    int awaiting { -1 }; // the key-picture wait after the call: 1 on, 0 off, -1 not checked

    Call shows(LONG index, LONGLONG s, LONGLONG e) const { return with_show(index, Outcome::Shown, s, e); }
    Call shows_untimed(LONG index) const { return with_show(index, Outcome::Untimed, 0, 0); }
    Call shows_foreign(LONG index) const { return with_show(index, Outcome::Released, 0, 0); }
    Call without_record() const
    {
        Call c = *this;
        c.no_record = true;
        return c;
    }
    Call awaiting_key(bool on) const
    {
        Call c = *this;
        c.awaiting = on ? 1 : 0;
        return c;
    }

private:
    Call with_show(LONG index, Outcome o, LONGLONG s, LONGLONG e) const
    {
        Call c = *this;
        c.shown = index;
        c.outcome = o;
        c.shown_start = s;
        c.shown_stop = e;
        return c;
    }
};

Call decoded(LONG index, DWORD type, LONGLONG start, LONGLONG stop, DWORD rv_time = 0)
{
    return Call { .decoded = index, .type = type, .start = start, .stop = stop, .rv_time = rv_time };
}
Call nothing_decoded() { return Call {}; }
Call new_segment() { return Call { .reset = true }; }

struct Sequence {
    const char* name;
    DWORD standard;
    std::vector<Call> calls;
};

constexpr DWORD I = PICTURE_TYPE_I, P = PICTURE_TYPE_P, B = PICTURE_TYPE_B;

const Sequence k_sequences[] = {
    // Samples stamped in decoding order (I 0, P 1, B 2, B 3, I 4); the codec shows each picture a
    // call later in the order I, B, B, P. Each B takes the smaller time still pending on the P and
    // hands its own to it, so the times come out in order; the stop travels with the start.
    { "decoding-order stamps, shown I B B P", STD_AVC,
        {
            decoded(0, I, 0, 1).awaiting_key(true),
            decoded(1, P, 1, 2).shows(0, 0, 1).awaiting_key(false),
            decoded(2, B, 2, 3).shows(2, 1, 2),
            decoded(3, B, 3, 4).shows(3, 2, 3),
            decoded(4, I, 4, 5).shows(1, 3, 4),
            nothing_decoded().shows(4, 4, 5),
        } },
    // Samples that carry their presentation times already (I 0, P 3, B 1, B 2) keep them.
    { "presentation-order stamps are kept", STD_MPEG2,
        {
            decoded(0, I, 0, 1),
            decoded(1, P, 3, 4).shows(0, 0, 1),
            decoded(2, B, 1, 2).shows(2, 1, 2),
            decoded(3, B, 2, 3).shows(3, 2, 3),
            nothing_decoded().shows(1, 3, 4),
        } },
    { "I and P pictures shown as decoded", STD_MPEG4,
        {
            decoded(0, I, 10, 11).shows(0, 10, 11),
            decoded(1, P, 11, 12).shows(1, 11, 12),
            decoded(2, P, 12, 13).shows(2, 12, 13),
        } },
    // Until the first key picture is shown the pictures are decoded, not shown; a new segment waits
    // again and drops the times still pending.
    { "the key-picture wait", STD_AVC,
        {
            decoded(0, P, 0, 1).shows(0, 0, 1).awaiting_key(true),
            decoded(1, I, 1, 2).shows(1, 1, 2).awaiting_key(false),
            decoded(2, I, 5, 6),
            new_segment().awaiting_key(true),
            nothing_decoded().shows_foreign(2).awaiting_key(true),
        } },
    { "a frame buffer without a record", STD_MPEG4,
        {
            nothing_decoded().shows_foreign(5),
            decoded(0, I, 0, 1).shows(0, 0, 1),
            nothing_decoded().shows_foreign(0), // its record went with its showing
        } },
    // Without a record (the heap is exhausted) a picture is still shown when its turn comes, only
    // without a time; frame buffers the decoder never saw still go straight back.
    { "pictures whose record could not be made", STD_MPEG4,
        {
            decoded(0, I, 0, 1).without_record(),
            decoded(1, P, 1, 2).without_record().shows_untimed(0),
            nothing_decoded().shows_foreign(7),
            decoded(2, P, 2, 3).shows_untimed(1),
            nothing_decoded().shows(2, 2, 3),
            nothing_decoded().shows_foreign(0), // shown once already
            decoded(3, P, 3, 4).without_record(),
            new_segment(),
            nothing_decoded().shows_foreign(3), // the segment's end forgot it
            decoded(PictureTimes::MAX_UNTIMED_INDEX, P, 4, 5).without_record(),
            nothing_decoded().shows_foreign(PictureTimes::MAX_UNTIMED_INDEX),
        } },
    // The codec's RealVideo clock is 13 bits of milliseconds; it is unwrapped against the container's
    // time (the last non-B picture's for a B picture) and counted from the first picture shown.
    { "RealVideo clock", STD_RV,
        {
            decoded(0, I, 0, 0, 100).shows(0, 0, 1),
            decoded(1, P, 1000 * k_ms, 0, 1100).shows(1, 1000 * k_ms, 1000 * k_ms + 1),
            decoded(2, B, 5000 * k_ms, 0, 1060).shows(2, 960 * k_ms, 960 * k_ms + 1), // its own sample time is not used
            decoded(3, P, 9000 * k_ms, 0, 9100 % 8192).shows(3, 9000 * k_ms, 9000 * k_ms + 1), // the clock has wrapped
        } },
    // A B picture shown before the reference decoded ahead of it: its clock is unwrapped against the
    // last reference shown (the I picture's container time), not against its own sample's.
    { "RealVideo B picture shown before the later reference", STD_RV,
        {
            decoded(0, I, 8000 * k_ms, 0, 8000).shows(0, 0, 1),
            decoded(1, P, 8400 * k_ms, 0, 8400 % 8192),
            decoded(2, B, 8400 * k_ms, 0, 8200 % 8192).shows(2, 200 * k_ms, 200 * k_ms + 1),
            nothing_decoded().shows(1, 400 * k_ms, 400 * k_ms + 1),
        } },
};

std::string outcome_name(bool got, LONGLONG start, LONGLONG stop)
{
    return got ? "shown at " + std::to_string(start) + ".." + std::to_string(stop) : "not shown";
}

// Makes the pool refuse new records for the one call, as an exhausted heap would.
template <typename F> void without_records(F&& f)
{
    timestamp_records::ReleaseFree();
    timestamp_records::LimitCreation(timestamp_records::Created());
    f();
    timestamp_records::LimitCreation(-1);
}

void expect_call(const Call& call, size_t i, bool got, LONGLONG start, LONGLONG stop)
{
    switch (call.outcome) {
    case Outcome::NothingShown:
    case Outcome::Released:
        EXPECT_FALSE(got) << "call " << i << ": " << outcome_name(got, start, stop);
        break;
    case Outcome::Shown:
        EXPECT_TRUE(got && start == call.shown_start && stop == call.shown_stop)
            << "call " << i << ": " << outcome_name(got, start, stop) << ", expected " << call.shown_start << ".." << call.shown_stop;
        break;
    case Outcome::Untimed:
        EXPECT_TRUE(got && start == 0 && stop == 0) << "call " << i << ": " << outcome_name(got, start, stop) << ", expected without a time";
        break;
    }
}

TEST(PictureTimes, ShownPicturesTakeTheirTimesInPresentationOrder)
{
    for (auto& sequence : k_sequences) {
        SCOPED_TRACE(sequence.name);
        PictureTimes times;
        times.SetRealVideo(sequence.standard == STD_RV);
        times.Reset();
        for (size_t i = 0; i < sequence.calls.size(); ++i) {
            auto& call = sequence.calls[i];
            if (call.reset)
                times.Reset();
            auto record = [&] { times.Record(call.decoded, call.type, call.start, call.stop, LONG(call.rv_time)); };
            if (call.decoded >= 0) {
                if (call.no_record)
                    without_records(record);
                else
                    record();
            }
            LONGLONG start = -7, stop = -7;
            bool got = call.shown >= 0 && times.Show(call.shown, start, stop);
            expect_call(call, i, got, start, stop);
            if (call.awaiting >= 0) {
                EXPECT_EQ(times.IsAwaitingKeyPicture(), call.awaiting == 1) << "call " << i;
            }
        }
    }
}

// The same sequences through VideoCodec: the codec's words reach the times, and a frame buffer that
// is not ours is released to the codec at once.
TEST_F(Timestamps, TheCodecsAnswersGiveTheSameTimes)
{
    for (auto& sequence : k_sequences) {
        SCOPED_TRACE(sequence.name);
        script().requests.clear();
        start(sequence.standard);
        std::vector<DWORD> released;
        for (size_t i = 0; i < sequence.calls.size(); ++i) {
            auto& call = sequence.calls[i];
            if (call.reset) {
                codec.ResetTimestamps();
            } else {
                Shown shown {};
                auto answer = [&] { shown = decode(result(call.decoded, call.type, call.shown, call.rv_time), call.start, call.stop); };
                if (call.no_record)
                    without_records(answer);
                else
                    answer();
                expect_call(call, i, shown.got, shown.start, shown.stop);
            }
            if (call.outcome == Outcome::Released)
                released.push_back(DWORD(call.shown));
            EXPECT_EQ(script().released(), released) << "call " << i;
            if (call.awaiting >= 0) {
                EXPECT_EQ(codec.IsAwaitingKeyPicture(), call.awaiting == 1) << "call " << i;
            }
        }
        EXPECT_TRUE(codec.CloseCodec());
    }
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
        ASSERT_EQ(init->words.size(), size_t(INIT_WORDS));
        EXPECT_EQ(init->words[INIT_STANDARD], c.standard);
        EXPECT_EQ(init->words[INIT_BITSTREAM], 0x40000008u);
        EXPECT_EQ(init->words[INIT_BITSTREAM_SIZE], BITSTREAM_BUFFER_SIZE);
        EXPECT_EQ(init->words[INIT_WORK_AREA], c.work1);
        EXPECT_EQ(init->words[INIT_WORK_SIZE], c.work1_size);
        EXPECT_EQ(init->words[INIT_OPTION_14], 1u);
        EXPECT_EQ(init->words[INIT_OPTION_15], 1u);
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
