// The output geometry (visible size, placement in the destination rectangle or on the HDMI output,
// pictures kept inside one display buffer) and the display driver's HDMI settings.
#include <gtest/gtest.h>

#include "output_geometry.h"
#include "test_device.h"

namespace {

// Checks the arithmetic that decides where a picture appears, then the registry values that choose
// between panel and HDMI. Cropping and rounding give the visible size, which PlacePicture fits
// into a target rectangle while keeping the result within one display buffer. QueryHdmi reports
// whether HDMI is active and separately stores the sizes it managed to read, so its result and its
// outputs have to be judged apart.
TEST(OutputGeometry, VisibleSizeDropsTheCropAndRounds)
{
    struct Case {
        DWORD width, crop_right, height, crop_bottom, visible_width, visible_height;
    };
    // Width and height round differently: 1080 across becomes 67 * 16 = 1072, while 1080 down
    // stays and 481 drops to 480. In the last row 16 - 40 would wrap to a huge unsigned number, so
    // the crop has to be compared with the size before subtracting.
    const Case cases[] = {
        { 1920, 0, 1088, 8, 1920, 1080 },
        { 1088, 8, 1088, 0, 1072, 1088 }, // 1080 down to a multiple of 16
        { 720, 0, 481, 0, 720, 480 },
        { 16, 16, 2, 2, 0, 0 },
        { 16, 40, 2, 7, 0, 0 }, // a crop larger than the picture leaves nothing, not a wrapped size
    };
    for (auto& c : cases) {
        EXPECT_EQ(VisibleWidth(c.width, c.crop_right), c.visible_width) << c.width << " - " << c.crop_right;
        EXPECT_EQ(VisibleHeight(c.height, c.crop_bottom), c.visible_height) << c.height << " - " << c.crop_bottom;
    }
}

TEST(OutputGeometry, PlacementInTheTarget)
{
    struct Case {
        const char* what;
        DWORD visible_width, visible_height;
        OutputRect target, expected;
    };
    // Width grows to at most four times the visible width, and height simply fills the target. So
    // 64x48 in 400x240 becomes 256 wide but 240 high, with its left edge at 100 + (400 - 256) / 2
    // = 172. In the shrunk HDMI case 1366 * 767 * 2 = 2095444 bytes fit into 2097152, and the
    // margins are 277 and 156. An empty result keeps the target's left and top and has both sizes
    // zero.
    const Case cases[] = {
        { "720x480 on the panel fills it", 720, 480, { 0, 0, 800, 480 }, { 0, 0, 800, 480 } },
        { "176x144 magnified four times, centred", 176, 144, { 0, 0, 800, 480 }, { 48, 0, 704, 480 } },
        { "64x48 in a destination rectangle", 64, 48, { 100, 50, 400, 240 }, { 172, 50, 256, 240 } },
        { "720x480 on HDMI 1280x720", 720, 480, { 0, 0, 1280, 720 }, { 0, 0, 1280, 720 } },
        { "odd margin rounds toward zero", 16, 16, { 0, 0, 65, 100 }, { 0, 0, 64, 100 } },
        { "a rectangle left of the screen keeps its offset", 720, 480, { -100, 10, 400, 240 }, { -100, 10, 400, 240 } },
        // 1920x1080 RGB565 is 4 MiB: shrunk by one factor to fit the 2 MiB buffer, still centred.
        { "HDMI 1920x1080 is shrunk into one buffer", 1920, 1080, { 0, 0, 1920, 1080 }, { 277, 156, 1366, 767 } },
        { "a target with no width", 720, 480, { 5, 6, 0, 480 }, { 5, 6, 0, 0 } },
        { "a target of negative height", 720, 480, { 5, 6, 800, -1 }, { 5, 6, 0, 0 } },
        { "nothing visible", 0, 480, { 0, 0, 800, 480 }, { 0, 0, 0, 0 } },
    };
    for (auto& c : cases) {
        OutputRect placed = PlacePicture(c.visible_width, c.visible_height, c.target);
        EXPECT_EQ(placed.left, c.expected.left) << c.what;
        EXPECT_EQ(placed.top, c.expected.top) << c.what;
        EXPECT_EQ(placed.width, c.expected.width) << c.what;
        EXPECT_EQ(placed.height, c.expected.height) << c.what;
    }
}

TEST(OutputGeometry, EveryPlacementFitsOneDisplayBuffer)
{
    // The targets surround the limit: 1024x1024 at 2 bytes fills 2 MiB exactly, 1448x724 stays 448
    // bytes below it, and 4096x4096 needs 32 MiB. The two-pixel-wide one checks that an extreme
    // shape does not end up with a zero side.
    const OutputRect targets[] = { { 0, 0, 1920, 1080 }, { 0, 0, 4096, 4096 }, { 0, 0, 1448, 724 }, { 0, 0, 1024, 1024 },
        { 0, 0, 2, 100000 } };
    for (auto& target : targets) {
        OutputRect placed = PlacePicture(1920, 1080, target);
        EXPECT_GT(placed.width, 0) << target.width << "x" << target.height;
        EXPECT_GT(placed.height, 0) << target.width << "x" << target.height;
        // Widened before multiplying, so that an oversized placement is reported as such and
        // cannot overflow 32 bits.
        EXPECT_LE(int64_t(placed.width) * placed.height * DISPLAY_BYTES_PER_PIXEL, int64_t(DISPLAY_BUFFER_SIZE))
            << target.width << "x" << target.height;
        EXPECT_GE(placed.left, target.left);
        EXPECT_LE(placed.left + placed.width, target.left + target.width);
        EXPECT_LE(placed.top + placed.height, target.top + target.height);
    }
}

// Works on the display driver's actual configuration key, which is shared state, so each test
// begins by removing the three values.
class Hdmi : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, DISPLAY_CONFIG_KEY, 0, nullptr, 0, 0, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        // The result is ignored because a value that does not exist is already in the wanted
        // state.
        for (auto name : { u"HDMISet", u"HDMIWidth", u"HDMIHeight" })
            RegDeleteValueW(key, name);
    }
    void TearDown() override { RegCloseKey(key); }
    void set(LPCWSTR name, DWORD value)
    {
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
    }
    HKEY key {};
};

TEST_F(Hdmi, ActiveOnlyWithAllThreeValuesAndHdmiSet)
{
    // The sevens show which outputs a call has written.
    DWORD width = 7, height = 7;
    EXPECT_FALSE(QueryHdmi(nullptr, &width, &height)) << "no key: the panel";
    EXPECT_FALSE(QueryHdmi(key, &width, &height)) << "no values";

    set(u"HDMISet", 1);
    set(u"HDMIWidth", 1280);
    EXPECT_FALSE(QueryHdmi(key, &width, &height)) << "height missing";
    // A FALSE result can therefore come with one new size and one old one; the sizes mean
    // something together only when the result is TRUE.
    EXPECT_EQ(width, 1280u) << "the width read before the failure stays stored";
    EXPECT_EQ(height, 7u);

    set(u"HDMIHeight", 720);
    EXPECT_TRUE(QueryHdmi(key, &width, &height));
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 720u);
    EXPECT_TRUE(QueryHdmi(key, nullptr, nullptr)) << "Stop asks without sizes";

    set(u"HDMISet", 0);
    // Cleared first, so the sizes found afterwards must come from this call: they are stored even
    // when HDMISet turns the output off.
    width = height = 0;
    EXPECT_FALSE(QueryHdmi(key, &width, &height)) << "HDMISet 0 with valid sizes: the panel";
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 720u);
}

} // namespace
