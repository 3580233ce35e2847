#include "host/settings.h"

#include <cstdlib>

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
        { "lang", "0x0409", "default language identifier" },
        { "oem", "TAVRO SYSTEMS,Inc/Q8", "OEM information string" },
        { "power", "on", "power state: on, or off after a power-off request" },
        { "acp", "1252", "ANSI code page" },
        { "oemcp", "437", "OEM code page" },
        { "screen-width", "800", "screen width in pixels" },
        { "screen-height", "480", "screen height in pixels" },
        { "sip", "off", "soft input panel shown: on or off" },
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

std::string get(std::string_view name)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement statement(db.handle(), "SELECT value FROM setting WHERE name = ?1");
    statement.bind(1, name);
    if (statement.step())
        return statement.column_text(0);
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
    return statement.run();
}

} // namespace host::settings
