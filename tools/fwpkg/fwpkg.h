// fwpkg's pieces: one source file per command, sharing the package reader, the section walk and the
// byte sum. Errors are host::Error values whose text is the one line the user sees; a usage error
// carries ERROR_BAD_COMMAND and ends the program with status 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "host/text.h"

namespace fwpkg {

using Args = std::vector<std::string>;

inline host::Error failure(std::string text) { return host::Error::win32(ERROR_INVALID_DATA, std::move(text)); }
inline host::Error usage_error(std::string text) { return host::Error::win32(ERROR_BAD_COMMAND, std::move(text)); }

using host::parse_number; // "0x2201" or "8705"; nullopt for junk or values above max
std::string hex32(uint32_t value); // "0x00002201"

// The commands. Each returns the exit status (0 or 1); usage errors come back as errors.
host::ErrorOr<int> create_command(const Args& args);
host::ErrorOr<int> info_command(const Args& args);
host::ErrorOr<int> verify_command(const Args& args);

} // namespace fwpkg
