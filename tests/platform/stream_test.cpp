// Stream devices: CreateFileW on a device name reaches the registered driver, requests and stream
// reads/writes go to it, fault points fail opens and requests, and program memory is read safely.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "host/faults.h"
#include "host/stream_device.h"
#include "test_device.h"
#include "windows.h"

namespace {

// A small device "TST1:": request 1 echoes its input, request 2 reads the wide string whose 32-bit
// address is its input, request 3 fails with ERROR_NOT_READY; stream reads give "tst", writes are
// counted. Only one open may exist at a time without sharing.
struct TestDriverState {
    int opens { 0 };
    DWORD last_access { 0 };
    std::u16string last_string;
    size_t written { 0 };
};
TestDriverState g_state;

class TestOpen final : public host::StreamOpen {
public:
    ~TestOpen() override { --g_state.opens; }
    host::ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out,
        DWORD& bytes_returned) override
    {
        switch (code) {
        case 1:
            if (out.size() < in.size())
                return host::Error::win32(ERROR_INSUFFICIENT_BUFFER);
            std::memcpy(out.data(), in.data(), in.size());
            bytes_returned = DWORD(in.size());
            return {};
        case 2: {
            if (in.size() < 4)
                return host::Error::win32(ERROR_INVALID_PARAMETER);
            uint32_t address;
            std::memcpy(&address, in.data(), 4);
            g_state.last_string = TRY(host::read_program_string(address, MAX_PATH));
            return {};
        }
        case 3:
            return host::Error::win32(ERROR_NOT_READY);
        default:
            return host::Error::win32(ERROR_INVALID_PARAMETER);
        }
    }
    host::ErrorOr<DWORD> read(std::span<uint8_t> buffer) override
    {
        size_t n = std::min<size_t>(buffer.size(), 3);
        std::memcpy(buffer.data(), "tst", n);
        return DWORD(n);
    }
    host::ErrorOr<DWORD> write(std::span<const uint8_t> buffer) override
    {
        g_state.written += buffer.size();
        return DWORD(buffer.size());
    }
};

class TestDriver final : public host::StreamDriver {
public:
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD access, DWORD share) override
    {
        if (g_state.opens > 0 && share == 0)
            return host::Error::win32(ERROR_SHARING_VIOLATION);
        ++g_state.opens;
        g_state.last_access = access;
        return std::unique_ptr<host::StreamOpen>(new TestOpen);
    }
};
HOST_STREAM_DRIVER(u"TST1:", TestDriver);

HANDLE open_device(const char16_t* name, DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD share = 0)
{
    return CreateFileW(name, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

TEST(Stream, OpensRouteToTheDriverByName)
{
    ASSERT_FALSE(host::faults::clear().is_error());
    struct Case {
        const char16_t* name;
        bool opens;
        DWORD error;
    };
    const Case cases[] = {
        { u"TST1:", true, 0 },
        { u"tst1:", true, 0 },
        { u"TST2:", false, ERROR_FILE_NOT_FOUND },
        { u"SPK1:", false, ERROR_FILE_NOT_FOUND },
        { u"TST1", false, ERROR_FILE_NOT_FOUND },      // a file name, and no such file
        { u"\\TST1:", false, ERROR_INVALID_NAME },     // a path with a colon
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        HANDLE device = open_device(cases[i].name);
        EXPECT_EQ(device != INVALID_HANDLE_VALUE, cases[i].opens) << "case " << i;
        if (device == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
        } else {
            EXPECT_EQ(g_state.opens, 1) << "case " << i;
            EXPECT_TRUE(CloseHandle(device));
            EXPECT_EQ(g_state.opens, 0) << "case " << i;
        }
    }
    // The driver sees the access asked for and answers a second exclusive open itself.
    HANDLE first = open_device(u"TST1:", 0);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_state.last_access, 0u);
    EXPECT_EQ(open_device(u"TST1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(first);
}

TEST(Stream, RequestsReadsAndWrites)
{
    HANDLE device = open_device(u"TST1:");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    uint8_t in[4] = { 1, 2, 3, 4 };
    uint8_t out[8] = {};
    DWORD returned = 99;
    EXPECT_TRUE(DeviceIoControl(device, 1, in, 4, out, 8, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(out[3], 4);

    // Errors: the driver's own code; a size without a buffer reaches the driver as an empty buffer.
    EXPECT_FALSE(DeviceIoControl(device, 3, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
    EXPECT_FALSE(DeviceIoControl(device, 1, in, 4, nullptr, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    char buffer[8] = {};
    DWORD done = 0;
    EXPECT_TRUE(ReadFile(device, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "tst");
    EXPECT_TRUE(WriteFile(device, "12345", 5, &done, nullptr));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(g_state.written, 5u);
    // File calls that a device does not have.
    EXPECT_EQ(SetFilePointer(device, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(device));

    // Requests on handles that are not devices.
    test::write_host_file("\\NAND\\plain.bin", "x");
    HANDLE file = CreateFileW(u"\\NAND\\plain.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE not_devices[] = { file, device, INVALID_HANDLE_VALUE, nullptr };
    for (size_t i = 0; i < std::size(not_devices); ++i) {
        EXPECT_FALSE(DeviceIoControl(not_devices[i], 1, in, 4, out, 8, &returned, nullptr)) << "case " << i;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "case " << i;
    }
    CloseHandle(file);
}

TEST(Stream, FaultPointsFailOpensAndRequests)
{
    ASSERT_FALSE(host::faults::clear().is_error());
    ASSERT_FALSE(host::faults::add("open:TST1:").is_error());
    EXPECT_EQ(open_device(u"TST1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEV_NOT_EXIST));
    EXPECT_EQ(g_state.opens, 0);
    HANDLE device = open_device(u"TST1:");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    ASSERT_FALSE(host::faults::add("ioctl:TST1:0x00000001", 2).is_error());
    uint8_t in[4] = {}, out[4] = {};
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, 1, in, 4, out, 4, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, 1, in, 4, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    EXPECT_TRUE(DeviceIoControl(device, 1, in, 4, out, 4, &returned, nullptr));
    CloseHandle(device);
    ASSERT_FALSE(host::faults::clear().is_error());
}

TEST(Stream, ProgramMemoryAtRequestAddresses)
{
    // Static data of the program lies below 4 GiB (programs are linked at fixed low addresses).
    static const char16_t path[] = u"\\NAND\\EBOOT.rom";
    auto address = reinterpret_cast<uintptr_t>(path);
    ASSERT_LT(address, uintptr_t(1) << 32);
    HANDLE device = open_device(u"TST1:");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    uint32_t request[2] = { uint32_t(address), 0 };
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, 2, request, sizeof(request), nullptr, 0, &returned, nullptr));
    EXPECT_EQ(g_state.last_string, u"\\NAND\\EBOOT.rom");

    // Bad addresses are errors, never crashes.
    for (uint32_t bad : { 0u, 8u, 0xFFFFFFF0u }) {
        request[0] = bad;
        EXPECT_FALSE(DeviceIoControl(device, 2, request, sizeof(request), nullptr, 0, &returned, nullptr)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOACCESS)) << bad;
    }
    CloseHandle(device);

    // A string that ends right before an unmapped page is read; one that runs into it is refused.
    void* pages = mmap(reinterpret_cast<void*>(0x30000000), 8192, PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_32BIT, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(munmap(static_cast<char*>(pages) + 4096, 4096), 0);
    auto* end = reinterpret_cast<char16_t*>(static_cast<char*>(pages) + 4096);
    end[-3] = u'o';
    end[-2] = u'k';
    end[-1] = u'\0';
    auto text = host::read_program_string(uint32_t(reinterpret_cast<uintptr_t>(end - 3)), 100);
    ASSERT_FALSE(text.is_error());
    EXPECT_EQ(text.value(), u"ok");
    end[-1] = u'!';
    EXPECT_TRUE(host::read_program_string(uint32_t(reinterpret_cast<uintptr_t>(end - 3)), 100).is_error());
    uint8_t byte;
    EXPECT_TRUE(host::read_program_memory(uint32_t(reinterpret_cast<uintptr_t>(end)), { &byte, 1 }).is_error());
    munmap(pages, 4096);
}
