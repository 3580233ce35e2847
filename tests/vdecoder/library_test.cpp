// vcudecoder.dll as the device has it, on a fresh device made by `devsim init`: real clips played
// source → vcudecoder (found by media type) → checking sink with the reference decoder's pictures in
// order. Its registration and class factory are checked beside the renderer's library, from one
// table (support/filter_library_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>

#include "../tools/tool_runner.h"
#include "media_clips.h"
#include "play_output.h"

namespace {

// One row of k_clips: source and encoding go to ffmpeg, file names the clip in the scratch
// directory, and stream must equal what devsim prints after "stream ".
struct ClipCase {
    const char* name;
    const char* file;
    const char* source;
    const char* encoding;
    const char* stream; // devsim's "stream" line
};

// gtest finds this by argument-dependent lookup, so it must stay in ClipCase's namespace; failures
// then show the row's name instead of raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public tools_test::ScratchTest, public testing::WithParamInterface<ClipCase> { };

TEST_P(EndToEnd, PicturesEqualTheReferenceDecodersInOrder)
{
    auto& c = GetParam();
    auto device = scratch("device");
    ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
    auto clip = scratch(c.file);
    // encoding stays unquoted so that the shell splits it into separate options. Without a -f in
    // it, ffmpeg picks the container from the file's extension, as for b.mp4.
    std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i '") + c.source + "' " + c.encoding + " '" + clip.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto result = run("devsim", { "-C", device.string(), "play", clip.string(), "--sink", "framecrc" });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto lines = tools_test::lines_of(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("stream ") + c.stream);
    EXPECT_EQ(lines[1], "filter {B5C32E4B-6294-4154-B935-7EF182B60911}") << "found by media type through the registry";

    auto [sums, starts] = play_output::pictures_of(lines);
    auto reference = media_test::reference_checksums(clip);
    // The vectors compare by length, order and value, so a missing or extra picture fails too.
    EXPECT_EQ(sums, reference) << "every picture, those the codec holds back for display order drained at the end";
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_LT(starts[i - 1], starts[i]) << "presentation times increase, none repeated, at " << i;
    EXPECT_NE(result.out.find("event complete"), std::string::npos);
}

// The first two rows differ only in container, which changes the expected stream from AVC1 to
// H264. One second at 25 frames per second gives 25 pictures.
const ClipCase k_clips[] = {
    { "H264Mp4WithBPictures", "b.mp4", "testsrc2=size=176x144:rate=25", "-t 1 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p", "AVC1 176x144" },
    { "H264TransportStream", "b.ts", "testsrc2=size=176x144:rate=25", "-t 1 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -f mpegts", "H264 176x144" },
    { "Mpeg4Part2", "m4.avi", "testsrc=size=176x144:rate=25", "-t 1 -c:v mpeg4 -bf 2 -g 12", "MP4V 176x144" },
    { "Mpeg2", "m2.ts", "testsrc=size=176x144:rate=25", "-t 1 -c:v mpeg2video -bf 2 -g 12 -f mpegts", "MPEG-2 176x144" },
    { "DivX3", "div3.avi", "testsrc=size=176x144:rate=25", "-t 1 -c:v msmpeg4 -vtag DIV3 -g 12", "DIV3 176x144" },
};

// The row's name ends the test's name, as in
// Clips/EndToEnd.PicturesEqualTheReferenceDecodersInOrder/Mpeg2, so gtest needs it unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Clips, EndToEnd, testing::ValuesIn(k_clips), [](const auto& info) { return std::string(info.param.name); });

} // namespace
