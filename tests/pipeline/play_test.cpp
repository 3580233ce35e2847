// `devsim play CLIP --sink framecrc`: with the device's decoder unregistered the file source connects straight to
// the checking sink, which prints one line per compressed sample; sizes and checksums match
// `ffmpeg -i CLIP -c:v copy -f framecrc -`, the first sample aside (it carries the parameter sets in
// front), and the run ends on the end-of-stream event.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../tools/tool_runner.h"
#include "media_clips.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool k_sanitized = true;
#else
constexpr bool k_sanitized = false;
#endif
#else
constexpr bool k_sanitized = false;
#endif

class Play : public tools_test::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ASSERT_EQ(run("devsim", { "init", scratch("device").string() }).status, 0);
    }
    tools_test::ToolResult m_played;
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
    ASSERT_TRUE(media_test::write_clip(media_test::k_h264_mp4, clip));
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
        if (fields.size() == 5)
            ours.emplace_back(fields[3], fields[4]);
    }
    auto reference = reference_of(clip);
    ASSERT_EQ(ours.size(), reference.size());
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
    ASSERT_TRUE(media_test::write_clip(media_test::k_h264_mp4, clip));
    ASSERT_EQ(run("devsim", { "-C", scratch("device").string(), "register", "\\Windows\\panelrenderer.dll", "--unregister" }).status, 0);
    result = play({ clip.string() });
    EXPECT_EQ(result.status, 1) << "no renderer is registered";
    EXPECT_NE(result.err.find("cannot build the graph"), std::string::npos) << result.err;
}

// Only a regular host file is copied into the device, and through a fixed buffer. The folder, the
// device that never ends and the pipe with no writer once aborted, ran out of memory and hung.
TEST_F(Play, RefusesHostPathsThatAreNotRegularFiles)
{
    std::filesystem::create_directories(scratch("folder.mp4"));
    ASSERT_EQ(mkfifo(scratch("pipe.mp4").c_str(), 0600), 0);
    for (auto path : { scratch("folder.mp4"), std::filesystem::path("/dev/zero"), scratch("pipe.mp4") }) {
        auto result = play({ path.string(), "--sink", "framecrc" });
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_TRUE(tools_test::one_line_error(result)) << path;
        EXPECT_NE(result.err.find("is not a regular file"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << path;
    }
}

// A host file far larger than the memory the process may have is copied whole and then refused
// for what it holds: the copy goes through one buffer, where it once read the file into memory.
TEST_F(Play, CopiesALargeFileWithFlatMemory)
{
    auto large = scratch("large.mp4");
    {
        std::ofstream file(large, std::ios::binary);
        file << "not a clip";
    }
    std::filesystem::resize_file(large, 384ull << 20); // sparse: the test writes no more than its copy
    // 256 MiB of data for devsim and devsim-media; under AddressSanitizer no limit (its shadow memory
    // is a mapping of terabytes), the copy still checked.
    std::string limit = k_sanitized ? "" : "ulimit -d 262144 && ";
    std::string command = limit + "exec '" + (tools_test::bin_dir() / "devsim").string() + "' -C '"
        + scratch("device").string() + "' play '" + large.string() + "' --sink framecrc";
    auto result = run("/bin/sh", { "-c", command });
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("not a media file it can read"), std::string::npos) << result.err;
    EXPECT_EQ(std::filesystem::file_size(scratch("device/fs/NAND/large.mp4")), 384ull << 20);
}

// A playback is a process of the device: a power cut ends it at once, and devsim says so.
TEST_F(Play, APowerCutEndsAPlayback)
{
    auto clip = scratch("long.mp4");
    ASSERT_TRUE(media_test::write_clip(
        "-f lavfi -i testsrc2=size=96x64:rate=25:duration=60 -c:v libx264 -preset veryfast -pix_fmt yuv420p", clip));
    auto device = scratch("device").string();
    std::filesystem::create_directories(scratch("player"));
    std::thread player([&] { m_played = tools_test::run_tool(scratch("player"), "devsim", { "-C", device, "play", clip.string() }); });
    // Cut once the graph is being built, well before the clip's end.
    bool playing = false;
    for (int waited = 0; waited < 600 && !playing; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        playing = tools_test::slurp(scratch("player/.tool.out")).find("stream AVC1") != std::string::npos;
    }
    // The graph runs in a process that cut-power counts.
    auto cut = run("devsim", { "-C", device, "cut-power" });
    player.join();
    ASSERT_TRUE(playing) << m_played.out << m_played.err;
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_GE(std::stoi(cut.out), 1) << cut.out;
    EXPECT_EQ(m_played.status, 1) << m_played.out << m_played.err;
    EXPECT_NE(m_played.err.find("ended by a power cut"), std::string::npos) << m_played.err;
    EXPECT_EQ(m_played.out.find("event complete"), std::string::npos) << m_played.out;
    EXPECT_EQ(run("devsim", { "-C", device, "get", "power" }).out, "off\n");
}

} // namespace
