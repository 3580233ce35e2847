// The hardware settings a person changes: each checked as its kind wants it before it is stored.
#include "view/device_settings.h"

#include <cstdio>
#include <filesystem>

#include "command.h"
#include "host/device.h"

namespace devsim {

namespace {

bool is_switch(std::string_view text) { return text == "on" || text == "off"; }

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
    if (is_switch(definition.default_value))
        return Kind::Switch;
    if (parse_number(definition.default_value))
        return Kind::Number;
    return Kind::Text;
}

host::ErrorOr<std::string> checked_value(const host::settings::Definition& definition, const std::string& value)
{
    std::string name(definition.name);
    switch (kind_of(definition)) {
    case Kind::Switch:
        if (!is_switch(value))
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

} // namespace

const host::settings::Definition* find_setting(std::string_view name)
{
    for (auto& definition : host::settings::definitions()) {
        if (definition.name == name)
            return &definition;
    }
    return nullptr;
}

std::string known_setting_names()
{
    std::string names;
    for (auto& definition : host::settings::definitions())
        names += (names.empty() ? "" : ", ") + std::string(definition.name);
    return names;
}

host::ErrorOr<void> change_setting(std::string_view name, const std::string& text)
{
    auto* definition = find_setting(name);
    if (!definition)
        return usage_error("no setting '" + std::string(name) + "' (" + known_setting_names() + ")");
    auto value = TRY(checked_value(*definition, text));
    if (definition->name == "sd")
        TRY(move_card(value == "on"));
    TRY(host::settings::set(definition->name, value));
    return {};
}

} // namespace devsim
