// Device file-call helpers shared by the commands and the view.
#pragma once

#include <string>
#include <vector>

#include "host/error.h"
#include "windef.h"

namespace devsim {

// A device last-error code in words: "access denied (error 5)", "disk full (error 112)".
std::string describe_win32(DWORD code);
// Creates, through the device's own calls, the folders above a device path that are missing (as
// pushing a file to a device does); the ones it made are added to `created`, outermost first.
host::ErrorOr<void> make_parents(const std::u16string& path, std::vector<std::u16string>* created = nullptr);

} // namespace devsim
