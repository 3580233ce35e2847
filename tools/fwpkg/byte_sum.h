// The package checksum: every byte behind the header added, as an unsigned value, to a 32-bit sum
// that wraps around.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwpkg {

uint32_t add_bytes(uint32_t sum, const uint8_t* data, size_t size);

} // namespace fwpkg
