// The address-space reservations VirtualAlloc made in this program, for the kernel request that
// backs them with physical memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::memory {

// True when [address, address + size) lies inside one live reservation.
bool is_reserved(uintptr_t address, size_t size);

} // namespace host::memory
