// "DSK1:" driven through its requests: what lands in the NAND image and the boot area, the journal,
// malformed requests, fault points, and the one-open-at-a-time rule across processes.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/faults.h"
#include "test_device.h"
#include "windows.h"

namespace {

constexpr DWORD WRITE_PAGES = 0x00222804;
constexpr DWORD WRITE_BOOT = 0x0022280C;

// The driver reads the path from our memory by a 32-bit address: static data is below 4 GiB.
const WCHAR s_boot_file[] = u"\\NAND\\boot.bin";
const WCHAR s_missing_file[] = u"\\NAND\\missing.bin";

std::filesystem::path hw(const char* name) { return test::device_root() / "hw" / name; }

// The journal's text ends at its first NUL: an open device keeps room for its next lines there.
std::vector<std::string> journal_lines()
{
    std::string text = test::read_host_file(hw("dsk1.journal"));
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string raw_journal() { return test::read_host_file(hw("dsk1.journal")); }

HANDLE open_disk() { return CreateFileW(u"DSK1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0x80000080, nullptr); }

DWORD address_of(const void* data)
{
    auto address = reinterpret_cast<uintptr_t>(data);
    EXPECT_LE(address, 0xFFFFFFFFu);
    return static_cast<DWORD>(address);
}

struct Block {
    BYTE* data { static_cast<BYTE*>(LocalAlloc(LPTR, 4096)) };
    ~Block() { LocalFree(data); }
};

class NandDiskTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(host::faults::clear().is_error());
        std::error_code ec;
        for (auto* name : { "nand.img", "boot.img", "dsk1.journal" })
            std::filesystem::remove(hw(name), ec);
        m_disk = open_disk();
        ASSERT_NE(m_disk, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (m_disk != INVALID_HANDLE_VALUE)
            CloseHandle(m_disk);
        ASSERT_FALSE(host::faults::clear().is_error());
    }

    BOOL write_pages(uint32_t page, uint32_t count, DWORD address, DWORD in_size = 12)
    {
        DWORD request[4] = { page, count, address, 0 };
        DWORD returned = 0;
        return DeviceIoControl(m_disk, WRITE_PAGES, request, in_size, nullptr, 4, &returned, nullptr);
    }
    BOOL write_boot(DWORD address, DWORD in_size = 8)
    {
        DWORD request[3] = { address, 0, 0 };
        DWORD returned = 0;
        return DeviceIoControl(m_disk, WRITE_BOOT, request, in_size, nullptr, 0, &returned, nullptr);
    }

    HANDLE m_disk { INVALID_HANDLE_VALUE };
};

} // namespace

TEST_F(NandDiskTest, PageWritesLandAtTheirPagesOfASparseImage)
{
    Block block;
    for (int i = 0; i < 4096; ++i)
        block.data[i] = static_cast<BYTE>(i * 7);
    ASSERT_TRUE(write_pages(8, 8, address_of(block.data)));
    memset(block.data, 0xEE, 4096);
    ASSERT_TRUE(write_pages(1000, 8, address_of(block.data)));

    EXPECT_EQ(std::filesystem::file_size(hw("nand.img")), 1008u * 512);
    std::string image = test::read_host_file(hw("nand.img"));
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(static_cast<BYTE>(image[8 * 512 + i]), static_cast<BYTE>(i * 7)) << i;
    EXPECT_EQ(image.substr(1000 * 512), std::string(4096, '\xEE'));
    EXPECT_EQ(image.substr(0, 8 * 512), std::string(8 * 512, '\0'));
    EXPECT_EQ(journal_lines(), std::vector<std::string>({ "code=0x00222804 page=8 count=8 bytes=4096 ok",
                                   "code=0x00222804 page=1000 count=8 bytes=4096 ok" }));
}

TEST_F(NandDiskTest, BootLoaderWriteReplacesTheBootAreaWhole)
{
    test::write_host_file("\\NAND\\boot.bin", std::string(3000, 'L'));
    ASSERT_TRUE(write_boot(address_of(s_boot_file)));
    EXPECT_EQ(test::read_host_file(hw("boot.img")), std::string(3000, 'L'));
    test::write_host_file("\\NAND\\boot.bin", "short");
    ASSERT_TRUE(write_boot(address_of(s_boot_file)));
    EXPECT_EQ(test::read_host_file(hw("boot.img")), "short");
    EXPECT_EQ(journal_lines(), std::vector<std::string>({ "code=0x0022280C page=0 count=0 bytes=3000 ok",
                                   "code=0x0022280C page=0 count=0 bytes=5 ok" }));
}

TEST_F(NandDiskTest, BadRequestsAreRefusedAndLogged)
{
    Block block;
    test::write_host_file("\\NAND\\boot.bin", "boot");
    struct Case {
        const char* what;
        std::function<BOOL()> request;
        DWORD error;
    };
    const Case cases[] = {
        { "page write of 11 bytes", [&] { return write_pages(8, 8, address_of(block.data), 11); }, ERROR_INVALID_PARAMETER },
        { "page write of 13 bytes", [&] { return write_pages(8, 8, address_of(block.data), 13); }, ERROR_INVALID_PARAMETER },
        { "page count 0", [&] { return write_pages(8, 0, address_of(block.data)); }, ERROR_INVALID_PARAMETER },
        { "page count 129", [&] { return write_pages(8, 129, address_of(block.data)); }, ERROR_INVALID_PARAMETER },
        { "pages off the medium", [&] { return write_pages(2 * 1024 * 1024 - 4, 8, address_of(block.data)); }, ERROR_INVALID_PARAMETER },
        { "data at an unmapped address", [&] { return write_pages(8, 8, 0x10); }, ERROR_NOACCESS },
        { "boot write of 12 bytes", [&] { return write_boot(address_of(s_boot_file), 12); }, ERROR_INVALID_PARAMETER },
        { "path at an unmapped address", [&] { return write_boot(0x10); }, ERROR_NOACCESS },
        { "missing boot file", [&] { return write_boot(address_of(s_missing_file)); }, ERROR_FILE_NOT_FOUND },
        { "unknown request",
            [&] {
                DWORD returned = 0;
                return DeviceIoControl(m_disk, 0x00222808, block.data, 4, nullptr, 0, &returned, nullptr);
            },
            ERROR_NOT_SUPPORTED },
    };
    size_t log_from = test::debug_log_lines().size();
    for (auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.request()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("error=" + std::to_string(cases[i].error)), std::string::npos) << lines[i];
    size_t logged = 0;
    auto log = test::debug_log_lines();
    for (size_t i = log_from; i < log.size(); ++i)
        logged += log[i].find("DSK1: ") != std::string::npos;
    EXPECT_EQ(logged, std::size(cases));
    EXPECT_FALSE(std::filesystem::exists(hw("nand.img")));
    EXPECT_FALSE(std::filesystem::exists(hw("boot.img")));
    // The device still works after all of them.
    EXPECT_TRUE(write_pages(8, 8, address_of(block.data)));
}

TEST_F(NandDiskTest, BootFileIsReadThroughThePlatform)
{
    // A read fault on the named file fails the request: the driver reads it like any program.
    test::write_host_file("\\NAND\\boot.bin", "boot");
    ASSERT_FALSE(host::faults::add("read:\\NAND\\boot.bin").is_error());
    EXPECT_FALSE(write_boot(address_of(s_boot_file)));
    EXPECT_FALSE(std::filesystem::exists(hw("boot.img")));
    EXPECT_TRUE(write_boot(address_of(s_boot_file)));
}

TEST_F(NandDiskTest, FaultPointsAnswerBeforeTheDriver)
{
    Block block;
    ASSERT_FALSE(host::faults::add("ioctl:DSK1:0x00222804").is_error());
    EXPECT_FALSE(write_pages(8, 8, address_of(block.data)));
    // The platform failed the call itself: the driver saw no request.
    EXPECT_TRUE(journal_lines().empty());
    EXPECT_TRUE(write_pages(8, 8, address_of(block.data)));
    EXPECT_EQ(journal_lines().size(), 1u);

    CloseHandle(m_disk);
    m_disk = INVALID_HANDLE_VALUE;
    ASSERT_FALSE(host::faults::add("open:DSK1:").is_error());
    EXPECT_EQ(open_disk(), INVALID_HANDLE_VALUE);
    m_disk = open_disk();
    EXPECT_NE(m_disk, INVALID_HANDLE_VALUE);
}

TEST_CHILD(open_disk_child)
{
    HANDLE disk = open_disk();
    if (disk == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError() & 0x7F);
    CloseHandle(disk);
    return 0;
}

TEST_F(NandDiskTest, OneOpenAtATimeAcrossProcesses)
{
    // Held here: a second open, here or in another process, is a sharing violation.
    SetLastError(0);
    EXPECT_EQ(open_disk(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(test::run_child("open_disk_child"), ERROR_SHARING_VIOLATION);

    CloseHandle(m_disk);
    m_disk = INVALID_HANDLE_VALUE;
    EXPECT_EQ(test::run_child("open_disk_child"), 0);
    m_disk = open_disk();
    EXPECT_NE(m_disk, INVALID_HANDLE_VALUE);
}

TEST_F(NandDiskTest, PageDataAtBadAddressesOnceTheMediumIsOpen)
{
    // The first write opened nand.img; from then on the data goes from the program's memory to the
    // medium in one host call, and a bad address is still only an error answer.
    Block block;
    memset(block.data, 0x5A, 4096);
    ASSERT_TRUE(write_pages(8, 8, address_of(block.data)));
    // Two low pages, the second unreadable: a request that starts readable and runs into it.
    void* map = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(map) + 4096, 4096, PROT_NONE), 0);
    struct Case {
        const char* what;
        DWORD address;
    };
    const Case cases[] = {
        { "address 0", 0 },
        { "unmapped address", 0x10 },
        { "past 4 GiB", 0xFFFFFE00 },
        { "readable, then not", address_of(static_cast<char*>(map) + 4096 - 512) },
        { "unreadable page", address_of(static_cast<char*>(map) + 4096) },
    };
    for (auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(write_pages(16, 8, c.address)) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOACCESS)) << c.what;
    }
    munmap(map, 8192);
    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 1 + std::size(cases));
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "code=0x00222804 page=16 count=8 bytes=0 error=998") << cases[i - 1].what;
    // The pages the good request wrote are intact, and the device goes on.
    EXPECT_EQ(test::read_host_file(hw("nand.img")).substr(8 * 512, 4096), std::string(4096, '\x5A'));
    EXPECT_TRUE(write_pages(24, 8, address_of(block.data)));
}

TEST_CHILD(die_holding_disk)
{
    HANDLE disk = open_disk();
    if (disk == INVALID_HANDLE_VALUE)
        return 1;
    Block block;
    DWORD request[3] = { 8, 8, address_of(block.data) };
    DWORD returned = 0;
    for (int i = 0; i < 2; ++i) {
        request[0] = 8 + 8 * i;
        if (!DeviceIoControl(disk, WRITE_PAGES, request, 12, nullptr, 4, &returned, nullptr))
            return 2;
    }
    // Gone without closing the device, as a program that crashes.
    _exit(0);
}

TEST_F(NandDiskTest, JournalHoldsEveryRequestInOrderWhileOpenAndAfter)
{
    Block block;
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 3000; ++i) {
        ASSERT_TRUE(write_pages(8 + 8 * i, 8, address_of(block.data)));
        expected.push_back("code=0x00222804 page=" + std::to_string(8 + 8 * i) + " count=8 bytes=4096 ok");
        // Seen while the device is open, line by line.
        if (i == 0 || i == 1500) {
            ASSERT_EQ(journal_lines(), expected);
        }
    }
    EXPECT_FALSE(write_pages(8, 0, address_of(block.data)));
    expected.push_back("code=0x00222804 page=8 count=0 bytes=0 error=87");
    EXPECT_EQ(journal_lines(), expected);
    CloseHandle(m_disk);
    m_disk = INVALID_HANDLE_VALUE;
    // Closed, the file is the lines and nothing else.
    std::string closed = raw_journal();
    EXPECT_EQ(closed.find('\0'), std::string::npos);
    EXPECT_EQ(journal_lines(), expected);

    // A holder that dies leaves its lines; the next one goes on right behind them.
    ASSERT_EQ(test::run_child("die_holding_disk"), 0);
    EXPECT_NE(raw_journal().find('\0'), std::string::npos) << "the room the holder kept stays behind";
    expected.push_back("code=0x00222804 page=8 count=8 bytes=4096 ok");
    expected.push_back("code=0x00222804 page=16 count=8 bytes=4096 ok");
    EXPECT_EQ(journal_lines(), expected);
    m_disk = open_disk();
    ASSERT_NE(m_disk, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write_pages(24, 8, address_of(block.data)));
    expected.push_back("code=0x00222804 page=24 count=8 bytes=4096 ok");
    CloseHandle(m_disk);
    m_disk = INVALID_HANDLE_VALUE;
    EXPECT_EQ(raw_journal().find('\0'), std::string::npos);
    EXPECT_EQ(journal_lines(), expected);
}

TEST_F(NandDiskTest, LinksPlantedInHwAreNeverWrittenThrough)
{
    // Each of the driver's files replaced by a symbolic link to a host file beside the device.
    auto outside = test::device_root() / "outside-of-hw.bin";
    {
        std::ofstream(outside, std::ios::trunc) << "host file";
    }
    for (auto* name : { "nand.img", "boot.img", "dsk1.journal" })
        std::filesystem::create_symlink(outside, hw(name));

    Block block;
    memset(block.data, 0x5A, 4096);
    EXPECT_FALSE(write_pages(8, 8, address_of(block.data)));
    test::write_host_file("\\NAND\\boot.bin", "boot loader");
    // The boot area is replaced whole: the link goes, the file outside stays.
    EXPECT_TRUE(write_boot(address_of(s_boot_file)));
    CloseHandle(m_disk);
    m_disk = INVALID_HANDLE_VALUE;

    EXPECT_EQ(test::read_host_file(outside), "host file");
    EXPECT_FALSE(std::filesystem::is_symlink(hw("boot.img")));
    EXPECT_EQ(test::read_host_file(hw("boot.img")), "boot loader");
    for (auto* name : { "nand.img", "dsk1.journal" })
        std::filesystem::remove(hw(name));
    std::filesystem::remove(outside);
}
