// devsim play on a device made by devsim init: the graph ends in the registered renderer, --dest and
// --layer place every recorded picture as the geometry says, --hdmi fills the HDMI output, and the
// figures close the run; placement options that cannot be honoured are usage errors; a second player
// on a layer another one shows is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../tools/tool_runner.h"

namespace {

class DevsimPlay : public tools_test::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        device = scratch("device");
        ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
        clip = scratch("clip.mp4");
        std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=size=176x144:rate=25' -t 0.6 "
                              "-c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p '"
            + clip.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // The registers of every recorded picture.
    std::vector<std::string> recorded(const std::filesystem::path& dir)
    {
        std::vector<std::string> registers;
        for (auto& line : tools_test::lines_of(tools_test::slurp(dir / "record.txt")))
            registers.push_back(line.substr(line.find("layer=")));
        return registers;
    }
    std::filesystem::path device, clip;
};

TEST_F(DevsimPlay, PlacesThePictureAsAskedAndReportsTheFigures)
{
    auto result = run("devsim", { "-C", device.string(), "play", clip.string(), "--dest", "100,50,400,240", "--layer", "1",
                                     "--record", scratch("panel").string() });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("event complete"), std::string::npos);
    EXPECT_NE(result.out.find("frames received 15 presented 15 "), std::string::npos)
        << "15 pictures, the last two drained from the codec at the end: " << result.out;
    auto panel = recorded(scratch("panel"));
    ASSERT_FALSE(panel.empty());
    for (auto& registers : panel) {
        // 176x144 in (100, 50, 400, 240): 400 wide (704 > 400), 240 high, at 100,50.
        // (Layer 1's control word carries the first-picture setup's bit 29 on the first picture.)
        EXPECT_EQ(registers.rfind("layer=1 control=0x", 0), 0u) << registers;
        EXPECT_NE(registers.find("position=0x00320064 size=0x00f00190"), std::string::npos) << registers;
    }

    result = run("devsim", { "-C", device.string(), "play", clip.string(), "--hdmi", "1280x720", "--dest", "100,50,400,240",
                                "--record", scratch("hdmi").string() });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(tools_test::lines_of(result.out)[0], "hdmi 1280x720");
    auto hdmi = recorded(scratch("hdmi"));
    ASSERT_FALSE(hdmi.empty());
    for (auto& registers : hdmi) {
        // The destination is ignored: 704x720 centred on 1280x720.
        EXPECT_EQ(registers.rfind("layer=0 control=0x1000811a position=0x00000120 size=0x02d002c0", 0), 0u) << registers;
    }
}

TEST_F(DevsimPlay, ASecondPlayerOnABusyLayerIsRefusedAndSaysWhichLayer)
{
    // Eight seconds at two pictures a second: the first player is still on the screen while the
    // second starts, on however busy a machine.
    const auto film = scratch("film.mp4");
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=size=176x144:rate=2' -t 8 "
                          "-c:v libx264 -preset veryfast -pix_fmt yuv420p '"
        + film.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::create_directories(scratch("first"));
    tools_test::ToolResult first;
    std::thread player([&] { first = tools_test::run_tool(scratch("first"), "devsim", { "-C", device.string(), "play", film.string() }); });
    // The display device notes the holder of a claimed layer beside its lock.
    const auto claim = device / "hw" / "lcdc.layer0.lock";
    for (int waited = 0; tools_test::slurp(claim).empty() && waited < 60000; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(tools_test::slurp(claim).empty()) << "the first player claimed layer 0";

    auto second = run("devsim", { "-C", device.string(), "play", clip.string() });
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_TRUE(tools_test::one_line_error(second)) << second.err;
    EXPECT_NE(second.err.find("layer 0 is busy"), std::string::npos) << second.err;
    EXPECT_EQ(second.out.find("event"), std::string::npos) << "nothing played: " << second.out;

    auto beside = run("devsim", { "-C", device.string(), "play", clip.string(), "--layer", "1" });
    EXPECT_EQ(beside.status, 0) << "a free layer plays beside it: " << beside.out << beside.err;

    player.join();
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("event complete"), std::string::npos) << first.out;
    EXPECT_TRUE(tools_test::slurp(claim).empty()) << "the layer went back at the end";
}

TEST_F(DevsimPlay, PlacementOptionsItCannotHonourAreUsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        { "--layer", "3" },
        { "--dest", "0,0,0,480" },
        { "--hdmi", "1280" },
        { "--sink", "framecrc", "--layer", "1" },
    };
    for (auto& options : cases) {
        std::vector<std::string> args = { "-C", device.string(), "play", clip.string() };
        args.insert(args.end(), options.begin(), options.end());
        auto result = run("devsim", args);
        EXPECT_NE(result.status, 0) << options[0];
        EXPECT_TRUE(tools_test::one_line_error(result)) << options[0];
    }
}

} // namespace
