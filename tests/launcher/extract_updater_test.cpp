// ExtractUpdater's result codes as a table: small packages made here, the device's fault points for
// the failures the file system would have, and what is (not) left at the program's path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/package_builder.h"
#include "host/faults.h"
#include "launcher/extract_updater.h"
#include "test_device.h"

namespace {

// The same path is repeated as narrow literals in the fault strings and the file helpers below, so
// a change here has to be made there too.
const char16_t k_package[] = u"\\NAND\\TAVRO_Q8_FW.bin";
const char16_t k_program[] = u"\\Program Files\\TavroApp\\fwupgrader.exe";
// k_program in narrow form, for the host file helpers and the fault strings; the two must name the
// same path.
const std::string k_program_utf8 = "\\Program Files\\TavroApp\\fwupgrader.exe";

// The defaults describe a sound package for "TAVRO Q8", so each case overrides only the one field
// it wants wrong.
struct Package {
    std::u16string model { u"TAVRO Q8" };
    std::string program { "PROGRAM-BYTES-0123456789" };
    // The length 8 is given explicitly because the literal starts with a zero byte; without it the
    // string would come out empty.
    std::string sections { std::string("\0\0\0\0\x08\0\0\0", 8) };
    int64_t data_length_delta { 0 }; // added to the true dataLength
    // Signed and wider than the 32-bit header value, so that -1 can stand apart from every real
    // length, 0 included.
    int64_t program_length { -1 };   // -1: the program's true length
    std::string trailing;            // appended after the header's dataLength was computed
};

// The trailing bytes are joined on after the builder has finished, so the header does not count
// them: with "x" the file is one byte longer than its header says.
std::string build(const Package& p)
{
    PackageBuilder builder;
    builder.model(p.model).program(p.program).bytes(p.sections).section_info(1).data_length_delta(p.data_length_delta);
    if (p.program_length >= 0)
        builder.program_length(uint32_t(p.program_length));
    return builder.build() + p.trailing;
}

// Rows are filled by position and expected comes last, so each row has to spell out the defaulted
// members before it.
struct Case {
    const char* what;
    std::string file;                 // the package's bytes ("" with no_file: no package at all)
    bool no_file { false };
    const char16_t* model { u"TAVRO Q8" };
    const char* fault { nullptr };    // armed just before the call
    // Which matching operation fails: for the read faults, 1 hits the header and 2 lets the header
    // through and hits the program.
    uint32_t fault_nth { 1 };
    int expected;
};

class ExtractUpdaterTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(host::faults::clear().is_error()); }
    // Also covers a test that an ASSERT ended early while a fault was still armed.
    void TearDown() override { (void)host::faults::clear(); }
};

} // namespace

TEST_F(ExtractUpdaterTable, ResultCodes)
{
    Package good;
    // The wanted "TAVRO Q8" is a prefix of this model, so a comparison that stopped at the wanted
    // text's end would wrongly accept it.
    Package q8s { .model = u"TAVRO Q8S" };
    Package lower { .model = u"tavro q8" };
    Package no_terminator { .model = u"TAVRO Q8XX" };
    Package longer { .trailing = "x" };
    Package shorter { .data_length_delta = 1 };
    // Only the program's length is wrong (100000 for 24 bytes); the file still has the size its
    // header gives, so the size check passes and the failure comes when the program is read.
    Package program_too_long { .program_length = 100000 };
    // Case keeps bare pointers, so these strings need names that outlive the table; c_str() of a
    // temporary would dangle.
    const std::string program_path_fault = "write:" + k_program_utf8;
    const std::string program_short_fault = "write-short:" + k_program_utf8;
    const std::string create_fault = "create:" + k_program_utf8;

    const Case cases[] = {
        { "a matching package", build(good), false, u"TAVRO Q8", nullptr, 1, EXTRACT_OK },
        { "no package", "", true, u"TAVRO Q8", nullptr, 1, EXTRACT_CANNOT_OPEN },
        { "the package cannot be opened", build(good), false, u"TAVRO Q8", "open:\\NAND\\TAVRO_Q8_FW.bin", 1,
            EXTRACT_CANNOT_OPEN },
        { "75 bytes", build(good).substr(0, 75), false, u"TAVRO Q8", nullptr, 1, EXTRACT_BAD_SIZE },
        { "an empty file", std::string(), false, u"TAVRO Q8", nullptr, 1, EXTRACT_BAD_SIZE },
        { "one byte longer than the header says", build(longer), false, u"TAVRO Q8", nullptr, 1, EXTRACT_BAD_SIZE },
        { "one byte shorter than the header says", build(shorter), false, u"TAVRO Q8", nullptr, 1, EXTRACT_BAD_SIZE },
        { "the header cannot be read", build(good), false, u"TAVRO Q8", "read:\\NAND\\TAVRO_Q8_FW.bin", 1,
            EXTRACT_CANNOT_READ_HEADER },
        { "the header comes short", build(good), false, u"TAVRO Q8", "read-short:\\NAND\\TAVRO_Q8_FW.bin", 1,
            EXTRACT_CANNOT_READ_HEADER },
        { "another model", build(q8s), false, u"TAVRO Q8", nullptr, 1, EXTRACT_WRONG_MODEL },
        { "the model in other case", build(lower), false, u"TAVRO Q8", nullptr, 1, EXTRACT_WRONG_MODEL },
        { "a model field without terminator", build(no_terminator), false, u"TAVRO Q8", nullptr, 1, EXTRACT_WRONG_MODEL },
        { "no memory for the program", build(good), false, u"TAVRO Q8", "alloc:>=1", 1, EXTRACT_NO_MEMORY },
        { "the program cannot be read", build(good), false, u"TAVRO Q8", "read:\\NAND\\TAVRO_Q8_FW.bin", 2,
            EXTRACT_CANNOT_READ_PROGRAM },
        { "the program comes short", build(good), false, u"TAVRO Q8", "read-short:\\NAND\\TAVRO_Q8_FW.bin", 2,
            EXTRACT_CANNOT_READ_PROGRAM },
        { "a program longer than the package", build(program_too_long), false, u"TAVRO Q8", nullptr, 1,
            EXTRACT_CANNOT_READ_PROGRAM },
        { "the program file cannot be created", build(good), false, u"TAVRO Q8", create_fault.c_str(), 1,
            EXTRACT_CANNOT_CREATE },
        { "the program file cannot be written", build(good), false, u"TAVRO Q8", program_path_fault.c_str(), 1,
            EXTRACT_CANNOT_WRITE },
        { "the program file is written short", build(good), false, u"TAVRO Q8", program_short_fault.c_str(), 1,
            EXTRACT_CANNOT_WRITE },
    };

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::error_code ec;
        std::filesystem::remove(test::host_path("\\NAND\\TAVRO_Q8_FW.bin"), ec);
        // The first case leaves a program behind on success; kept, it would make the next case's
        // "left a program behind" check fail.
        std::filesystem::remove(test::host_path(k_program_utf8), ec);
        if (!c.no_file)
            test::write_host_file("\\NAND\\TAVRO_Q8_FW.bin", c.file);
        // The folder has to be there, so that a create failure comes from the armed fault and not
        // from a missing folder.
        std::filesystem::create_directories(test::host_path("\\Program Files\\TavroApp"));
        if (c.fault) {
            ASSERT_FALSE(host::faults::add(c.fault, c.fault_nth).is_error()) << c.what;
        }
        int result = ExtractUpdater(k_package, k_program, c.model);
        // Disarmed before the checks and the next case, since a fault that was never reached would
        // otherwise stay armed.
        ASSERT_FALSE(host::faults::clear().is_error());
        EXPECT_EQ(result, c.expected) << "case " << i << ": " << c.what;
        bool program_exists = std::filesystem::exists(test::host_path(k_program_utf8));
        if (c.expected == EXTRACT_OK) {
            EXPECT_EQ(test::read_host_file(test::host_path(k_program_utf8)), good.program) << c.what;
        } else {
            // This holds for the write faults too, where the file has already been created:
            // ExtractUpdater must take the partial program away again.
            EXPECT_FALSE(program_exists) << "case " << i << ": " << c.what << " left a program behind";
        }
    }
}

TEST_F(ExtractUpdaterTable, MissingArguments)
{
    // One null at a time, so that each argument's own check is exercised.
    EXPECT_EQ(ExtractUpdater(nullptr, k_program, u"TAVRO Q8"), EXTRACT_MISSING_ARGUMENT);
    EXPECT_EQ(ExtractUpdater(k_package, nullptr, u"TAVRO Q8"), EXTRACT_MISSING_ARGUMENT);
    EXPECT_EQ(ExtractUpdater(k_package, k_program, nullptr), EXTRACT_MISSING_ARGUMENT);
}

TEST_F(ExtractUpdaterTable, ReplacesAnOlderProgramWhole)
{
    std::filesystem::create_directories(test::host_path("\\Program Files\\TavroApp"));
    // Far longer than the 24-byte program: if the old file were overwritten without being cut,
    // 9976 'O's would remain after the new bytes and the comparison would fail.
    test::write_host_file(k_program_utf8, std::string(10000, 'O'));
    Package good;
    test::write_host_file("\\NAND\\TAVRO_Q8_FW.bin", build(good));
    ASSERT_EQ(ExtractUpdater(k_package, k_program, u"TAVRO Q8"), EXTRACT_OK);
    EXPECT_EQ(test::read_host_file(test::host_path(k_program_utf8)), good.program);
}
