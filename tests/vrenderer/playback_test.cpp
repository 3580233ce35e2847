// Real clips of every stream kind ffmpeg makes here, played in a graph of this test program, file
// source → vcudecoder → panelrenderer, on the codec and display device models. Every presented
// picture is taken from its display buffer as it goes on the layer and compared with ffmpeg's decode
// scaled the same way: each matches its own reference picture (and not its neighbours), carries that
// picture's own presentation time, none is repeated or missing (the decoder drains the codec at the
// end of the stream); and the geometry (HDMI, destination rectangle, layer) places it.
#include "playback_fixture.h"

namespace {

using namespace playback_test;

constexpr const char* k_source = "testsrc2=size=176x144:rate=25";

struct ClipCase {
    const char* name;
    const char* file;
    const char* encoding;
};
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class Clips : public Playback, public testing::WithParamInterface<ClipCase> { };

TEST_P(Clips, EveryPictureIsItsReferenceAtItsOwnTime)
{
    auto& c = GetParam();
    auto clip = store_clip(c.file, k_source, c.encoding);
    PlaybackGraph playback(clip.device);
    ASSERT_TRUE(playback.built);
    ASSERT_EQ(playback.control->Run(), S_OK);
    Ending ending = playback.wait_for_end();
    EXPECT_TRUE(ending.complete) << "the graph reaches the end of the stream";
    EXPECT_FALSE(ending.error);
    PresentationFigures figures = playback.figures();
    playback.control->Stop();

    auto shown = playback.presented();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(size_t(figures.lPresented), shown.size()) << "the figures count what went on the layer";
    EXPECT_EQ(figures.lReceived, figures.lPresented) << "every received picture was shown";
    EXPECT_LE(figures.llAverageError, figures.llWorstError);
    for (auto& p : shown) {
        EXPECT_EQ(p.placement.left, 48);
        EXPECT_EQ(p.placement.top, 0);
        EXPECT_EQ(p.placement.width, 704) << "176 pixels magnified four times on the 800x480 panel";
        EXPECT_EQ(p.placement.height, 480);
        EXPECT_EQ(p.layer, 0);
    }
    Reference reference = reference_of(clip.host, 704, 480);
    ASSERT_EQ(reference.times.size(), reference.pictures.size());
    auto indexes = match_references(shown, reference);
    expect_consecutive(indexes, 0, "in display order from the first");
    EXPECT_EQ(shown.size(), reference.pictures.size()) << "every picture, the last ones the codec held back for display order too";
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i - 1].start, shown[i].start) << "presentation times increase at " << i;
}

// Every kind Debian's ffmpeg can encode. No VC-1 encoder exists there: VC-1 is covered at the level of
// its bitstream forms in the codec model's tests.
// The B pictures of the first four make the codec hold pictures back for display order (two for
// H.264's pyramid, the last reference for MPEG-4 part 2 and MPEG-2) that only the drain brings out.
const ClipCase k_clips[] = {
    { "H264Mp4WithBPictures", "b.mp4", "-t 0.6 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p" },
    { "H264TransportStream", "h.ts", "-t 0.6 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -f mpegts" },
    { "Mpeg4Part2", "m4.avi", "-t 0.6 -c:v mpeg4 -bf 2 -g 12" },
    { "Mpeg2", "m2.ts", "-t 0.6 -c:v mpeg2video -bf 2 -g 12 -f mpegts" },
    { "DivX3", "d3.avi", "-t 0.6 -c:v msmpeg4" },
    { "RealVideo1", "r1.rm", "-t 0.6 -c:v rv10" },
    // RealVideo 2's times come from the pictures' own clock.
    { "RealVideo2", "r2.rm", "-t 0.6 -c:v rv20" },
};

INSTANTIATE_TEST_SUITE_P(Kinds, Clips, testing::ValuesIn(k_clips), [](const auto& info) { return std::string(info.param.name); });

struct GeometryCase {
    const char* name;
    DWORD hdmi_width, hdmi_height; // 0: the panel
    RECT destination;              // empty: the renderer's default, the whole panel
    DWORD layer;
    OutputRect placement;          // where the 176x144 picture must land
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class Geometry : public Playback, public testing::WithParamInterface<GeometryCase> { };

TEST_P(Geometry, EveryPictureIsPlacedOnItsLayerAsTheGeometrySays)
{
    auto& c = GetParam();
    auto clip = store_clip("g.avi", k_source, "-t 0.4 -c:v mpeg4 -g 12");
    if (c.hdmi_width)
        set_hdmi(1, c.hdmi_width, c.hdmi_height);
    PlaybackGraph playback(clip.device);
    ASSERT_TRUE(playback.built);
    if (c.destination.right > c.destination.left) {
        auto* destination = playback.renderer_interface<IVideoDestination>(IID_IVideoDestination);
        ASSERT_NE(destination, nullptr);
        EXPECT_EQ(destination->SetDestination(0, c.destination.left, c.destination.top, c.destination.right - c.destination.left,
                      c.destination.bottom - c.destination.top),
            S_OK);
        destination->Release();
    }
    auto* layer = playback.renderer_interface<IVideoLayer>(IID_IVideoLayer);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->SetLayer(c.layer), S_OK);
    layer->Release();
    ASSERT_EQ(playback.control->Run(), S_OK);
    EXPECT_TRUE(playback.wait_for_end().complete);
    playback.control->Stop();

    auto shown = playback.presented();
    ASSERT_FALSE(shown.empty());
    for (size_t i = 0; i < shown.size(); ++i) {
        auto& p = shown[i];
        EXPECT_EQ(p.placement.left, c.placement.left) << i;
        EXPECT_EQ(p.placement.top, c.placement.top) << i;
        EXPECT_EQ(p.placement.width, c.placement.width) << i;
        EXPECT_EQ(p.placement.height, c.placement.height) << i;
        EXPECT_EQ(p.layer, int(c.layer)) << "picture " << i << " is on the layer asked for";
        EXPECT_EQ(p.registers.left(), c.placement.left) << i;
        EXPECT_EQ(p.registers.top(), c.placement.top) << i;
        EXPECT_EQ(p.registers.width(), c.placement.width) << i;
        EXPECT_EQ(p.registers.height(), c.placement.height) << i;
        EXPECT_EQ(p.registers.line(), uint32_t(2 * c.placement.width)) << i;
    }
    Reference reference = reference_of(clip.host, c.placement.width, c.placement.height);
    expect_consecutive(match_references(shown, reference), 0, c.name);
}

const GeometryCase k_geometry[] = {
    // The HDMI output's size is the target, whatever the destination says: 704 wide centred on 1280.
    { "HdmiIgnoresTheDestination", 1280, 720, { 100, 50, 500, 290 }, 0, { 288, 0, 704, 720 } },
    // A small HDMI output: the picture is narrower than four times its width and fills it.
    { "HdmiSmallerThanFourTimes", 640, 480, {}, 1, { 0, 0, 640, 480 } },
    // On the panel: 300 wide (less than 704) and the rectangle's height, at its corner, on layer 2.
    { "DestinationOnLayer2", 0, 0, { 10, 20, 310, 220 }, 2, { 10, 20, 300, 200 } },
    // A wide, low rectangle: four times the width, centred, the rectangle's height.
    { "WideDestinationOnLayer1", 0, 0, { 0, 240, 800, 480 }, 1, { 48, 240, 704, 240 } },
};

INSTANTIATE_TEST_SUITE_P(Placements, Geometry, testing::ValuesIn(k_geometry), [](const auto& info) { return std::string(info.param.name); });

} // namespace
