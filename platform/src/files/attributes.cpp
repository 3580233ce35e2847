/*
 * Translates between the device's attribute word and the mode bits and extended attribute of an
 * open host entry. Both directions work on a stat the caller took, which must be current and
 * belong to the same descriptor. Setting changes the mode first, so an error from the second step
 * leaves the read-only bit already changed.
 */
#include "files/attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "winbase.h"

namespace host::files {

namespace {
constexpr const char* k_xattr_name = "user.devsim.attributes";

bool xattrs_unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }
}

bool is_read_only(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

DWORD attributes_of(int fd, const struct stat& status)
{
    DWORD attributes = 0;
    if (S_ISDIR(status.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (is_read_only(status))
        attributes |= FILE_ATTRIBUTE_READONLY;
    char text[16] = {};
    ssize_t length = fgetxattr(fd, k_xattr_name, text, sizeof(text) - 1);
    // A missing attribute returns -1 and adds nothing. The mask keeps a stored number from adding
    // directory or read-only.
    if (length > 0)
        attributes |= DWORD(std::strtoul(text, nullptr, 10)) & k_stored_attributes;
    if (attributes == 0)
        attributes = FILE_ATTRIBUTE_NORMAL;
    return attributes;
}

ErrorOr<void> set_attributes(int fd, const struct stat& status, DWORD attributes)
{
    mode_t mode = status.st_mode & 07777;
    // Read-only takes write permission from everyone, but clearing it gives back the owner's
    // alone: 0664 becomes 0444, then 0644.
    mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (wanted != mode && fchmod(fd, wanted) != 0)
        return Error::from_errno(errno, "cannot change the read-only attribute");

    DWORD stored = attributes & k_stored_attributes;
    if (stored) {
        auto text = std::to_string(stored);
        if (fsetxattr(fd, k_xattr_name, text.data(), text.size(), 0) != 0 && !xattrs_unsupported(errno))
            return Error::from_errno(errno, "cannot store attributes");
    } else if (fremovexattr(fd, k_xattr_name) != 0 && errno != ENODATA && !xattrs_unsupported(errno)) {
        return Error::from_errno(errno, "cannot store attributes");
    }
    return {};
}

} // namespace host::files
