// The screen recorder behind `record` and `play --record`: every picture an overlay layer puts on the
// output, as DIR/<microseconds>.png with a line in DIR/record.txt.
#pragma once

#include <filesystem>
#include <functional>

#include "host/error.h"

namespace devsim {

// Watches the LCD controller while go_on() is true; the number of pictures written.
host::ErrorOr<size_t> record_screen(const std::filesystem::path& dir, const std::function<bool()>& go_on);

} // namespace devsim
