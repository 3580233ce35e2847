// "BTN1:" — the key driver, as far as the launcher reaches it.
//
// What it models: the key state record the driver answers with: whether the power key is held down
// (the device setting "powerkey") and whether a USB cable to a computer is connected (the setting
// "cable"), both read at the moment of the request, so `devsim set powerkey on` is seen by the next
// poll of any program of the device.
//
// What it does not model: the other keys of the player, key events and their queue, auto-repeat,
// the driver's interrupts. Requests complete at once; nothing is journalled (the launcher polls ten
// times a second).
//
// What it assumes where the hardware's documentation is silent: the record is 10 bytes; byte 0 bit
// 0 is the power key, byte 2 bit 5 (0x20) the cable, every other bit reads 0. The request's input is
// not looked at (the callers hand the same buffer in and out); the output must hold the 10 bytes,
// a shorter one is logged and answered with FALSE and ERROR_INSUFFICIENT_BUFFER. Any number of opens
// may be held at once. Unknown requests are logged and answered with ERROR_NOT_SUPPORTED.
#include <cstring>
#include <string>

#include "host/debug_log.h"
#include "host/refusal.h"
#include "host/settings.h"
#include "host/stream_device.h"
#include "windows.h"

namespace {

// ---- requests ---------------------------------------------------------------------------------------
//
// | code       | request          | input              | output                   |
// |------------|------------------|--------------------|--------------------------|
// | 0x80001000 | read key state   | ignored (10 bytes) | key state record, 10 bytes |
constexpr DWORD IOCTL_BTN_GET_KEY_STATE = 0x80001000;

constexpr size_t RECORD_SIZE = 10;
constexpr uint8_t POWER_KEY_BIT = 0x01; // byte 0
constexpr uint8_t CABLE_BIT = 0x20;     // byte 2

constexpr host::Refusal refuse { "BTN1" };

class KeysOpen final : public host::StreamOpen {
public:
    host::ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out,
        DWORD& bytes_returned) override
    {
        bytes_returned = 0;
        switch (code) {
        case IOCTL_BTN_GET_KEY_STATE: {
            if (out.size() < RECORD_SIZE)
                return refuse(ERROR_INSUFFICIENT_BUFFER,
                    "key state: output of " + std::to_string(out.size()) + " bytes, 10 needed");
            uint8_t record[RECORD_SIZE] = {};
            if (host::settings::get_bool("powerkey"))
                record[0] |= POWER_KEY_BIT;
            if (host::settings::get_bool("cable"))
                record[2] |= CABLE_BIT;
            // The input may be the output itself: the record is made whole first.
            std::memcpy(out.data(), record, RECORD_SIZE);
            bytes_returned = RECORD_SIZE;
            return {};
        }
        default:
            return refuse(ERROR_NOT_SUPPORTED, "unknown request " + host::hex(code));
        }
    }
};

class Keys final : public host::StreamDriver {
public:
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD access, DWORD share) override
    {
        return std::unique_ptr<host::StreamOpen>(new KeysOpen());
    }
};

} // namespace

HOST_STREAM_DRIVER(u"BTN1:", Keys);
