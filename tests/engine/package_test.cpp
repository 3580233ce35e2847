// Opening and checking a package: size, model per product, acceptance bits, and the checksum step.
#include "engine/package_checksum.h"
#include "engine_test_support.h"

using namespace enginetest;

namespace {

// The expected results are plain numbers, which pins the values themselves: 5 for a file that
// cannot be opened, 8 for a damaged one, 4 for a wrong model or a size that disagrees with the
// header, 19 for ready.
struct AcceptanceCase {
    const char* what;
    std::string package;   // empty: no file at all
    DWORD product;
    int expected;
};

std::string header_only()
{
    // A header that claims nothing behind it: exactly 76 bytes.
    return PackageBuilder().program("").build();
}

// Runs Initialize alone, without starting the worker. The product id is set first because the
// model is checked against it. left_open has to be read before the delete, which destroys the
// object holding the handle.
int initialize(const std::string& package, DWORD product, bool* left_open = nullptr)
{
    std::error_code ec;
    // An earlier case may have left its package here, and an empty string has to mean no file.
    // With the error code argument a missing file does not throw.
    std::filesystem::remove(test::host_path(k_package), ec);
    if (!package.empty())
        test::write_host_file(k_package, package);
    g_dwProductId = product;
    g_pFirmware = new CFirmware();
    int result = g_pFirmware->Initialize(nullptr, k_package_w.c_str());
    if (left_open)
        *left_open = g_pFirmware->m_hFile != INVALID_HANDLE_VALUE;
    delete g_pFirmware;
    return result;
}

} // namespace

TEST_F(EngineTest, PackageAcceptance)
{
    std::string smallest = PackageBuilder().program("x").build();
    ASSERT_EQ(smallest.size(), 77u);
    // These ten characters leave no room for the terminator. Product 0x2205 accepts TAVRO Q8S,
    // their first nine, so a comparison that stopped there would take the package.
    std::string unterminated_model = PackageBuilder().model(u"TAVRO Q8SX").build();

    // A package has to be exactly 76 + dataLength bytes long. Program xy makes 78 bytes with
    // dataLength 2; declaring 3 or 1 instead is refused like a surplus byte.
    const AcceptanceCase cases[] = {
        { "no package file", "", 0x2201, 5 },
        { "shorter than a header", std::string(10, 'x'), 0x2201, 8 },
        { "exactly 76 bytes is damaged, not incorrect", header_only(), 0x2201, 8 },
        { "77 bytes is the smallest package", smallest, 0x2201, 19 },
        { "one byte longer than 76 + dataLength", smallest + "y", 0x2201, 4 },
        { "dataLength one more than the file holds", PackageBuilder().program("xy").data_length_delta(1).build(), 0x2201, 4 },
        { "dataLength one less than the file holds", PackageBuilder().program("xy").data_length_delta(-1).build(), 0x2201, 4 },
        { "model text without its terminator", unterminated_model, 0x2205, 4 },
        { "model compared with case", PackageBuilder().model(u"Tavro Q8").build(), 0x2201, 4 },
        { "model compared whole", PackageBuilder().model(u"TAVRO Q").build(), 0x2201, 4 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Starts as true, so a refused case passes only if initialize really reports a closed
        // file.
        bool left_open = true;
        EXPECT_EQ(initialize(cases[i].package, cases[i].product, &left_open), cases[i].expected)
            << "case " << i << ": " << cases[i].what;
        EXPECT_EQ(left_open, cases[i].expected == FW_PACKAGE_READY) << "case " << i << ": " << cases[i].what;
    }
}

TEST_F(EngineTest, ModelAgainstEveryProduct)
{
    const std::u16string models[] = { u"TAVRO Q8", u"TAVRO Q8S", u"TAVRO K7" };
    struct Product {
        DWORD id;
        const char16_t* accepts;
    };
    const Product products[] = { { 0x2201, u"TAVRO Q8" }, { 0x2203, u"TAVRO Q8" }, { 0x2205, u"TAVRO Q8S" },
        { 0x2207, u"TAVRO K7" }, { 0x2209, nullptr }, { 0, nullptr } };
    for (auto& model : models) {
        for (auto& product : products) {
            // The null test has to come first: comparing a string with a null pointer is
            // undefined. Of the 18 pairs four are ready: Q8 on 0x2201 and 0x2203, Q8S on 0x2205,
            // K7 on 0x2207.
            int expected = product.accepts && model == product.accepts ? FW_PACKAGE_READY : MSG_INCORRECT_FIRMWARE;
            EXPECT_EQ(initialize(PackageBuilder().model(model).build(), product.id), expected)
                << utf8(model) << " on 0x" << std::hex << product.id;
        }
    }
}

TEST_F(EngineTest, AcceptanceBitsDecideTheHeader)
{
    struct Case {
        uint32_t section_info;
        bool usable;
    };
    // In these cases bit 9 makes the header unusable unless bit 31 is set too: 0x203 is refused,
    // 0x80000203 passes. Bit 8 alone does no harm, but 0x300 shows that it does not rescue bit 9.
    // Initialize accepts the package either way; the refusal shows as a null from GetHeader.
    const Case cases[] = {
        { 3, true }, { 0x103, true }, { 0x80000003, true }, { 0x80000203, true }, { 0xFFFFFF00, true },
        { 0x203, false }, { 0x7FFFFF03, false }, { 0x100 | 0x200, false },
    };
    for (auto& c : cases) {
        test::write_host_file(k_package, PackageBuilder().section_info(c.section_info).build());
        g_dwProductId = 0x2201;
        g_pFirmware = new CFirmware();
        ASSERT_EQ(g_pFirmware->Initialize(nullptr, k_package_w.c_str()), FW_PACKAGE_READY);
        PackageHeader* header = g_pFirmware->GetHeader();
        EXPECT_EQ(header != nullptr, c.usable) << std::hex << c.section_info;
        if (header) {
            EXPECT_EQ(std::u16string(header->version), u"1.0.0");
        }
        delete g_pFirmware;
    }
}

TEST_F(EngineTest, ChecksumOffByOneTouchesNoSection)
{
    test::write_host_file("\\NAND\\victim.txt", "keep me");
    auto run = run_package(PackageBuilder().section(SECTION_DELETE_LIST, "\\NAND\\victim.txt\r\n").checksum_delta(1).build());
    EXPECT_EQ(run.exit_code, 0u);
    // Progress stops at 5, the end of the checksum step. The mismatch is fatal at once, with no
    // second pass.
    EXPECT_EQ(run.progress(), std::vector<int>({ 5 }));
    EXPECT_EQ(run.shown(), std::vector<ErrorShown>({ { FW_ERROR_FATAL, message(MSG_FIRMWARE_DAMAGED) } }));
    EXPECT_FALSE(run.done());
    EXPECT_TRUE(device_file_exists("\\NAND\\victim.txt"));
    EXPECT_TRUE(device_file_exists(k_package));
}

TEST_F(EngineTest, ChecksumFailuresShowTheirCodeThenDamaged)
{
    struct Case {
        const char* point;
        const char16_t* code;  // nullptr: no code shown
    };
    const Case cases[] = {
        { "seek:\\NAND\\TAVRO_Q8_FW.bin", u"0001" },
        { "read:\\NAND\\TAVRO_Q8_FW.bin", u"0002" },
        // Without its buffer nothing can be verified: the package counts as damaged.
        { "alloc:>=1048576", nullptr },
    };
    for (auto& c : cases) {
        auto run = run_package(PackageBuilder().section(SECTION_NONE_1, "").build(), [&] { arm(c.point); });
        std::vector<ErrorShown> expected;
        if (c.code)
            expected.push_back({ FW_ERROR_NOTICE, short_code(c.code) });
        expected.push_back({ FW_ERROR_FATAL, message(MSG_FIRMWARE_DAMAGED) });
        EXPECT_EQ(run.shown(), expected) << c.point;
        EXPECT_EQ(run.exit_code, 0u) << c.point;
        EXPECT_FALSE(run.done()) << c.point;
        EXPECT_TRUE(device_file_exists(k_package)) << c.point;
    }
}

TEST_F(EngineTest, ChecksumReadsWholeMegabytesAndReportsEach)
{
    // 2.5 MiB behind the header: three reads, progress 2, 4 and 5.
    std::string program = pattern(2 * 1048576 + 524288 - 8);
    // The 8 bytes taken off the program are the end section's header, so 2,621,440 bytes follow
    // the package header. The step is worth 5 percent: 1 MiB is 40 % of the data and gives 2, 2
    // MiB is 80 % and gives 4, the rest gives 5. The 100 comes from the finished update.
    auto run = run_package(PackageBuilder().program(program).raw_section(0, SECTION_END).build());
    EXPECT_EQ(run.progress(), std::vector<int>({ 2, 4, 5, 100 }));
    EXPECT_TRUE(run.done());
    auto done = log_lines_since(0, "Read \"\\NAND\\TAVRO_Q8_FW.bin\" File Done.()");
    EXPECT_FALSE(done.empty());
}

TEST_F(EngineTest, ChecksumCountsBytesAsUnsigned)
{
    // Bytes of 0x80 and above count 128 to 255: a signed sum would not match.
    auto run = run_package(PackageBuilder().program(std::string(70000, '\xFF')).raw_section(0, SECTION_END).build());
    // The program alone adds 70,000 * 255 = 17,850,000; signed bytes would add -70,000.
    EXPECT_TRUE(run.done());
    EXPECT_TRUE(run.shown().empty());
}

TEST(PackageChecksum, VectorSumEqualsByteByByteSum)
{
    // The vector paths take 32- to 128-byte strides with a scalar tail; every length and alignment
    // around those strides, high bytes included, must add up like the plain loop, wrap-around too.
    std::string bytes = pattern(4096 + 300, 3);
    for (size_t i = 0; i < bytes.size(); i += 7)
        bytes[i] = '\xFF';
    for (size_t offset : { 0, 1, 3, 31 }) {
        for (size_t size : { 0, 1, 15, 16, 63, 64, 65, 127, 128, 129, 255, 256, 1000, 4096 }) {
            const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
            // The sum starts from a running total, here 256 short of wrapping, so two 0xFF bytes
            // carry it past zero. With size 0 it has to come back unchanged.
            uint32_t expected = 0xFFFFFF00u;
            for (size_t i = 0; i < size; ++i)
                expected += data[i];
            EXPECT_EQ(PackageChecksumAdd(0xFFFFFF00u, data, size), expected) << "offset " << offset << " size " << size;
        }
    }
}
