// `devsim play CLIP --sink framecrc`: with the device's decoder unregistered the file source connects straight to
// the checking sink, which prints one line per compressed sample; sizes and checksums match
// `ffmpeg -i CLIP -c:v copy -f framecrc -`, the first sample aside (it carries the parameter sets in
// front), and the run ends on the end-of-stream event.
#include <gtest/gtest.h>

#include <sstream>

#include "../tools/tool_runner.h"
#include "media_clips.h"

namespace {

// Each test starts from a device folder that SetUp creates with the tool's init command, changes
// what is registered there, and plays a file through play, which puts the folder and the
// subcommand in front of the test's own arguments. A run is judged by its exit status and by the
// text it printed. For the checksum test the same clip also goes through ffmpeg, and both outputs
// are cut into pairs of size and checksum text that compare as strings.
class Play : public tools_test::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // A failed assertion here is fatal, and gtest then skips the test body.
        ASSERT_EQ(run("devsim", { "init", scratch("device").string() }).status, 0);
    }
    tools_test::ToolResult play(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = { "-C", scratch("device").string(), "play" };
        all.insert(all.end(), args.begin(), args.end());
        return run("devsim", all);
    }
};

// (size, checksum) of each line of `ffmpeg -f framecrc` output.
std::vector<std::pair<std::string, std::string>> reference_of(const std::filesystem::path& clip)
{
    std::string command = "ffmpeg -nostdin -loglevel error -i '" + clip.string() + "' -c:v copy -f framecrc -";
    std::vector<std::pair<std::string, std::string>> frames;
    FILE* pipe = popen(command.c_str(), "r");
    char line[512];
    // When the pipe could not be opened the loop does not run, and the empty list fails the
    // caller's size check.
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        if (line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');)
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        // The line "0, 0, 1024, 512, 1234, 0x89abcdef" yields 1234 and 0x89abcdef; ten characters
        // keep the prefix and eight digits and drop the newline fgets leaves.
        if (fields.size() >= 6)
            frames.emplace_back(fields[4], fields[5].substr(0, 10));
    }
    if (pipe)
        pclose(pipe);
    return frames;
}

TEST_F(Play, FramecrcSinkMatchesFfmpegsStreamCopyChecksums)
{
    ASSERT_EQ(run("devsim", { "-C", scratch("device").string(), "register", "\\Windows\\vcudecoder.dll", "--unregister" }).status, 0);
    auto clip = scratch("clip.mp4");
    ASSERT_TRUE(media_test::make_clip(media_test::k_h264_mp4, clip));
    auto result = play({ clip.string(), "--sink", "framecrc" });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto lines = tools_test::lines_of(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "stream AVC1 96x64");
    std::vector<std::pair<std::string, std::string>> ours;
    for (auto& line : lines) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');)
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        // These lines have one field fewer than ffmpeg's, so the indexes shift by one. "samples
        // 50" has no comma, gives a single field and is skipped.
        if (fields.size() == 5)
            ours.emplace_back(fields[3], fields[4]);
    }
    auto reference = reference_of(clip);
    ASSERT_EQ(ours.size(), reference.size());
    // Two seconds at 25 pictures each. Being fatal, the two size checks also guarantee that
    // element 0 exists below.
    ASSERT_EQ(reference.size(), 50u);
    EXPECT_GT(std::stoul(ours[0].first), std::stoul(reference[0].first)) << "parameter sets in front of the first";
    for (size_t i = 1; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], reference[i]) << "sample " << i;
    EXPECT_NE(result.out.find("event complete"), std::string::npos);
    EXPECT_EQ(lines.back(), "samples 50");
}

TEST_F(Play, AFileNobodyCanPlayIsAClearError)
{
    tools_test::spit(scratch("notes.mp4"), "these are not pictures\n");
    auto result = play({ scratch("notes.mp4").string(), "--sink", "framecrc" });
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not a media file it can read"), std::string::npos) << result.err;
    auto clip = scratch("clip.mp4");
    ASSERT_TRUE(media_test::make_clip(media_test::k_h264_mp4, clip));
    ASSERT_EQ(run("devsim", { "-C", scratch("device").string(), "register", "\\Windows\\panelrenderer.dll", "--unregister" }).status, 0);
    // Without a sink option the run depends on the renderer just unregistered.
    result = play({ clip.string() });
    EXPECT_EQ(result.status, 1) << "no renderer is registered";
    EXPECT_NE(result.err.find("cannot build the graph"), std::string::npos) << result.err;
}

} // namespace
