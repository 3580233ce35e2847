// Device paths and where they live on the host. A device path ("\NAND\x", "/NAND/x" and "NAND\x"
// name the same file) resolves only inside the device's fs/ folder: ".." stops at the root, symbolic
// links planted on the host are never followed, drive letters, over-long names and characters the
// device forbids are refused. Names match existing entries without regard to case.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/error.h"

namespace host::paths {

// The device's spelling of a path: one leading backslash, backslashes between components, "." and
// ".." resolved, no trailing separator ("\" for the root). Errors: ERROR_INVALID_NAME,
// ERROR_FILENAME_EXCED_RANGE, ERROR_PATH_NOT_FOUND.
ErrorOr<std::u16string> canonical(std::u16string_view device_path);

// The host path of a device path. Existing components are matched case-insensitively; the last
// component may be missing (its spelling is then kept as given). A missing folder on the way is
// ERROR_PATH_NOT_FOUND; a symbolic link anywhere on the way is ERROR_ACCESS_DENIED.
ErrorOr<std::filesystem::path> to_host(std::u16string_view device_path);

// True for stream device names such as "DSK1:" (three letters, a digit, a colon).
bool is_stream_device_name(std::u16string_view name);

} // namespace host::paths
