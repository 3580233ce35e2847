// Streams the codec must start again on, and streams it cannot show, played with `devsim play` on a
// fresh device. A transport stream whose picture size changes (segments of several sizes joined by
// ffmpeg's concat) gives every picture of every segment, each equal to ffmpeg's decode of its own
// segment, with its own size and time; a stream the codec cannot decode is refused with a reason,
// never played to a silent "complete".
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../tools/tool_runner.h"
#include "media_clips.h"
#include "play_output.h"

namespace {

struct Segment {
    int width, height;
};

struct ChangeCase {
    const char* name;
    const char* source; // lavfi source without its size
    const char* encoding;
    std::vector<Segment> segments;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class SequenceChanges : public tools_test::ScratchTest, public testing::WithParamInterface<ChangeCase> { };
class SequenceChangesTo : public tools_test::ScratchTest { };

// The picture lines' size column (bytes of the 4:2:0 picture the descriptor names).
std::vector<long> sizes_of(const std::vector<std::string>& lines)
{
    std::vector<long> sizes;
    for (auto& line : lines) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        int index = 0;
        long long start = 0, stop = 0;
        long size = 0;
        if (std::sscanf(line.c_str(), "%d, %lld, %lld, %ld,", &index, &start, &stop, &size) == 4)
            sizes.push_back(size);
    }
    return sizes;
}

TEST_P(SequenceChanges, EveryPictureOfEverySequenceAtItsOwnSizeAndTime)
{
    auto& c = GetParam();
    auto device = scratch("device");
    ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
    std::vector<std::string> reference;
    std::vector<long> sizes;
    std::ofstream list(scratch("list.txt"));
    for (size_t i = 0; i < c.segments.size(); ++i) {
        auto& segment = c.segments[i];
        auto part = scratch("part" + std::to_string(i) + ".ts");
        std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i '") + c.source + ":size="
            + std::to_string(segment.width) + "x" + std::to_string(segment.height) + "' " + c.encoding + " -f mpegts '" + part.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        list << "file '" << part.string() << "'\n";
        auto sums = media_test::reference_checksums(part);
        ASSERT_EQ(sums.size(), 10u) << "0.4 s at 25 pictures/s";
        reference.insert(reference.end(), sums.begin(), sums.end());
        sizes.insert(sizes.end(), sums.size(), long(segment.width * segment.height * 3 / 2));
    }
    list.close();
    auto clip = scratch("changes.ts");
    std::string join = "ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i '" + scratch("list.txt").string() + "' -c copy '" + clip.string() + "'";
    ASSERT_EQ(std::system(join.c_str()), 0) << join;

    auto result = run("devsim", { "-C", device.string(), "play", clip.string(), "--sink", "framecrc" });
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    auto lines = tools_test::lines_of(result.out);
    auto [sums, starts] = play_output::pictures_of(lines);
    EXPECT_EQ(sums, reference) << "each picture is ffmpeg's decode of its own segment";
    EXPECT_EQ(sizes_of(lines), sizes) << "each picture's descriptor has its own sequence's size";
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(starts[i], (long long)(i) * 400000) << "picture " << i << " keeps its own time";
    EXPECT_NE(result.out.find("event complete"), std::string::npos) << result.out;

    auto log = run("devsim", { "-C", device.string(), "log" });
    EXPECT_EQ(log.out.find("does not fit"), std::string::npos) << "no picture dropped for a stale frame-buffer size";
    size_t starts_again = 0;
    for (size_t at = 0; (at = log.out.find("new sequence; the codec starts again", at)) != std::string::npos; ++at)
        starts_again++;
    EXPECT_EQ(starts_again, c.segments.size() - 1) << log.out;
}

const ChangeCase k_changes[] = {
    { "H264SizeUp", "testsrc2=rate=25", "-t 0.4 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p", { { 176, 144 }, { 320, 240 } } },
    { "H264SizeDown", "testsrc2=rate=25", "-t 0.4 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p", { { 320, 240 }, { 176, 144 } } },
    { "H264UpThenDown", "testsrc2=rate=25", "-t 0.4 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p",
        { { 320, 240 }, { 640, 480 }, { 176, 144 } } },
    { "Mpeg2SizeUp", "testsrc=rate=25", "-t 0.4 -c:v mpeg2video -bf 2 -g 12", { { 176, 144 }, { 352, 288 } } },
    { "Mpeg2SizeDown", "testsrc=rate=25", "-t 0.4 -c:v mpeg2video -bf 2 -g 12", { { 352, 288 }, { 176, 144 } } },
};

INSTANTIATE_TEST_SUITE_P(Streams, SequenceChanges, testing::ValuesIn(k_changes), [](const auto& info) { return std::string(info.param.name); });

// A new sequence the codec cannot decode (4:4:4 behind 4:2:0 of the same size): the pictures of the
// first sequence are shown, then the stream ends with an error event and the reason, never with
// "complete" and pictures written into frame buffers of another layout.
TEST_F(SequenceChangesTo, ASequenceTheCodecRefusesEndsTheStreamWithTheReason)
{
    auto device = scratch("device");
    ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
    std::ofstream list(scratch("list.txt"));
    std::vector<std::string> reference;
    for (const char* format : { "yuv420p", "yuv444p" }) {
        auto part = scratch(std::string(format) + ".ts");
        std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=rate=25:size=176x144' -t 0.4 ")
            + "-c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt " + format + " -f mpegts '" + part.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        list << "file '" << part.string() << "'\n";
        if (reference.empty())
            reference = media_test::reference_checksums(part);
    }
    list.close();
    auto clip = scratch("mixed.ts");
    std::string join = "ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i '" + scratch("list.txt").string() + "' -c copy '" + clip.string() + "'";
    ASSERT_EQ(std::system(join.c_str()), 0) << join;

    auto result = run("devsim", { "-C", device.string(), "play", clip.string(), "--sink", "framecrc" });
    EXPECT_NE(result.status, 0) << result.out << result.err;
    auto [sums, starts] = play_output::pictures_of(tools_test::lines_of(result.out));
    ASSERT_EQ(reference.size(), 10u);
    EXPECT_EQ(sums, reference) << "the 4:2:0 sequence, all of it";
    EXPECT_NE(result.out.find("event error-abort 0x80070032"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("error the pictures are not 4:2:0; the codec decodes 8-bit 4:2:0 only"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("event complete"), std::string::npos) << result.out;
}

// Streams nothing can show: the graph is not built for a size the codec does not decode (the
// decoder's input type says it), and a stream whose sequence the codec refuses ends with an error
// event; devsim play exits non-zero and prints why, on the renderer and on the checking sink.
struct UnshowableCase {
    const char* name;
    const char* size;
    const char* pixel_format;
    bool graph_built;   // false: refused while the graph is built
    const char* why;    // what devsim play prints
};
void PrintTo(const UnshowableCase& c, std::ostream* os) { *os << c.name; }

class Unshowable : public tools_test::ScratchTest, public testing::WithParamInterface<UnshowableCase> { };

TEST_P(Unshowable, IsRefusedWithTheReason)
{
    auto& c = GetParam();
    auto device = scratch("device");
    ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
    auto clip = scratch(std::string(c.name) + ".mp4");
    std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=rate=25:size=") + c.size
        + "' -t 0.4 -c:v libx264 -preset veryfast -pix_fmt " + c.pixel_format + " '" + clip.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto shown = run("devsim", { "-C", device.string(), "play", clip.string() });
    EXPECT_NE(shown.status, 0) << shown.out << shown.err;
    if (c.graph_built) {
        EXPECT_NE(shown.out.find("event error-abort 0x80070032"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(std::string("error ") + c.why), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("frames received 0 presented 0 "), std::string::npos) << shown.out;
        EXPECT_EQ(shown.out.find("event complete"), std::string::npos) << shown.out;
    } else {
        EXPECT_NE(shown.err.find(std::string("cannot build the graph: ") + c.why), std::string::npos) << shown.out << shown.err;
        EXPECT_EQ(shown.out.find("event "), std::string::npos) << "never run: " << shown.out;
    }

    // The checking sink takes compressed samples too: a stream the decoder refuses at building is
    // passed to it undecoded, and the refusal is said.
    auto checked = run("devsim", { "-C", device.string(), "play", clip.string(), "--sink", "framecrc" });
    if (c.graph_built) {
        EXPECT_NE(checked.status, 0) << checked.out << checked.err;
        EXPECT_NE(checked.out.find(std::string("error ") + c.why), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("samples 0"), std::string::npos) << checked.out;
    } else {
        EXPECT_NE(checked.out.find(std::string("refused ") + c.why), std::string::npos) << checked.out;
        EXPECT_EQ(checked.out.find("filter {B5C32E4B"), std::string::npos) << "not through the decoder: " << checked.out;
    }
}

const UnshowableCase k_unshowable[] = {
    { "Chroma444", "176x144", "yuv444p", true, "the pictures are not 4:2:0; the codec decodes 8-bit 4:2:0 only" },
    { "Size4x4", "4x4", "yuv420p", false, "4x4 pictures; the codec decodes 16x16 to 4096x4096" },
    { "Size8x8", "8x8", "yuv420p", false, "8x8 pictures; the codec decodes 16x16 to 4096x4096" },
    { "Size2x2", "2x2", "yuv420p", false, "2x2 pictures; the codec decodes 16x16 to 4096x4096" },
};

INSTANTIATE_TEST_SUITE_P(Clips, Unshowable, testing::ValuesIn(k_unshowable), [](const auto& info) { return std::string(info.param.name); });

} // namespace
