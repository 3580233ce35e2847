// RealVideo end to end on a device made by `devsim init`: RealVideo 1 and 2 clips made by ffmpeg in
// RealMedia files, read by the file source (samples in the codec's RealVideo form), decoded by
// vcudecoder on the codec model. Through the checking sink every picture equals ffmpeg's decode and
// carries the time the decoder computes from the codec's 13-bit clock; on the renderer every picture
// the decoder delivers is presented.
#include <gtest/gtest.h>

#include "../tools/tool_runner.h"
#include "media_clips.h"
#include "play_output.h"

namespace {

struct RealVideoClip {
    const char* name;
    const char* codec;
};

void PrintTo(const RealVideoClip& c, std::ostream* os) { *os << c.name; }

class RealVideo : public tools_test::ScratchTest, public testing::WithParamInterface<RealVideoClip> {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        device = scratch("device");
        ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
        clip = scratch(std::string(GetParam().codec) + ".rm");
        std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc=size=176x144:rate=25' -t 1 -c:v ")
            + GetParam().codec + " -g 12 '" + clip.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::filesystem::path device, clip;
};

TEST_P(RealVideo, PlaysThroughTheDecoderWithItsOwnTimes)
{
    auto result = run("devsim", { "-C", device.string(), "play", clip.string(), "--sink", "framecrc" });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto lines = tools_test::lines_of(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "stream RealVideo 176x144");
    EXPECT_EQ(lines[1], "filter {B5C32E4B-6294-4154-B935-7EF182B60911}") << "found by media type through the registry";
    auto [sums, starts] = play_output::pictures_of(lines);
    auto reference = media_test::reference_checksums(clip);
    ASSERT_EQ(reference.size(), 25u);
    EXPECT_EQ(sums, reference);
    // The codec's clock, unwrapped against the container's time and counted from the first picture:
    // 40 ms apart, as the clip was made.
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(starts[i], (long long)(i) * 400000) << "picture " << i;
    EXPECT_NE(result.out.find("event complete"), std::string::npos);

    // On the renderer: every picture the decoder delivers is presented (none dropped for a time out of
    // order), and the run completes.
    result = run("devsim", { "-C", device.string(), "play", clip.string() });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("event complete"), std::string::npos);
    std::string figures = "frames received " + std::to_string(sums.size()) + " presented " + std::to_string(sums.size()) + " ";
    EXPECT_NE(result.out.find(figures), std::string::npos) << result.out;
}

const RealVideoClip k_clips[] = {
    { "RealVideo1", "rv10" },
    { "RealVideo2", "rv20" },
};

INSTANTIATE_TEST_SUITE_P(Clips, RealVideo, testing::ValuesIn(k_clips), [](const auto& info) { return std::string(info.param.name); });

} // namespace
