// The package checksum: every byte behind the header added, as an unsigned value, to a 32-bit sum
// that wraps around. Shared by the engine and the host's package tool (plain integer types, no
// platform headers), so both always agree on what an intact package is.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns sum plus the bytes of data.
uint32_t PackageChecksumAdd(uint32_t sum, const uint8_t* data, size_t size);
