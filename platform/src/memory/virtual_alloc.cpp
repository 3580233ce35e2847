// VirtualAlloc and VirtualFree: reservations of address space below 4 GiB and commits inside them.
//
// A reservation is an inaccessible private mapping made with MAP_32BIT, rounded to the device's
// 64 KiB allocation granularity; a commit makes pages of it accessible with the asked protection; a
// release unmaps the whole reservation (including physical memory that KernelIoControl mapped into
// it). Only the reservations made here are accepted by commit, decommit, release and the kernel's
// physical mapping.
#include <sys/mman.h>

#include <map>
#include <mutex>

#include "host/api.h"
#include "memory/reservations.h"
#include "winbase.h"

namespace {

constexpr uintptr_t k_granularity = 64 * 1024;
constexpr uintptr_t k_page = 4096;
constexpr uint64_t k_four_gib = 1ULL << 32;

std::mutex g_lock;
std::map<uintptr_t, size_t>& reservations()
{
    static auto* map = new std::map<uintptr_t, size_t>; // base -> length
    return *map;
}

// The reservation holding the range, under g_lock.
std::map<uintptr_t, size_t>::iterator holder(uintptr_t address, size_t size)
{
    auto& map = reservations();
    auto it = map.upper_bound(address);
    if (it == map.begin())
        return map.end();
    --it;
    if (address + size > it->first + it->second)
        return map.end();
    return it;
}

int protection_of(DWORD protect)
{
    switch (protect) {
    case PAGE_NOACCESS:
        return PROT_NONE;
    case PAGE_READONLY:
        return PROT_READ;
    case PAGE_READWRITE:
        return PROT_READ | PROT_WRITE;
    default:
        return -1;
    }
}

void* reserve(size_t size)
{
    // Over-reserve so the range can start on a granularity boundary, then give back the ends.
    size_t span = size + k_granularity;
    void* map = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    auto start = reinterpret_cast<uintptr_t>(map);
    uintptr_t base = (start + k_granularity - 1) & ~(k_granularity - 1);
    if (base > start)
        munmap(map, base - start);
    if (start + span > base + size)
        munmap(reinterpret_cast<void*>(base + size), start + span - (base + size));
    if (base + size > k_four_gib) {
        munmap(reinterpret_cast<void*>(base), size);
        return nullptr;
    }
    return reinterpret_cast<void*>(base);
}

} // namespace

namespace host::memory {

bool is_reserved(uintptr_t address, size_t size)
{
    std::lock_guard guard(g_lock);
    return holder(address, size) != reservations().end();
}

} // namespace host::memory

LPVOID VirtualAlloc(LPVOID lpAddress, DWORD dwSize, DWORD flAllocationType, DWORD flProtect)
{
    API_ENTRY();
    int protection = protection_of(flProtect);
    bool wants_reserve = flAllocationType & MEM_RESERVE;
    bool wants_commit = flAllocationType & MEM_COMMIT;
    if (dwSize == 0 || protection < 0 || (flAllocationType & ~DWORD(MEM_RESERVE | MEM_COMMIT))
        || !(wants_reserve || wants_commit)) {
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    }
    std::lock_guard guard(g_lock);
    if (wants_reserve) {
        // Placing a reservation at a caller's address is not needed by anything we run.
        if (lpAddress)
            return host::fail(ERROR_INVALID_ADDRESS, nullptr);
        size_t size = (size_t(dwSize) + k_page - 1) & ~(k_page - 1);
        void* base = reserve(size);
        if (!base)
            return host::fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
        if (wants_commit && protection != PROT_NONE)
            mprotect(base, size, protection);
        reservations()[reinterpret_cast<uintptr_t>(base)] = size;
        return base;
    }
    auto address = reinterpret_cast<uintptr_t>(lpAddress);
    uintptr_t first = address & ~(k_page - 1);
    size_t size = ((address + dwSize + k_page - 1) & ~(k_page - 1)) - first;
    if (!lpAddress || holder(first, size) == reservations().end())
        return host::fail(ERROR_INVALID_ADDRESS, nullptr);
    if (mprotect(reinterpret_cast<void*>(first), size, protection) != 0)
        return host::fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    return reinterpret_cast<void*>(first);
}

BOOL VirtualFree(LPVOID lpAddress, DWORD dwSize, DWORD dwFreeType)
{
    API_ENTRY();
    auto address = reinterpret_cast<uintptr_t>(lpAddress);
    std::lock_guard guard(g_lock);
    if (dwFreeType == MEM_RELEASE) {
        auto it = reservations().find(address);
        if (dwSize != 0 || it == reservations().end())
            return host::fail(ERROR_INVALID_PARAMETER, FALSE);
        munmap(lpAddress, it->second);
        reservations().erase(it);
        return TRUE;
    }
    if (dwFreeType == MEM_DECOMMIT) {
        uintptr_t first = address & ~(k_page - 1);
        auto it = holder(first, 1);
        if (!lpAddress || it == reservations().end())
            return host::fail(ERROR_INVALID_PARAMETER, FALSE);
        size_t size = dwSize == 0 ? it->first + it->second - first
                                  : ((address + dwSize + k_page - 1) & ~(k_page - 1)) - first;
        if (first + size > it->first + it->second)
            return host::fail(ERROR_INVALID_PARAMETER, FALSE);
        // Fresh inaccessible pages: also drops physical memory mapped there, without touching it.
        mmap(reinterpret_cast<void*>(first), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        return TRUE;
    }
    return host::fail(ERROR_INVALID_PARAMETER, FALSE);
}
