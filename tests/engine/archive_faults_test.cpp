// Archives that must not install as if all went well: bytes that are no archive, damaged entries,
// folder entries without the folder attribute, a storage that fills up, a file the device shares with
// the host through a second link, and what a failed copied-archive step leaves behind.
#include "engine_test_support.h"

#include "engine/zip_archive.h"

using namespace enginetest;

namespace {

std::string file(const std::string& device_path) { return test::read_host_file(test::host_path(device_path)); }

std::string in_place(const std::string& zip) { return PackageBuilder().raw_section(0, SECTION_ARCHIVE, zip).build(); }
std::string copied(const std::string& zip) { return PackageBuilder().section(SECTION_ARCHIVE_COPY, zip).build(); }

enum Kind { IN_PLACE, COPIED };
const Kind k_kinds[] = { IN_PLACE, COPIED };
const char* name_of(Kind kind) { return kind == IN_PLACE ? "in place" : "copied"; }
std::string package_of(Kind kind, const std::string& zip) { return kind == IN_PLACE ? in_place(zip) : copied(zip); }
std::u16string code_of(Kind kind) { return long_code(kind == IN_PLACE ? u"(APP-0001)" : u"(ETC-0009)"); }

std::vector<ErrorShown> failed_twice(const std::u16string& code)
{
    return { { FW_ERROR_NOTICE, code }, { FW_ERROR_RETRY, message(MSG_WILL_RESTART) }, { FW_ERROR_NOTICE, code },
        { FW_ERROR_FATAL, message(MSG_UPGRADE_FAILED) } };
}

// The stored entry's data begins behind its local header and name.
size_t data_offset(const std::string& zip, size_t local_header)
{
    auto u16 = [&](size_t at) { return size_t(uint8_t(zip[at])) | (size_t(uint8_t(zip[at + 1])) << 8); };
    return local_header + 30 + u16(local_header + 26) + u16(local_header + 28);
}

// Sets the device's storage capacity for one test and puts the default back after it.
class StorageOf {
public:
    explicit StorageOf(uint64_t bytes) { EXPECT_FALSE(host::settings::set("storage", std::to_string(bytes)).is_error()); }
    ~StorageOf() { EXPECT_FALSE(host::settings::set("storage", "4294967296").is_error()); }
};

} // namespace

TEST_F(EngineTest, ArchiveThatCannotBeOpenedFailsItsStep)
{
    auto zip = make_zip({ { "a.txt", "A" }, { "b.txt", pattern(3000, 2) } });
    struct Case {
        const char* what;
        std::string bytes;
        bool fails;
    };
    const Case cases[] = {
        { "no zip at all", "this is no zip archive at all", true },
        { "cut before its end record", zip.substr(0, zip.size() - 10), true },
        { "only its first half", zip.substr(0, zip.size() / 2), true },
        // An archive with no entries is a readable archive: nothing to install is not a failure.
        { "an empty archive", make_zip({}), false },
    };
    for (auto& c : cases) {
        for (Kind kind : k_kinds) {
            reset_device();
            auto run = run_package(package_of(kind, c.bytes));
            EXPECT_EQ(run.done(), !c.fails) << c.what << ", " << name_of(kind);
            if (c.fails) {
                EXPECT_EQ(run.shown(), failed_twice(code_of(kind))) << c.what << ", " << name_of(kind);
                EXPECT_TRUE(device_file_exists(k_package)) << c.what << ", " << name_of(kind);
            }
        }
    }
    // A copied section of no bytes, and an in-place archive with nothing behind its header, are empty.
    for (auto& package : { PackageBuilder().section(SECTION_ARCHIVE_COPY, "").build(), in_place("") }) {
        reset_device();
        EXPECT_TRUE(run_package(package).done());
    }
}

TEST_F(EngineTest, DamagedEntryFailsEitherKindAndLeavesNoPartialFile)
{
    std::string data = pattern(200000, 8);
    auto stored = make_zip({ { "good.txt", "G" }, { "bad.bin", data, false, 0, true } });
    auto deflated = make_zip({ { "good.txt", "G" }, { "bad.bin", data } });
    size_t bad_local = stored.find(std::string("PK\x03\x04", 4), 1);
    size_t bad_central = stored.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(bad_local, std::string::npos);
    ASSERT_NE(bad_central, std::string::npos);

    std::string bad_crc = stored;
    for (size_t at : { bad_local + 14, bad_central + 16 })
        bad_crc[at] = char(bad_crc[at] ^ 0xFF);
    std::string bad_data = deflated;
    size_t deflated_local = deflated.find(std::string("PK\x03\x04", 4), 1);
    for (size_t i = data_offset(deflated, deflated_local) + 100; i < data_offset(deflated, deflated_local) + 140; ++i)
        bad_data[i] = char(bad_data[i] ^ 0x5A);
    // Declared one byte larger than the data holds (local and central sizes alike).
    std::string too_short = stored;
    for (size_t at : { bad_local + 22, bad_central + 24 })
        too_short[at] = char(too_short[at] + 1);
    struct Case {
        const char* what;
        std::string zip;
    };
    const Case cases[] = {
        { "CRC mismatch", bad_crc },
        { "corrupt compressed data", bad_data },
        { "data ends before its declared size", too_short },
    };
    for (auto& c : cases) {
        for (Kind kind : k_kinds) {
            reset_device();
            test::write_host_file("\\bad.bin", "the file as it was");
            size_t log_from = test::debug_log_lines().size();
            auto run = run_package(package_of(kind, c.zip));
            EXPECT_EQ(run.shown(), failed_twice(code_of(kind))) << c.what << ", " << name_of(kind);
            EXPECT_FALSE(run.done()) << c.what << ", " << name_of(kind);
            EXPECT_FALSE(log_lines_since(log_from, "Don't unzip File \\bad.bin").empty()) << c.what << ", " << name_of(kind);
            EXPECT_EQ(file("\\good.txt"), "G") << c.what << ", " << name_of(kind);
            EXPECT_FALSE(device_file_exists("\\bad.bin")) << c.what << ", " << name_of(kind);
            EXPECT_FALSE(device_file_exists("\\NAND\\TEMP12345678.zip")) << c.what << ", " << name_of(kind);
        }
    }
}

TEST_F(EngineTest, EntryNamedLikeAFolderIsAFolderWhateverItsAttributes)
{
    struct Case {
        const char* what;
        ZipEntry folder;
    };
    const Case cases[] = {
        // As jar and Python's zipfile.ZipInfo write them: a Unix host, no mode at all.
        { "unix host, no folder mode", { "NewDir/", "", false, 3, true } },
        { "DOS host, no folder bit", { "NewDir/", "", false, 0, true } },
        { "DOS host, backslash", { "NewDir\\", "", false, 0, true } },
    };
    for (auto& c : cases) {
        for (Kind kind : k_kinds) {
            reset_device();
            auto zip = make_zip({ c.folder, { "NewDir/inside.txt", "in" } });
            auto run = run_package(package_of(kind, zip));
            EXPECT_TRUE(run.done()) << c.what << ", " << name_of(kind);
            EXPECT_TRUE(run.shown().empty()) << c.what << ", " << name_of(kind);
            EXPECT_TRUE(std::filesystem::is_directory(test::host_path("\\NewDir"))) << c.what << ", " << name_of(kind);
            EXPECT_EQ(file("\\NewDir\\inside.txt"), "in") << c.what << ", " << name_of(kind);
        }
    }
    // The reader says so too.
    auto zip = make_zip({ { "Plain/", "", false, 3, true } });
    ZipArchive* archive = ZipArchive::OpenFromMemory(zip.data(), DWORD(zip.size()));
    ZipEntryInfo info;
    ASSERT_TRUE(archive->GetEntryInfo(0, &info));
    EXPECT_TRUE(info.bDirectory);
    delete archive;
}

TEST_F(EngineTest, StorageThatFillsUpFailsTheArchive)
{
    // 2 MiB of zeros deflate to a few KiB: the package is small, what it unpacks is not.
    auto bomb = make_zip({ { "small.txt", "S" }, { "bomb.bin", std::string(2 * 1024 * 1024, '\0') } });
    ASSERT_LT(bomb.size(), 16u * 1024);
    StorageOf storage(1024 * 1024);
    for (Kind kind : k_kinds) {
        reset_device();
        size_t log_from = test::debug_log_lines().size();
        auto run = run_package(package_of(kind, bomb));
        EXPECT_EQ(run.shown(), failed_twice(code_of(kind))) << name_of(kind);
        EXPECT_FALSE(run.done()) << name_of(kind);
        EXPECT_FALSE(log_lines_since(log_from, "112 Don't Write File \\bomb.bin").empty()) << name_of(kind);
        EXPECT_FALSE(device_file_exists("\\bomb.bin")) << name_of(kind);
        EXPECT_TRUE(device_file_exists(k_package)) << name_of(kind);
    }
}

TEST_F(EngineTest, FileWithASecondLinkOutsideIsNotWrittenThrough)
{
    // A hard link planted in fs/ to a host file beside the device: extraction must not overwrite it.
    auto outside = test::device_root() / "outside-linked.txt";
    for (Kind kind : k_kinds) {
        reset_device();
        { std::ofstream(outside, std::ios::trunc) << "host file"; }
        std::filesystem::create_hard_link(outside, test::host_path("\\Windows\\app.exe"));
        auto run = run_package(package_of(kind, make_zip({ { "Windows/app.exe", "overwritten" }, { "after.txt", "A" } })));
        EXPECT_EQ(test::read_host_file(outside), "host file") << name_of(kind);
        if (kind == IN_PLACE) {
            EXPECT_EQ(run.shown(), failed_twice(code_of(kind)));
        } else {
            // Copied archives skip what cannot be created, as they always have.
            EXPECT_TRUE(run.done());
            EXPECT_EQ(file("\\after.txt"), "A");
        }
    }
    std::filesystem::remove(outside);
}

TEST_F(EngineTest, FailedCopyOfALargeArchiveLeavesNoTemporaryFile)
{
    auto large = make_zip({ { "data.bin", pattern(1200000, 4), false, 0, true } });
    ASSERT_GT(large.size(), 1048576u);
    struct Case {
        const char* point;
        uint32_t nth;
    };
    // Reads after arming: the checksum's two blocks and the first header come before the copy's.
    const Case cases[] = {
        { "read:\\NAND\\TAVRO_Q8_FW.bin", 4 },
        { "read-short:\\NAND\\TAVRO_Q8_FW.bin", 4 },
        { "read:\\NAND\\TAVRO_Q8_FW.bin", 5 },
        { "write:\\NAND\\TEMP12345678.zip", 1 },
        { "write-short:\\NAND\\TEMP12345678.zip", 2 },
    };
    for (auto& c : cases) {
        reset_device();
        // When the restart is announced the failed step has ended: nothing of its copy may be left.
        std::optional<bool> temp_at_restart;
        on_notification() = [&](const Notification& n) {
            if (n.message == WM_FW_ERROR && n.wparam == FW_ERROR_RETRY)
                temp_at_restart = device_file_exists("\\NAND\\TEMP12345678.zip");
        };
        auto run = run_package(copied(large), [&] { arm(c.point, c.nth); });
        on_notification() = nullptr;
        ASSERT_TRUE(temp_at_restart.has_value()) << c.point << " nth " << c.nth;
        EXPECT_FALSE(*temp_at_restart) << c.point << " nth " << c.nth;
        EXPECT_TRUE(run.done()) << c.point << " nth " << c.nth;
        EXPECT_FALSE(device_file_exists("\\NAND\\TEMP12345678.zip")) << c.point << " nth " << c.nth;
    }
}
