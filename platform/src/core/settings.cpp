#include "host/settings.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "host/shared_counter.h"
#include "host/state_db.h"

namespace host::settings {

const std::vector<Definition>& definitions()
{
    static const std::vector<Definition> list = {
        { "ac", "off", "external power (AC line): on or off" },
        { "cable", "off", "USB cable to a computer: on or off" },
        { "powerkey", "off", "power key held down: on or off" },
        { "sd", "on", "memory card present: on or off" },
        { "usb-client", "Mass_Storage_Class", "current USB function client" },
        { "usb-clients", "Mass_Storage_Class,Serial_Class,MtpClient",
            "available USB function clients in enumeration order, comma-separated (none: no client)" },
        { "lang", "0x0409", "default language identifier" },
        { "oem", "TAVRO SYSTEMS,Inc/Q8", "OEM information string" },
        { "power", "on", "power state: on, or off after a power-off request" },
        { "acp", "1252", "ANSI code page" },
        { "oemcp", "437", "OEM code page" },
        { "screen-width", "800", "screen width in pixels" },
        { "screen-height", "480", "screen height in pixels" },
        { "sip", "off", "soft input panel shown: on or off" },
        { "storage", "4294967296", "capacity of the internal storage in bytes (the files outside \\SD Card)" },
        { "nand-page-us", "0", "microseconds the NAND takes to program one 512-byte page (0: no wait)" },
        // Physical memory of the media hardware, read when a program first touches it. The defaults
        // hold 1080p decoding: bitstream buffers with the codec's work areas, a decoded-picture pool for
        // the deepest reference and reordering chain plus the pictures in flight, two display buffers.
        { "phys-vcu1-pool0", "0x01000000", "bytes of physical memory in pool 0 of VCU1: (bitstreams)" },
        { "phys-msc0-pool0", "0x06000000", "bytes of physical memory in pool 0 of MSC0: (decoded pictures)" },
        { "phys-msc0-pool1", "0x00800000", "bytes of physical memory in pool 1 of MSC0: (display buffers)" },
    };
    return list;
}

static std::string_view default_of(std::string_view name)
{
    for (auto& definition : definitions()) {
        if (definition.name == name)
            return definition.default_value;
    }
    return {};
}

// Settings are read often (the updater polls the AC line, every CP_ACP conversion asks for the code
// page), so each process keeps them and reads state.db again only after a change anywhere.
static std::mutex g_cache_lock;
static uint64_t g_cached_generation = UINT64_MAX;
static std::map<std::string, std::string, std::less<>> g_cache;

std::string get(std::string_view name)
{
    auto* counter = shared_counter("settings");
    std::lock_guard cache_guard(g_cache_lock);
    uint64_t generation = counter ? counter->load(std::memory_order_acquire) : 0;
    if (!counter || generation != g_cached_generation) {
        auto& db = StateDb::the();
        std::lock_guard guard(db.lock());
        Statement statement(db.handle(), "SELECT name, value FROM setting");
        g_cache.clear();
        while (statement.step())
            g_cache[statement.column_text(0)] = statement.column_text(1);
        g_cached_generation = statement.failed() ? UINT64_MAX : generation;
    }
    if (auto it = g_cache.find(name); it != g_cache.end())
        return it->second;
    return std::string(default_of(name));
}

bool get_bool(std::string_view name)
{
    auto value = get(name);
    return value == "on" || value == "1" || value == "true" || value == "yes";
}

uint32_t get_number(std::string_view name)
{
    auto value = get(name);
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
}

ErrorOr<void> set(std::string_view name, std::string_view value)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement statement(db.handle(),
        "INSERT INTO setting (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value");
    statement.bind(1, name).bind(2, value);
    TRY(statement.run());
    if (auto* counter = shared_counter("settings"))
        counter->fetch_add(1, std::memory_order_release);
    return {};
}

} // namespace host::settings
