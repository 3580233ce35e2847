// What the view's page shows beside the screen, read from the device: power, the hardware settings,
// the running programs and the tail of the debug output, as one JSON object.
#pragma once

#include <string>
#include <string_view>

namespace devsim::view {

// Lines of log/debug.log shown under the screen.
constexpr size_t k_log_lines = 40;

// {"power":"on","settings":{"ac":"off",...},"programs":[{"id":1,"path":"...","command_line":"..."}],
//  "log":["...",...]}
std::string state_json();

// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

} // namespace devsim::view
