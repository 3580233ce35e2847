// Kernel services for drivers and system programs: the kernel I/O control request.
#pragma once

#include "windef.h"

// The kernel request that backs a range reserved with VirtualAlloc by physical memory, with the
// 12-byte input { physical address >> 8, reserved virtual address, size in bytes }.
constexpr DWORD IOCTL_MAP_PHYSICAL = 0x00222E68;

// Sends a request to the kernel (not to a stream device). The only request the host knows is
// IOCTL_MAP_PHYSICAL; anything else fails with ERROR_NOT_SUPPORTED.
BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize, LPVOID lpOutBuf, DWORD nOutBufSize,
    LPDWORD lpBytesReturned);
