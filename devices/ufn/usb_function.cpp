// "UFN1:" — the USB function controller driver, as far as the launcher reaches it.
//
// What it models: the port's function clients (mass storage, serial, MTP, ...): which clients are
// available, in which order the driver enumerates them, which one is current, and the switch to
// another one. The available clients are the device setting "usb-clients" (names separated by
// commas, in enumeration order; "none" for a controller without clients), the current client the
// setting "usb-client"; `devsim set` changes both, a switch through the driver writes "usb-client",
// so every process of the device sees the same port. Every request is journalled in
// hw/ufn1.journal, one line each, so tests and tools see what was asked and in which order:
//     code=0x0022000C client=Serial_Class ok
//     code=0x00220010 client=MtpClient ok
//     code=0x00220008 error=259
//
// What it does not model: the USB bus, the host computer, endpoints and transfers, the clients'
// own drivers, the time a real switch takes (the new client is current when the request returns).
//
// What it assumes where the hardware's documentation is silent: a client's description is the
// "Description" text under HKLM\Drivers\USB\FunctionDrivers\<name> (empty when there is none); the
// enumeration position belongs to the open, starts at the first client and is set back by the
// restart request; any number of opens may be held at once; only an available client can be made
// current (another name fails with ERROR_NOT_FOUND). Names and descriptions longer than their
// fields (127 and 249 characters) are cut to fit, always with their terminator. Requests from the
// program are never trusted: an output shorter than the 756-byte record, a name input that is not
// the 256-byte name field or holds no terminator, and unknown requests are logged and answered with
// FALSE and a last error.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/debug_log.h"
#include "host/device.h"
#include "host/refusal.h"
#include "host/settings.h"
#include "host/stream_device.h"
#include "host/text.h"
#include "windows.h"

namespace {

// ---- requests ---------------------------------------------------------------------------------------
//
// | code       | request                  | input                    | output                      |
// |------------|--------------------------|--------------------------|-----------------------------|
// | 0x00220004 | restart the enumeration  | none                     | none                        |
// | 0x00220008 | next available client    | none                     | client record (756 bytes)   |
// | 0x0022000C | the current client       | none                     | client record (756 bytes)   |
// | 0x00220010 | make a client current    | client name (256 bytes)  | none                        |
//
// The client record: the name, 128 UTF-16 characters, then the description, 250 characters, each
// NUL-terminated inside its field.
constexpr DWORD IOCTL_UFN_ENUMERATE_RESTART = 0x00220004;
constexpr DWORD IOCTL_UFN_ENUMERATE_NEXT = 0x00220008;
constexpr DWORD IOCTL_UFN_GET_CURRENT_CLIENT = 0x0022000C;
constexpr DWORD IOCTL_UFN_CHANGE_CURRENT_CLIENT = 0x00220010;

constexpr size_t NAME_CHARS = 128;
constexpr size_t DESCRIPTION_CHARS = 250;
constexpr size_t RECORD_SIZE = (NAME_CHARS + DESCRIPTION_CHARS) * 2;
static_assert(RECORD_SIZE == 756, "client record layout");

constexpr host::Refusal refuse { "UFN1" };

// One write per line, so lines of several processes never interleave.
void journal(const std::string& line)
{
    std::error_code ec;
    std::filesystem::create_directories(host::hw_dir(), ec);
    int fd = ::open((host::hw_dir() / "ufn1.journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string trimmed(std::string text)
{
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The available clients in enumeration order.
std::vector<std::u16string> available_clients()
{
    std::vector<std::u16string> clients;
    std::string list = host::settings::get("usb-clients");
    if (trimmed(list) == "none")
        return clients;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        std::string name = trimmed(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!name.empty())
            clients.push_back(host::from_utf8(name));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return clients;
}

// The client's description, read the way the device's driver reads its configuration.
std::u16string description_of(const std::u16string& name)
{
    std::u16string key = u"Drivers\\USB\\FunctionDrivers\\" + name;
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return {};
    WCHAR text[DESCRIPTION_CHARS] = {};
    DWORD type = 0;
    DWORD size = sizeof(text) - sizeof(WCHAR);
    LONG result = RegQueryValueExW(hKey, u"Description", NULL, &type, (LPBYTE)text, &size);
    RegCloseKey(hKey);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return {};
    return std::u16string(text, host::wide_length(text));
}

// Copies text into a field of `chars` characters, cut to leave room for the terminator.
void put_field(uint8_t* field, size_t chars, std::u16string_view text)
{
    std::memset(field, 0, chars * 2);
    size_t count = std::min(text.size(), chars - 1);
    std::memcpy(field, text.data(), count * 2);
}

class UsbFunctionOpen final : public host::StreamOpen {
public:
    host::ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out,
        DWORD& bytes_returned) override
    {
        bytes_returned = 0;
        std::u16string client;
        host::ErrorOr<void> result = {};
        switch (code) {
        case IOCTL_UFN_ENUMERATE_RESTART:
            m_next = 0;
            break;
        case IOCTL_UFN_ENUMERATE_NEXT:
            result = enumerate_next(out, client, bytes_returned);
            break;
        case IOCTL_UFN_GET_CURRENT_CLIENT:
            result = current_client(out, client, bytes_returned);
            break;
        case IOCTL_UFN_CHANGE_CURRENT_CLIENT:
            result = change_client(in, client);
            break;
        default:
            result = refuse(ERROR_NOT_SUPPORTED, "unknown request " + host::hex(code));
            break;
        }
        std::string line = "code=" + host::hex(code);
        if (!client.empty())
            line += " client=" + host::to_utf8(client);
        line += result.is_error() ? " error=" + std::to_string(result.error().code()) + "\n" : std::string(" ok\n");
        journal(line);
        return result;
    }

private:
    static host::ErrorOr<void> check_output(std::span<uint8_t> out, const char* request)
    {
        if (out.size() < RECORD_SIZE)
            return refuse(ERROR_INSUFFICIENT_BUFFER,
                std::string(request) + ": output of " + std::to_string(out.size()) + " bytes, 756 needed");
        return {};
    }

    static void fill_record(std::span<uint8_t> out, const std::u16string& name, DWORD& bytes_returned)
    {
        put_field(out.data(), NAME_CHARS, name);
        put_field(out.data() + NAME_CHARS * 2, DESCRIPTION_CHARS, description_of(name));
        bytes_returned = RECORD_SIZE;
    }

    host::ErrorOr<void> enumerate_next(std::span<uint8_t> out, std::u16string& client, DWORD& bytes_returned)
    {
        TRY(check_output(out, "next client"));
        auto clients = available_clients();
        if (m_next >= clients.size())
            return host::Error::win32(ERROR_NO_MORE_ITEMS, "no more clients");
        client = clients[m_next++];
        fill_record(out, client, bytes_returned);
        return {};
    }

    static host::ErrorOr<void> current_client(std::span<uint8_t> out, std::u16string& client, DWORD& bytes_returned)
    {
        TRY(check_output(out, "current client"));
        client = host::from_utf8(host::settings::get("usb-client"));
        fill_record(out, client, bytes_returned);
        return {};
    }

    static host::ErrorOr<void> change_client(std::span<const uint8_t> in, std::u16string& client)
    {
        if (in.size() != NAME_CHARS * 2)
            return refuse(ERROR_INVALID_PARAMETER,
                "change client: input of " + std::to_string(in.size()) + " bytes, 256 expected");
        std::u16string name;
        for (size_t i = 0; i < NAME_CHARS; ++i) {
            char16_t c;
            std::memcpy(&c, in.data() + i * 2, 2);
            if (c == 0) {
                client = name;
                break;
            }
            name += c;
        }
        if (client.empty())
            return refuse(ERROR_INVALID_PARAMETER, "change client: no client name");
        for (auto& available : available_clients()) {
            if (available == client) {
                TRY(host::settings::set("usb-client", host::to_utf8(client)));
                return {};
            }
        }
        return refuse(ERROR_NOT_FOUND, "change client: " + host::to_utf8(client) + " is not available");
    }

    size_t m_next { 0 };
};

class UsbFunction final : public host::StreamDriver {
public:
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD access, DWORD share) override
    {
        return std::unique_ptr<host::StreamOpen>(new UsbFunctionOpen());
    }
};

} // namespace

HOST_STREAM_DRIVER(u"UFN1:", UsbFunction);
