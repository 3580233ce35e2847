// fwpkg as a user runs it: writing packages, reading them back, and verify's verdict on intact and
// damaged ones. The expected bytes are built here independently of the tool.
#include <cstring>

#include "tool_runner.h"

using namespace tools_test;

namespace {

// Runs the fwpkg command on small generated inputs and compares its files, output, exit status and
// error text with values worked out here. The free functions assemble packages from little-endian
// numbers, a 76-byte header and 8-byte section headers. The fixture writes the inputs to a scratch
// folder and keeps the same bytes in memory, so a test can build the expected package or damage a
// real one. Damage tests follow one path: create a package, read it back, edit the string, repair
// the checksum where it would hide the edit, then run verify. Fixed offsets in the tests depend on
// the input sizes chosen in SetUp.
void put32(std::string& bytes, size_t offset, uint32_t value)
{
    // Low byte first, written over bytes that are already there: the string must reach at least
    // offset + 4, since nothing here grows it. The value 5000 (0x1388) becomes 88 13 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

std::string u32(uint32_t value)
{
    std::string bytes(4, '\0');
    put32(bytes, 0, value);
    return bytes;
}

// The size comes before the type, 8 bytes together. The size is that of the payload without
// padding, so a 5000-byte system image says 5000 although it occupies 8192 bytes.
std::string section(uint32_t size, uint32_t type) { return u32(size) + u32(type); }

// A 76-byte header; ASCII texts as UTF-16LE.
std::string header(const std::string& model, const std::string& version, uint32_t data_length, uint32_t checksum,
    uint32_t section_info, uint32_t program_length)
{
    // The zero fill does real work: it supplies the high byte of each UTF-16 unit and the
    // terminators behind both texts. The model has bytes 0 to 19 and the version bytes 20 to 59.
    // Lengths are not checked here, so a model of more than ten characters would spill into the
    // version field.
    std::string bytes(76, '\0');
    for (size_t i = 0; i < model.size(); ++i)
        bytes[2 * i] = model[i];
    for (size_t i = 0; i < version.size(); ++i)
        bytes[20 + 2 * i] = version[i];
    // Counts the bytes behind the header, not the whole file. Tests that shorten a package on
    // purpose must store size - 76 here again, or verify stops at the size.
    put32(bytes, 60, data_length);
    put32(bytes, 64, checksum);
    // The low byte is the section count and the acceptance bits sit above it: 0x206 means six
    // sections with acceptance bits 0x200.
    put32(bytes, 68, section_info);
    put32(bytes, 72, program_length);
    return bytes;
}

uint32_t byte_sum(const std::string& bytes, size_t from)
{
    uint32_t sum = 0;
    // The cast matters where char is signed: a byte of 0xFF would otherwise subtract 1 instead of
    // adding 255. The sum wraps at 32 bits, and a start at or past the end gives 0.
    for (size_t i = from; i < bytes.size(); ++i)
        sum += uint8_t(bytes[i]);
    return sum;
}

// After editing a package's data, makes the stored checksum right again so that only the edit
// itself can fail verification.
void fix_checksum(std::string& package) { put32(package, 64, byte_sum(package, 76)); }

// Repeatable filler that differs by seed. Without the i >> 8 term the bytes would repeat every
// 256, and data shifted by a whole 256-byte block could pass for the right data. With seed 1, byte
// 0 is 7 and byte 256 is 8.
std::string pattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// Gives each test its own set of input files together with their exact contents. Helpers return
// the tool's result or the package bytes and leave the judgement of verify's verdict to the test.
class Fwpkg : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // The sizes fix the offsets that later tests spell out. With 1000 bytes of updater the
        // first section header lands at 76 + 1000 = 1076, and the 34-byte delete list puts the
        // second at 1118. Changing one of these inputs means recomputing those numbers.
        m_updater = pattern(1000, 1);
        m_delete_list = "\\Windows\\old.dll\r\n\\NAND\\gone.txt\r\n";
        m_bootloader = pattern(700, 2);
        // Deliberately no multiple of 4096, so that the image needs 8192 - 5000 = 3192 bytes of
        // padding.
        m_system_image = pattern(5000, 3);
        spit(scratch("upd"), m_updater);
        spit(scratch("del.txt"), m_delete_list);
        spit(scratch("eboot"), m_bootloader);
        spit(scratch("nk.bin"), m_system_image);
        spit(scratch("app/Windows/app.txt"), "application file\n");
        // Zipping from inside the app folder makes the entry names start at Windows. A failed
        // assertion in SetUp keeps the test body from running, so no test works with an archive
        // that was not made.
        ASSERT_EQ(std::system(("cd '" + scratch("app").string() + "' && zip -qr ../app.zip Windows").c_str()), 0);
        // Read back rather than computed, because the archive's bytes and size depend on the zip
        // command. Expected offsets behind the first archive are therefore expressed through its
        // size.
        m_zip = slurp(scratch("app.zip"));
    }

    // The package every verify case starts from: all section kinds, the archive last.
    std::string make_full_package(const std::string& name)
    {
        // The order of the section options is the order of the sections in the file, which the
        // layout test confirms byte for byte.
        auto result = run("fwpkg",
            { "create", "-o", scratch(name).string(), "--model", "TAVRO Q8", "--version", "2.01.07", "--updater",
                scratch("upd").string(), "--delete-list", scratch("del.txt").string(), "--bootloader",
                scratch("eboot").string(), "--system-image", scratch("nk.bin").string(), "--empty", "4",
                "--archive-copy", scratch("app.zip").string(), "--archive", scratch("app.zip").string() });
        // An ASSERT cannot be used here, since it returns without a value and this method returns
        // a string. After a failure the method therefore still goes on to read the file.
        EXPECT_EQ(result.status, 0) << result.err;
        return slurp(scratch(name));
    }

    // Takes the package as bytes so that callers can pass an edited copy. The same file name
    // serves each call, and the extra arguments follow the path.
    ToolResult verify(const std::string& package, const std::vector<std::string>& extra = {})
    {
        spit(scratch("check.bin"), package);
        std::vector<std::string> args = { "verify", scratch("check.bin").string() };
        args.insert(args.end(), extra.begin(), extra.end());
        return run("fwpkg", args);
    }

    // Exact contents of the input files, filled in SetUp and afterwards only read by the tests.
    std::string m_updater, m_delete_list, m_bootloader, m_system_image, m_zip;
};

} // namespace

TEST_F(Fwpkg, CreateWritesTheExactLayout)
{
    std::string package = make_full_package("full.bin");

    // The updater comes first and has no section header; its length is stored in the header's
    // program length instead.
    std::string data = m_updater;
    data += section(uint32_t(m_delete_list.size()), 0) + m_delete_list;
    data += section(uint32_t(m_bootloader.size()), 2) + m_bootloader;
    // 5000 bytes of system image occupy two 4096-byte blocks, the rest zeros.
    data += section(5000, 3) + m_system_image + std::string(8192 - 5000, '\0');
    // An empty section is its 8-byte header and nothing more, yet it counts towards the six
    // sections.
    data += section(0, 4);
    data += section(uint32_t(m_zip.size()), 6) + m_zip;
    data += section(uint32_t(m_zip.size()), 7) + m_zip;
    // The checksum covers the data alone, so it can be computed before the header exists. The
    // acceptance bits are zero here, which leaves the plain count of 6.
    std::string expected = header("TAVRO Q8", "2.01.07", uint32_t(data.size()), byte_sum(data, 0), 6, 1000) + data;

    // Equal sizes must be settled first, because the loop indexes the package by the expected
    // length.
    ASSERT_EQ(package.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(uint8_t(package[i]), uint8_t(expected[i])) << "first difference at offset " << i;
}

TEST_F(Fwpkg, InfoShowsHeaderAndSectionOffsets)
{
    make_full_package("full.bin");
    auto result = run("fwpkg", { "info", scratch("full.bin").string() });
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& out = result.out;
    EXPECT_NE(out.find("model: \"TAVRO Q8\""), std::string::npos) << out;
    EXPECT_NE(out.find("version: \"2.01.07\""), std::string::npos) << out;
    EXPECT_NE(out.find("section count 6"), std::string::npos) << out;
    EXPECT_NE(out.find("program length: 1000"), std::string::npos) << out;
    // 76 + 1000 = 1076; + 8 + 34 = 1118; + 8 + 700 = 1826; + 8 + 8192 = 10026; + 8 = 10034.
    uint32_t zip = uint32_t(m_zip.size());
    // The offsets are those of the section headers, not of the payloads. The last one is 10034 + 8
    // + the archive size. The system image line gives both the stored size and the padded one.
    std::vector<std::string> expected = {
        "section 1: offset 1076, size 34, type 0 delete-list",
        "section 2: offset 1118, size 700, type 2 bootloader",
        "section 3: offset 1826, size 5000, type 3 system-image, 8192 bytes in the file",
        "section 4: offset 10026, size 0, type 4 empty",
        "section 5: offset 10034, size " + std::to_string(zip) + ", type 6 archive-copy",
        "section 6: offset " + std::to_string(10042 + zip) + ", size " + std::to_string(zip) + ", type 7 archive",
    };
    for (auto& line : expected)
        EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
    EXPECT_EQ(out.find("malformed"), std::string::npos) << out;
}

TEST_F(Fwpkg, VerifyAcceptsAnIntactPackageOnItsProducts)
{
    std::string package = make_full_package("full.bin");
    // Both products accept the same model text, so one package has to pass for either.
    for (const char* product : { "0x2201", "0x2203" }) {
        auto result = verify(package, { "--product", product });
        EXPECT_EQ(result.status, 0) << product << ": " << result.err;
        EXPECT_NE(result.out.find("ok"), std::string::npos);
    }
    EXPECT_EQ(verify(package).status, 0) << "without --product any known product will do";
}

TEST_F(Fwpkg, VerifyRefusesDamagedPackages)
{
    const std::string good = make_full_package("full.bin");
    // One kind of damage, the extra verify arguments and the text that must appear in the error.
    // The edit works on a copy of the intact package.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::vector<std::string> args;
        const char* expected; // in the one line on stderr
    };
    // Offsets of the section headers, as in the layout test.
    const size_t bootloader = 1118;
    // Section 4, behind the padded system image: 1826 + 8 + 8192 = 10026.
    const size_t empty = 10026;
    // The first two cases leave the stored checksum stale on purpose. Header edits need no repair,
    // because the sum starts at byte 76. The appended zero byte does not change the sum either, so
    // the length comparison has to catch it.
    std::vector<Case> cases = {
        { "one changed byte in the updater", [](std::string& p) { p[500] ^= 0x01; }, {}, "checksum" },
        { "one changed byte in the archive", [](std::string& p) { p[p.size() - 30] += 1; }, {}, "checksum" },
        { "wrong product", [](std::string&) {}, { "--product", "0x2205" }, "not for product 0x00002205" },
        { "unknown product", [](std::string&) {}, { "--product", "0x1234" }, "not a known product" },
        { "model differs by case",
            [](std::string& p) {
                // Character 6 of "TAVRO Q8" is the Q, and at two bytes a character its low byte is
                // at offset 12. Model texts must match in case.
                p[2 * 6] = 'q';
            },
            {}, "not a model of any product" },
        { "truncated by one byte", [](std::string& p) { p.pop_back(); }, {}, "incorrect size" },
        { "one byte too long", [](std::string& p) { p.push_back('\0'); }, {}, "incorrect size" },
        { "only a header", [](std::string& p) { p.resize(76); }, {}, "damaged" },
        { "acceptance bits 0x200", [](std::string& p) { put32(p, 68, 0x206); }, {}, "acceptance bits 0x00000200" },
        { "boot loader runs past the end",
            [&](std::string& p) {
                // A size equal to the whole file cannot fit behind offset 1118. The checksum is
                // then repaired so that the section walk is what refuses the package.
                put32(p, bootloader, uint32_t(p.size()));
                fix_checksum(p);
            },
            {}, "section 2 (offset 1118): bootloader needs" },
        { "unknown section type",
            [&](std::string& p) {
                // The type follows the 4-byte size, hence the + 4.
                put32(p, empty + 4, 9);
                fix_checksum(p);
            },
            {}, "section 4 (offset 10026): unknown section type 9" },
        { "archive followed by a section count that asks for more",
            [](std::string& p) { put32(p, 68, 7); }, {}, "must be the last section" },
        { "no updater program",
            [](std::string& p) {
                put32(p, 72, 0);
            },
            {}, "no updater program" },
        // The engine unpacks nothing from an archive it cannot open, and fails the step.
        { "copied archive without its end record",
            [](std::string& p) {
                // The first end record belongs to the archive copy, section 5, because the
                // in-place archive comes after it. Zeroing the fourth signature byte is enough to
                // make the record unrecognisable.
                p[p.find(std::string("PK\x05\x06", 4)) + 3] = 0;
                fix_checksum(p);
            },
            {}, "section 5 (offset 10034): archive-copy cannot be opened: it is no zip archive" },
        { "in-place archive without its end record",
            [](std::string& p) {
                // Searching from the back finds the end record of the last section and leaves the
                // archive copy intact.
                p[p.rfind(std::string("PK\x05\x06", 4)) + 3] = 0;
                fix_checksum(p);
            },
            {}, ": archive cannot be opened: it is no zip archive" },
        { "copied archive whose directory claims an entry more",
            [](std::string& p) {
                // The zip end record holds the entry count twice, for this disk at offset 8 and in
                // total at offset 10. Raising both keeps them in agreement, so the fault left to
                // find is a directory with fewer entries than claimed.
                size_t end = p.find(std::string("PK\x05\x06", 4));
                p[end + 8] = char(p[end + 8] + 1);
                p[end + 10] = char(p[end + 10] + 1);
                fix_checksum(p);
            },
            {}, "archive-copy cannot be opened" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh copy for each case, so that damage does not add up.
        std::string package = good;
        cases[i].damage(package);
        auto result = verify(package, cases[i].args);
        // Status 1 means the package was refused; status 2 is kept for usage errors, which have
        // their own test.
        EXPECT_EQ(result.status, 1) << "case " << i << " (" << cases[i].what << ")";
        EXPECT_TRUE(one_line_error(result)) << "case " << i << " (" << cases[i].what << ")";
        EXPECT_NE(result.err.find(cases[i].expected), std::string::npos)
            << "case " << i << " (" << cases[i].what << "): " << result.err;
    }
}

// The section walk as the engine does it, on packages that create writes and small edits of them.
TEST_F(Fwpkg, VerifyWalksSectionsLikeTheEngine)
{
    // The section options for create, an optional edit of the result, and the outcome. Some
    // layouts can be had from create directly, others need the edit.
    struct Case {
        const char* what;
        std::vector<std::string> sections;
        std::function<void(std::string&)> edit; // may be empty
        const char* expected_error;             // nullptr: verify passes
    };
    auto file = [&](const char* name) { return scratch(name).string(); };
    const size_t first = 76 + 1000; // the first section header, behind the updater
    // --count sets the stored count independently of the sections written, and --empty takes the
    // type number. Count 0 means that the walk runs until an end header. Type 99 passes behind a
    // count of 2 because the walk has stopped before it.
    std::vector<Case> cases = {
        // The engine finds no section header behind the program: a package built wrong.
        { "no sections at all", {}, nullptr, "the updater program leaves no room for a section header" },
        { "an end header first", { "--end", "--bootloader", file("eboot") }, nullptr, nullptr },
        { "count 0 ended by an end header", { "--count", "0", "--bootloader", file("eboot"), "--end" }, nullptr, nullptr },
        { "count 0 without an end header", { "--count", "0", "--bootloader", file("eboot") }, nullptr, "no end header" },
        { "count larger than the sections present", { "--count", "3", "--bootloader", file("eboot"), "--empty", "5" },
            nullptr, "the section count is 3 but the file ends after 2 sections" },
        { "a section beyond the count is never read",
            { "--count", "2", "--empty", "1", "--empty", "5", "--empty", "99" }, nullptr, nullptr },
        { "an empty type-1 section with a size is not skipped",
            { "--empty", "1", "--bootloader", file("eboot") },
            [&](std::string& p) {
                // The header claims 100 bytes that are not there. The walk must go on at 1076 + 8
                // = 1084, where the boot loader's header is; skipping 100 bytes would land inside
                // the boot loader's data.
                put32(p, first, 100);
                fix_checksum(p);
            },
            nullptr },
        { "a system image without its padding",
            { "--system-image", file("nk.bin") },
            [&](std::string& p) {
                // Cuts the file to 1076 + 8 + 5000 = 6084 bytes, which drops just the 3192 padding
                // bytes. The data length becomes 6008, so the size check passes and the missing
                // padding is what verify reports.
                p.resize(first + 8 + 5000);
                put32(p, 60, uint32_t(p.size() - 76));
                fix_checksum(p);
            },
            "needs 8192 bytes (5000 padded to a multiple of 4096)" },
        { "an archive with count 0", { "--count", "0", "--archive", file("app.zip") }, nullptr, "must be the last section" },
        { "a cut-off second section header",
            { "--bootloader", file("eboot"), "--empty", "4" },
            [&](std::string& p) {
                // Leaves 5 of the last header's 8 bytes. The lengths are made consistent again, so
                // the walk itself must notice that no whole header remains.
                p.resize(p.size() - 3);
                put32(p, 60, uint32_t(p.size() - 76));
                fix_checksum(p);
            },
            "the file ends after 1 sections" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> args = { "create", "-o", file("walk.bin"), "--model", "TAVRO K7", "--version", "1",
            "--updater", file("upd") };
        args.insert(args.end(), cases[i].sections.begin(), cases[i].sections.end());
        auto created = run("fwpkg", args);
        // Stops the test, because without a new package walk.bin could still hold the one from the
        // case before.
        ASSERT_EQ(created.status, 0) << "case " << i << ": " << created.err;
        std::string package = slurp(scratch("walk.bin"));
        // An empty std::function converts to false; calling it would throw.
        if (cases[i].edit)
            cases[i].edit(package);
        // The product has to match the model TAVRO K7 given above, or verify would refuse the
        // package for that reason.
        auto result = verify(package, { "--product", "0x2207" });
        if (!cases[i].expected_error) {
            EXPECT_EQ(result.status, 0) << "case " << i << " (" << cases[i].what << "): " << result.err;
        } else {
            EXPECT_EQ(result.status, 1) << "case " << i << " (" << cases[i].what << ")";
            EXPECT_TRUE(one_line_error(result)) << "case " << i;
            EXPECT_NE(result.err.find(cases[i].expected_error), std::string::npos)
                << "case " << i << " (" << cases[i].what << "): " << result.err;
        }
    }
}

// The longest texts that still leave a terminator: 9 units of model take 18 of 20 bytes, 19 units
// of version take 38 of 40. The one-too-many lengths are among the usage errors below.
TEST_F(Fwpkg, HeaderTextsFillTheirFieldsAndNoMore)
{
    // Nine and nineteen UTF-16 units fit (Hangul counts one unit a character); one more is refused.
    auto made = run("fwpkg", { "create", "-o", scratch("max.bin").string(), "--model", "\xed\x95\x9c" "23456789",
                                 "--version", "1234567890123456789", "--updater", scratch("upd").string() });
    ASSERT_EQ(made.status, 0) << made.err;
    std::string package = slurp(scratch("max.bin"));
    // The Hangul character is U+D55C, stored low byte first. Its three UTF-8 bytes must become a
    // single UTF-16 unit.
    EXPECT_EQ(uint8_t(package[0]), 0x5C);
    EXPECT_EQ(uint8_t(package[1]), 0xD5);
    EXPECT_EQ(package.substr(18, 2), std::string(2, '\0')) << "model terminator";
    EXPECT_EQ(package.substr(58, 2), std::string(2, '\0')) << "version terminator";
}

TEST_F(Fwpkg, UsageErrorsAreOneLineWithStatus2)
{
    std::string out = scratch("bad.bin").string();
    std::string upd = scratch("upd").string();
    // Some limits follow from the header: a count of 256 does not fit its low byte, acceptance
    // bits 0x1ff would reach into that byte, and ten characters of model leave no room for the
    // terminator. An end header behind an archive is refused because the archive must be last.
    std::vector<std::vector<std::string>> cases = {
        {},
        { "frobnicate" },
        { "create", "--model", "TAVRO Q8", "--version", "1", "--updater", upd },
        { "create", "-o", out, "--version", "1", "--updater", upd },
        { "create", "-o", out, "--model", "TAVRO Q8 X", "--version", "1", "--updater", upd },
        { "create", "-o", out, "--model", "TAVRO Q8", "--version", "12345678901234567890", "--updater", upd },
        { "create", "-o", out, "--model", "TAVRO Q8", "--version", "1", "--updater", upd, "--count", "256" },
        { "create", "-o", out, "--model", "TAVRO Q8", "--version", "1", "--updater", upd, "--accept", "0x1ff" },
        { "create", "-o", out, "--model", "TAVRO Q8", "--version", "1", "--updater", upd, "--archive",
            scratch("app.zip").string(), "--end" },
        { "create", "-o", out, "--model", "TAVRO Q8", "--version", "1", "--updater", upd, "--bootloader" },
        { "create", "-o", out, "--model", "TAVRO Q8", "--version", "1", "--updater", upd, "--frob" },
        { "info" },
        { "verify" },
        { "verify", out, "--product", "Q8" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto result = run("fwpkg", cases[i]);
        EXPECT_EQ(result.status, 2) << "case " << i << ": " << result.err;
        EXPECT_TRUE(one_line_error(result)) << "case " << i;
    }
    // Covers the create cases that name this output along with their mistake.
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written on a usage error";
}

TEST_F(Fwpkg, TheUpdaterDefaultsToTheOneBuiltBeside)
{
    // A copy of fwpkg alone in a folder has no fwupgrader beside it.
    auto lonely = scratch("lonely/fwpkg");
    // copy_file does not create the target folder.
    std::filesystem::create_directories(lonely.parent_path());
    std::filesystem::copy_file(bin_dir() / "fwpkg", lonely);
    auto result = run(lonely.string(), { "create", "-o", scratch("p.bin").string(), "--model", "TAVRO Q8",
                                           "--version", "1", "--end" });
    // The command line is well formed, so the missing default updater is a failure with status 1,
    // not a usage error. The message has to point to the option that helps.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(one_line_error(result));
    EXPECT_NE(result.err.find("--updater"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(scratch("p.bin")));

    // Any readable file will do as the updater here. The same command now succeeds, and the 11
    // bytes behind the 76-byte header show which file was taken.
    spit(scratch("lonely/fwupgrader"), "the updater");
    result = run(lonely.string(), { "create", "-o", scratch("p.bin").string(), "--model", "TAVRO Q8", "--version", "1",
                                      "--end" });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(slurp(scratch("p.bin")).substr(76, 11), "the updater");
}

TEST_F(Fwpkg, UnreadableInputsFailWithoutAPartialPackage)
{
    // The updater is readable and a later input is not, so the failure must leave neither the
    // output nor its .partial file behind.
    auto result = run("fwpkg", { "create", "-o", scratch("p.bin").string(), "--model", "TAVRO Q8", "--version", "1",
                                   "--updater", scratch("upd").string(), "--bootloader", scratch("missing").string() });
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(one_line_error(result));
    EXPECT_NE(result.err.find("missing"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(scratch("p.bin")));
    EXPECT_FALSE(std::filesystem::exists(scratch("p.bin.partial")));
}

TEST_F(Fwpkg, CreateRefusesAnArchiveTheEngineCannotOpen)
{
    spit(scratch("notes.zip"), "these are notes, not an archive");
    // The first half of an archive lacks the end record, which sits at the end of a zip file.
    spit(scratch("cut.zip"), m_zip.substr(0, m_zip.size() / 2));
    // A zip end record on its own, 4 + 18 = 22 bytes with all counts zero, is a complete archive
    // without entries.
    spit(scratch("empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    // An option, the scratch file it is given and the status create must return.
    struct Case {
        const char* option;
        const char* file;
        int status;
    };
    const Case cases[] = {
        { "--archive", "notes.zip", 1 },
        { "--archive-copy", "notes.zip", 1 },
        { "--archive", "cut.zip", 1 },
        { "--archive-copy", "cut.zip", 1 },
        // An archive with no entries is readable: it installs nothing, and that is no failure.
        { "--archive", "empty.zip", 0 },
        { "--archive-copy", "empty.zip", 0 },
    };
    for (auto& c : cases) {
        // Removes the output of an earlier case, so that the existence check below speaks for this
        // run. A file that is not there is no error for remove.
        std::filesystem::remove(scratch("out.bin"));
        auto result = run("fwpkg", { "create", "-o", scratch("out.bin").string(), "--model", "TAVRO Q8", "--version", "1",
                                       "--updater", scratch("upd").string(), c.option, scratch(c.file).string() });
        EXPECT_EQ(result.status, c.status) << c.option << " " << c.file << ": " << result.err;
        if (c.status != 0) {
            EXPECT_TRUE(one_line_error(result)) << c.option << " " << c.file;
            EXPECT_NE(result.err.find("cannot be used as an archive"), std::string::npos) << result.err;
            EXPECT_FALSE(std::filesystem::exists(scratch("out.bin"))) << c.option << " " << c.file;
        } else {
            // What create accepts, verify must accept too, so the two commands have to agree on
            // the empty archive.
            EXPECT_EQ(run("fwpkg", { "verify", scratch("out.bin").string() }).status, 0) << c.option << " " << c.file;
        }
    }
}
