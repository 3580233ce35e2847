// The window system end to end, the way a person uses the device: a program (window/demo) opens a
// top-most window with a coloured rectangle, a Korean and a Hebrew text; devsim reads its window and
// texts, captures the screen, taps it; a second program finds it and gets an answer to a send.
#include "../tools/tool_runner.h"
#include "host/gdi.h"
#include "test_device.h"
#include "window_test.h"

using namespace window_test;
using tools_test::lines_of;

namespace {

TEST_CHILD(finder)
{
    HWND demo = FindWindowW(u"WindowDemo", u"Window Demo");
    if (!demo)
        return 1;
    return SendMessageW(demo, WM_USER + 1, 5, 0) == 0x1239 ? 0 : 2;
}

class Demo : public tools_test::ScratchTest {
protected:
    tools_test::ToolResult devsim(std::vector<std::string> args)
    {
        args.insert(args.begin(), { "-C", test::device_root().string() });
        return run("devsim", args);
    }
    std::string output_of(std::vector<std::string> args)
    {
        auto result = devsim(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
};

// Pixels in `rect` that are clearly darker than the white background: glyphs were drawn there.
int dark_pixels(const host::gdi::OwnedSurface& screen, RECT rect)
{
    int count = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            count += (screen.pixel(x, y) & 0xFF) < 0x80;
    return count;
}

TEST_F(Demo, AWindowOnTheScreenAsAPersonAndAnotherProgramSeeIt)
{
    auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "programs" / "window_demo";
    ASSERT_EQ(devsim({ "push", program.string(), "\\Windows\\window_demo.exe" }).status, 0);
    std::string id = output_of({ "start", "\\Windows\\window_demo.exe" });
    ASSERT_FALSE(id.empty());
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    ASSERT_EQ(devsim({ "wait-text", "펌웨어 업데이트를", "--timeout", "60" }).status, 0);

    auto windows = lines_of(output_of({ "windows" }));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_NE(windows[0].find("\twindow_demo.exe\tWindowDemo\tWindow Demo\t100\t80\t600\t300\tvisible"), std::string::npos)
        << windows[0];
    std::string handle = windows[0].substr(0, windows[0].find('\t'));

    // Texts with their screen rectangles: the window's place plus where they were drawn.
    auto texts = lines_of(output_of({ "texts" }));
    ASSERT_EQ(texts.size(), 3u) << output_of({ "texts" });
    std::map<std::string, std::vector<std::string>> by_text;
    for (auto& line : texts) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        ASSERT_EQ(fields.size(), 6u) << line;
        EXPECT_EQ(fields[0], handle);
        by_text[fields[5]] = fields;
    }
    auto korean = by_text["펌웨어 업데이트를 하셔야 정상적으로 사용 가능합니다."];
    auto hebrew = by_text[".אנא בצע עדכון מחדש ע\"מ להריץ את המערכת כנדרש"];
    ASSERT_FALSE(korean.empty()) << output_of({ "texts" });
    ASSERT_FALSE(hebrew.empty()) << output_of({ "texts" });
    EXPECT_EQ(korean[1], "120");
    EXPECT_GE(std::stoi(korean[2]), 220);
    EXPECT_LE(std::stoi(korean[2]) + std::stoi(korean[4]), 260);
    EXPECT_EQ(hebrew[1], "120");
    EXPECT_GE(std::stoi(hebrew[2]), 270);
    EXPECT_TRUE(by_text.count("taps: 0"));

    // The captured screen: the rectangle's colour, and glyphs where the texts are.
    auto png = scratch("screen.png");
    ASSERT_EQ(devsim({ "screencap", png.string() }).status, 0);
    auto screen = host::gdi::read_png(png);
    ASSERT_FALSE(screen.is_error());
    ASSERT_EQ(screen.value().width(), 800);
    ASSERT_EQ(screen.value().height(), 480);
    EXPECT_EQ(screen.value().pixel(150, 130), 0x1E78DCu);
    EXPECT_EQ(screen.value().pixel(120, 100), 0x1E78DCu);
    EXPECT_EQ(screen.value().pixel(650, 360), 0xFFFFFFu);
    EXPECT_EQ(screen.value().pixel(50, 50), 0u); // no window there
    RECT korean_rect { std::stoi(korean[1]), std::stoi(korean[2]), std::stoi(korean[1]) + std::stoi(korean[3]),
        std::stoi(korean[2]) + std::stoi(korean[4]) };
    RECT hebrew_rect { std::stoi(hebrew[1]), std::stoi(hebrew[2]), std::stoi(hebrew[1]) + std::stoi(hebrew[3]),
        std::stoi(hebrew[2]) + std::stoi(hebrew[4]) };
    EXPECT_GT(dark_pixels(screen.value(), korean_rect), 300);
    EXPECT_GT(dark_pixels(screen.value(), hebrew_rect), 300);

    // A tap reaches it.
    ASSERT_EQ(devsim({ "tap", "500", "300" }).status, 0);
    EXPECT_EQ(devsim({ "wait-text", "taps: 1", "--timeout", "60" }).status, 0);

    // Another program finds it and gets its answer.
    EXPECT_EQ(test::run_child("finder"), 0);

    PostMessageW(FindWindowW(u"WindowDemo", nullptr), WM_CLOSE, 0, 0);
    EXPECT_EQ(devsim({ "wait", id, "--timeout", "60" }).status, 0);
    EXPECT_TRUE(wait_until([&] { return output_of({ "windows" }).empty(); }));
}

} // namespace
