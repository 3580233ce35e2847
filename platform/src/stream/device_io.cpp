// DeviceIoControl: one request to the driver behind a stream-device handle.
#include "host/api.h"
#include "host/faults.h"
#include "host/handles.h"
#include "stream/stream_handle.h"

using host::HandleTable;
using host::ObjectKind;
using host::stream::DeviceHandle;

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
    LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    API_ENTRY();
    auto device = HandleTable::the().get_as<DeviceHandle>(hDevice, ObjectKind::StreamDevice);
    if (!device)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpOverlapped)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    // Callers pass a size with no buffer (the NAND page write gives an output size of 4 and no
    // address): the driver sees an empty buffer then, never the size alone.
    std::span<const uint8_t> in;
    if (lpInBuffer)
        in = { static_cast<const uint8_t*>(lpInBuffer), nInBufferSize };
    std::span<uint8_t> out;
    if (lpOutBuffer)
        out = { static_cast<uint8_t*>(lpOutBuffer), nOutBufferSize };

    if (host::faults::should_fail_ioctl(device->name(), dwIoControlCode))
        return host::fail(ERROR_GEN_FAILURE, FALSE);
    DWORD returned = 0;
    auto result = device->open().io_control(dwIoControlCode, in, out, returned);
    if (lpBytesReturned)
        *lpBytesReturned = returned;
    if (result.is_error())
        return host::fail(result.error(), FALSE);
    return TRUE;
}
