// The boot loader and the system image: what reaches the NAND disk driver, and every failure code of
// the two steps forced through a fault point.
#include "engine_test_support.h"

using namespace enginetest;

namespace {

struct CodeCase {
    const char* point;
    uint32_t nth;
    std::u16string shown;       // the first text the user sees
    const char* log;            // a debug line the failure writes
};

// A failure on the first pass only: code, restart notice, then the second pass succeeds.
void expect_code_then_retry_succeeds(const Run& run, const CodeCase& c)
{
    EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_NOTICE, c.shown }, { FW_ERROR_RETRY, message(MSG_WILL_RESTART) } }))
        << c.point;
    EXPECT_TRUE(run.done()) << c.point;
}

} // namespace

TEST_F(EngineTest, BootLoaderIsProgrammedFromTheStagedFile)
{
    std::string loader = pattern(5000, 9);
    size_t log_from = test::debug_log_lines().size();
    auto run = run_package(PackageBuilder().section(SECTION_BOOTLOADER, loader).build());
    EXPECT_TRUE(run.done());
    EXPECT_TRUE(run.shown().empty());
    EXPECT_EQ(boot_area(), loader);
    EXPECT_FALSE(device_file_exists("\\NAND\\EBOOT.rom"));
    auto lines = journal();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, 0x0022280Cu);
    EXPECT_EQ(lines[0].bytes, 5000u);
    EXPECT_TRUE(lines[0].ok);
    EXPECT_EQ(log_lines_since(log_from, "EBOOT SPL Write Done.").size(), 1u);
}

TEST_F(EngineTest, BootLoaderReplacesALongerStagedFile)
{
    // An interrupted run left a longer EBOOT.rom: none of its tail may reach the boot area.
    test::write_host_file("\\NAND\\EBOOT.rom", std::string(10000, 'Z'));
    std::string loader = pattern(3000, 4);
    auto run = run_package(PackageBuilder().section(SECTION_BOOTLOADER, loader).build());
    EXPECT_TRUE(run.done());
    EXPECT_EQ(boot_area(), loader);
}

TEST_F(EngineTest, BootLoaderFailureCodes)
{
    const CodeCase cases[] = {
        // The checksum's buffer is the first allocation of 1000 bytes or more, the boot loader's the second.
        { "alloc:>=1000", 2, long_code(u"(SPL-0002)"), "Can't allocate a memory." },
        // Reads: the checksum, the first header, then the section.
        { "read:\\NAND\\TAVRO_Q8_FW.bin", 3, long_code(u"(SPL-0003)"), "ReadFile Erorr." },
        { "create:\\NAND\\EBOOT.rom", 1, long_code(u"(SPL-0004)"), "Don't Extract Eboot." },
        { "write:\\NAND\\EBOOT.rom", 1, message(MSG_NOT_ENOUGH_MEMORY), "Don't Extract Eboot." },
        // A short write stages a truncated boot loader: it fails like a failed write.
        { "write-short:\\NAND\\EBOOT.rom", 1, message(MSG_NOT_ENOUGH_MEMORY), "Don't Extract Eboot." },
        { "open:DSK1:", 1, long_code(u"(SPL-0006)"), "Don't Extract Eboot." },
        { "ioctl:DSK1:0x0022280C", 1, long_code(u"(SPL-0007)"), "DeviceIoControl Erorr." },
    };
    std::string loader = pattern(5000, 5);
    for (auto& c : cases) {
        reset_device();
        size_t log_from = test::debug_log_lines().size();
        auto run = run_package(PackageBuilder().section(SECTION_BOOTLOADER, loader).build(), [&] { arm(c.point, c.nth); });
        expect_code_then_retry_succeeds(run, c);
        EXPECT_FALSE(log_lines_since(log_from, c.log).empty()) << c.point;
        EXPECT_FALSE(device_file_exists("\\NAND\\EBOOT.rom")) << c.point;
        EXPECT_EQ(boot_area(), loader) << c.point;
    }
}

TEST_F(EngineTest, WriteFailureOfTheBootLoaderStillRecordsItsCode)
{
    // Message 7 is shown, but entry 14 carries the code all the same.
    auto run = run_package(PackageBuilder().section(SECTION_BOOTLOADER, pattern(100)).build(),
        [] { arm("write:\\NAND\\EBOOT.rom"); });
    EXPECT_TRUE(run.done());
    EXPECT_EQ(std::u16string(g_pMessageTable[MSG_LONG_CODE]), long_code(u"(SPL-0005)"));
}

TEST_F(EngineTest, SystemImageBlocksGoToTheirPages)
{
    struct Case {
        uint32_t size;
        std::vector<uint32_t> pages;
    };
    const Case cases[] = {
        { 0, {} },
        { 4096, { 8 } },
        { 4097, { 8, 16 } },
        { 3 * 4096, { 8, 16, 24 } },
    };
    for (auto& c : cases) {
        reset_device();
        std::string image = pattern(c.size, c.size);
        auto run = run_package(PackageBuilder().system_image(image).build());
        EXPECT_TRUE(run.done()) << c.size;
        auto lines = journal();
        ASSERT_EQ(lines.size(), c.pages.size()) << c.size;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].code, 0x00222804u);
            EXPECT_EQ(lines[i].page, c.pages[i]) << c.size;
            EXPECT_EQ(lines[i].count, 8u);
            EXPECT_TRUE(lines[i].ok);
        }
        if (c.size) {
            std::string written = nand_pages(8, static_cast<uint32_t>(c.pages.size() * 8));
            EXPECT_EQ(written.substr(0, c.size), image) << c.size;
            EXPECT_EQ(written.substr(c.size), std::string(written.size() - c.size, '\0')) << c.size;
        }
        // The device was closed again.
        HANDLE disk = CreateFileW(u"DSK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        EXPECT_NE(disk, INVALID_HANDLE_VALUE) << c.size;
        CloseHandle(disk);
    }
}

TEST_F(EngineTest, SystemImageReadShortOfItsBlockFailsAndWritesNothingShifted)
{
    // A read that brings half a block must not leave the rest of the image (and the headers behind
    // it) shifted by the missing bytes: the block is not written and the step fails.
    std::string image = pattern(3 * 4096, 12);
    struct Case {
        uint32_t block; // the block whose read comes back short
    };
    const Case cases[] = { { 0 }, { 1 }, { 2 } };
    for (auto& c : cases) {
        reset_device();
        std::vector<uint32_t> pages_at_error;
        on_notification() = [&](const Notification& n) {
            if (n.message == WM_FW_ERROR && n.wparam == FW_ERROR_NOTICE) {
                for (auto& line : journal())
                    pages_at_error.push_back(line.page);
            }
        };
        // Reads: the checksum, the first header, then one per block.
        auto run = run_package(PackageBuilder().system_image(image).build(),
            [&] { arm("read-short:\\NAND\\TAVRO_Q8_FW.bin", 3 + c.block); });
        on_notification() = nullptr;
        EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_NOTICE, long_code(u"(KER-0004)") },
                                   { FW_ERROR_RETRY, message(MSG_WILL_RESTART) } }))
            << "block " << c.block;
        std::vector<uint32_t> before;
        for (uint32_t i = 0; i < c.block; ++i)
            before.push_back(8 + 8 * i);
        EXPECT_EQ(pages_at_error, before) << "block " << c.block;
        // The second pass writes the whole image as it is.
        EXPECT_TRUE(run.done()) << "block " << c.block;
        EXPECT_EQ(nand_pages(8, 24), image) << "block " << c.block;
    }
}

TEST_F(EngineTest, SystemImageEndsWhereThePackageEnds)
{
    struct Case {
        const char* what;
        uint32_t declared;
        std::string bytes;
        bool installs;
    };
    std::string first = std::string(4096, '\xAA');
    std::string tail = std::string(100, '\x55');
    const Case cases[] = {
        // The image's own bytes all present; only the padding of its last block is missing.
        { "padding missing at the end", 4096 + 100, first + tail, true },
        // The image declares two whole blocks, but the package ends 100 bytes into the second.
        { "image cut short", 8192, first + tail, false },
    };
    for (auto& c : cases) {
        reset_device();
        auto run = run_package(PackageBuilder().raw_section(c.declared, SECTION_SYSTEM_IMAGE, c.bytes).build());
        EXPECT_EQ(run.done(), c.installs) << c.what;
        EXPECT_EQ(nand_pages(8, 8), first) << c.what;
        if (c.installs) {
            // The rest of the last block is blank, not a copy of the first block's bytes.
            EXPECT_EQ(nand_pages(16, 8), tail + std::string(4096 - 100, '\0')) << c.what;
        } else {
            EXPECT_EQ(run.shown().front(), (ErrorShown { FW_ERROR_NOTICE, long_code(u"(KER-0004)") })) << c.what;
            for (auto& line : journal())
                EXPECT_NE(line.page, 16u) << c.what;
        }
    }
}

TEST_F(EngineTest, SystemImageFailureCodes)
{
    const CodeCase cases[] = {
        { "open:DSK1:", 1, long_code(u"(KER-0001)"), "DSK1 not open." },
        // Reads: the checksum, the first header, then the first block.
        { "read:\\NAND\\TAVRO_Q8_FW.bin", 3, long_code(u"(KER-0004)"), "Error File Read." },
        { "ioctl:DSK1:0x00222804", 2, long_code(u"(KER-0005)"), "Error  : Nand_HDWritePage Error : pageaddr:10, buf:" },
    };
    std::string image = pattern(3 * 4096, 11);
    for (auto& c : cases) {
        reset_device();
        size_t log_from = test::debug_log_lines().size();
        auto run = run_package(PackageBuilder().system_image(image).build(), [&] { arm(c.point, c.nth); });
        expect_code_then_retry_succeeds(run, c);
        EXPECT_FALSE(log_lines_since(log_from, c.log).empty()) << c.point;
        EXPECT_EQ(nand_pages(8, 24), image) << c.point;
    }
}

TEST_F(EngineTest, SystemImageWithoutItsBlockBufferFailsWithoutACode)
{
    // The checksum's buffer, then the block buffer.
    auto run = run_package(PackageBuilder().system_image(pattern(4096)).build(), [] { arm("alloc:>=4096", 2); });
    EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_RETRY, message(MSG_WILL_RESTART) } }));
    EXPECT_TRUE(run.done());
}
