// The application archive: entry names, folders, files, chunks, the copy into memory or a temporary
// file, tolerant against strict, and every failure code of the two steps. Archives that must fail
// (unreadable, damaged, a full storage) are in archive_faults_test.cpp.
#include "engine_test_support.h"

#include "engine/zip_archive.h"

using namespace enginetest;

namespace {

// Builds zips with make_zip, wraps them in a package and runs the engine on the test device, then
// judges it by the files on the device, the messages shown and the debug log. A zip can travel in
// place, where extraction is strict, or as a copied section, where it is tolerant, and several
// tests run the same zip both ways. run_package arms faults after Initialize has read the header
// and clears them when it ends, so fault counts start there. The debug log runs on across runs, so
// tests take its length first and search from that point. The entry name, chunk and folder tests
// call the engine's functions directly, without a package.
std::string file(const std::string& device_path) { return test::read_host_file(test::host_path(device_path)); }

// A CFirmware whose extraction progress is recorded instead of sent.
class RecordingFirmware : public CFirmware {
public:
    // The signature has to match the member pointer that ExtractArchive takes. The first argument
    // is a running sum over the whole archive, not per entry: in the chunk test it goes from 40000
    // to 56384 when the second file is written.
    void Record(ULONGLONG written, ULONGLONG total) { calls.push_back({ written, total }); }
    std::vector<std::pair<ULONGLONG, ULONGLONG>> calls;
};

// Extracts without a package or the worker, so a test sees the raw progress pairs before they are
// turned into percentages. The archive object belongs to this function, which deletes it before
// returning the result.
BOOL extract_recorded(RecordingFirmware& firmware, const std::string& zip, BOOL tolerant)
{
    ZipArchive* archive = ZipArchive::OpenFromMemory(zip.data(), static_cast<DWORD>(zip.size()));
    // Record is a member of the derived class while the parameter is a CFirmware member pointer,
    // hence the cast. The call through it is valid because the object really is a
    // RecordingFirmware; with a plain CFirmware it would be undefined behaviour.
    BOOL ok = firmware.ExtractArchive(archive, u"",
        static_cast<void (CFirmware::*)(ULONGLONG, ULONGLONG)>(&RecordingFirmware::Record), tolerant);
    delete archive;
    return ok;
}

// The declared size of 0 does no harm, because an in-place archive is read to the end of the file.
// It must therefore be the last section of the package.
std::string in_place(const std::string& zip) { return PackageBuilder().raw_section(0, SECTION_ARCHIVE, zip).build(); }
std::string copied(const std::string& zip) { return PackageBuilder().section(SECTION_ARCHIVE_COPY, zip).build(); }

} // namespace

TEST(EntryNames, AreCleanedBeforeTheyBecomePaths)
{
    struct Case {
        const char* zip_name;
        const char16_t* name;
        UINT code_page { CP_OEMCP };
    };
    // A ".." drops the whole text before it, not just one folder: "x/a/../b/../c.txt" becomes
    // "c.txt", where ordinary path rules would give "x/c.txt". It needs a separator on both sides
    // to count, so "../b.txt" and "dir/.." stay as they are. In "C:/a/../../etc" the first match
    // uses up the slash before the second "..", which is why "../etc" remains.
    const Case cases[] = {
        { "Windows/app.exe", u"Windows/app.exe" },
        { "C:\\data\\x.txt", u"data\\x.txt" },
        { "C:/D:/x.txt", u"x.txt" },
        { "1:x.txt", u"x.txt" },
        { "/abs.txt", u"abs.txt" },
        { "\\\\/\\lead.txt", u"lead.txt" },
        { "a/../b.txt", u"b.txt" },
        { "a\\..\\b.txt", u"b.txt" },
        { "a\\../b.txt", u"b.txt" },
        { "a/..\\b.txt", u"b.txt" },
        { "x/a/../b/../c.txt", u"c.txt" },
        // "\..\" is looked for first, wherever it is: the later one wins over the earlier "/..\".
        { "a/..\\..\\b.txt", u"b.txt" },
        { "C:/a/../../etc", u"../etc" },
        { "../b.txt", u"../b.txt" },
        { "dir/..", u"dir/.." },
        { "..", u".." },
        { "Music/", u"Music/" },
        // Unflagged names are in the OEM code page (437 here): 0x81 is u with diaeresis.
        { "\x81" "ber.txt", u"\u00FCber.txt" },
        // Names flagged as UTF-8 are read as UTF-8, then cleaned like any other.
        { "\xEC\x9D\x8C\xEC\x95\x85/\xE9\x9F\xB3\xE6\xA5\xBD.txt", u"\uC74C\uC545/\u97F3\u697D.txt", CP_UTF8 },
        { "C:/a/../\xE3\x81\x86\xE3\x81\x9F", u"\u3046\u305F", CP_UTF8 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        WCHAR name[MAX_PATH + 1];
        // The length excludes the terminator, as zip names are counted and not terminated. The
        // output buffer has room for MAX_PATH characters and the closing zero.
        ASSERT_TRUE(ConvertEntryName(cases[i].zip_name, static_cast<int>(strlen(cases[i].zip_name)), cases[i].code_page,
                        name, MAX_PATH + 1))
            << "case " << i;
        EXPECT_EQ(utf8(name), utf8(cases[i].name)) << "case " << i << ": " << cases[i].zip_name;
    }
}

TEST(EntryNames, ThatDoNotFitAreRefusedWhole)
{
    WCHAR name[MAX_PATH + 1];
    // MAX_PATH characters and the terminator fill the buffer to its last element, so this is the
    // longest name that can pass. One character more has to be refused.
    std::string fits(MAX_PATH, 'a');
    EXPECT_TRUE(ConvertEntryName(fits.c_str(), static_cast<int>(fits.size()), CP_OEMCP, name, MAX_PATH + 1));
    EXPECT_EQ(wcslen(name), static_cast<size_t>(MAX_PATH));
    std::string too_long(MAX_PATH + 1, 'a');
    EXPECT_FALSE(ConvertEntryName(too_long.c_str(), static_cast<int>(too_long.size()), CP_OEMCP, name, MAX_PATH + 1));
    // A refused name leaves an empty string, so a caller cannot pick up a shortened name that
    // would point to another file.
    EXPECT_EQ(name[0], 0);
}

TEST_F(EngineTest, ArchiveUnpacksFilesAndFolders)
{
    // 40000 bytes take three chunks of at most 16384 (16384 + 16384 + 7232), so the comparison
    // below also proves that chunks are joined in the right order.
    std::string big = pattern(40000, 2);
    auto zip = make_zip({
        { "Windows/app.exe", "APP" },
        { "C:\\data\\x.txt", "X" },
        { "a/../b.txt", "B" },
        { "../up.txt", "UP" },
        { "Music/", "", true },
        { "Video/", "", true, 3 },
        { "new/deep/f.txt", "F" },
        { "zero.txt", "" },
        { "ro.txt", "overwritten" },
        { "big.bin", big },
        // Korean and Japanese, flagged as UTF-8 by the writer.
        { "\xEC\x9D\x8C\xEC\x95\x85/\xE3\x81\x86\xE3\x81\x9F.txt", "SONG", false, 3, false, true },
    });
    size_t log_from = test::debug_log_lines().size();
    for (auto* kind : { "in place", "copied" }) {
        // Without this the second way of packing could pass on files left by the first.
        reset_device();
        // The zip has an entry for the folder Music, which exists already here. Creating it again
        // must succeed and leave its contents alone.
        test::write_host_file("\\Music\\keep.mp3", "old");
        test::write_host_file("\\ro.txt", "read-only before");
        // An existing read-only file must be replaced, and its replacement must not inherit the
        // attribute; both are checked below.
        ASSERT_TRUE(SetFileAttributesW(u"\\ro.txt", FILE_ATTRIBUTE_READONLY));
        auto run = run_package(std::string(kind) == "in place" ? in_place(zip) : copied(zip));
        EXPECT_TRUE(run.done()) << kind;
        EXPECT_TRUE(run.shown().empty()) << kind;
        EXPECT_EQ(file("\\Windows\\app.exe"), "APP") << kind;
        EXPECT_EQ(file("\\data\\x.txt"), "X") << kind;
        EXPECT_EQ(file("\\b.txt"), "B") << kind;
        // "..\up.txt" keeps its dots; the file system stops them at its root.
        EXPECT_EQ(file("\\up.txt"), "UP") << kind;
        // The device's file system lives in the folder fs below device_root, so a ".." that
        // climbed out of it would put the file exactly here.
        EXPECT_FALSE(std::filesystem::exists(test::device_root() / "up.txt")) << kind;
        EXPECT_TRUE(std::filesystem::is_directory(test::host_path("\\Music"))) << kind;
        EXPECT_EQ(file("\\Music\\keep.mp3"), "old") << kind;
        EXPECT_TRUE(std::filesystem::is_directory(test::host_path("\\Video"))) << kind;
        EXPECT_EQ(file("\\new\\deep\\f.txt"), "F") << kind;
        EXPECT_TRUE(device_file_exists("\\zero.txt")) << kind;
        EXPECT_EQ(file("\\zero.txt"), "") << kind;
        EXPECT_EQ(file("\\ro.txt"), "overwritten") << kind;
        EXPECT_EQ(GetFileAttributesW(u"\\ro.txt") & FILE_ATTRIBUTE_READONLY, 0u) << kind;
        EXPECT_EQ(file("\\big.bin"), big) << kind;
        EXPECT_EQ(file("\\\xEC\x9D\x8C\xEC\x95\x85\\\xE3\x81\x86\xE3\x81\x9F.txt"), "SONG") << kind;
        EXPECT_FALSE(device_file_exists("\\NAND\\TEMP12345678.zip")) << kind;
    }
    // The log position was taken before the loop, so these lines may come from either of the two
    // runs.
    EXPECT_FALSE(log_lines_since(log_from, "Zero size File \\zero.txt").empty());
    EXPECT_FALSE(log_lines_since(log_from, "CreateFolderUsingFilePath \\new\\deep\\f.txt").empty());
    EXPECT_FALSE(log_lines_since(log_from, "CreateFolderUsingFilePath \\new\\deep").empty());
}

TEST_F(EngineTest, ArchiveEntriesAreWrittenInChunksOf16KiB)
{
    RecordingFirmware firmware;
    // The first file needs three chunks and ends on a partial one; the second is exactly one chunk
    // long and must not cause an extra call with nothing written.
    auto zip = make_zip({ { "one.bin", pattern(40000, 1) }, { "two.bin", pattern(16384, 2), false, 0, true } });
    EXPECT_TRUE(extract_recorded(firmware, zip, FALSE));
    // The total is the unpacked size of both files, 40000 + 16384 = 56384, even though the first
    // is deflated. The third call reports 40000 and not 49152, because the last chunk of a file
    // holds just the 7232 bytes that are left.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> expected = {
        { 16384, 56384 }, { 32768, 56384 }, { 40000, 56384 }, { 56384, 56384 } };
    EXPECT_EQ(firmware.calls, expected);
    EXPECT_EQ(file("\\one.bin"), pattern(40000, 1));
    EXPECT_EQ(file("\\two.bin"), pattern(16384, 2));
}

TEST_F(EngineTest, ArchiveProgressSharesTheSectionsPartOfTheBar)
{
    std::string zip = make_zip({ { "a.bin", pattern(100000, 1), false, 0, true }, { "b.bin", pattern(60000, 2), false, 0, true } });
    // The real size is declared here, unlike in in_place, because the archive's share of the bar
    // is measured against it.
    auto package = PackageBuilder().raw_section(static_cast<uint32_t>(zip.size()), SECTION_ARCHIVE, zip).build();
    auto run = run_package(package);
    ASSERT_TRUE(run.done());
    auto values = run.progress();
    // Never backwards, and the archive ends where its share of dataLength puts it.
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_LE(values[i - 1], values[i]);
    double data_length = static_cast<double>(package.size() - PACKAGE_HEADER_SIZE);
    // The bar starts at 5 and the sections share the other 95. An archive filling half of the data
    // would end at 5 + 47 = 52, as the cast cuts 47.5 down. As long as the zip is smaller than the
    // data, the result cannot exceed 99.
    int last_of_archive = 5 + static_cast<int>(static_cast<double>(zip.size()) / data_length * 95.0);
    // With fewer than three values the last but one would be the opening 5, or would not exist at
    // all.
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(values[values.size() - 2], last_of_archive);
    EXPECT_LT(last_of_archive, 100);
    EXPECT_EQ(values.back(), 100);
}

TEST_F(EngineTest, InPlaceArchiveDeclaringMoreThanThePackageKeepsTheBarWithin100)
{
    // The in-place archive runs to the end of the file whatever its header says; a size far beyond
    // the package must not push the bar past its end.
    std::string zip = make_zip({ { "a.bin", pattern(60000, 1), false, 0, true } });
    // 0x7FFFFFFF declares 2147483647 bytes for an archive of little more than 60000, so a share
    // worked out from the declared size alone would be far above 95.
    auto run = run_package(PackageBuilder().raw_section(0x7FFFFFFF, SECTION_ARCHIVE, zip).build());
    ASSERT_TRUE(run.done());
    for (int percent : run.progress())
        EXPECT_LE(percent, 100);
    EXPECT_EQ(file("\\a.bin"), pattern(60000, 1));
}

TEST_F(EngineTest, CopiedArchiveOfOneMebibyteStaysInMemory)
{
    // The temporary file cannot be created, which only matters for an archive above 1 MiB.
    auto exact = make_zip_of_size(1048576, "exact.bin");
    // The size limit is inclusive: 1048576 bytes are still unpacked from memory, so the armed
    // fault is not reached and no error is shown. The next archive is one byte larger and runs
    // into it.
    auto run = run_package(copied(exact), [] { arm("create:\\NAND\\TEMP12345678.zip", 1, 0); });
    EXPECT_TRUE(run.done());
    EXPECT_TRUE(run.shown().empty());
    EXPECT_TRUE(device_file_exists("\\exact.bin"));

    auto above = make_zip_of_size(1048577, "above.bin");
    auto failed = run_package(copied(above), [] { arm("create:\\NAND\\TEMP12345678.zip", 1, 0); });
    EXPECT_EQ(failed.shown().front(), (ErrorShown { FW_ERROR_NOTICE, long_code(u"(ETC-0004)") }));
    EXPECT_FALSE(device_file_exists("\\above.bin"));

    // Without the fault it goes through the temporary file, which is gone afterwards.
    auto through_file = run_package(copied(above));
    EXPECT_TRUE(through_file.done());
    EXPECT_TRUE(device_file_exists("\\above.bin"));
    EXPECT_FALSE(device_file_exists("\\NAND\\TEMP12345678.zip"));
}

TEST_F(EngineTest, TolerantCopySkipsWhatStrictInPlaceFailsOn)
{
    // The blocked entry stands between two good ones: the first shows that earlier files stay
    // after a failure, the last whether extraction went on.
    auto zip = make_zip({ { "first.txt", "1" }, { "blocked.txt", "2" }, { "last.txt", "3" } });
    struct Case {
        const char* what;
        std::string package;
        bool fails;
    };
    const Case cases[] = {
        { "strict", in_place(zip), true },
        { "tolerant", copied(zip), false },
    };
    for (auto& c : cases) {
        reset_device();
        size_t log_from = test::debug_log_lines().size();
        // The count of 0 keeps the fault in place for the second pass as well. That is why the
        // strict case shows its code twice and ends in the fatal message instead of recovering.
        auto run = run_package(c.package, [] { arm("create:\\blocked.txt", 1, 0); });
        EXPECT_FALSE(log_lines_since(log_from, "Don't Create File 2 \\blocked.txt").empty()) << c.what;
        EXPECT_TRUE(device_file_exists("\\first.txt")) << c.what;
        EXPECT_FALSE(device_file_exists("\\blocked.txt")) << c.what;
        if (c.fails) {
            EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_NOTICE, long_code(u"(APP-0001)") },
                                       { FW_ERROR_RETRY, message(MSG_WILL_RESTART) },
                                       { FW_ERROR_NOTICE, long_code(u"(APP-0001)") },
                                       { FW_ERROR_FATAL, message(MSG_UPGRADE_FAILED) } }))
                << c.what;
            EXPECT_FALSE(device_file_exists("\\last.txt")) << c.what;
        } else {
            EXPECT_TRUE(run.done()) << c.what;
            EXPECT_TRUE(run.shown().empty()) << c.what;
            EXPECT_EQ(file("\\last.txt"), "3") << c.what;
        }
    }
}

TEST_F(EngineTest, FileThatCannotBeWrittenIsNeverLeftTruncated)
{
    // A full disk: the write fails, or writes less than asked. The entry's file must not stay behind
    // looking installed.
    std::string big = pattern(50000, 3);
    auto zip = make_zip({ { "victim.bin", big }, { "after.txt", "A" } });
    // 50000 bytes are written in four chunks, and the fault hits the second. By then 16384 bytes
    // are in the file, so a file left behind would exist with its beginning correct, which is the
    // case to be ruled out.
    for (auto* point : { "write:\\victim.bin", "write-short:\\victim.bin" }) {
        // Strict: the step fails, on both passes.
        reset_device();
        auto strict = run_package(in_place(zip), [&] { arm(point, 2, 0); });
        EXPECT_EQ(strict.shown(), std::vector<ErrorShown>({ { FW_ERROR_NOTICE, long_code(u"(APP-0001)") },
                                      { FW_ERROR_RETRY, message(MSG_WILL_RESTART) },
                                      { FW_ERROR_NOTICE, long_code(u"(APP-0001)") },
                                      { FW_ERROR_FATAL, message(MSG_UPGRADE_FAILED) } }))
            << point;
        EXPECT_FALSE(device_file_exists("\\victim.bin")) << point;

        // Tolerant: tolerance is for files that cannot be created; one that cannot be written whole
        // fails the step all the same.
        reset_device();
        auto tolerant = run_package(copied(zip), [&] { arm(point, 2, 0); });
        EXPECT_FALSE(tolerant.done()) << point;
        EXPECT_EQ(tolerant.shown().front(), (ErrorShown { FW_ERROR_NOTICE, long_code(u"(ETC-0009)") })) << point;
        EXPECT_FALSE(device_file_exists("\\victim.bin")) << point;
    }
}

TEST_F(EngineTest, TargetPathThatDoesNotFitIsRefusedNotCut)
{
    // "\" + name is 260 characters: one too many for the path buffer. Cut to 259 it would name
    // "...\file.tx", another valid path, which must not appear.
    std::string folders;
    // The length so far is part of the next folder's name, which makes the names differ, and the
    // loop ends at 206 characters. Spreading the path over folders keeps its components short, so
    // that the total length is what decides and not the limit on a single name.
    while (folders.size() < 200)
        folders += "folder" + std::to_string(folders.size()) + "/";
    // 259 - 1 - 206 - 4 gives 48 letters; with ".txt" and the leading backslash the path is 259
    // characters, which with the terminator fills a buffer of 260. The long name has 49 letters
    // and leaves no room for the terminator.
    std::string fits_name = folders + std::string(259 - 1 - folders.size() - 4, 'f') + ".txt";
    ASSERT_EQ(fits_name.size() + 1, 259u);
    std::string long_name = folders + std::string(260 - 1 - folders.size() - 4, 'g') + ".txt";
    ASSERT_EQ(long_name.size() + 1, 260u);
    auto zip = make_zip({ { fits_name, "fits" }, { long_name, "too long" }, { "after.txt", "A" } });

    auto tolerant = run_package(copied(zip));
    EXPECT_TRUE(tolerant.done());
    EXPECT_EQ(file("\\" + fits_name), "fits");
    // This is the path that a silent cut to 259 characters would have created, ending in ".tx".
    std::string cut = "\\" + long_name.substr(0, long_name.size() - 1);
    EXPECT_FALSE(device_file_exists(cut));
    EXPECT_FALSE(device_file_exists("\\" + long_name));
    EXPECT_EQ(file("\\after.txt"), "A");

    reset_device();
    auto strict = run_package(in_place(zip));
    EXPECT_FALSE(strict.done());
    EXPECT_EQ(strict.shown().front(), (ErrorShown { FW_ERROR_NOTICE, long_code(u"(APP-0001)") }));
    EXPECT_FALSE(device_file_exists(cut));
}

TEST_F(EngineTest, FolderThatCannotBeCreatedFailsEvenTolerant)
{
    // A file stands where the folder's parent should be.
    test::write_host_file("\\blocker", "file");
    // The entry is a folder, not a file, so the failure comes from creating the folder itself.
    // Tolerance covers files that cannot be created and does not extend to this.
    auto zip = make_zip({ { "blocker/inner/", "", true } });
    size_t log_from = test::debug_log_lines().size();
    auto run = run_package(copied(zip));
    EXPECT_EQ(run.shown().front(), (ErrorShown { FW_ERROR_NOTICE, long_code(u"(ETC-0009)") }));
    EXPECT_FALSE(log_lines_since(log_from, "Don't Create Folder \\blocker\\inner").empty());
    EXPECT_FALSE(device_file_exists("\\NAND\\TEMP12345678.zip"));
}

TEST_F(EngineTest, BrokenEntryFailsTheArchive)
{
    // The central directory claims more entries than it holds.
    auto zip = make_zip({ { "a.txt", "A" } });
    // The end of central directory record closes a zip, so the search runs from the back; its
    // signature could also turn up by chance in packed data.
    size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(eocd, std::string::npos);
    // Offsets 8 and 10 hold the entry counts for this disk and for the whole zip, both 16-bit
    // little-endian, so setting the low byte turns 1 into 2. Both are changed so that they still
    // agree with each other and the missing entry is what gets noticed.
    zip[eocd + 8] = 2;
    zip[eocd + 10] = 2;
    size_t log_from = test::debug_log_lines().size();
    auto run = run_package(in_place(zip));
    EXPECT_EQ(run.shown().front(), (ErrorShown { FW_ERROR_NOTICE, long_code(u"(APP-0001)") }));
    EXPECT_FALSE(log_lines_since(log_from, "Zip file is broken").empty());
}

TEST_F(EngineTest, ArchiveFailureCodes)
{
    enum Step { IN_PLACE, SMALL_COPY, LARGE_COPY };
    struct Case {
        const char* point;
        // Which matching call fails, counted from arming. The fault fires once, so the second pass
        // succeeds and a case ends with one code, the restart message and a finished upgrade.
        uint32_t nth;
        Step step;
        std::u16string shown;
        bool temp_at_error; // the temporary file exists when the code is shown
    };
    // Reads after arming: the checksum's blocks (one, or two for the large package), the first
    // header, then the section's own reads.
    const Case cases[] = {
        { "create:\\first.txt", 1, IN_PLACE, long_code(u"(APP-0001)"), false },
        // The checksum's buffer, then the copy buffer.
        { "alloc:>=20000", 2, SMALL_COPY, long_code(u"(ETC-0001)"), false },
        { "read:\\NAND\\TAVRO_Q8_FW.bin", 3, SMALL_COPY, long_code(u"(ETC-0002)"), false },
        { "read-short:\\NAND\\TAVRO_Q8_FW.bin", 3, SMALL_COPY, long_code(u"(ETC-0003)"), false },
        { "create:\\NAND\\TEMP12345678.zip", 1, LARGE_COPY, long_code(u"(ETC-0004)"), false },
        { "read:\\NAND\\TAVRO_Q8_FW.bin", 4, LARGE_COPY, long_code(u"(ETC-0005)"), true },
        { "read-short:\\NAND\\TAVRO_Q8_FW.bin", 4, LARGE_COPY, long_code(u"(ETC-0006)"), true },
        { "write:\\NAND\\TEMP12345678.zip", 1, LARGE_COPY, message(MSG_NOT_ENOUGH_MEMORY), true },
        { "write-short:\\NAND\\TEMP12345678.zip", 1, LARGE_COPY, long_code(u"(ETC-0008)"), true },
        // The checksum's buffer, the copy buffer, then the extraction's chunk buffer.
        { "alloc:>=16384", 3, SMALL_COPY, long_code(u"(ETC-0009)"), false },
    };
    auto small = make_zip({ { "first.txt", "1" }, { "data.bin", pattern(30000, 4) } });
    // Stored and not deflated, so that the zip is sure to exceed 1048576 bytes and go through the
    // temporary file.
    auto large = make_zip({ { "first.txt", "1" }, { "data.bin", pattern(1200000, 4), false, 0, true } });
    ASSERT_GT(large.size(), 1048576u);
    for (auto& c : cases) {
        reset_device();
        bool temp_at_error = false;
        // Set after reset_device, which clears the callback. run_package runs the worker on this
        // thread, so the flag needs no lock. The check looks at the notice alone, because the
        // restart message follows it and could overwrite the answer.
        on_notification() = [&](const Notification& n) {
            if (n.message == WM_FW_ERROR && n.wparam == FW_ERROR_NOTICE)
                temp_at_error = device_file_exists("\\NAND\\TEMP12345678.zip");
        };
        std::string package = c.step == IN_PLACE ? in_place(small) : copied(c.step == LARGE_COPY ? large : small);
        auto run = run_package(package, [&] { arm(c.point, c.nth); });
        // The callback refers to a local variable of this loop turn and must not outlive it.
        on_notification() = nullptr;
        EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_NOTICE, c.shown }, { FW_ERROR_RETRY, message(MSG_WILL_RESTART) } }))
            << c.point << " nth " << c.nth;
        EXPECT_TRUE(run.done()) << c.point;
        EXPECT_EQ(temp_at_error, c.temp_at_error) << c.point;
        EXPECT_FALSE(device_file_exists("\\NAND\\TEMP12345678.zip")) << c.point;
        EXPECT_EQ(file("\\data.bin").size(), c.step == LARGE_COPY ? 1200000u : 30000u) << c.point;
        if (c.shown == message(MSG_NOT_ENOUGH_MEMORY)) {
            // The window shows the shortage message instead of a code, but the code is still
            // written into the shared message table, where it can be read after the run.
            EXPECT_EQ(std::u16string(g_pMessageTable[MSG_LONG_CODE]), long_code(u"(ETC-0007)"));
        }
    }
}

TEST_F(EngineTest, CreateFolderUsingFilePath)
{
    struct Case {
        const char16_t* path;
        bool created;
        const char16_t* folder; // the folder that exists afterwards
    };
    test::write_host_file("\\have\\x", "");
    // A path without a folder part gives FALSE, both without a backslash and with one at the start
    // alone. A folder that exists already counts as success, and missing parents are created on
    // the way down.
    const Case cases[] = {
        { u"noslash", false, nullptr },
        { u"\\top.txt", false, nullptr },
        { u"\\have\\file.txt", true, u"\\have" },
        { u"\\one\\two\\three\\file.txt", true, u"\\one\\two\\three" },
    };
    for (auto& c : cases) {
        EXPECT_EQ(CFirmware::CreateFolderUsingFilePath(c.path), c.created ? TRUE : FALSE) << utf8(c.path);
        if (c.folder) {
            EXPECT_TRUE(std::filesystem::is_directory(test::host_path(utf8(c.folder)))) << utf8(c.path);
        }
    }
    EXPECT_FALSE(CFirmware::CreateFolderUsingFilePath(nullptr));
}
