// devsim play --timing: one line per picture put on the layer, and the figures line that closes the
// run agrees with the file; scripts/plot_timing.sh turns the file into a PNG. The error itself is
// never bounded here: it depends on the machine's load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../tools/tool_runner.h"

#ifndef TAVRO_SOURCE_DIR
#error "TAVRO_SOURCE_DIR names the source tree, where scripts/plot_timing.sh is"
#endif

namespace {

struct TimingLine {
    long index;
    double time, on_screen, error;
    std::string late;
};

class DevsimPlayTiming : public tools_test::ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        device = scratch("device");
        ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
        clip = scratch("clip.mp4");
        // 20 pictures at 25 a second, B pictures so that decode order differs from display order.
        std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=size=176x144:rate=25' -t 0.8 "
                              "-c:v libx264 -preset veryfast -bf 2 -g 10 -pix_fmt yuv420p '"
            + clip.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::filesystem::path device, clip;
};

TEST_F(DevsimPlayTiming, WritesALinePerPictureAndTheFiguresLineAgreesWithIt)
{
    auto timing = scratch("timing.txt");
    auto result = run("devsim", { "-C", device.string(), "play", clip.string(), "--timing", timing.string() });
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    auto lines = tools_test::lines_of(tools_test::slurp(timing));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "# picture\ttime ms\ton screen ms\terror ms\tlate");
    std::vector<TimingLine> pictures;
    for (size_t i = 1; i < lines.size(); ++i) {
        TimingLine line {};
        char late[16] = {};
        int fields = std::sscanf(lines[i].c_str(), "%ld\t%lf\t%lf\t%lf\t%15s", &line.index, &line.time, &line.on_screen, &line.error, late);
        ASSERT_EQ(fields, 5) << lines[i];
        ASSERT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 4) << lines[i];
        line.late = late;
        EXPECT_TRUE(line.late == "late" || line.late == "on-time") << lines[i];
        EXPECT_EQ(line.index, long(i - 1)) << lines[i];
        EXPECT_NEAR(line.error, line.on_screen - line.time, 0.0015) << "error is on screen minus time: " << lines[i];
        if (!pictures.empty()) {
            EXPECT_GT(line.time, pictures.back().time) << "presentation times increase: " << lines[i];
        }
        pictures.push_back(line);
    }
    // 20 pictures, the two the codec holds back for display order drained at the end.
    EXPECT_EQ(pictures.size(), 20u);
    EXPECT_NE(result.out.find("timing of " + std::to_string(pictures.size()) + " pictures in " + timing.string()), std::string::npos)
        << result.out;

    // frames received R presented P late L error average A ms p95 Q ms worst W ms
    std::string figures;
    for (auto& line : tools_test::lines_of(result.out)) {
        if (line.rfind("frames received ", 0) == 0)
            figures = line;
    }
    long received = 0, presented = 0, late = 0;
    double average = 0, p95 = 0, worst = 0;
    ASSERT_EQ(std::sscanf(figures.c_str(), "frames received %ld presented %ld late %ld error average %lf ms p95 %lf ms worst %lf ms",
                  &received, &presented, &late, &average, &p95, &worst),
        6)
        << result.out;
    EXPECT_EQ(presented, long(pictures.size()));
    EXPECT_EQ(received, presented);
    std::vector<double> errors;
    double sum = 0;
    long late_lines = 0;
    for (auto& picture : pictures) {
        errors.push_back(std::fabs(picture.error));
        sum += std::fabs(picture.error);
        late_lines += picture.late == "late";
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(late, late_lines);
    // The line rounds to 0.1 ms, the file to 0.001 ms.
    EXPECT_NEAR(average, sum / double(errors.size()), 0.051);
    EXPECT_NEAR(p95, errors[(95 * errors.size() + 99) / 100 - 1], 0.051) << "the nearest rank";
    EXPECT_NEAR(worst, errors.back(), 0.051);

    auto png = scratch("timing.png");
    auto plot = run(std::string(TAVRO_SOURCE_DIR) + "/scripts/plot_timing.sh", { timing.string(), png.string(), "clip" });
    ASSERT_EQ(plot.status, 0) << plot.out << plot.err;
    EXPECT_EQ(tools_test::slurp(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(DevsimPlayTiming, TimingIsTheRenderersAndAFileItCannotWriteFails)
{
    auto result = run("devsim", { "-C", device.string(), "play", clip.string(), "--sink", "framecrc", "--timing", scratch("t").string() });
    EXPECT_EQ(result.status, 2) << "the checking sink keeps no presentation record";
    EXPECT_TRUE(tools_test::one_line_error(result)) << result.err;

    result = run("devsim", { "-C", device.string(), "play", clip.string(), "--timing", scratch("missing/folder/t").string() });
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
}

} // namespace
