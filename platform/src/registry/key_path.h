// Textual key paths of the host side: a hive, long or short and in any case ("HKEY_LOCAL_MACHINE",
// "HKLM"), then the key's path below it ("HKLM\Drivers\USB").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "registry/key_store.h"

namespace host::registry {

struct KeyPath {
    store::KeyId hive;
    std::vector<std::u16string> parts; // below the hive
};

// Errors: an empty path, an unknown hive, a key name longer than 255 characters.
ErrorOr<KeyPath> parse_key_path(std::string_view text);
// The hive's long name: "HKEY_LOCAL_MACHINE".
std::string_view hive_name(store::KeyId hive);

} // namespace host::registry
