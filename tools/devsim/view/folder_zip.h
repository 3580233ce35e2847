// The pictures of a recording in one download: the files of a folder, stored (PNG pictures are
// compressed already) in a zip archive.
#pragma once

#include <filesystem>

#include "host/error.h"

namespace devsim::view {

// Writes every regular file directly in `folder` into the zip archive `zip`, by name, in name order.
host::ErrorOr<void> zip_folder(const std::filesystem::path& folder, const std::filesystem::path& zip);

} // namespace devsim::view
