// The libraries this process has loaded, for the process calls that name modules
// (GetModuleFileNameW, GetModuleHandleW) and for the object runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "windef.h"

namespace host::modules {

// The device path of a loaded library, or nullopt when the handle is none.
std::optional<std::u16string> path_of(HMODULE module);
// A loaded library by its device path or its file name (case-insensitive), or null.
HMODULE find(std::u16string_view name);

} // namespace host::modules
