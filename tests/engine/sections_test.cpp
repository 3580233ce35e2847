// The section walk: which sections run, where each next header is read, the one retry, the end of
// the list, and what success leaves behind.
#include "engine_test_support.h"

using namespace enginetest;

namespace {

std::vector<ErrorShown> retried_then_failed(const std::u16string& code)
{
    return { { FW_ERROR_NOTICE, code }, { FW_ERROR_RETRY, message(MSG_WILL_RESTART) }, { FW_ERROR_NOTICE, code },
        { FW_ERROR_FATAL, message(MSG_UPGRADE_FAILED) } };
}

std::string delete_list(const std::string& device_path) { return device_path + "\r\n"; }

} // namespace

TEST_F(EngineTest, EndSectionFirstCompletesWithoutSections)
{
    test::write_host_file("\\NAND\\stays.txt", "x");
    auto run = run_package(PackageBuilder()
                               .raw_section(0, SECTION_END)
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\stays.txt"))
                               .build());
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.progress(), std::vector<int>({ 5, 100 }));
    EXPECT_TRUE(run.shown().empty());
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(device_file_exists(k_package));
    EXPECT_TRUE(device_file_exists("\\NAND\\stays.txt"));
}

TEST_F(EngineTest, SectionCountStopsTheWalk)
{
    test::write_host_file("\\NAND\\first.txt", "1");
    test::write_host_file("\\NAND\\second.txt", "2");
    test::write_host_file("\\NAND\\third.txt", "3");
    auto run = run_package(PackageBuilder()
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\first.txt"))
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\second.txt"))
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\third.txt"))
                               .section_info(2)
                               .build());
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(device_file_exists("\\NAND\\first.txt"));
    EXPECT_FALSE(device_file_exists("\\NAND\\second.txt"));
    EXPECT_TRUE(device_file_exists("\\NAND\\third.txt"));
}

TEST_F(EngineTest, CountOfOneLeavesTheBootLoaderAlone)
{
    test::write_host_file("\\NAND\\old.txt", "1");
    auto run = run_package(PackageBuilder()
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\old.txt"))
                               .section(SECTION_BOOTLOADER, pattern(3000))
                               .section_info(1)
                               .build());
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(device_file_exists("\\NAND\\old.txt"));
    EXPECT_TRUE(journal().empty());
}

TEST_F(EngineTest, CountOfZeroRunsUntilTheEndSection)
{
    test::write_host_file("\\NAND\\a.txt", "1");
    auto run = run_package(PackageBuilder()
                               .raw_section(0, SECTION_NONE_4)
                               .raw_section(0, SECTION_NONE_5)
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\a.txt"))
                               .raw_section(0, SECTION_END)
                               .section_info(0x100)
                               .build());
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(device_file_exists("\\NAND\\a.txt"));
}

TEST_F(EngineTest, EmptySectionsDoNotSkipTheirDeclaredSize)
{
    // The 100 declared bytes of the type-1 section are not in the file: the next header follows at once.
    test::write_host_file("\\NAND\\a.txt", "1");
    auto run = run_package(PackageBuilder()
                               .raw_section(100, SECTION_NONE_1)
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\a.txt"))
                               .build());
    EXPECT_TRUE(run.done());
    EXPECT_TRUE(run.shown().empty());
    EXPECT_FALSE(device_file_exists("\\NAND\\a.txt"));
}

TEST_F(EngineTest, SystemImageOccupiesWholeBlocks)
{
    // 5000 bytes of image take 8192 in the package; the deletion list's header starts behind them.
    test::write_host_file("\\NAND\\a.txt", "1");
    std::string image = pattern(5000, 3);
    auto run = run_package(PackageBuilder()
                               .system_image(image)
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\a.txt"))
                               .build());
    EXPECT_TRUE(run.done());
    EXPECT_TRUE(run.shown().empty());
    EXPECT_FALSE(device_file_exists("\\NAND\\a.txt"));
    std::string expected = image + std::string(8192 - 5000, '\0');
    EXPECT_EQ(nand_pages(8, 16), expected);
}

TEST_F(EngineTest, FailureThenSuccessOnTheSecondPass)
{
    // dataLength 100,000: the deletion list earns nothing visible, the image 3.89 % per block.
    std::string sections = SectionHeaderBytes(16, SECTION_DELETE_LIST) + "\\NAND\\gone.txt\r\n"
        + SectionHeaderBytes(12288, SECTION_SYSTEM_IMAGE) + pattern(12288);
    auto package = PackageBuilder()
                       .program(pattern(100000 - sections.size()))
                       .section_info(2)
                       .bytes(sections)
                       .build();
    // The third page write of the first pass fails.
    auto run = run_package(package, [] { arm("ioctl:DSK1:0x00222804", 3); });
    EXPECT_EQ(run.progress(), std::vector<int>({ 5, 8, 5, 8, 12, 16, 100 }));
    EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_NOTICE, long_code(u"(KER-0005)") },
                               { FW_ERROR_RETRY, message(MSG_WILL_RESTART) } }));
    EXPECT_TRUE(run.done());
    EXPECT_EQ(run.exit_code, 1u);
    // The second pass wrote the image again from its first block. (The failed request never reached
    // the driver: the fault point answers first.)
    std::vector<uint32_t> pages;
    for (auto& line : journal())
        pages.push_back(line.page);
    EXPECT_EQ(pages, std::vector<uint32_t>({ 8, 16, 8, 16, 24 }));
}

TEST_F(EngineTest, FailingTwiceEndsTheUpdate)
{
    auto run = run_package(PackageBuilder().system_image(pattern(4096)).build(),
        [] { arm("ioctl:DSK1:0x00222804", 1, 0); });
    EXPECT_EQ(run.shown(), retried_then_failed(long_code(u"(KER-0005)")));
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_FALSE(run.done());
    EXPECT_FALSE(run.package_open);
    EXPECT_TRUE(device_file_exists(k_package));
}

TEST_F(EngineTest, UnknownSectionTypeFailsWithoutTouchingAnything)
{
    test::write_host_file("\\NAND\\a.txt", "1");
    auto run = run_package(PackageBuilder()
                               .section(9, delete_list("\\NAND\\a.txt"))
                               .section(SECTION_DELETE_LIST, delete_list("\\NAND\\a.txt"))
                               .build());
    EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_RETRY, message(MSG_WILL_RESTART) },
                               { FW_ERROR_FATAL, message(MSG_UPGRADE_FAILED) } }));
    EXPECT_FALSE(run.done());
    EXPECT_TRUE(device_file_exists("\\NAND\\a.txt"));
    EXPECT_TRUE(journal().empty());
}

TEST_F(EngineTest, SectionDeclaringMoreThanThePackageHoldsWritesNothing)
{
    // Checksums are intact; only the declared sizes lie. Each step refuses before allocating or
    // writing anything, both passes fail, and the bar never passes 100.
    struct Case {
        const char* what;
        uint32_t declared;
        uint32_t type;
        std::string held;
        std::vector<ErrorShown> shown;
    };
    const Case cases[] = {
        { "deletion list of 960 MiB", 0x3C00033C, SECTION_DELETE_LIST, delete_list("\\NAND\\a.txt"),
            { { FW_ERROR_RETRY, message(MSG_WILL_RESTART) }, { FW_ERROR_FATAL, message(MSG_UPGRADE_FAILED) } } },
        { "boot loader of 1 GiB", 0x40000000, SECTION_BOOTLOADER, pattern(17),
            retried_then_failed(long_code(u"(SPL-0003)")) },
        { "boot loader one byte longer", 5001, SECTION_BOOTLOADER, pattern(5000),
            retried_then_failed(long_code(u"(SPL-0003)")) },
        // The block the package ends in is padded; a block with nothing left is refused.
        { "system image of 4 GiB", 0xFFFFF000, SECTION_SYSTEM_IMAGE, pattern(4096),
            retried_then_failed(long_code(u"(KER-0004)")) },
    };
    for (auto& c : cases) {
        reset_device();
        test::write_host_file("\\NAND\\a.txt", "1");
        auto run = run_package(PackageBuilder().raw_section(c.declared, c.type, c.held).build());
        EXPECT_EQ(run.shown(), c.shown) << c.what;
        EXPECT_FALSE(run.done()) << c.what;
        for (int percent : run.progress())
            EXPECT_LE(percent, 100) << c.what;
        EXPECT_TRUE(device_file_exists("\\NAND\\a.txt")) << c.what;
        EXPECT_FALSE(device_file_exists("\\NAND\\EBOOT.rom")) << c.what;
        EXPECT_TRUE(boot_area().empty()) << c.what;
        // The image's one real block may have gone out before the empty one was refused.
        for (auto& line : journal())
            EXPECT_EQ(line.page, 8u) << c.what;
    }
}

TEST_F(EngineTest, UnreadableLaterHeaderEndsTheUpdate)
{
    struct Case {
        const char* what;
        std::string tail;
    };
    const Case cases[] = {
        { "the package ends after a section", "" },
        { "half a header", std::string("\x04\x00\x00\x00", 4) },
    };
    for (auto& c : cases) {
        auto run = run_package(PackageBuilder().raw_section(0, SECTION_NONE_1).bytes(c.tail).section_info(2).build());
        EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_FATAL, message(MSG_TRY_AGAIN) } })) << c.what;
        EXPECT_EQ(run.exit_code, 0u) << c.what;
        EXPECT_FALSE(run.done()) << c.what;
        EXPECT_FALSE(run.package_open) << c.what;
        EXPECT_TRUE(device_file_exists(k_package)) << c.what;
    }
}

TEST_F(EngineTest, ReadFailureOfALaterHeader)
{
    // Reads after arming: the checksum, the first header, then the second header.
    auto run = run_package(PackageBuilder().raw_section(0, SECTION_NONE_1).raw_section(0, SECTION_END).section_info(2).build(),
        [] { arm("read:\\NAND\\TAVRO_Q8_FW.bin", 3); });
    EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_FATAL, message(MSG_TRY_AGAIN) } }));
    EXPECT_FALSE(run.done());
}

TEST_F(EngineTest, UnreadableFirstHeaderFailsAndKeepsThePackage)
{
    // Taking an unreadable first header for an empty list would report success, delete the package
    // and install nothing. The package has a deletion list, a boot loader, a system image and an
    // archive, as a real one does.
    auto zip = make_zip({ { "app.txt", "A" } });
    auto full = [&](std::string program) {
        return PackageBuilder()
            .program(std::move(program))
            .section(SECTION_DELETE_LIST, delete_list("\\NAND\\a.txt"))
            .section(SECTION_BOOTLOADER, "boot")
            .system_image(pattern(100))
            .raw_section(0, SECTION_ARCHIVE, zip)
            .build();
    };
    struct Case {
        const char* what;
        std::string package;
        std::function<void()> arm_faults;
        int message;
    };
    const Case cases[] = {
        // Reads after arming: the checksum's, then the first header's.
        { "the first header's read fails", full("updater-program"), [] { arm("read:\\NAND\\TAVRO_Q8_FW.bin", 2); },
            MSG_TRY_AGAIN },
        { "the first header's read brings half of it", full("updater-program"),
            [] { arm("read-short:\\NAND\\TAVRO_Q8_FW.bin", 2); }, MSG_TRY_AGAIN },
        { "its position cannot be set", full("updater-program"), [] { arm("seek:\\NAND\\TAVRO_Q8_FW.bin", 2); },
            MSG_TRY_AGAIN },
        // programLength covers everything (the checksum still matches: it covers the header fields too).
        { "nothing behind the program", PackageBuilder().build(), {}, MSG_FIRMWARE_DAMAGED },
        { "seven bytes behind the program", PackageBuilder().bytes("1234567").build(), {}, MSG_FIRMWARE_DAMAGED },
    };
    for (auto& c : cases) {
        reset_device();
        test::write_host_file("\\NAND\\a.txt", "1");
        auto run = run_package(c.package, c.arm_faults);
        EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_FATAL, message(c.message) } })) << c.what;
        EXPECT_FALSE(run.done()) << c.what;
        EXPECT_EQ(run.exit_code, 0u) << c.what;
        EXPECT_FALSE(run.package_open) << c.what;
        EXPECT_TRUE(device_file_exists(k_package)) << c.what;
        EXPECT_TRUE(device_file_exists("\\NAND\\a.txt")) << c.what;
        EXPECT_FALSE(device_file_exists("\\app.txt")) << c.what;
        EXPECT_TRUE(journal().empty()) << c.what;
    }

    // A programLength that points past the end of the package: the header is otherwise intact.
    std::string past = full("updater-program");
    PackageHeader header;
    memcpy(&header, past.data(), sizeof(header));
    header.programLength = header.dataLength + 1;
    memcpy(past.data(), &header, sizeof(header));
    auto run = run_package(past);
    EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_FATAL, message(MSG_FIRMWARE_DAMAGED) } }));
    EXPECT_TRUE(device_file_exists(k_package));

    // One whole header behind the program is a list: a type-8 header ends it at once.
    auto end_only = run_package(PackageBuilder().raw_section(0, SECTION_END).build());
    EXPECT_TRUE(end_only.done());
}

TEST_F(EngineTest, SuccessDeletesTheConfigurationKeyAndThePackage)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"TAVRO\\CONFIG\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    DWORD value = 1;
    RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);

    // A failed update keeps both.
    auto failed = run_package(PackageBuilder().section(9, "").build());
    EXPECT_FALSE(failed.done());
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TAVRO\\CONFIG", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(device_file_exists(k_package));

    auto run = run_package(PackageBuilder().raw_section(0, SECTION_NONE_1).build());
    EXPECT_TRUE(run.done());
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TAVRO\\CONFIG", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_FALSE(device_file_exists(k_package));
    // The order the shell sees: 100, then done.
    ASSERT_GE(run.events.size(), 2u);
    EXPECT_EQ(run.events[run.events.size() - 2].message, static_cast<UINT>(WM_FW_PROGRESS));
    EXPECT_EQ(run.events[run.events.size() - 2].lparam, 100);
    EXPECT_EQ(run.events.back().message, static_cast<UINT>(WM_FW_DONE));
}

TEST_F(EngineTest, PackageThatCannotBeDeletedIsReportedThenDone)
{
    auto run = run_package(PackageBuilder().raw_section(0, SECTION_END).build(),
        [] { arm("delete:\\NAND\\TAVRO_Q8_FW.bin"); });
    EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_NOTICE, message(MSG_FILES_NOT_DELETED) } }));
    EXPECT_TRUE(run.done());
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.events.back().message, static_cast<UINT>(WM_FW_DONE));
}

TEST_F(EngineTest, WorkerThreadRunsAndCloseWaitsForIt)
{
    test::write_host_file(k_package, PackageBuilder().system_image(pattern(3 * 4096)).build());
    {
        std::lock_guard guard(notification_lock());
        notifications().clear();
    }
    g_pfnFirmSend = record_send;
    g_pfnFirmPost = record_post;
    g_dwProductId = 0x2203;
    if (!g_pMessageTable)
        SelectMessageTable();
    g_pFirmware = new CFirmware();
    ASSERT_EQ(g_pFirmware->Initialize(nullptr, k_package_w.c_str()), FW_PACKAGE_READY);
    ASSERT_TRUE(g_pFirmware->StartThread());
    delete g_pFirmware; // waits for the worker
    EXPECT_EQ(g_pFirmware, nullptr);
    std::lock_guard guard(notification_lock());
    EXPECT_TRUE(done_posted(notifications()));
    EXPECT_EQ(journal().size(), 3u);
}

TEST_F(EngineTest, NoWorkerWithoutAPackage)
{
    g_pFirmware = new CFirmware();
    EXPECT_EQ(g_pFirmware->Initialize(nullptr, u"\\NAND\\missing.bin"), MSG_CANNOT_OPEN_FIRMWARE);
    EXPECT_FALSE(g_pFirmware->StartThread());
    EXPECT_TRUE(g_pFirmware->SuspendWorker());
    EXPECT_TRUE(g_pFirmware->ResumeWorker());
    EXPECT_EQ(CFirmware::Firm_Start(g_pFirmware), 0u);
    delete g_pFirmware;
}

TEST_F(EngineTest, OneUpdateAtATimeOnADevice)
{
    // Two engines at once would interleave two firmwares. While one holds the device's update mark,
    // a second does not start: FALSE with ERROR_BUSY, nothing touched.
    test::write_host_file(k_package, PackageBuilder().system_image(pattern(4096)).build());
    test::write_host_file("\\NAND\\other.bin", PackageBuilder().system_image(pattern(4096, 2)).build());
    g_pfnFirmSend = record_send;
    g_pfnFirmPost = record_post;
    g_dwProductId = 0x2201;
    if (!g_pMessageTable)
        SelectMessageTable();

    g_pFirmware = new CFirmware();
    ASSERT_EQ(g_pFirmware->Initialize(nullptr, k_package_w.c_str()), FW_PACKAGE_READY);
    ASSERT_TRUE(g_pFirmware->StartThread());
    CFirmware* first = g_pFirmware;

    CFirmware second;
    ASSERT_EQ(second.Initialize(nullptr, u"\\NAND\\other.bin"), FW_PACKAGE_READY);
    SetLastError(0);
    EXPECT_FALSE(second.StartThread());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
    EXPECT_EQ(second.m_hThread, nullptr);
    // The same package a second time: still open without sharing by the first engine.
    CFirmware same;
    EXPECT_EQ(same.Initialize(nullptr, k_package_w.c_str()), MSG_CANNOT_OPEN_FIRMWARE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));

    delete first; // waits for the worker, then lets the mark go
    EXPECT_EQ(journal().size(), 1u);
    g_pFirmware = &second; // the worker works on the program's one engine
    EXPECT_TRUE(second.StartThread());
    second.Close();
    g_pFirmware = nullptr;
    EXPECT_EQ(journal().size(), 2u);
}
