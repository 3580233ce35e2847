// Stream devices: names like "DSK1:" that CreateFileW opens and DeviceIoControl talks to. The
// simulated drivers of devices/ register a factory per name; the platform routes opens and requests
// to them, checks the `open:` and `ioctl:` fault points first, and answers a name without a driver the
// way the device does (ERROR_FILE_NOT_FOUND, invalid handle).
//
// A driver runs inside the program that opened it and keeps its state under the device root (hw/),
// so every process of the device sees the same hardware.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/error.h"
#include "windef.h"

namespace host {

// One open of a stream device (what a device HANDLE refers to).
class StreamOpen {
public:
    virtual ~StreamOpen() = default;
    // Carries out one request. `bytes_returned` is what the driver reports back through
    // lpBytesReturned. An error is answered as FALSE with the error's last-error code.
    virtual ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out,
        DWORD& bytes_returned) = 0;
    // Stream read/write, for the drivers that have them.
    virtual ErrorOr<DWORD> read(std::span<uint8_t> buffer) { return Error::win32(ERROR_INVALID_FUNCTION); }
    virtual ErrorOr<DWORD> write(std::span<const uint8_t> buffer) { return Error::win32(ERROR_INVALID_FUNCTION); }
};

class StreamDriver {
public:
    virtual ~StreamDriver() = default;
    // access and share are the CreateFileW arguments; a driver that allows one open at a time
    // answers a second one with ERROR_SHARING_VIOLATION.
    virtual ErrorOr<std::unique_ptr<StreamOpen>> open(DWORD access, DWORD share) = 0;
};

// name is the device name with its colon, e.g. u"DSK1:"; matching ignores case.
void register_stream_driver(std::u16string name, std::function<std::unique_ptr<StreamDriver>()> factory);

// Reads `size` bytes of the program's memory at a 32-bit address taken from a request (device
// requests carry 32-bit pointers). Returns an error, never crashes, when the range is not readable.
ErrorOr<void> read_program_memory(uint32_t address, std::span<uint8_t> out);
// Reads a NUL-terminated wide string at a 32-bit address (at most max_chars characters).
ErrorOr<std::u16string> read_program_string(uint32_t address, size_t max_chars);

} // namespace host

// Registers a driver at program start: HOST_STREAM_DRIVER(u"DSK1:", NandDisk)
#define HOST_STREAM_DRIVER(name, Type)                                                             \
    static const bool Type##_registered = [] {                                                     \
        ::host::register_stream_driver(name, [] { return std::unique_ptr<::host::StreamDriver>(new Type()); }); \
        return true;                                                                               \
    }()
