// Where a device path lives on the host, found by walking fs/ one component at a time without ever
// following a symbolic link. Every file operation works on the folder descriptor and entry name held
// here (openat, unlinkat, mkdirat ...), so nothing planted on the host between the walk and the
// operation can lead it outside the device.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "files/fd.h"
#include "host/error.h"

namespace host::files {

struct Location {
    std::u16string canonical;  // the device's spelling, "\NAND\x"
    Fd folder;                 // the folder holding the entry (O_PATH)
    std::string name;          // the entry's host name: its existing spelling, else as asked ("." for the root)
    std::string host_relative; // the path below fs/, in host spelling ("" for the root)
    bool is_root { false };
    bool exists { false };
    struct stat status { };    // of the entry, when it exists (not following links)

    bool is_directory() const { return exists && S_ISDIR(status.st_mode); }
    bool is_file() const { return exists && S_ISREG(status.st_mode); }
};

// Resolves a device path. A missing folder on the way is ERROR_PATH_NOT_FOUND; a symbolic link or
// any other special entry on the way, or as the entry itself, is ERROR_ACCESS_DENIED.
ErrorOr<Location> locate(std::u16string_view device_path);

// A folder was removed or renamed: every process forgets the folders its walks kept.
void note_folders_changed();

// Opens the entry itself (read-only descriptor, never following a link), for attributes and checks.
ErrorOr<Fd> open_entry(const Location& location);

// Looks the entry up again (after the caller changed it) and refreshes status/exists.
ErrorOr<void> restat(Location& location);

// True for the characters a device name may not hold (control characters and < > : " | ? * \ /).
bool is_forbidden_name_character(char16_t c);

} // namespace host::files
