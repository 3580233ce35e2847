/*
 * Carries out one allocate or free request against the pool list of the calling device. The
 * length, then the pool number, then the command are checked before the physical memory allocator
 * is called, and answers go back into the six request words. Nothing is kept here between calls.
 */
#include "memory_request.h"

#include <cstring>

#include "host/refusal.h"
#include "host/text.h"

namespace devices::media {

namespace {

enum Word : size_t {
    Pool = 0,
    Command = 1,
    Physical = 2,
    Virtual = 3,
    Size = 4,
    Result = 5,
};

} // namespace

host::ErrorOr<void> memory_request(std::u16string_view device, std::span<const host::physmem::PoolId> pools,
    std::span<const uint8_t> in)
{
    // Lines name the device that was asked ("MSC0: VPU_MEM_REQUEST: no pool 0x00000002").
    const std::string name = host::to_utf8(device.substr(0, device.find(u':')));
    const host::Refusal refuse_device { name };
    auto refuse = [&](DWORD code, const char* what, uint32_t value) {
        return refuse_device(code, std::string("VPU_MEM_REQUEST: ") + what + " " + host::hex(value));
    };
    // Six words of 4 bytes: this must precede the clearing below, because the result word occupies
    // bytes 20 to 23.
    if (in.size() < 24)
        return refuse(ERROR_INSUFFICIENT_BUFFER, "request of bytes", uint32_t(in.size()));
    // The device answers in the caller's own request buffer.
    auto* words = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(in.data()));
    auto word = [&](Word index) -> uint32_t& { return words[index]; };
    uint32_t zero = 0;
    // Cleared before the remaining checks, so each refusal below leaves 0 and only a completed
    // command sets 1.
    std::memcpy(&word(Result), &zero, 4);
    uint32_t pool_number = word(Pool);
    // Applies to a free as well; with two pools, numbers 0 and 1 pass and 2 is refused.
    if (pool_number >= pools.size())
        return refuse(ERROR_INVALID_PARAMETER, "no pool", pool_number);
    auto pool = pools[pool_number];
    switch (word(Command)) {
    case 1: {
        auto block = host::physmem::allocate(pool, word(Size));
        if (block.is_error())
            return refuse(block.error().code(), "cannot allocate bytes", word(Size));
        word(Physical) = block.value().physical;
        word(Virtual) = block.value().virtual_address;
        word(Result) = 1;
        return {};
    }
    // The size word is not read for a free, so the lookup asks about a single byte at the physical
    // address.
    case 0: {
        // The two addresses must name the same block as this program sees it.
        auto virtual_address = host::physmem::virtual_of(word(Physical), 1);
        if (virtual_address.is_error() || virtual_address.value() != word(Virtual))
            return refuse(ERROR_INVALID_PARAMETER, "free of an address not allocated", word(Physical));
        if (host::physmem::free(pool, word(Physical)).is_error())
            return refuse(ERROR_INVALID_PARAMETER, "free of an address not allocated", word(Physical));
        word(Result) = 1;
        return {};
    }
    default:
        return refuse(ERROR_INVALID_PARAMETER, "unknown command", word(Command));
    }
}

} // namespace devices::media
