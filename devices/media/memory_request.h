// VPU_MEM_REQUEST (0x00223ED0), the physically contiguous memory request that both the video codec
// "VCU1:" and the display device "MSC0:" answer, each from its own pools.
//
// | word | offset | meaning                                                                          |
// |------|--------|----------------------------------------------------------------------------------|
// | 0    | 0      | pool number                                                                      |
// | 1    | 4      | command: 1 = allocate, 0 = free                                                  |
// | 2    | 8      | physical address (result of allocate; given for free)                           |
// | 3    | 12     | virtual address in the caller's program (result of allocate; given for free)    |
// | 4    | 16     | size in bytes (allocate)                                                         |
// | 5    | 20     | result: nonzero = done, written by the device                                    |
//
// The results are written into the request itself (the input buffer), as the device does.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/error.h"
#include "host/physmem.h"
#include "vcu_protocol.h"

namespace devices::media {

// Carries out one memory request for a device whose pool n is pools[n]. Failure answers (a short
// request, an unknown pool or command, exhaustion, a free of something this program did not
// allocate there) clear the result word and are logged with `device` ("VCU1:") in front.
host::ErrorOr<void> memory_request(std::u16string_view device, std::span<const host::physmem::PoolId> pools,
    std::span<const uint8_t> in);

} // namespace devices::media
