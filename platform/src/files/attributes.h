// File attributes of the device, kept on the host: read-only is the owner-write bit (so it survives
// `cp -p` and shows on the host), the others (hidden, system, archive, temporary) live in the
// extended attribute "user.devsim.attributes" as decimal text. Where the host file system has no
// extended attributes, those bits are silently not kept.
#pragma once

#include <sys/stat.h>

#include "host/error.h"
#include "winbase.h"

namespace host::files {

// Bits kept in the extended attribute.
constexpr DWORD k_stored_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
    | FILE_ATTRIBUTE_TEMPORARY;

// The attributes of an open entry. A file with none of them reports FILE_ATTRIBUTE_NORMAL.
DWORD attributes_of(int fd, const struct stat& status);
bool is_read_only(const struct stat& status);

// Replaces the entry's attributes (FILE_ATTRIBUTE_DIRECTORY and unknown bits are ignored).
ErrorOr<void> set_attributes(int fd, const struct stat& status, DWORD attributes);

} // namespace host::files
