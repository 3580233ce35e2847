// set / get: the device's hardware settings (AC power, USB cable, power key, memory card, USB client,
// language, OEM string, ...). Every setting the host defines can be read; each is written in its own
// kind of value, checked here so a typo never reaches a device program.
#include <cstdio>

#include "command.h"
#include "host/device.h"
#include "host/settings.h"

namespace devsim {

namespace {

enum class Kind {
    Switch,   // on | off
    Language, // a language identifier, stored as 0x%04x
    Size,     // bytes, typed with K, M or G if wanted, stored in decimal
    Number,
    Text,
};

Kind kind_of(const host::settings::Definition& definition)
{
    if (definition.name == "lang")
        return Kind::Language;
    if (definition.name == "storage")
        return Kind::Size;
    if (parse_switch(definition.default_value))
        return Kind::Switch;
    if (parse_number(definition.default_value))
        return Kind::Number;
    return Kind::Text;
}

const host::settings::Definition* find(std::string_view name)
{
    for (auto& definition : host::settings::definitions()) {
        if (definition.name == name)
            return &definition;
    }
    return nullptr;
}

std::string known_names()
{
    std::string names;
    for (auto& definition : host::settings::definitions())
        names += (names.empty() ? "" : ", ") + std::string(definition.name);
    return names;
}

host::ErrorOr<std::string> checked_value(const host::settings::Definition& definition, const std::string& value)
{
    std::string name(definition.name);
    switch (kind_of(definition)) {
    case Kind::Switch:
        if (!parse_switch(value))
            return usage_error(name + " is on or off, not '" + value + "'");
        return value;
    case Kind::Language: {
        auto id = parse_number(value, 0xFFFF);
        if (!id)
            return usage_error("lang is a language identifier such as 0x0409 or 0x0412, not '" + value + "'");
        char text[8];
        snprintf(text, sizeof text, "0x%04x", unsigned(*id));
        return std::string(text);
    }
    case Kind::Size: {
        auto size = host::parse_size(value);
        if (!size || *size == 0)
            return usage_error(name + " is a size such as 4G, 512M or 1048576, not '" + value + "'");
        return std::to_string(*size);
    }
    case Kind::Number: {
        // Stored in decimal: readers take "0949" as octal.
        auto number = parse_number(value);
        if (!number)
            return usage_error(name + " is a number, not '" + value + "'");
        return std::to_string(*number);
    }
    case Kind::Text:
        if (value.empty())
            return usage_error(name + " cannot be empty");
        return value;
    }
    return value;
}

// The memory card: inserted, its files are the device's "\SD Card"; taken out, they wait in
// hw/sdcard, so programs no longer find them and a card put back brings them along.
host::ErrorOr<void> move_card(bool inserted)
{
    namespace fs = std::filesystem;
    fs::path mounted = host::fs_dir() / "SD Card";
    fs::path removed = host::hw_dir() / "sdcard";
    std::error_code ec;
    fs::path from = inserted ? removed : mounted;
    fs::path to = inserted ? mounted : removed;
    if (!fs::exists(from, ec)) {
        if (inserted)
            fs::create_directories(mounted, ec);
        return ec ? failure("cannot create " + mounted.string() + ": " + ec.message()) : host::ErrorOr<void>();
    }
    if (fs::exists(to, ec))
        return failure("both " + mounted.string() + " and " + removed.string() + " exist; remove one of them");
    fs::rename(from, to, ec);
    if (ec)
        return failure("cannot move " + from.string() + " to " + to.string() + ": " + ec.message());
    return {};
}

host::ErrorOr<int> set_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.size() != 2)
        return usage_error("set takes a setting and its value");
    auto* definition = find(args[0]);
    if (!definition)
        return usage_error("no setting '" + args[0] + "' (" + known_names() + ")");
    auto value = TRY(checked_value(*definition, args[1]));
    if (definition->name == "sd")
        TRY(move_card(value == "on"));
    TRY(host::settings::set(definition->name, value));
    return 0;
}

host::ErrorOr<int> get_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.size() > 1)
        return usage_error("get takes one setting, or none to list them all");
    if (args.empty()) {
        for (auto& definition : host::settings::definitions())
            printf("%.*s\t%s\n", int(definition.name.size()), definition.name.data(),
                host::settings::get(definition.name).c_str());
        return 0;
    }
    auto* definition = find(args[0]);
    if (!definition)
        return usage_error("no setting '" + args[0] + "' (" + known_names() + ")");
    printf("%s\n", host::settings::get(definition->name).c_str());
    return 0;
}

} // namespace

DEVSIM_COMMAND(set, {
    .name = "set",
    .usage = "set ac|cable|powerkey|sd on|off\n"
             "set usb-client NAME\n"
             "set usb-clients NAME,NAME,...|none\n"
             "set lang ID\n"
             "set oem TEXT\n"
             "set SETTING VALUE",
    .summary = "change a hardware setting (AC power, cable, keys, card, USB client, language, OEM string)",
    .help = "Changes a setting of the device's hardware; device programs see it at their next call.\n"
            "  ac          external power connected: on | off\n"
            "  cable       USB cable to a computer: on | off\n"
            "  powerkey    power key held down: on | off\n"
            "  sd          memory card inserted: on | off (a card taken out keeps its files in hw/sdcard)\n"
            "  usb-client  current USB function client (Mass_Storage_Class, Serial_Class, MtpClient)\n"
            "  usb-clients the clients the port offers, in the order it lists them, comma-separated\n"
            "              (Mass_Storage_Class,Serial_Class,MtpClient; none for a port without clients)\n"
            "  lang        default language identifier (0x0409 English, 0x0412 Korean, ...)\n"
            "  oem         OEM information string\n"
            "  storage     capacity of the internal storage (4G, 512M, or bytes); writes past it fail\n"
            "              with disk full, the memory card is not counted\n"
            "Any other setting that `devsim get` lists can be set too; on/off settings take on or off,\n"
            "numeric ones a number (0x for hexadecimal).",
    .handler = set_command,
});

DEVSIM_COMMAND(get, {
    .name = "get",
    .usage = "get power|ac|cable|usb-client|lang|SETTING\n"
             "get",
    .summary = "print a hardware setting, or all of them",
    .help = "Prints the value of one setting (power tells whether the device has been powered off), or,\n"
            "without a name, every setting and its value, tab-separated, one per line.",
    .handler = get_command,
});

} // namespace devsim
