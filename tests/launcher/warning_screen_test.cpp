// The reinstall warning as the user meets it: a device with neither main application nor package
// nor memory-card test program boots into the panel, in the device's language (a language without
// a text of its own gets English), with its frame, strip and button on screen; OK ends the launcher.
#include "launcher_scenario.h"

using namespace launcher_test;

namespace {

class WarningScreen : public LauncherScenario {};

} // namespace

TEST_F(WarningScreen, InEachLanguage)
{
    struct Case {
        const char* lang;
        std::string text;
    };
    const Case cases[] = {
        { "0x0409", "Please reinstall firmware to run system properly." },
        { "0x0407", "Bitte installieren Sie die Firmware neu, damit das System korrekt ausgeführt wird." },
        { "0x040d", ".אנא בצע עדכון מחדש ע\"מ להריץ את המערכת כנדרש" },
        { "0x0411", "ファームウエアアップデートを行うと使用可能になります。" },
        { "0x0412", "펌웨어 업데이트를 하셔야 정상적으로 사용 가능합니다." },
        { "0x0419", "Обновите прошивку для запуска система должным образом." },
        { "0x040c", "Please reinstall firmware to run system properly." }, // French
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].lang);
        devsim_ok({ "set", "lang", cases[i].lang });
        auto launcher = boot();
        ASSERT_TRUE(wait_text(cases[i].text));
        auto shown = find_text(cases[i].text);
        ASSERT_TRUE(shown);
        // Inside the upper part of the panel, right of the icon.
        EXPECT_GE(shown->x, 248);
        EXPECT_LE(shown->x + shown->width, 594);
        EXPECT_GE(shown->y, 154);
        EXPECT_LE(shown->y + shown->height, 202);

        auto screen = screenshot();
        EXPECT_EQ(screen.at(200, 150), (Rgb { 66, 66, 66 }));
        EXPECT_EQ(screen.at(599, 256), (Rgb { 66, 66, 66 }));
        EXPECT_EQ(screen.at(201, 151), (Rgb { 99, 99, 99 }));
        EXPECT_EQ(screen.at(210, 210), (Rgb { 255, 255, 255 }));
        EXPECT_EQ(screen.at(199, 150), (Rgb { 0, 0, 0 })) << "nothing outside the panel";
        // The text is drawn in white: its rectangle holds light pixels on the panel's grey.
        int light = 0;
        for (int y = shown->y; y < shown->y + shown->height; ++y)
            for (int x = shown->x; x < shown->x + shown->width; ++x)
                light += screen.at(x, y).r > 200;
        EXPECT_GT(light, 20);

        auto ok = find_text("OK");
        ASSERT_TRUE(ok);
        EXPECT_NEAR(ok->centre_x(), 400, 2);
        tap_text("OK");
        EXPECT_EQ(wait_exit(launcher), "exit 0");
        EXPECT_TRUE(text_lines().empty());
        end_programs();
    }
}
