// LocalAlloc, LocalFree, LocalSize.
//
// The device is a 32-bit machine and its device requests carry 32-bit pointers, so every block lies
// below 4 GiB: blocks come from mappings made with MAP_32BIT (the low 2 GiB of the address space).
// Blocks up to 64 KiB are carved from 1 MiB chunks by size class and reused through per-class free
// lists; larger ones get a mapping of their own that LocalFree returns. A header in front of every
// block lets LocalFree and LocalSize refuse pointers that are no live block of ours instead of
// corrupting the heap.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "host/api.h"
#include "host/faults.h"
#include "winbase.h"

// gcc says __SANITIZE_ADDRESS__; clang (the sanitizer and fuzz builds) only answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WITH_ASAN 1
#endif
#endif
#if defined(WITH_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#define IS_POISONED(address, size) (__asan_region_is_poisoned(address, size) != nullptr)
#else
#define POISON(address, size) ((void)(address), (void)(size))
#define UNPOISON(address, size) ((void)(address), (void)(size))
#define IS_POISONED(address, size) false
#endif

namespace {

constexpr uint64_t k_live = 0x4B434F4C4C41434CULL;  // a block handed out
constexpr uint64_t k_freed = 0x44454552464C434CULL; // a block given back
constexpr size_t k_header = 32;
constexpr size_t k_smallest_class = 5;  // 32 bytes, header included
constexpr size_t k_largest_class = 16;  // 64 KiB
constexpr size_t k_chunk = 1 << 20;
constexpr uint32_t k_own_mapping = 0xFFFFFFFF;

struct Header {
    uint64_t state;
    uint64_t size;  // as asked for
    union {
        uint64_t mapping_size;  // a live block with a mapping of its own
        Header* next_free;      // a free block in its class's list (the smallest class has no room
                                // for a link behind its header)
    };
    uint32_t size_class;
    uint32_t reserved;
};
static_assert(sizeof(Header) == k_header);

constexpr uint64_t k_four_gib = 1ULL << 32;
constexpr uint32_t k_flags = LMEM_FIXED | LMEM_ZEROINIT | 0x0002; // 0x0002: moveable, served as fixed

// Low memory for the allocator: MAP_32BIT first, then a mapping that merely happens to be low.
void* map_low(size_t size, int extra_flags = 0)
{
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | extra_flags, -1, 0);
    if (map != MAP_FAILED)
        return map;
    map = mmap(reinterpret_cast<void*>(0x80000000ULL), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    if (reinterpret_cast<uint64_t>(map) + size > k_four_gib) {
        munmap(map, size);
        return nullptr;
    }
    return map;
}

enum class Fill {
    Any,
    Zeros,
};

class LocalHeap {
public:
    void* allocate(size_t size, Fill fill)
    {
        void* block = place(size, fill);
        if (block && fill == Fill::Zeros)
            std::memset(block, 0, size);
        return block;
    }

    bool release(void* block)
    {
        std::lock_guard guard(m_lock);
        Header* header = live_header(block);
        if (!header)
            return false;
        header->state = k_freed;
        if (header->size_class == k_own_mapping) {
            m_regions.erase(reinterpret_cast<uintptr_t>(header));
            munmap(header, header->mapping_size);
            return true;
        }
        size_t size_class = header->size_class;
        header->next_free = m_free[size_class];
        m_free[size_class] = header;
        POISON(block, (size_t(1) << size_class) - k_header);
        return true;
    }

    // The size asked for, or nothing for a pointer that is no live block.
    std::optional<size_t> size_of(void* block)
    {
        std::lock_guard guard(m_lock);
        Header* header = live_header(block);
        if (!header)
            return std::nullopt;
        return header->size;
    }

private:
    // Finds room for the block; `fill` comes back as Any when the room is known to be zeros.
    void* place(size_t size, Fill& fill)
    {
        size_t total = size + k_header;
        Header* header;
        if (total <= (size_t(1) << k_largest_class)) {
            size_t size_class = k_smallest_class;
            while ((size_t(1) << size_class) < total)
                ++size_class;
            std::lock_guard guard(m_lock);
            header = take_small(size_class);
            if (!header)
                return nullptr;
            UNPOISON(header, k_header);
            header->size_class = uint32_t(size_class);
            header->mapping_size = 0;
            header->state = k_live;
            header->size = size;
        } else {
            size_t page = size_t(sysconf(_SC_PAGESIZE));
            size_t mapping = (total + page - 1) / page * page;
            // A fresh mapping is zeros already. Its pages are made in one call when they are to be
            // written anyway: a fault per page costs several times as much.
            header = static_cast<Header*>(map_low(mapping, fill == Fill::Zeros ? MAP_POPULATE : 0));
            if (!header)
                return nullptr;
            fill = Fill::Any;
            std::lock_guard guard(m_lock);
            m_regions[reinterpret_cast<uintptr_t>(header)] = mapping;
            header->size_class = k_own_mapping;
            header->mapping_size = mapping;
            header->state = k_live;
            header->size = size;
        }
        void* block = reinterpret_cast<char*>(header) + k_header;
        UNPOISON(block, size);
        return block;
    }

    Header* take_small(size_t size_class)
    {
        if (Header* header = m_free[size_class]) {
            m_free[size_class] = header->next_free;
            return header;
        }
        // Blocks sit at multiples of their own size inside the chunk (see live_header).
        size_t block_size = size_t(1) << size_class;
        size_t offset = (m_chunk_used + block_size - 1) & ~(block_size - 1);
        if (!m_chunk || offset + block_size > k_chunk) {
            void* chunk = map_low(k_chunk);
            if (!chunk)
                return nullptr;
            m_regions[reinterpret_cast<uintptr_t>(chunk)] = k_chunk;
            POISON(chunk, k_chunk);
            m_chunk = static_cast<char*>(chunk);
            offset = 0;
        }
        m_chunk_used = offset + block_size;
        return reinterpret_cast<Header*>(m_chunk + offset);
    }

    // The header of a live block of this heap: the pointer must lie inside one of our mappings, on a
    // block boundary (a header that is ours says so), and not have been freed.
    Header* live_header(void* block)
    {
        auto address = reinterpret_cast<uintptr_t>(block);
        if (address < k_header || address % 16 != 0)
            return nullptr;
        uintptr_t header_address = address - k_header;
        auto region = m_regions.upper_bound(header_address);
        if (region == m_regions.begin())
            return nullptr;
        --region;
        if (header_address + k_header > region->first + region->second)
            return nullptr;
        auto* header = reinterpret_cast<Header*>(header_address);
        // Blocks inside a chunk start at multiples of their class size from the chunk's start; a
        // pointer into the middle of a block is refused before its bytes are read as a header.
        uintptr_t offset = header_address - region->first;
        if (offset % (size_t(1) << k_smallest_class) != 0)
            return nullptr;
        // Headers of live and free blocks are never poisoned; unused chunk space is.
        if (IS_POISONED(header, k_header))
            return nullptr;
        bool live = header->state == k_live;
        if (live && header->size_class != k_own_mapping && offset % (size_t(1) << header->size_class) != 0)
            live = false;
        if (live && header->size_class == k_own_mapping && offset != 0)
            live = false;
        return live ? header : nullptr;
    }

    std::mutex m_lock;
    std::array<Header*, k_largest_class + 1> m_free {};
    std::map<uintptr_t, size_t> m_regions; // start -> length of every mapping we made
    char* m_chunk { nullptr }; // the chunk small blocks are carved from
    size_t m_chunk_used { 0 };
};

LocalHeap& heap()
{
    static auto* instance = new LocalHeap; // blocks may be freed by threads still running at exit
    return *instance;
}

} // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    API_ENTRY();
    if (uFlags & ~k_flags)
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    // Nothing of that size fits a 32-bit address space.
    if (uBytes >= (k_four_gib >> 1) || host::faults::should_fail_alloc(uBytes))
        return host::fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    void* block = heap().allocate(uBytes, (uFlags & LMEM_ZEROINIT) ? Fill::Zeros : Fill::Any);
    if (!block)
        return host::fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    return block;
}

HLOCAL LocalFree(HLOCAL hMem)
{
    API_ENTRY();
    if (!hMem)
        return nullptr;
    if (!heap().release(hMem))
        return host::fail(ERROR_INVALID_HANDLE, hMem);
    return nullptr;
}

SIZE_T LocalSize(HLOCAL hMem)
{
    API_ENTRY();
    auto size = heap().size_of(hMem);
    if (!size)
        return host::fail(ERROR_INVALID_HANDLE, 0);
    return *size;
}
