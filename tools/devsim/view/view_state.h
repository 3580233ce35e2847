// What the view's page shows beside the screen, read from the device: power, the hardware settings,
// the running programs and the tail of the debug output, as one JSON object.
#pragma once

#include <string>
#include <string_view>

namespace devsim::view {

// Lines of log/debug.log shown under the screen.
constexpr size_t k_log_lines = 40;

// {"power":"on","settings":{"ac":"off",...},"programs":[{"id":1,"path":"...","command_line":"..."}],
//  "log":["...",...],"faults":[{"id":1,"point":"...","nth":1,"count":1,"seen":0,"fired":0,"cut":false}],
//  "view":{...}}
// `view_fields`: the view's own members of the object, written as "view" when not empty.
std::string state_json(std::string_view view_fields = {});

// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

} // namespace devsim::view
