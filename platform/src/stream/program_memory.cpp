// Reading the program's own memory at addresses taken from device requests. The addresses come from
// the caller's request buffer and may be anything: process_vm_readv on our own pid turns a bad one
// into EFAULT instead of a crash.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/stream_device.h"

namespace host {

namespace {

constexpr uint64_t k_page = 4096;

// A pipe refuses to take bytes from an unmapped address (EFAULT): the fallback where the kernel
// does not let a process read itself through process_vm_readv.
ErrorOr<void> read_through_pipe(uint64_t address, std::span<uint8_t> out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return Error::from_errno(errno);
    size_t done = 0;
    ErrorOr<void> result;
    while (done < out.size()) {
        size_t chunk = std::min<size_t>(out.size() - done, 4096);
        ssize_t put = write(fds[1], reinterpret_cast<const void*>(address + done), chunk);
        if (put <= 0) {
            result = Error::win32(ERROR_NOACCESS, "the request names memory the program cannot read");
            break;
        }
        ssize_t got = read(fds[0], out.data() + done, size_t(put));
        if (got != put) {
            result = Error::win32(ERROR_NOACCESS);
            break;
        }
        done += size_t(got);
    }
    close(fds[0]);
    close(fds[1]);
    return result;
}

} // namespace

ErrorOr<void> read_program_memory(uint32_t address, std::span<uint8_t> out)
{
    if (out.empty())
        return {};
    if (address == 0 || uint64_t(address) + out.size() > (uint64_t(1) << 32))
        return Error::win32(ERROR_NOACCESS, "the request names memory the program cannot read");
    struct iovec local { out.data(), out.size() };
    struct iovec remote { reinterpret_cast<void*>(uintptr_t(address)), out.size() };
    ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got == ssize_t(out.size()))
        return {};
    if (got < 0 && (errno == EPERM || errno == ENOSYS))
        return read_through_pipe(address, out);
    return Error::win32(ERROR_NOACCESS, "the request names memory the program cannot read");
}

ErrorOr<std::u16string> read_program_string(uint32_t address, size_t max_chars)
{
    std::u16string text;
    uint64_t at = address;
    while (text.size() < max_chars) {
        // Read up to the end of the page, so a string that ends just before unmapped memory is read.
        size_t chars = size_t(std::min<uint64_t>((k_page - at % k_page) / 2, max_chars - text.size()));
        if (chars == 0)
            chars = 1;
        std::u16string chunk(chars, u'\0');
        if (at + chars * 2 > (uint64_t(1) << 32))
            return Error::win32(ERROR_NOACCESS);
        TRY(read_program_memory(uint32_t(at), { reinterpret_cast<uint8_t*>(chunk.data()), chars * 2 }));
        auto end = chunk.find(u'\0');
        if (end != std::u16string::npos) {
            text.append(chunk, 0, end);
            return text;
        }
        text += chunk;
        at += chars * 2;
    }
    return Error::win32(ERROR_INVALID_PARAMETER, "the string has no end within its limit");
}

} // namespace host
