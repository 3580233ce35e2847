// Physical memory through the platform's calls: VPU_MEM_REQUEST on the display device (pools 0 and 1)
// and the codec (pool 0), blocks shared between programs and given back when a program ends, and
// KernelIoControl backing VirtualAlloc reservations with RAM or the LCD controller's registers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "host/device.h"
#include "host/physmem.h"
#include "lcdc_registers.h"
#include "pkfuncs.h"
#include "test_device.h"
#include "vcu_protocol.h"
#include "windows.h"

namespace {

// Failure comes back as INVALID_HANDLE_VALUE rather than null, so a caller compares with that
// value.
HANDLE open_device(const char16_t* name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The block goes in as the input buffer and there is no output buffer: the driver writes its
// answer into the same block, which is why the parameter is a non-const reference. A smaller size
// makes the driver see a truncated request while the memory behind it stays whole.
BOOL send(HANDLE device, VPU_MEM_REQUEST_BLOCK& request, DWORD size = sizeof(VPU_MEM_REQUEST_BLOCK))
{
    return DeviceIoControl(device, VPU_MEM_REQUEST, &request, size, nullptr, 0, nullptr, nullptr);
}

const host::physmem::PoolRange& range(host::physmem::PoolId id) { return host::physmem::pool(id); }

// The sums are made in 64 bits because a 32-bit one can wrap: 0xFFFFF000 + 0x2000 would become
// 0x1000 and pass as inside. A block that ends exactly at the pool's end counts as inside.
bool inside(const host::physmem::PoolRange& pool, uint32_t physical, uint32_t size)
{
    return physical >= pool.base && uint64_t(physical) + size <= uint64_t(pool.base) + pool.size;
}

} // namespace

TEST(PhysicalMemory, RequestsAnswerAsTheDeviceDoes)
{
    using host::physmem::PoolId;
    HANDLE msc = open_device(u"MSC0:");
    ASSERT_NE(msc, INVALID_HANDLE_VALUE);

    // Allocations: inside their pool, mapped below 4 GiB, at the same memory as physical addressing.
    struct Allocation {
        uint32_t pool;
        uint32_t size;
        PoolId expected_pool;
    };
    // Sizes off the page grid are mixed with two equal 2 MiB blocks of one pool. The last one is
    // 12289 bytes, one byte more than three pages, so an address 4096 bytes into it is still
    // within the block, which a refusal below needs. Entry i here belongs to held[i].
    std::vector<Allocation> allocations = { { 0, 1000, PoolId::Msc0Pool0 }, { 1, 0x200000, PoolId::Msc0Pool1 },
        { 1, 0x200000, PoolId::Msc0Pool1 }, { 0, 3 * 4096 + 1, PoolId::Msc0Pool0 } };
    std::vector<VPU_MEM_REQUEST_BLOCK> held;
    for (size_t i = 0; i < allocations.size(); ++i) {
        VPU_MEM_REQUEST_BLOCK request { allocations[i].pool, MEM_COMMAND_ALLOCATE, 0, 0, allocations[i].size, 0 };
        ASSERT_TRUE(send(msc, request)) << "case " << i << " error " << GetLastError();
        EXPECT_EQ(request.dwResult, 1u) << "case " << i;
        EXPECT_TRUE(inside(range(allocations[i].expected_pool), request.dwPhysical, allocations[i].size)) << "case " << i;
        EXPECT_NE(request.dwVirtual, 0u) << "case " << i;
        // The answer holds the address as a 32-bit word. Widening it through uintptr_t gives a
        // usable pointer because the block is mapped below 4 GiB.
        auto* memory = reinterpret_cast<uint8_t*>(uintptr_t(request.dwVirtual));
        // Each case has its own fill byte, 0x42 for case 2, so a view of a neighbouring block
        // would show the wrong value. Reading the last byte proves the length too: in case 3 that
        // is offset 12288, the first byte of the fourth page.
        std::memset(memory, int(0x40 + i), allocations[i].size);
        auto seen = host::physmem::map(request.dwPhysical, allocations[i].size);
        ASSERT_FALSE(seen.is_error());
        EXPECT_EQ(seen.value()[allocations[i].size - 1], 0x40 + i) << "case " << i;
        // Earlier blocks are still held here, so a repeated physical address would mean that one
        // piece of memory was lent twice.
        for (auto& other : held)
            EXPECT_NE(other.dwPhysical, request.dwPhysical) << "case " << i;
        held.push_back(request);
    }

    // Failure answers leave the result word 0.
    uint32_t pool1_size = range(PoolId::Msc0Pool1).size;
    // The request's last word, dwResult, starts as 7, so a 0 found afterwards must have been
    // written by the refused call.
    struct Refusal {
        const char* what;
        VPU_MEM_REQUEST_BLOCK request;
        DWORD size;
        DWORD error;
    };
    std::vector<Refusal> refusals = {
        { "no pool 2", { 2, MEM_COMMAND_ALLOCATE, 0, 0, 4096, 7 }, 24, ERROR_INVALID_PARAMETER },
        { "exhausted", { 1, MEM_COMMAND_ALLOCATE, 0, 0, pool1_size, 7 }, 24, ERROR_NOT_ENOUGH_MEMORY },
        { "zero bytes", { 0, MEM_COMMAND_ALLOCATE, 0, 0, 0, 7 }, 24, ERROR_INVALID_PARAMETER },
        { "unknown command", { 0, 2, 0, 0, 4096, 7 }, 24, ERROR_INVALID_PARAMETER },
        { "short request", { 0, MEM_COMMAND_ALLOCATE, 0, 0, 4096, 7 }, 20, ERROR_INSUFFICIENT_BUFFER },
        { "free inside a block", { 0, MEM_COMMAND_FREE, held[3].dwPhysical + 4096, held[3].dwVirtual + 4096, 0, 7 }, 24,
            ERROR_INVALID_PARAMETER },
        { "free with another virtual address", { 0, MEM_COMMAND_FREE, held[0].dwPhysical, held[0].dwVirtual + 16, 0, 7 }, 24,
            ERROR_INVALID_PARAMETER },
        { "free in the wrong pool", { 1, MEM_COMMAND_FREE, held[0].dwPhysical, held[0].dwVirtual, 0, 7 }, 24, ERROR_INVALID_PARAMETER },
        { "free of a never-allocated address", { 0, MEM_COMMAND_FREE, 0x12345000, 0x12345000, 0, 7 }, 24, ERROR_INVALID_PARAMETER },
    };
    // The refusals run while all four blocks are held. That is what makes the whole-pool request
    // fail with ERROR_NOT_ENOUGH_MEMORY; the same request succeeds at the end of the test.
    for (auto& refusal : refusals) {
        VPU_MEM_REQUEST_BLOCK request = refusal.request;
        // Clearing the error first ties the code read below to this call and not to an earlier
        // case.
        SetLastError(0);
        EXPECT_FALSE(send(msc, request, refusal.size)) << refusal.what;
        EXPECT_EQ(GetLastError(), refusal.error) << refusal.what;
        // The full request is six 32-bit words, 24 bytes. The 20-byte case ends just before
        // dwResult, so no answer can be expected in it.
        if (refusal.size >= 24) {
            EXPECT_EQ(request.dwResult, 0u) << refusal.what;
        }
    }

    // Frees: each block once.
    for (size_t i = 0; i < held.size(); ++i) {
        // A block is named by its pool and both addresses; the size word stays 0 in a free.
        VPU_MEM_REQUEST_BLOCK request { allocations[i].pool, MEM_COMMAND_FREE, held[i].dwPhysical, held[i].dwVirtual, 0, 0 };
        EXPECT_TRUE(send(msc, request)) << "free " << i;
        EXPECT_EQ(request.dwResult, 1u) << "free " << i;
        VPU_MEM_REQUEST_BLOCK again { allocations[i].pool, MEM_COMMAND_FREE, held[i].dwPhysical, held[i].dwVirtual, 0, 0 };
        EXPECT_FALSE(send(msc, again)) << "second free " << i;
    }
    // With everything back, the whole pool is one block again.
    VPU_MEM_REQUEST_BLOCK whole { 1, MEM_COMMAND_ALLOCATE, 0, 0, pool1_size, 0 };
    ASSERT_TRUE(send(msc, whole));
    EXPECT_EQ(whole.dwPhysical, range(PoolId::Msc0Pool1).base);
    // Leaving the whole pool allocated would make later pool 1 requests in this program fail.
    VPU_MEM_REQUEST_BLOCK back { 1, MEM_COMMAND_FREE, whole.dwPhysical, whole.dwVirtual, 0, 0 };
    EXPECT_TRUE(send(msc, back));
    CloseHandle(msc);
}

namespace {

// The two programs signal each other through files here: the child creates "held" and the parent
// creates "release".
std::filesystem::path exchange_file(const char* name) { return host::hw_dir() / name; }

// Polls for up to about 10 seconds, 1000 waits of 10 ms, and looks at existence alone. A file must
// therefore be complete by the time it appears under its final name.
bool wait_for_file(const std::filesystem::path& path)
{
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// Allocates the whole of pool 1, fills it, says where it is, and holds it until told to end; then
// ends without freeing.
TEST_CHILD(hold_pool1)
{
    HANDLE msc = open_device(u"MSC0:");
    // The exit code tells the parent what happened: 1 means no device or no block, 2 means that no
    // release signal came in time, 0 is the expected end.
    VPU_MEM_REQUEST_BLOCK request { 1, MEM_COMMAND_ALLOCATE, 0, 0, host::physmem::pool(host::physmem::PoolId::Msc0Pool1).size, 0 };
    if (msc == INVALID_HANDLE_VALUE || !send(msc, request))
        return 1;
    std::memset(reinterpret_cast<void*>(uintptr_t(request.dwVirtual)), 0x5A, request.dwSize);
    // The number is written under a temporary name and renamed afterwards, so the parent cannot
    // find "held" while it is still empty. The unnamed stream is destroyed at the end of this
    // statement, which flushes and closes the file before the rename.
    std::ofstream(exchange_file("held.tmp")) << request.dwPhysical;
    std::filesystem::rename(exchange_file("held.tmp"), exchange_file("held"));
    if (!wait_for_file(exchange_file("release")))
        return 2;
    return 0;
}

TEST(PhysicalMemory, BlocksAreSharedAndGivenBackWhenTheirProgramEnds)
{
    std::error_code ec;
    // Files left by an earlier run would satisfy the waits at once, so they go before the child
    // starts. The error_code form keeps a missing file from throwing.
    std::filesystem::remove(exchange_file("held"), ec);
    std::filesystem::remove(exchange_file("release"), ec);
    int child = test::start_child("hold_pool1");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(wait_for_file(exchange_file("held")));
    uint32_t physical = 0;
    std::ifstream(exchange_file("held")) >> physical;
    auto& pool1 = host::physmem::pool(host::physmem::PoolId::Msc0Pool1);
    EXPECT_EQ(physical, pool1.base);

    // The same memory at the same physical address in this program.
    auto seen = host::physmem::map(physical, pool1.size);
    ASSERT_FALSE(seen.is_error());
    // The first and last bytes together show that the mapping covers the whole pool and not just
    // its first page.
    EXPECT_EQ(seen.value()[0], 0x5A);
    EXPECT_EQ(seen.value()[pool1.size - 1], 0x5A);

    // While the other program lives, its block is not ours to take or free.
    HANDLE msc = open_device(u"MSC0:");
    VPU_MEM_REQUEST_BLOCK more { 1, MEM_COMMAND_ALLOCATE, 0, 0, 4096, 0 };
    EXPECT_FALSE(send(msc, more));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    // The free below uses the block's matching address pair, so its refusal comes from who owns
    // the block and not from a wrong address.
    auto virtual_address = host::physmem::virtual_of(physical, 1);
    ASSERT_FALSE(virtual_address.is_error());
    VPU_MEM_REQUEST_BLOCK steal { 1, MEM_COMMAND_FREE, physical, virtual_address.value(), 0, 0 };
    EXPECT_FALSE(send(msc, steal));

    std::ofstream(exchange_file("release")) << "";
    // The child must have ended before the pool is asked for again, since its block comes back
    // with its end.
    EXPECT_EQ(test::wait_child(child), 0);

    // It ended without freeing: the pool is whole again.
    VPU_MEM_REQUEST_BLOCK whole { 1, MEM_COMMAND_ALLOCATE, 0, 0, pool1.size, 0 };
    ASSERT_TRUE(send(msc, whole)) << GetLastError();
    EXPECT_EQ(whole.dwPhysical, pool1.base);
    VPU_MEM_REQUEST_BLOCK back { 1, MEM_COMMAND_FREE, whole.dwPhysical, whole.dwVirtual, 0, 0 };
    EXPECT_TRUE(send(msc, back));
    CloseHandle(msc);
}

TEST(PhysicalMemory, KernelMapsPhysicalMemoryIntoReservations)
{
    // The LCD controller's register block, as the renderer maps it.
    void* registers = VirtualAlloc(nullptr, LCDC_WINDOW_SIZE, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(registers, nullptr);
    EXPECT_LT(uint64_t(uintptr_t(registers)) + LCDC_WINDOW_SIZE, 1ULL << 32);
    // The request is three words: the physical address divided by 256, the virtual address and the
    // size in bytes. The virtual address has one 32-bit word, hence the check above that the
    // reservation ends below 4 GiB.
    uint32_t map[3] = { LCDC_PHYSICAL >> 8, uint32_t(uintptr_t(registers)), LCDC_WINDOW_SIZE };
    ASSERT_TRUE(KernelIoControl(IOCTL_MAP_PHYSICAL, map, sizeof(map), nullptr, 0, nullptr)) << GetLastError();
    // Volatile keeps the compiler from dropping or merging stores whose effect is read through
    // another mapping. The offsets are in bytes, so 0x78 / 4 is word 30 and 0x120 / 4 is word 72.
    auto* words = static_cast<volatile uint32_t*>(registers);
    words[0x78 / 4] = 0x1000811A;
    words[0x120 / 4] = 0xCAFEF00D;
    auto seen = host::physmem::map(LCDC_PHYSICAL, LCDC_WINDOW_SIZE);
    ASSERT_FALSE(seen.is_error());
    uint32_t value;
    std::memcpy(&value, seen.value() + 0x78, 4);
    EXPECT_EQ(value, 0x1000811Au);
    std::memcpy(&value, seen.value() + 0x120, 4);
    EXPECT_EQ(value, 0xCAFEF00Du);

    // RAM of an allocated block, seen through a second mapping.
    HANDLE msc = open_device(u"MSC0:");
    VPU_MEM_REQUEST_BLOCK block { 1, MEM_COMMAND_ALLOCATE, 0, 0, 8192, 0 };
    ASSERT_TRUE(send(msc, block));
    void* window = VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(window, nullptr);
    uint32_t ram[3] = { block.dwPhysical >> 8, uint32_t(uintptr_t(window)), 8192 };
    ASSERT_TRUE(KernelIoControl(IOCTL_MAP_PHYSICAL, ram, sizeof(ram), nullptr, 0, nullptr));
    // Byte 8191 is the last of the second page, so both pages must have been mapped for the value
    // to reach the block's own address.
    static_cast<uint8_t*>(window)[8191] = 0x77;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(uintptr_t(block.dwVirtual))[8191], 0x77);

    struct Refusal {
        const char* what;
        DWORD code;
        uint32_t words[3];
        DWORD size;
        DWORD error;
    };
    // Ordinary usable memory that no VirtualAlloc reservation covers, for the first refusal.
    void* unrelated = LocalAlloc(LPTR, 8192);
    // The window is 8192 bytes, so 3 * 4096 runs one page past it. Dividing by 256 lets a request
    // name addresses finer than a page: adding 256 raises the word by 1 and gives a well-formed
    // address off the page grid. The 8-byte input leaves out the size word.
    std::vector<Refusal> refusals = {
        { "not a reservation", IOCTL_MAP_PHYSICAL, { block.dwPhysical >> 8, uint32_t(uintptr_t(unrelated)), 4096 }, 12,
            ERROR_INVALID_PARAMETER },
        { "beyond the reservation", IOCTL_MAP_PHYSICAL, { block.dwPhysical >> 8, uint32_t(uintptr_t(window)), 3 * 4096 }, 12,
            ERROR_INVALID_PARAMETER },
        { "no memory there", IOCTL_MAP_PHYSICAL, { 0x10000000 >> 8, uint32_t(uintptr_t(window)), 4096 }, 12,
            ERROR_INVALID_ADDRESS },
        { "not on a page", IOCTL_MAP_PHYSICAL, { (block.dwPhysical + 256) >> 8, uint32_t(uintptr_t(window)), 4096 }, 12,
            ERROR_INVALID_PARAMETER },
        { "short input", IOCTL_MAP_PHYSICAL, { block.dwPhysical >> 8, uint32_t(uintptr_t(window)), 4096 }, 8,
            ERROR_INVALID_PARAMETER },
        { "unknown request", 0x00222E6C, { 0, MEM_COMMAND_FREE, 0 }, 12, ERROR_NOT_SUPPORTED },
    };
    for (auto& refusal : refusals) {
        SetLastError(0);
        EXPECT_FALSE(KernelIoControl(refusal.code, refusal.words, refusal.size, nullptr, 0, nullptr)) << refusal.what;
        EXPECT_EQ(GetLastError(), refusal.error) << refusal.what;
    }
    LocalFree(unrelated);

    EXPECT_TRUE(VirtualFree(window, 0, MEM_RELEASE));
    // The first release ended the reservation, so the same address no longer names one.
    EXPECT_FALSE(VirtualFree(window, 0, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(registers, 0, MEM_RELEASE));
    VPU_MEM_REQUEST_BLOCK back { 1, MEM_COMMAND_FREE, block.dwPhysical, block.dwVirtual, 0, 0 };
    EXPECT_TRUE(send(msc, back));
    CloseHandle(msc);
}

TEST(PhysicalMemory, VirtualAllocCommitsInsideReservationsOnly)
{
    auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(uintptr_t(base) % 0x10000, 0u);
    // Commits just the second page of the reservation. Offset 0x1FFF, written next, is that page's
    // last byte.
    ASSERT_EQ(VirtualAlloc(base + 0x1000, 0x1000, MEM_COMMIT, PAGE_READWRITE), base + 0x1000);
    base[0x1FFF] = 1;
    EXPECT_TRUE(VirtualFree(base + 0x1000, 0x1000, MEM_DECOMMIT));

    struct Case {
        const char* what;
        void* address;
        DWORD size, type, protect, error;
    };
    // A stack variable gives a valid address that belongs to no reservation.
    int local = 0;
    // The last case starts inside the 0x20000-byte reservation but ends at 0x21000, one page
    // beyond it, so the check has to cover the end of the range as well as its start.
    std::vector<Case> cases = {
        { "size 0", nullptr, 0, MEM_RESERVE, PAGE_NOACCESS, ERROR_INVALID_PARAMETER },
        { "unknown protection", nullptr, 4096, MEM_RESERVE, 0x80, ERROR_INVALID_PARAMETER },
        { "neither reserve nor commit", nullptr, 4096, MEM_DECOMMIT, PAGE_NOACCESS, ERROR_INVALID_PARAMETER },
        { "commit outside any reservation", &local, 4096, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS },
        { "commit past the reservation", base + 0x1F000, 0x2000, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS },
    };
    for (auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_FALSE(VirtualFree(base + 0x1000, 0, MEM_RELEASE)); // not the reservation's start
    EXPECT_FALSE(VirtualFree(base, 0x1000, MEM_RELEASE));     // a release is of the whole
    // Succeeds only if the two refused releases left the reservation as it was.
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}
