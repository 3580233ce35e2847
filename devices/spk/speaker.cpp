// "SPK1:" — the speaker amplifier driver, as far as the firmware upgrade reaches it.
//
// What it models: the request that switches the speaker amplifier off before the player powers
// down, so that it does not click. Every request is journalled in hw/spk1.journal, one line each, so
// tests and tools see what was asked and in which order:
//     code=0x80002004 input=0 ok
//     code=0x80002010 input=- error=50
//
// What it does not model: sound output, volume, mute, the headphone detection, the amplifier's
// power state itself (nothing on the device reads it back; the journal is the record).
//
// What it assumes where the hardware's documentation is silent: the power-off request takes one
// 32-bit input word that is reserved (the callers pass 0; another value is journalled and accepted)
// and returns nothing; any number of opens may be held at once; a power-off of an amplifier that is
// already off succeeds again. A request with the wrong input length, or an unknown request, is
// logged and answered with FALSE and a last error.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/debug_log.h"
#include "host/device.h"
#include "host/refusal.h"
#include "host/stream_device.h"
#include "host/text.h"
#include "windows.h"

namespace {

// ---- requests ---------------------------------------------------------------------------------------
//
// | code       | request            | input                  | output |
// |------------|--------------------|------------------------|--------|
// | 0x80002004 | amplifier power off | one 32-bit word (0)   | none   |
constexpr DWORD IOCTL_SPK_POWEROFF = 0x80002004;

constexpr host::Refusal refuse { "SPK1" };

// One write per line, so lines of several processes never interleave.
void append_line(const char* file, const std::string& line, int flags)
{
    std::error_code ec;
    std::filesystem::create_directories(host::hw_dir(), ec);
    int fd = ::open((host::hw_dir() / file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

class SpeakerOpen final : public host::StreamOpen {
public:
    host::ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out,
        DWORD& bytes_returned) override
    {
        bytes_returned = 0;
        std::string input = "-";
        host::ErrorOr<void> result = {};
        switch (code) {
        case IOCTL_SPK_POWEROFF:
            if (in.size() != 4) {
                result = refuse(ERROR_INVALID_PARAMETER,
                    "power off: input of " + std::to_string(in.size()) + " bytes, 4 expected");
                break;
            }
            uint32_t word;
            std::memcpy(&word, in.data(), 4);
            input = std::to_string(word);
            break;
        default:
            result = refuse(ERROR_NOT_SUPPORTED, "unknown request " + host::hex(code));
            break;
        }
        std::string line = "code=" + host::hex(code) + " input=" + input + " ";
        line += result.is_error() ? "error=" + std::to_string(result.error().code()) + "\n" : std::string("ok\n");
        append_line("spk1.journal", line, O_APPEND);
        return result;
    }
};

class Speaker final : public host::StreamDriver {
public:
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD access, DWORD share) override
    {
        return std::unique_ptr<host::StreamOpen>(new SpeakerOpen());
    }
};

} // namespace

HOST_STREAM_DRIVER(u"SPK1:", Speaker);
