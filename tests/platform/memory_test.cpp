// LocalAlloc, LocalFree, LocalSize: addresses below 4 GiB, zero-fill, refused pointers, the alloc
// fault point.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "host/faults.h"
#include "test_device.h"
#include "windows.h"

namespace {
// The sum is the address just past the block, so it may equal 4 GiB: a block at 0xFFFFF000 of size
// 0x1000 ends at 0x100000000 and passes. The arithmetic is 64-bit, so the sum doesn't wrap.
bool below_4_gib(const void* block, size_t size)
{
    return reinterpret_cast<uint64_t>(block) + size <= (uint64_t(1) << 32);
}
}

TEST(LocalAlloc, BlocksLieBelow4GiBAndKeepTheirSize)
{
    // The sizes include zero and lie on both sides of 32 and 65536, up to 8 MiB.
    const size_t sizes[] = { 0, 1, 31, 32, 100, 4096, 65536 - 32, 65536, 1 << 20, 8 << 20 };
    std::vector<HLOCAL> blocks;
    for (size_t size : sizes) {
        HLOCAL block = LocalAlloc(LMEM_FIXED, size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_TRUE(below_4_gib(block, size)) << size << " at " << block;
        // The alignment holds for every size, even for blocks of 0 or 1 byte.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
        // The size asked for comes back, not a rounded one: 31 gives 31.
        EXPECT_EQ(LocalSize(block), size);
        std::memset(block, 0xA5, size); // the whole block is usable
        blocks.push_back(block);
    }
    // Freed only now, so that all the blocks were live together.
    for (HLOCAL block : blocks)
        EXPECT_EQ(LocalFree(block), nullptr);
}

// Blocks of the smallest class have no room behind their header: freeing one must not touch its
// neighbour.
TEST(LocalAlloc, FreeingAnEmptyBlockLeavesItsNeighbourAlone)
{
    std::vector<HLOCAL> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back(LocalAlloc(LMEM_FIXED, 0));
    // Blocks 0, 2, 4 and 6 go first, leaving 1, 3, 5 and 7 to be checked for damage.
    for (size_t i = 0; i < blocks.size(); i += 2)
        EXPECT_EQ(LocalFree(blocks[i]), nullptr);
    for (size_t i = 1; i < blocks.size(); i += 2) {
        // LocalSize returns 0 for an empty block and also for a refused pointer, so only the last
        // error tells them apart.
        SetLastError(0);
        EXPECT_EQ(LocalSize(blocks[i]), 0u);
        EXPECT_EQ(GetLastError(), 0u) << "block " << i;
        EXPECT_EQ(LocalFree(blocks[i]), nullptr) << "block " << i;
    }
}

TEST(LocalAlloc, LptrZeroFillsEvenReusedBlocks)
{
    for (size_t size : { size_t(200), size_t(100000) }) {
        // Each round leaves the block full of 0xFF, so if a later round gets the same memory back,
        // bytes that were not cleared show up.
        for (int round = 0; round < 3; ++round) {
            auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, size));
            ASSERT_NE(block, nullptr);
            for (size_t i = 0; i < size; ++i) {
                ASSERT_EQ(block[i], 0) << "size " << size << " round " << round << " byte " << i;
            }
            std::memset(block, 0xFF, size);
            LocalFree(block);
        }
    }
}

TEST(LocalAlloc, LargeBlocksAreWholeZeroedAndTheirOwn)
{
    // Large blocks of varied sizes come and go while others stay: each is zeroed (a fresh mapping
    // is not cleared again), usable to its end, and keeps its bytes.
    const size_t sizes[] = { 1 << 20, 1 << 20, 3 << 20, 600000, 1 << 20, 70000, 5 << 20, 2 << 20, 1 << 20 };
    std::vector<unsigned char*> held;
    // The second round runs after everything from the first was freed, so its requests can meet
    // memory that was already written.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < std::size(sizes); ++i) {
            size_t size = sizes[i];
            auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, size));
            ASSERT_NE(block, nullptr) << i;
            EXPECT_TRUE(below_4_gib(block, size)) << i;
            EXPECT_EQ(LocalSize(block), size) << i;
            // The step is a little below 4096, so every whole 4096-byte page gets at least one
            // sample, without reading each byte.
            for (size_t at = 0; at < size; at += 4093)
                ASSERT_EQ(block[at], 0) << "block " << i << " byte " << at;
            // The fill depends on the index, so two blocks live at once hold different bytes and
            // an overlap would show.
            std::memset(block, 0x3C + int(i), size);
            // Every other block stays live while the next ones come and go.
            if (i % 2)
                held.push_back(block);
            else
                EXPECT_EQ(LocalFree(block), nullptr) << i;
        }
        for (size_t i = 0; i < held.size(); ++i) {
            // Only odd indices were kept, so held[i] was made from sizes[2 * i + 1]. For i = 2
            // that is index 5: 70000 bytes filled with 0x41.
            size_t size = sizes[(2 * i + 1) % std::size(sizes)];
            EXPECT_EQ(held[i][0], 0x3C + int((2 * i + 1) % std::size(sizes))) << i;
            EXPECT_EQ(held[i][size - 1], 0x3C + int((2 * i + 1) % std::size(sizes))) << i;
            EXPECT_EQ(LocalFree(held[i]), nullptr);
            // LocalFree returns null on success and the pointer itself on failure.
            EXPECT_EQ(LocalFree(held[i]), held[i]) << "freed twice";
        }
        // The index formula above counts from the start of held, so the next round must begin with
        // an empty list.
        held.clear();
    }
}

TEST(LocalAlloc, RefusesPointersThatAreNoLiveBlock)
{
    int on_stack = 0;
    auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, 64));
    auto* big = static_cast<char*>(LocalAlloc(LMEM_FIXED, 200000));
    ASSERT_NE(block, nullptr);
    ASSERT_NE(big, nullptr);
    struct Case {
        const char* name;
        void* pointer;
    };
    // The null pointer marks the malloc row, which is filled in inside the loop.
    const Case cases[] = {
        { "a stack address", &on_stack },
        { "inside a block", block + 16 },
        { "inside a large block", big + 4096 },
        { "a malloc block", nullptr },
    };
    void* from_malloc = std::malloc(64);
    // Taken by copy, because the array is const and the malloc row has to be changed.
    for (auto entry : cases) {
        if (!entry.pointer)
            entry.pointer = from_malloc;
        SetLastError(0);
        EXPECT_EQ(LocalSize(entry.pointer), 0u) << entry.name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << entry.name;
        SetLastError(0);
        EXPECT_EQ(LocalFree(entry.pointer), entry.pointer) << entry.name;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << entry.name;
    }
    std::free(from_malloc);
    // Freeing null is no error and returns null, which is also the success value.
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    // The block is still live here: the refused calls with a pointer into its middle must not have
    // released it.
    EXPECT_EQ(LocalFree(block), nullptr);
    // A second free is refused instead of corrupting the free list.
    SetLastError(0);
    EXPECT_EQ(LocalFree(block), block);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(LocalFree(big), nullptr);
    EXPECT_EQ(LocalFree(big), big);
}

TEST(LocalAlloc, FailuresSayNotEnoughMemory)
{
    struct Case {
        const char* name;
        UINT flags;
        SIZE_T size;
        DWORD error;
    };
    // The cast comes before the shift because 3 << 30 does not fit an int. The flags row asks for
    // only 16 bytes, so its failure can't come from the size.
    const Case cases[] = {
        { "more than a 32-bit machine has", LMEM_FIXED, SIZE_T(3) << 30, ERROR_NOT_ENOUGH_MEMORY },
        { "unknown flags", 0x8000, 16, ERROR_INVALID_PARAMETER },
    };
    for (auto& entry : cases) {
        SetLastError(0);
        EXPECT_EQ(LocalAlloc(entry.flags, entry.size), nullptr) << entry.name;
        EXPECT_EQ(GetLastError(), entry.error) << entry.name;
    }
}

TEST(LocalAlloc, TheAllocFaultFailsLargeEnoughRequests)
{
    // The limit includes its own value. The request for 1048575 bytes passes and does not use up
    // the fault, which then hits the one for 1048576.
    ASSERT_FALSE(host::faults::add("alloc:>=1048576", 1, 1).is_error());
    HLOCAL small = LocalAlloc(LPTR, 1048575);
    EXPECT_NE(small, nullptr);
    SetLastError(0);
    EXPECT_EQ(LocalAlloc(LPTR, 1048576), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    // Armed for one call only.
    HLOCAL next = LocalAlloc(LPTR, 1048576);
    EXPECT_NE(next, nullptr);
    LocalFree(small);
    LocalFree(next);
    // Faults are not tied to one test, so they are cleared before the next one allocates.
    ASSERT_FALSE(host::faults::clear().is_error());
}

TEST(LocalAlloc, ThreadsAllocateAndFreeAtOnce)
{
    std::vector<std::thread> threads;
    // Threads only count their failures here; the total is judged once, after all have been
    // joined.
    std::atomic<int> bad { 0 };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> blocks;
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 16 to 3015. For i = 100 and t = 2 it is 16 + 3702 % 3000 = 718.
                size_t size = 16 + size_t((i * 37 + t) % 3000);
                auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, size));
                if (!block) {
                    ++bad;
                    continue;
                }
                // Each thread writes its own number, so a block handed to two threads at once can
                // show a foreign byte.
                std::memset(block, t, size);
                blocks.push_back(block);
                // Every third round frees the oldest block, so the list grows by two in three
                // rounds. It can't be empty here, as a block was just added. If nothing fails, 667
                // are freed here and 1333 in the loop below.
                if (i % 3 == 0) {
                    unsigned char* first = blocks.front();
                    if (first[0] != t || LocalSize(first) == 0 || LocalFree(first) != nullptr)
                        ++bad;
                    blocks.erase(blocks.begin());
                }
            }
            for (auto* block : blocks) {
                if (LocalFree(block) != nullptr)
                    ++bad;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(bad.load(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a compiler without __has_feature could not parse it in the same
// condition.
#define MEMORY_TEST_ASAN 1
#endif
#endif
#if defined(MEMORY_TEST_ASAN)
#include <sanitizer/asan_interface.h>

// Under AddressSanitizer (with gcc and with clang alike) a block's bytes are usable exactly while it
// is live: the bytes behind its size and a freed block are poisoned, so overruns and use after
// LocalFree are reported.
TEST(LocalAlloc, SanitizerSeesOverrunsAndUseAfterFree)
{
    // Sizes 1 and 100 are no multiple of the 8 bytes that AddressSanitizer tracks as a unit, so
    // the limit has to be exact within such a unit.
    for (size_t size : { size_t(1), size_t(24), size_t(100), size_t(4000) }) {
        auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, size));
        ASSERT_NE(block, nullptr) << size;
        // A null result means that no byte of the region is poisoned; otherwise it is the address
        // of the first one.
        EXPECT_EQ(__asan_region_is_poisoned(block, size), nullptr) << size;
        EXPECT_TRUE(__asan_address_is_poisoned(block + size)) << size;
        ASSERT_EQ(LocalFree(block), nullptr) << size;
        // This only asks about the address. Reading the freed block would end the test run with a
        // report.
        EXPECT_TRUE(__asan_address_is_poisoned(block)) << size;
    }
}
#endif
