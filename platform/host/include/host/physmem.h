// The device's physical memory, as its drivers and test equipment see it.
//
// RAM that the media hardware reaches by physical address is one shared file, hw/physmem.img, seen
// at a fixed physical window (k_ram_base onwards) by every program of the device. Each program maps
// the whole window once, below 4 GiB of its own address space (device requests carry 32-bit
// addresses), so a physical address turns into this program's virtual address by one addition.
//
// The window is carved into pools, one range per driver and pool number, in a fixed order; their
// sizes are device settings. A pool's blocks are bookkept in state.db (table physmem_block), so a
// block allocated by one program is seen at the same physical address by all, and a block whose
// program has ended is free again (checked at every allocation).
//
// The LCD controller's register block is one more shared file, hw/lcdc.regs (one page), at physical
// LCDC_PHYSICAL (lcdc_registers.h: the block's address, size and every register in it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "lcdc_registers.h"

namespace host::physmem {

constexpr uint32_t k_ram_base = 0x40000000;
constexpr uint32_t k_page = 4096;

enum class PoolId {
    Vcu1Pool0, // "VCU1:" pool 0: bitstream buffers and the codec's work areas
    Msc0Pool0, // "MSC0:" pool 0: decoded pictures (the codec's frame buffers)
    Msc0Pool1, // "MSC0:" pool 1: display buffers the LCD controller scans out
};

struct PoolRange {
    PoolId id;
    std::string_view name;    // "vcu1-pool0", as the bookkeeping and the logs name it
    std::string_view setting; // the device setting holding its size in bytes
    uint32_t base;            // physical
    uint32_t size;
};

// The pools in physical order, from the device settings as this program first read them.
const std::vector<PoolRange>& pools();
const PoolRange& pool(PoolId id);
// The RAM window: [k_ram_base, k_ram_base + ram_size()).
uint32_t ram_size();

struct Block {
    uint32_t physical;
    uint32_t virtual_address; // in this program
    uint32_t size;
};

// A block of `size` bytes (rounded up to k_page) owned by this program until freed or until the
// program ends. ERROR_NOT_ENOUGH_MEMORY when the pool has no room; ERROR_INVALID_PARAMETER for 0.
ErrorOr<Block> allocate(PoolId pool, uint32_t size);
// Frees a block this program allocated in that pool, named by its physical address.
// ERROR_INVALID_PARAMETER for anything else.
ErrorOr<void> free(PoolId pool, uint32_t physical);
// Live blocks of a pool, oldest first (for tools and tests).
struct BlockRecord {
    uint32_t physical;
    uint32_t size;
    int pid;
};
ErrorOr<std::vector<BlockRecord>> blocks(PoolId pool);

// This program's view of physical memory. A range that is not wholly inside the RAM window or the
// LCD register page (the page from LCDC_PHYSICAL) is an error (ERROR_INVALID_ADDRESS), never a pointer.
ErrorOr<uint8_t*> map(uint32_t physical, uint32_t size);
// The virtual address (in this program, below 4 GiB) of a physical address inside the RAM window.
ErrorOr<uint32_t> virtual_of(uint32_t physical, uint32_t size);
// The physical address of a virtual range of this program that lies in its RAM mapping.
std::optional<uint32_t> physical_of(uint32_t virtual_address, uint32_t size);

// The LCD controller's reset: every register zero, so every layer is off. Power does not keep the
// registers, so the device's start-up calls this before its first program runs.
ErrorOr<void> reset_lcdc();

// Backing for KernelIoControl's IOCTL_MAP_PHYSICAL (pkfuncs.h): maps `size` bytes of physical
// memory at `physical` (page-aligned) over the page-aligned range at `virtual_address`, which the
// caller has reserved. Writes go to the shared memory every program and the scan-out see.
ErrorOr<void> map_at(uint32_t physical, void* virtual_address, size_t size);

} // namespace host::physmem
