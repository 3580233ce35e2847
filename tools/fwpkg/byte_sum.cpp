#include "byte_sum.h"

namespace fwpkg {

// Packages run to hundreds of MiB, so the sum must keep up with the disk. Fixed-size blocks give
// the compiler a loop with a known trip count, which it turns into wide vector adds at -O2 already;
// the 32-bit lanes cannot overflow within a block (4096 * 255 < 2^32), and the wrap-around of the
// total happens in the one scalar add per block, exactly as a byte-by-byte sum would wrap.
namespace {

constexpr size_t k_block = 4096;

__attribute__((optimize("tree-vectorize"))) uint32_t sum_block(const uint8_t* data)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < k_block; ++i)
        sum += data[i];
    return sum;
}

}

uint32_t add_bytes(uint32_t sum, const uint8_t* data, size_t size)
{
    size_t i = 0;
    for (; i + k_block <= size; i += k_block)
        sum += sum_block(data + i);
    for (; i < size; ++i)
        sum += data[i];
    return sum;
}

} // namespace fwpkg
