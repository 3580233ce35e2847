// Playback steered in the middle: a seek through the file source's IMediaSeeking while paused and
// while running, Stop and Run again, Pause and Run again. Decoding goes on from a key picture, and
// the first picture shown after the change is the one at the position (those between the key
// picture and it are preroll); every picture from there on is its reference picture, at its own
// presentation time counted from where the change put the stream.
#include "playback_fixture.h"

namespace {

using namespace playback_test;

// Key pictures every 6 (at 0, 1.2 s and 2.4 s of 3.6 s), no B pictures in the way of the count:
// the codec holds none at the end. Five pictures a second: a seek or a stop made after some
// picture has been shown lands well before the clip has played on to the next key picture or to
// its end, even on a machine so busy that the test's thread runs late by most of a second.
constexpr const char* k_source = "testsrc2=size=176x144:rate=5";
constexpr const char* k_encoding = "-t 3.6 -c:v libx264 -preset veryfast -bf 0 -g 6 -keyint_min 6 -sc_threshold 0 -pix_fmt yuv420p";
constexpr REFERENCE_TIME k_frame = 2000000;

class Steering : public Playback {
protected:
    void SetUp() override
    {
        Playback::SetUp();
        clip = store_clip("steer.mp4", k_source, k_encoding);
        reference = reference_of(clip.host, 704, 480);
        ASSERT_EQ(reference.times.size(), reference.pictures.size());
        ASSERT_EQ(reference.times.size(), 18u);
    }
    // The key picture at or before `position`.
    int key_at_or_before(REFERENCE_TIME position) const
    {
        int found = -1;
        for (size_t i = 0; i < reference.times.size(); ++i) {
            if (reference.key[i] && reference.times[i] <= position)
                found = int(i);
        }
        return found;
    }
    // The first picture shown from `position` on: the first that ends after it.
    int first_shown_from(REFERENCE_TIME position) const
    {
        for (size_t i = 0; i < reference.times.size(); ++i) {
            if (reference.times[i] + k_frame > position)
                return int(i);
        }
        return -1;
    }
    // Splits the pictures where the presentation times start over (the change in the middle): each
    // part runs on with increasing times.
    static std::vector<std::vector<Presented>> runs(const std::vector<Presented>& shown)
    {
        std::vector<std::vector<Presented>> parts(1);
        for (size_t i = 0; i < shown.size(); ++i) {
            if (i > 0 && shown[i].start <= shown[i - 1].start)
                parts.emplace_back();
            parts.back().push_back(shown[i]);
        }
        return parts;
    }
    Clip clip;
    Reference reference;
};

// A seek through the graph or through the file source's own IMediaSeeking, while paused and while
// running: either way a running graph starts the stream's clock afresh at the new position.
struct SeekCase {
    const char* name;
    bool through_graph;
    bool running;
    int from;             // pictures shown before the seek (running)
    LONGLONG position;
    int key;              // the key picture at or before the position
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class Seeking : public Steering, public testing::WithParamInterface<SeekCase> { };

TEST_P(Seeking, GoesOnFromTheKeyPictureAtOrBeforeThePosition)
{
    auto& c = GetParam();
    ASSERT_EQ(key_at_or_before(c.position), c.key);
    PlaybackGraph playback(clip.device);
    ASSERT_TRUE(playback.built);
    IMediaSeeking* seeking = c.through_graph ? playback.graph_seeking : playback.seeking;
    REFERENCE_TIME before = 0;
    if (c.running) {
        ASSERT_EQ(playback.control->Run(), S_OK);
        ASSERT_TRUE(playback.wait_for_presented(size_t(c.from)));
        before = playback.capture->stream_time();
    } else {
        ASSERT_EQ(playback.control->Pause(), S_OK);
    }
    LONGLONG position = c.position;
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    if (c.running) {
        // The clock starts afresh at the new position, so the pictures after it are due at their
        // own times from now on, not at once because the clock had run on.
        EXPECT_LT(playback.capture->stream_time(), before);
    }
    if (!c.running)
        ASSERT_EQ(playback.control->Run(), S_OK);
    EXPECT_TRUE(playback.wait_for_end().complete);
    playback.control->Stop();

    auto parts = runs(playback.presented());
    ASSERT_EQ(parts.size(), c.running ? 2u : 1u) << "the pictures before the seek, then those after it";
    if (c.running)
        expect_consecutive(match_references(parts[0], reference), 0, "before the seek");
    // The pictures from the key picture up to the position are decoded as preroll, not shown.
    expect_consecutive(match_references(parts.back(), reference, c.position), first_shown_from(c.position), "after the seek");
    EXPECT_EQ(parts.back().back().start + c.position, reference.times.back()) << "on to the last picture";
}

const SeekCase k_seeks[] = {
    // Behind the last key picture, at 0.48 s.
    { "PausedThroughTheGraph", true, false, 0, 14 * k_frame, 12 },
    // Forward past two key pictures; through the source alone the renderer is flushed while running.
    { "RunningForwardThroughTheGraph", true, true, 4, 16 * k_frame, 12 },
    { "RunningForwardThroughTheSource", false, true, 4, 16 * k_frame, 12 },
    // Back to the start of the second group.
    { "RunningBackThroughTheGraph", true, true, 11, 8 * k_frame, 6 },
    { "RunningBackThroughTheSource", false, true, 11, 8 * k_frame, 6 },
    { "PausedThroughTheSource", false, false, 0, 14 * k_frame, 12 },
};

INSTANTIATE_TEST_SUITE_P(Positions, Seeking, testing::ValuesIn(k_seeks), [](const auto& info) { return std::string(info.param.name); });

TEST_F(Steering, PauseAndRunGoesOnWithTheNextPictureOnTheSameClock)
{
    PlaybackGraph playback(clip.device);
    ASSERT_TRUE(playback.built);
    ASSERT_EQ(playback.control->Run(), S_OK);
    ASSERT_TRUE(playback.wait_for_presented(8));
    // Read before the Pause call: the graph takes the clock's time inside it, after this.
    const REFERENCE_TIME paused_at = playback.capture->stream_time();
    ASSERT_EQ(playback.control->Pause(), S_OK);
    const size_t shown_before = playback.presented_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(playback.presented_count(), shown_before) << "nothing goes on the layer while paused";
    ASSERT_EQ(playback.control->Run(), S_OK);
    const REFERENCE_TIME resumed_at = playback.capture->stream_time();
    // The stream's clock stands still while paused: it goes on from where it stopped, rather than
    // starting over and holding every later picture back by the time already played.
    EXPECT_GE(resumed_at, paused_at) << "stream time at pause " << paused_at << ", at run " << resumed_at;
    EXPECT_TRUE(playback.wait_for_end().complete);
    playback.control->Stop();

    auto shown = playback.presented();
    expect_consecutive(match_references(shown, reference), 0, "through the pause");
    EXPECT_EQ(shown.size(), reference.pictures.size());
}

// The sources read several pictures ahead of the one on screen (into the decoder's and renderer's
// buffers; often to the end of a short clip): a run after a stop goes on from the position shown at
// the stop, as the graph reports it.
TEST_F(Steering, StopAndRunStartsOverAtTheKeyPictureBeforeThePositionShown)
{
    PlaybackGraph playback(clip.device);
    ASSERT_TRUE(playback.built);
    ASSERT_EQ(playback.control->Run(), S_OK);
    ASSERT_TRUE(playback.wait_for_presented(8));
    playback.control->Stop();
    const size_t before = playback.presented_count();
    LONGLONG stopped_at = 0;
    ASSERT_EQ(playback.graph_seeking->GetCurrentPosition(&stopped_at), S_OK);
    ASSERT_EQ(playback.control->Run(), S_OK);
    Ending ending = playback.wait_for_end();
    EXPECT_TRUE(ending.complete);
    EXPECT_FALSE(ending.error);
    playback.control->Stop();

    auto shown = playback.presented();
    ASSERT_GT(shown.size(), before) << "pictures after the second Run";
    std::vector<Presented> first(shown.begin(), shown.begin() + long(before)), second(shown.begin() + long(before), shown.end());
    auto played = match_references(first, reference);
    expect_consecutive(played, 0, "before the stop");
    EXPECT_GE(stopped_at, reference.times[size_t(played.back())]) << "the position shown at the stop";
    // The second run starts over at the key picture at or before that position, its times counted
    // from there; the pictures before the position are decoded as preroll, not shown.
    const int first_shown = first_shown_from(stopped_at);
    EXPECT_LE(first_shown, played.back() + 1) << "no picture is skipped that was not shown";
    expect_consecutive(match_references(second, reference, stopped_at), first_shown, "from that position to the end");
    EXPECT_EQ(second.back().start + stopped_at, reference.times.back()) << "on to the last picture";
}

} // namespace
