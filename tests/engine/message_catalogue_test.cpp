// The message tables: which language a device gets, and where the engine's codes land in each.
#include "engine_test_support.h"

using namespace enginetest;

namespace {

// SelectMessageTable works from the stored setting, so the id has to be in place before the call.
// The choice lives in the global g_pMessageTable and outlasts the test, which is why the tests
// here go back to 0x0409. On failure ASSERT_FALSE leaves only this helper: the caller runs on with
// the former table.
void select_language(const char* lang_id)
{
    ASSERT_FALSE(host::settings::set("lang", lang_id).is_error());
    SelectMessageTable();
}

} // namespace

TEST(MessageCatalogue, LanguageIsChosenByPrimaryLanguage)
{
    struct Case {
        const char* lang;
        const char16_t* first;
        const char16_t* ok;
        const char16_t* wrong_path;
    };
    // The low ten bits of a language id are the primary language: 0x0407 and 0x0807 both give
    // 0x07, so one German table serves both. French and 0x0000 fall back to English. Only the
    // Korean row has its own OK and wrong-path texts; the others expect the English ones.
    const Case cases[] = {
        { "0x0409", u"Firmware file found.", u"OK", u"Wrong Path" },
        { "0x0809", u"Firmware file found.", u"OK", u"Wrong Path" },
        { "0x0407", u"Firmware Datei gefunden.", u"OK", u"Wrong Path" },
        { "0x0807", u"Firmware Datei gefunden.", u"OK", u"Wrong Path" },
        { "0x040D", u"קובץ הקושחה לא נמצא.", u"OK", u"Wrong Path" },
        { "0x0411", u"ファームウエアファイルを見つけました。", u"OK", u"Wrong Path" },
        { "0x0412", u"펌웨어 파일을 찾았습니다.", u"확인", u"경로가 올바르지 않습니다." },
        { "0x0419", u"файл прошивки найден ", u"OK", u"Wrong Path" },
        { "0x040C", u"Firmware file found.", u"OK", u"Wrong Path" }, // French: English
        { "0x0000", u"Firmware file found.", u"OK", u"Wrong Path" },
    };
    for (auto& c : cases) {
        select_language(c.lang);
        EXPECT_EQ(utf8(g_pMessageTable[MSG_FIRMWARE_FOUND]), utf8(c.first)) << c.lang;
        EXPECT_EQ(utf8(g_pMessageTable[MSG_BUTTON_OK]), utf8(c.ok)) << c.lang;
        EXPECT_EQ(utf8(g_pMessageTable[MSG_WRONG_PATH]), utf8(c.wrong_path)) << c.lang;
    }
    select_language("0x0412");
    EXPECT_EQ(utf8(g_pMessageTable[MSG_BUTTON_CANCEL]), "취소");
    EXPECT_EQ(std::u16string(g_pMessageTable[MSG_CANNOT_OPEN_FIRMWARE]).back(), u'"');
    select_language("0x0407");
    std::u16string longest = g_pMessageTable[MSG_UPGRADE_FAILED];
    EXPECT_EQ(std::count(longest.begin(), longest.end(), u'\n'), 2);
    select_language("0x0409");
}

TEST(MessageCatalogue, CodeSlotsAreThePlaceholdersOfEachTable)
{
    // Runs before any code is written in this program, so every placeholder is still in place.
    for (auto* lang : { "0x0409", "0x0407", "0x040D", "0x0411", "0x0412", "0x0419" }) {
        select_language(lang);
        // The slot is an offset in UTF-16 units from the start of the text. Comparing everything
        // from there on also proves that the placeholder ends the message, so a shorter code such
        // as 0002 in place of (XXXX) leaves nothing behind it.
        EXPECT_EQ(std::u16string(g_pMessageTable[MSG_SHORT_CODE] + g_nShortCodeSlot), u"(XXXX)") << lang;
        EXPECT_EQ(std::u16string(g_pMessageTable[MSG_LONG_CODE] + g_nLongCodeSlot), u"(XXX-XXXX)") << lang;
        for (int id = 0; id < MESSAGE_COUNT; ++id) {
            std::u16string text = g_pMessageTable[id];
            EXPECT_FALSE(text.empty()) << lang << " " << id;
            EXPECT_LE(std::count(text.begin(), text.end(), u'\n'), 2) << lang << " " << id;
        }
    }
    select_language("0x0409");
}

TEST(MessageCatalogue, DamagedMessageCarriesTheMakersAddress)
{
    for (auto* lang : { "0x0409", "0x0407", "0x0412", "0x0419" }) {
        select_language(lang);
        EXPECT_NE(utf8(g_pMessageTable[MSG_FIRMWARE_DAMAGED]).find("www."), std::string::npos) << lang;
    }
    select_language("0x0411");
    EXPECT_NE(utf8(g_pMessageTable[MSG_FIRMWARE_DAMAGED]).find(".jp"), std::string::npos);
    select_language("0x040D");
    // The Hebrew text has no address, so it is compared whole.
    EXPECT_EQ(utf8(g_pMessageTable[MSG_FIRMWARE_DAMAGED]), "קובץ הקושחה פגום. \nאנא הורד שנית.");
    select_language("0x0409");
}

TEST_F(EngineTest, EngineWritesItsCodesOverThePlaceholders)
{
    // The Korean table: the code lands at that table's own slot.
    select_language("0x0412");
    // The fault hits the first page write, so the first text shown is the failure notice with its
    // code; the restart notice follows it.
    auto run = run_package(PackageBuilder().system_image(pattern(4096)).build(), [] { arm("ioctl:DSK1:0x00222804"); });
    ASSERT_FALSE(run.shown().empty());
    EXPECT_EQ(utf8(run.shown()[0].text), "펌웨어 업데이트 실패\n(KER-0005)");

    select_language("0x0409");
    // The checksum makes the first read after arming, so this fault produces the short code 0002.
    auto checksum = run_package(PackageBuilder().build(), [] { arm("read:\\NAND\\TAVRO_Q8_FW.bin"); });
    ASSERT_FALSE(checksum.shown().empty());
    EXPECT_EQ(utf8(checksum.shown()[0].text), "Cannot find firmware file.\n0002");
    // The code stays for the rest of the run.
    EXPECT_EQ(utf8(g_pMessageTable[MSG_SHORT_CODE]), "Cannot find firmware file.\n0002");
}
