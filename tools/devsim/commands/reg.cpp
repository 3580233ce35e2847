// reg: the device registry from the host, keys written as on the device
// ("HKLM\Drivers\USB\FunctionDrivers\Mass_Storage_Class").
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "command.h"
#include "host/registry.h"
#include "host/text.h"
#include "winreg.h"

namespace devsim {

namespace {

namespace reg = host::registry;

std::u16string utf16_of(const std::vector<uint8_t>& data)
{
    std::u16string text(data.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    return text;
}

std::string hex_bytes(const std::vector<uint8_t>& data)
{
    std::string out;
    char byte[4];
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(byte, sizeof byte, i ? " %02x" : "%02x", data[i]);
        out += byte;
    }
    return out;
}

// A value's data the way `reg get` prints it: a DWORD as 0x and eight hex digits, text as text,
// multi-strings one per line, anything else as hex bytes.
std::string shown(const reg::Value& value)
{
    switch (value.type) {
    case REG_DWORD:
        if (value.data.size() == 4)
            return hex32(uint32_t(value.data[0]) | uint32_t(value.data[1]) << 8 | uint32_t(value.data[2]) << 16
                | uint32_t(value.data[3]) << 24);
        return hex_bytes(value.data);
    case REG_SZ:
    case REG_EXPAND_SZ: {
        auto text = utf16_of(value.data);
        if (auto end = text.find(u'\0'); end != std::u16string::npos)
            text.resize(end);
        return host::to_utf8(text);
    }
    case REG_MULTI_SZ: {
        auto text = utf16_of(value.data);
        std::string out;
        size_t start = 0;
        while (start < text.size() && text[start] != u'\0') {
            size_t end = text.find(u'\0', start);
            if (end == std::u16string::npos)
                end = text.size();
            out += host::to_utf8(std::u16string_view(text).substr(start, end - start)) + "\n";
            start = end + 1;
        }
        if (!out.empty())
            out.pop_back();
        return out;
    }
    default:
        return hex_bytes(value.data);
    }
}

host::ErrorOr<int> get(const Args& args)
{
    if (args.size() < 2 || args.size() > 3)
        return usage_error("reg get takes a key and optionally a value name");
    if (args.size() == 3) {
        auto value = TRY(reg::get_value(args[1], args[2]));
        printf("%s\n", shown(value).c_str());
        return 0;
    }
    auto listing = TRY(reg::list(args[1]));
    for (auto& subkey : listing.subkeys)
        printf("%s\\\n", subkey.c_str());
    for (auto& value : listing.values)
        printf("%s\t%s\t%s\n", value.name.empty() ? "@" : value.name.c_str(), reg::type_name(value.type).c_str(),
            reg::data_text(value).c_str());
    return 0;
}

host::ErrorOr<int> set(const Args& args)
{
    if (args.size() != 5)
        return usage_error("reg set takes KEY VALUE dword|sz DATA");
    const std::string& type = args[3];
    const std::string& data = args[4];
    if (type == "dword") {
        auto number = parse_number(data);
        if (!number)
            return usage_error("a dword is a number such as 0x2201 or 8705, not '" + data + "'");
        TRY(reg::set_dword(args[1], args[2], uint32_t(*number)));
    } else if (type == "sz") {
        TRY(reg::set_sz(args[1], args[2], data));
    } else {
        return usage_error("the type is dword or sz, not '" + type + "'");
    }
    return 0;
}

host::ErrorOr<int> remove(const Args& args)
{
    if (args.size() == 2)
        TRY(reg::delete_key(args[1]));
    else if (args.size() == 3)
        TRY(reg::delete_value(args[1], args[2]));
    else
        return usage_error("reg delete takes a key and optionally a value name");
    return 0;
}

host::ErrorOr<int> import(const Args& args)
{
    if (args.size() != 2)
        return usage_error("reg import takes one .reg file (- for standard input)");
    // Read as it is applied: a file of any size costs one line of memory, and one that is no
    // registry file is given up at its first bad line.
    if (args[1] == "-") {
        TRY(reg::import_stream(std::cin));
    } else {
        std::ifstream in(args[1], std::ios::binary);
        if (!in)
            return failure("cannot open " + args[1]);
        TRY(reg::import_stream(in));
    }
    return 0;
}

host::ErrorOr<int> export_(const Args& args)
{
    if (args.size() > 2)
        return usage_error("reg export takes at most one key");
    std::optional<std::string_view> key;
    if (args.size() == 2)
        key = args[1];
    auto text = TRY(reg::export_text(key));
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

host::ErrorOr<int> reg_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.empty())
        return usage_error("reg takes get, set, delete, import or export");
    const std::string& what = args[0];
    if (what == "get")
        return get(args);
    if (what == "set")
        return set(args);
    if (what == "delete")
        return remove(args);
    if (what == "import")
        return import(args);
    if (what == "export")
        return export_(args);
    return usage_error("reg takes get, set, delete, import or export, not '" + what + "'");
}

} // namespace

DEVSIM_COMMAND(reg, {
    .name = "reg",
    .usage = "reg get KEY [VALUE]\n"
             "reg set KEY VALUE dword|sz DATA\n"
             "reg delete KEY [VALUE]\n"
             "reg import FILE.reg\n"
             "reg export [KEY]",
    .summary = "read and change the device registry",
    .help = "KEY is written as on the device with its hive in front: HKLM\\Drivers\\USB\\FunctionDrivers\\\n"
            "Mass_Storage_Class (HKLM, HKCU, HKCR, HKU or their long names). An empty VALUE ('') is the\n"
            "key's default value.\n"
            "  get KEY VALUE   prints the data: a DWORD as 0x and eight hex digits (0x00002201), text as\n"
            "                  it is, a multi-string one string per line, other types as hex bytes\n"
            "  get KEY         lists the subkeys (one per line, ending in \\), then the values, tab-\n"
            "                  separated: name (@ for the default value), type, data as a .reg file has it\n"
            "  set             writes a DWORD (DATA a number, 0x for hexadecimal) or a string, creating\n"
            "                  missing keys\n"
            "  delete          removes a value, or a key with everything below it\n"
            "  import          applies a .reg file (REGEDIT4 text; - reads standard input) all or nothing\n"
            "  export          prints KEY with everything below it, or the whole registry, as a .reg file",
    .handler = reg_command,
});

} // namespace devsim
