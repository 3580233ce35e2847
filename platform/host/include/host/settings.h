// Hardware settings of the simulated device, kept in state.db: AC power, USB cable, power key, SD
// card, current USB client, default language, OEM string, power state, code pages, screen size, soft
// input panel. Unknown names fall back to the defaults below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"

namespace host::settings {

struct Definition {
    std::string_view name;
    std::string_view default_value;
    std::string_view help;
};
// Every setting the device knows, with its default.
const std::vector<Definition>& definitions();

std::string get(std::string_view name);
bool get_bool(std::string_view name);        // "on" / "off"
uint32_t get_number(std::string_view name);  // decimal or 0x-hex
ErrorOr<void> set(std::string_view name, std::string_view value);

} // namespace host::settings
