// KernelIoControl: the kernel requests of the device that the system sends. The one request here
// backs a range reserved with VirtualAlloc by physical memory (the shared RAM window or the LCD
// controller's register page), so that plain stores into it reach the hardware every program and the
// scan-out see.
#include <cstring>

#include "host/api.h"
#include "host/debug_log.h"
#include "host/physmem.h"
#include "memory/reservations.h"
#include "pkfuncs.h"

namespace {

// | code               | request             | input (32-bit words)                                  | output |
// |--------------------|---------------------|-------------------------------------------------------|--------|
// | IOCTL_MAP_PHYSICAL | map physical memory | physical address >> 8, reserved address, size (bytes) | none   |

host::ErrorOr<void> map_physical(const uint8_t* in, DWORD size)
{
    if (!in || size != 12)
        return host::Error::win32(ERROR_INVALID_PARAMETER, "map physical: 12 input bytes expected");
    uint32_t words[3];
    std::memcpy(words, in, sizeof(words));
    uint64_t physical = uint64_t(words[0]) << 8;
    uint32_t address = words[1];
    uint32_t bytes = words[2];
    if (physical >= (1ULL << 32) || bytes == 0)
        return host::Error::win32(ERROR_INVALID_PARAMETER, "map physical: bad address or size");
    size_t pages = (size_t(bytes) + host::physmem::k_page - 1) / host::physmem::k_page * host::physmem::k_page;
    if (!host::memory::is_reserved(address, pages))
        return host::Error::win32(ERROR_INVALID_PARAMETER, "map physical: the range is not a reservation of this program");
    return host::physmem::map_at(uint32_t(physical), reinterpret_cast<void*>(uintptr_t(address)), bytes);
}

} // namespace

BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize, LPVOID lpOutBuf, DWORD nOutBufSize,
    LPDWORD lpBytesReturned)
{
    API_ENTRY();
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    host::ErrorOr<void> result = {};
    switch (dwIoControlCode) {
    case IOCTL_MAP_PHYSICAL:
        result = map_physical(static_cast<const uint8_t*>(lpInBuf), nInBufSize);
        break;
    default:
        result = host::Error::win32(ERROR_NOT_SUPPORTED, "unknown kernel request");
        break;
    }
    if (result.is_error()) {
        char line[160];
        snprintf(line, sizeof line, "KernelIoControl 0x%08X: %s", unsigned(dwIoControlCode), result.error().describe().c_str());
        host::debug_print_utf8(line);
        return host::fail(result.error(), FALSE);
    }
    return TRUE;
}
