// The screen recorder behind `record` and `play --record`: every picture an overlay layer puts on the
// output, as DIR/<microseconds>.png with a line in DIR/record.txt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "host/error.h"

namespace devsim {

struct RecordingFigures {
    size_t recorded { 0 }; // lines written to record.txt, one per layer change
    size_t missed { 0 };   // changes seen but gone before they could be copied, or with no room to copy
    size_t at_start { 0 }; // of the recorded, those already on screen at the first look
};

// Watches the LCD controller while go_on() is true, then writes out what it copied meanwhile.
host::ErrorOr<RecordingFigures> record_screen(const std::filesystem::path& dir, const std::function<bool()>& go_on);

} // namespace devsim
