// The deletion list: line splitting, the CR that every line loses, the Korean code page fallback,
// and the failures that do and do not stop the step.
#include "engine_test_support.h"

using namespace enginetest;

namespace {

// Packs a deletion list as the sole section of a package, runs the engine on it and checks which
// files are gone and what the log says. A line that names no file is logged as SETATTFAIL and a
// failed deletion as "DEL : 0", and in both cases the upgrade still finishes. Failing to allocate
// or read the list itself does stop the step, and the second pass then does the work. Faults
// passed in before_start are armed after the header was read, so their counts begin with the
// checksum.
Run run_list(const std::string& list, std::function<void()> before_start = {})
{
    return run_package(PackageBuilder().section(SECTION_DELETE_LIST, list).build(), std::move(before_start));
}

} // namespace

TEST_F(EngineTest, DeletesListedFilesAndSkipsMissingOnes)
{
    test::write_host_file("\\NAND\\old.bin", "old");
    // The file is read-only, so it can go only if the engine changes its attributes before
    // deleting it.
    ASSERT_TRUE(SetFileAttributesW(u"\\NAND\\old.bin", FILE_ATTRIBUTE_READONLY));
    size_t log_from = test::debug_log_lines().size();
    auto run = run_list("\\NAND\\old.bin\r\n\\NAND\\missing.bin\r\n");
    EXPECT_TRUE(run.done());
    EXPECT_TRUE(run.shown().empty());
    EXPECT_FALSE(device_file_exists("\\NAND\\old.bin"));
    auto failed = log_lines_since(log_from, "SETATTFAIL");
    ASSERT_EQ(failed.size(), 1u);
    // The 2 is the Windows error for a file not found. The missing file is logged and skipped, and
    // the upgrade finishes without a message.
    EXPECT_NE(failed[0].find("SETATTFAIL : 2 \\NAND\\missing.bin"), std::string::npos) << failed[0];
    EXPECT_EQ(log_lines_since(log_from, "DELETING FILE Done.").size(), 1u);
}

TEST_F(EngineTest, DeletionListLines)
{
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> deleted;
        std::vector<std::string> kept;
        // Counts the lines that produced a path but no file. It tells an empty path, which is
        // tried and logged, from a line that was not processed at all.
        size_t setattfail_lines;
    };
    // The list is split at LF and a line then loses its last character, normally the CR. So
    // "a.txtX" becomes "a.txt", and a line of just CR becomes the empty path and one SETATTFAIL.
    // The list with the zero byte is given its length, 13 + 1 + 13 = 27, because a string built
    // without it would end at the zero and the second name would not be in the package.
    const Case cases[] = {
        { "a last line without CR LF loses its last character", "\\NAND\\a.txtX",
            { "\\NAND\\a.txt" }, { "\\NAND\\b.txt" }, 0 },
        { "a line of only CR LF names the empty path", "\\NAND\\a.txt\r\n\r\n\\NAND\\b.txt\r\n",
            { "\\NAND\\a.txt", "\\NAND\\b.txt" }, {}, 1 },
        { "two LF in a row make no line", "\\NAND\\a.txt\r\n\n\n\\NAND\\b.txt\r\n",
            { "\\NAND\\a.txt", "\\NAND\\b.txt" }, {}, 0 },
        { "a zero byte ends the list", std::string("\\NAND\\a.txt\r\n\0\\NAND\\b.txt\r\n", 27),
            { "\\NAND\\a.txt" }, { "\\NAND\\b.txt" }, 0 },
        { "a line too long for a path names nothing", "\\NAND\\" + std::string(300, 'q') + "\r\n\\NAND\\b.txt\r\n",
            { "\\NAND\\b.txt" }, { "\\NAND\\a.txt" }, 1 },
    };
    for (auto& c : cases) {
        reset_device();
        test::write_host_file("\\NAND\\a.txt", "a");
        test::write_host_file("\\NAND\\b.txt", "b");
        size_t log_from = test::debug_log_lines().size();
        auto run = run_list(c.list);
        EXPECT_TRUE(run.done()) << c.what;
        for (auto& path : c.deleted)
            EXPECT_FALSE(device_file_exists(path)) << c.what << ": " << path;
        for (auto& path : c.kept)
            EXPECT_TRUE(device_file_exists(path)) << c.what << ": " << path;
        EXPECT_EQ(log_lines_since(log_from, "SETATTFAIL").size(), c.setattfail_lines) << c.what;
    }
}

TEST_F(EngineTest, KoreanNamesAreFoundInCodePage949)
{
    // The device reads 8-bit text as code page 1252; the name was written in 949.
    test::write_host_file("\\NAND\\\xED\x95\x9C\xEA\xB8\x80.txt", "hangul"); // "한글.txt" on the host
    // Read as 1252 the four bytes give "ÇÑ±Û.txt", which does not exist on the device, so the file
    // can be found only by reading the name again as 949.
    auto run = run_list("\\NAND\\\xC7\xD1\xB1\xDB.txt\r\n");
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(device_file_exists("\\NAND\\\xED\x95\x9C\xEA\xB8\x80.txt"));
}

TEST_F(EngineTest, FoldersAndUndeletableFilesAreOnlyLogged)
{
    std::filesystem::create_directories(test::host_path("\\NAND\\folder"));
    test::write_host_file("\\NAND\\stuck.txt", "s");
    size_t log_from = test::debug_log_lines().size();
    // The count of 0 keeps the deletion failing for as long as the run lasts.
    auto run = run_list("\\NAND\\folder\r\n\\NAND\\stuck.txt\r\n", [] { arm("delete:\\NAND\\stuck.txt", 1, 0); });
    EXPECT_TRUE(run.done());
    EXPECT_TRUE(std::filesystem::is_directory(test::host_path("\\NAND\\folder")));
    EXPECT_TRUE(device_file_exists("\\NAND\\stuck.txt"));
    auto lines = log_lines_since(log_from, "DEL : 0 ");
    // Checked with ASSERT because both lines are indexed below; their order follows the order of
    // the list.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\\NAND\\folder"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\\NAND\\stuck.txt"), std::string::npos) << lines[1];
}

TEST_F(EngineTest, DeletionListFailsOnlyWithoutMemoryOrData)
{
    struct Case {
        const char* point;
        uint32_t nth;
        const char* log;
    };
    // The list is 13 bytes long: 11 for the path and 2 for CR LF. The limit of 13 therefore still
    // matches its buffer if that is allocated at exactly this size, and the checksum's larger
    // buffer is counted first.
    const Case cases[] = {
        // The checksum's buffer, then the list's (13 bytes).
        { "alloc:>=13", 2, "Can't allocate a memory." },
        // Reads: the checksum, the first header, then the list.
        { "read:\\NAND\\TAVRO_Q8_FW.bin", 3, "ReadFile Erorr." },
    };
    for (auto& c : cases) {
        reset_device();
        test::write_host_file("\\NAND\\a.txt", "a");
        size_t log_from = test::debug_log_lines().size();
        // The fault fires once, which is why the second pass can read the list and delete the
        // file.
        auto run = run_list("\\NAND\\a.txt\r\n", [&] { arm(c.point, c.nth); });
        // No code of its own: straight to the restart notice, then the second pass deletes.
        EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_RETRY, message(MSG_WILL_RESTART) } })) << c.point;
        EXPECT_TRUE(run.done()) << c.point;
        EXPECT_FALSE(device_file_exists("\\NAND\\a.txt")) << c.point;
        EXPECT_FALSE(log_lines_since(log_from, c.log).empty()) << c.point;
    }
}
