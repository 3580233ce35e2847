// The pure parts of fwupgrader's screen and start-up: the message box's layout maths, what the
// layout and progress calls switch on and off in the element list, and the command-line forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/command_line.h"
#include "updater/progress_screen.h"
#include "updater/update_screen.h"

namespace {

// Checks the updater's screen logic without a window: the function that computes message box
// positions, the calls that switch entries of the global element list, and the parser for the
// package path. The element tests share a fixture that points the global screen at its own object
// and sets the list up anew for an 800 by 480 screen. Within a test the cases run in order on that
// one list, so each starts from what the last one left.
struct ElementListTest : ::testing::Test {
    void SetUp() override
    {
        // SetProgress leaves its percent in the current screen object and the tests read it from
        // m_screen, so the global must point there.
        g_pUpdateScreen = &m_screen;
        InitElements(nullptr, 800, 480);
    }
    // m_screen dies with the fixture, so the global is cleared before it can dangle.
    void TearDown() override { g_pUpdateScreen = nullptr; }

    // One digit for each element in index order, so a comparison also catches an element left on
    // by mistake.
    static std::string visible()
    {
        std::string flags;
        for (int i = 0; i < EL_END; ++i)
            flags += g_Elements[i].bVisible ? '1' : '0';
        return flags;
    }

    CUpdateScreen m_screen;
};

} // namespace

TEST(MessageBoxLayout, Table)
{
    // Expected values are screen pixels. Halves are integers: a box 375 wide starts at (800 - 375)
    // / 2 = 212 and ends at 587. With two buttons, each 90 wide, the margin is a third of what
    // they leave in half the box: (187 - 90) / 3 = 32. With 40 pixels of text it becomes (57 - 90)
    // / 3 = -11.
    struct Case {
        int lines;
        int text_width;
        BOOL two_buttons;
        RECT box;
        RECT strip;
        POINT icon;
        int x_lines;
        int button_y;
        int button1_x;
        int button2_x; // only with two buttons
    };
    // Box height: 20 * (lines + 2) (+5 for three lines) + 33 + 21; width: 48 + text + 27.
    std::vector<Case> cases = {
        // The confirmation box: three lines, two buttons, 159 high.
        { 3, 300, TRUE, { 212, 160, 587, 319 }, { 218, 265, 581, 313 }, { 218, 174 }, 267, 273, 212 + 2 * 32, 212 + 187 + 32 },
        // One line and one centred button: 114 high.
        { 1, 200, FALSE, { 262, 183, 537, 297 }, { 268, 243, 531, 291 }, { 268, 189 }, 317, 251, 262 + (275 - 90) / 2, 0 },
        // Two lines: the icon stays 14 below the top.
        { 2, 250, FALSE, { 237, 173, 562, 307 }, { 243, 253, 556, 301 }, { 243, 187 }, 292, 261, 237 + (325 - 90) / 2, 0 },
        // Odd sizes: integer halves round toward zero.
        { 3, 301, TRUE, { 212, 160, 588, 319 }, { 218, 265, 582, 313 }, { 218, 174 }, 267, 273, 212 + 2 * 32, 212 + 188 + 32 },
        // A narrow two-button box: the margin goes negative and the buttons overlap its edges.
        { 1, 40, TRUE, { 342, 183, 457, 297 }, { 348, 243, 451, 291 }, { 348, 189 }, 397, 251, 342 + 2 * -11, 342 + 57 - 11 },
        // An empty box is still laid out.
        { 0, 0, FALSE, { 362, 193, 437, 287 }, { 368, 233, 431, 281 }, { 368, 189 }, 417, 241, 362 + (75 - 90) / 2, 0 },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        MessageBoxLayout layout = ComputeMessageBoxLayout(c.lines, c.text_width, c.two_buttons, 800, 480);
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(layout.rcBox.left, c.box.left);
        EXPECT_EQ(layout.rcBox.top, c.box.top);
        EXPECT_EQ(layout.rcBox.right, c.box.right);
        EXPECT_EQ(layout.rcBox.bottom, c.box.bottom);
        EXPECT_EQ(layout.rcStrip.left, c.strip.left);
        EXPECT_EQ(layout.rcStrip.top, c.strip.top);
        EXPECT_EQ(layout.rcStrip.right, c.strip.right);
        EXPECT_EQ(layout.rcStrip.bottom, c.strip.bottom);
        EXPECT_EQ(layout.ptIcon.x, c.icon.x);
        EXPECT_EQ(layout.ptIcon.y, c.icon.y);
        EXPECT_EQ(layout.xLines, c.x_lines);
        EXPECT_EQ(layout.yLines[0], c.box.top + 20);
        EXPECT_EQ(layout.yLines[1], c.box.top + 40);
        // The third line sits 25 below the second, not 20, which accounts for the extra 5 in a
        // three-line box. All three positions are filled in even when fewer lines are used.
        EXPECT_EQ(layout.yLines[2], c.box.top + 65);
        EXPECT_EQ(layout.yButtons, c.button_y);
        EXPECT_EQ(layout.xButton1, c.button1_x);
        if (c.two_buttons) {
            EXPECT_EQ(layout.xButton2, c.button2_x);
        }
    }
}

TEST_F(ElementListTest, LayoutSwitchesBoxAndProgress)
{
    //                       0123456789012345
    EXPECT_EQ(visible(), "1111110000000111") << "at start: caption, animation and progress";
    EXPECT_EQ(g_Elements[EL_BACKGROUND].cr, CLR_BACKGROUND);

    struct Case {
        BOOL box;
        int lines;
        BOOL second;
        std::string expected;
        COLORREF background;
    };
    // Digits 8 to 10 follow the line count, 11 and 12 the buttons, 13 to 15 the progress display.
    // Five lines give the same flags as three, and without the box the other two arguments change
    // nothing.
    std::vector<Case> cases = {
        { TRUE, 3, TRUE, "1111001111111000", CLR_BACKGROUND_BOX },
        { TRUE, 1, FALSE, "1111001110010000", CLR_BACKGROUND_BOX },
        { TRUE, 2, FALSE, "1111001111010000", CLR_BACKGROUND_BOX },
        { TRUE, 5, TRUE, "1111001111111000", CLR_BACKGROUND_BOX },
        { FALSE, 3, TRUE, "1111110000000111", CLR_BACKGROUND },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SetLayout(cases[i].box, cases[i].lines, cases[i].second);
        EXPECT_EQ(visible(), cases[i].expected) << "case " << i;
        EXPECT_EQ(g_Elements[EL_BACKGROUND].cr, cases[i].background) << "case " << i;
    }
}

TEST_F(ElementListTest, ProgressSetsFillFrameAndPercent)
{
    struct Case {
        int percent;
        int fill;
        int frame;
        int shown;
    };
    // The fill is percent * 260 / 100 rounded down: 16 gives 41.6, so 41. The frame is percent /
    // 16 rounded down, so it changes between 15 and 16 and between 95 and 96.
    std::vector<Case> cases = {
        { 0, 0, 0, 0 }, { 1, 2, 0, 1 }, { 15, 39, 0, 15 }, { 16, 41, 1, 16 }, { 50, 130, 3, 50 }, { 95, 247, 5, 95 },
        { 96, 249, 6, 96 }, { 100, 260, 6, 100 },
        // Outside 0..100 the bar, the frame and the text stay at the nearer end.
        { 112, 260, 6, 100 }, { -3, 0, 0, 0 },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SetProgress(TRUE, cases[i].percent);
        EXPECT_EQ(g_Elements[EL_FILL].cx, cases[i].fill) << "case " << i;
        EXPECT_EQ(g_Elements[EL_ANIMATION].pImage->xSrc, 128 * cases[i].frame) << "case " << i;
        EXPECT_EQ(m_screen.m_nPercent, cases[i].shown) << "case " << i;
    }

    SetProgress(TRUE, 40);
    // The 90 is not taken over when hiding: the fill stays at 40 * 260 / 100 = 104.
    SetProgress(FALSE, 90);
    EXPECT_EQ(visible(), "1111110000000000");
    EXPECT_EQ(m_screen.m_nPercent, 40) << "hiding keeps the value";
    EXPECT_EQ(g_Elements[EL_FILL].cx, 104);
}

TEST(CommandLine, Forms)
{
    struct Case {
        std::u16string command_line;
        BOOL accepted;
        std::u16string path;
    };
    std::u16string long_path = u"\\NAND\\" + std::u16string(253, u'x'); // 259 characters
    // A line that starts with a backslash is taken whole. One that starts with a quote is taken up
    // to the next quote or the end, and its path may be relative or even empty. Other starts, a
    // leading space included, are refused.
    std::vector<Case> cases = {
        { u"\\NAND\\TAVRO_Q8_FW.bin", TRUE, u"\\NAND\\TAVRO_Q8_FW.bin" },
        { u"\"\\NAND\\TAVRO_Q8_FW.bin\"", TRUE, u"\\NAND\\TAVRO_Q8_FW.bin" },
        { u"\"\\NAND\\My Files\\fw.bin", TRUE, u"\\NAND\\My Files\\fw.bin" },
        { u"\"fw.bin\"", TRUE, u"fw.bin" },
        { u"\"", TRUE, u"" },
        { u"\"\"", TRUE, u"" },
        { u"\\", TRUE, u"\\" },
        { u"", FALSE, u"" },
        { u"NAND\\TAVRO_Q8_FW.bin", FALSE, u"" },
        { u" \\NAND\\TAVRO_Q8_FW.bin", FALSE, u"" },
        { u"D:\\fw.bin", FALSE, u"" },
        { long_path, TRUE, long_path },
        { u"\"" + long_path + u"\"", TRUE, long_path },
        // A path that does not fit the 260-character buffer is refused rather than cut.
        { long_path + u"y", FALSE, u"" },
        { u"\"" + long_path + u"y\"", FALSE, u"" },
        { u"\"" + long_path + u"y", FALSE, u"" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        WCHAR path[MAX_PATH];
        // With no zeros in the buffer beforehand, the terminator has to come from the parser.
        std::fill(std::begin(path), std::end(path), u'#');
        BOOL accepted = ParsePackagePath(cases[i].command_line.c_str(), path, MAX_PATH);
        EXPECT_EQ(accepted, cases[i].accepted) << "case " << i;
        if (accepted) {
            EXPECT_EQ(std::u16string(path), cases[i].path) << "case " << i;
        }
    }
}
