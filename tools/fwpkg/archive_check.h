// Whether a section's bytes are a zip archive the update engine can open: the engine unpacks nothing
// from one it cannot open and fails the step, so `create` refuses to build such a package and
// `verify` reports it.
#pragma once

#include <cstdint>

#include "package_file.h"

namespace fwpkg {

// `length` bytes of `file` from `offset` (0 bytes are an empty section, which is fine): the end
// record is found and the central directory reads through to its last entry, or an error says why.
host::ErrorOr<void> check_archive(const InputFile& file, uint64_t offset, uint64_t length);

} // namespace fwpkg
