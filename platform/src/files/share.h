// Share modes between handles and between processes of the device. Every open file description
// that reads, writes or refuses to share holds a shared open-file-description lock on one marker
// byte far beyond any real file size:
//
//   k_marker_base + 0  has read access        + 2  denies reading to others
//   k_marker_base + 1  has write access       + 3  denies writing to others
//                                              + 4  denies deleting and renaming
//
// An open tests the markers that conflict with it (F_OFD_GETLK) and then takes its own, all under an
// exclusive flock() on the file so that two opens cannot pass the test together. The locks vanish
// with the last descriptor of the open, also when a process dies.
#pragma once

#include <functional>

#include "host/error.h"
#include "windef.h"

namespace host::files {

// Checks the new open of `fd` (readable host descriptor) against every other open of the file and
// records it. Conflicts are ERROR_SHARING_VIOLATION.
ErrorOr<void> claim_share(int fd, bool reads, bool writes, DWORD share);

// For deleting or renaming the file behind `fd`: ERROR_SHARING_VIOLATION while an open refuses it.
// The caller's `action` runs while no new open can slip in.
ErrorOr<void> with_no_open_denying_delete(int fd, const std::function<ErrorOr<void>()>& action);

} // namespace host::files
