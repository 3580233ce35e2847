// The device's kernel debug output: log/debug.log, one line per print, prefixed with the program
// name. Lines from several processes never interleave (each is one append).
#pragma once

#include <string_view>

namespace host {

void debug_print(std::u16string_view text);
void debug_print_utf8(std::string_view text);

} // namespace host
