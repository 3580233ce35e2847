// The device registry seen from the host side (devsim, device setup, tests): keys are named by
// textual paths with their hive in front, "HKLM\Drivers\USB\FunctionDrivers\Mass_Storage_Class" or
// "HKEY_LOCAL_MACHINE\Drivers\USB\FunctionDrivers\Mass_Storage_Class" (HKLM, HKCU, HKCR and HKU, long or
// short, any case). Names are UTF-8 here and UTF-16 on the device; an empty value name is the key's
// default value. Every call is one transaction on state.db, so it is safe while device programs run.
//
// Also the registry's text form (".reg" files): a first line "REGEDIT4", then key lines
// [HKEY_LOCAL_MACHINE\Drivers\USB] each followed by its values:
//     "name"="text"            REG_SZ; \\ and \" inside the quotes stand for \ and "
//     "name"=dword:00002201    REG_DWORD
//     "name"=hex:01,02,ff      REG_BINARY
//     "name"=hex(7):41,00,...  any other type by its number (hex), data as bytes (UTF-16LE text)
//     @="text"                 the default value
//     "name"=-                 deletes the value
//     [-HKEY_LOCAL_MACHINE\X]  deletes the key with everything below it
// Lines starting with ';' are comments; a line ending in '\' continues on the next one.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "windef.h"

namespace host::registry {

struct Value {
    std::string name; // "" for the default value
    DWORD type;       // REG_SZ, REG_DWORD, ... (any number is kept as given)
    std::vector<uint8_t> data;
};

struct KeyListing {
    std::string path;                 // the key as asked, with its hive in long form
    std::vector<std::string> subkeys; // names of the direct subkeys, sorted ignoring case
    std::vector<Value> values;        // in the order they were first set
};

// Reading. Errors: "no key HKLM\X", "no value Y under HKLM\X", a malformed path.
ErrorOr<Value> get_value(std::string_view key, std::string_view value_name);
ErrorOr<uint32_t> get_dword(std::string_view key, std::string_view value_name);   // REG_DWORD only
ErrorOr<std::string> get_sz(std::string_view key, std::string_view value_name);   // REG_SZ, REG_EXPAND_SZ
ErrorOr<KeyListing> list(std::string_view key);
bool key_exists(std::string_view key);

// Writing. Setting a value creates its key and every missing key above it.
ErrorOr<void> create_key(std::string_view key);
ErrorOr<void> set_value(std::string_view key, std::string_view value_name, DWORD type, std::span<const uint8_t> data);
ErrorOr<void> set_dword(std::string_view key, std::string_view value_name, uint32_t data);
ErrorOr<void> set_sz(std::string_view key, std::string_view value_name, std::string_view text);
ErrorOr<void> set_binary(std::string_view key, std::string_view value_name, std::span<const uint8_t> data);
ErrorOr<void> set_multi_sz(std::string_view key, std::string_view value_name, const std::vector<std::string>& strings);
// Deleting something that is not there is an error ("no key ...", "no value ...").
ErrorOr<void> delete_value(std::string_view key, std::string_view value_name);
// Deletes the key with every key and value below it. A hive itself cannot be deleted.
ErrorOr<void> delete_key(std::string_view key);

// The text form. import_text applies a whole file in one transaction: on an error (which names the
// line, "line 7: ...") nothing of it is applied. export_text writes the key with everything below it,
// or every hive when no key is given, keys sorted ignoring case; it reads back to the same registry.
// import_stream reads the file as it goes, holding one line at a time, and stops at the first line
// that cannot be one (a NUL byte, invalid UTF-8, a line over 16 MiB, anything before REGEDIT4).
ErrorOr<void> import_text(std::string_view text);
ErrorOr<void> import_stream(std::istream& stream);
ErrorOr<std::string> export_text(std::optional<std::string_view> key = std::nullopt);

// Formatting for people: "REG_DWORD", "REG_SZ", ... or "type 0x0000000b"; and the data the way a
// .reg file writes it after the '=' ("dword:00002201", "\"text\"", "hex(7):41,00,00,00,00,00").
std::string type_name(DWORD type);
std::string data_text(const Value& value);

} // namespace host::registry
