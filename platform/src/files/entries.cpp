/*
 * Changes folder entries named by device path. A path is first resolved to a Location, a folder
 * descriptor plus a name, then checked against the device's rules, and the host call is made
 * relative to that folder. Removals and renames share one order: sync_due() before the change,
 * sync_folder() after it, so that a host crash cannot keep the change yet lose earlier writes.
 * Copying instead goes through open_file() and the File objects it returns, and falls back on
 * delete_file() to clean up after a failure.
 */
#include "files/entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "files/attributes.h"
#include "files/durability.h"
#include "files/file.h"
#include "files/location.h"
#include "files/share.h"
#include "files/storage.h"
#include "host/faults.h"
#include "host/text.h"
#include "winbase.h"

namespace host::files {

using faults::Kind;
using faults::should_fail;

namespace {

// locate() also succeeds for a path with no entry, since creating needs that; here the case
// becomes ERROR_FILE_NOT_FOUND. Errors of locate() itself pass through unchanged.
ErrorOr<Location> locate_existing(std::u16string_view path)
{
    auto location = TRY(locate(path));
    if (!location.exists)
        return Error::win32(ERROR_FILE_NOT_FOUND);
    return location;
}

// The inode number is unique only within one file system, so the device number has to match too.
bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Gives the part behind the last backslash: "\Temp\a.txt" gives "a.txt". Without a backslash rfind
// returns npos, npos + 1 wraps to 0, and the whole text is kept.
std::string leaf_of(std::u16string_view canonical)
{
    return to_utf8(canonical.substr(canonical.rfind(u'\\') + 1));
}

} // namespace

ErrorOr<void> delete_file(std::u16string_view path)
{
    auto location = TRY(locate_existing(path));
    if (location.is_root || location.is_directory())
        return Error::win32(ERROR_ACCESS_DENIED, "a folder is removed with RemoveDirectory");
    if (is_read_only(location.status))
        return Error::win32(ERROR_ACCESS_DENIED, "the file is read-only");
    if (should_fail(Kind::Delete, location.canonical))
        return Error::win32(ERROR_ACCESS_DENIED, "fault point delete");
    auto entry = TRY(open_entry(location));
    // The unlink runs as a callback of the share check, which works on the descriptor just opened
    // and not on the name.
    return with_no_open_denying_delete(entry.get(), [&]() -> ErrorOr<void> {
        sync_due();
        if (unlinkat(location.folder.get(), location.name.c_str(), 0) != 0)
            return Error::from_errno(errno, "delete");
        sync_folder(location.folder.get());
        return {};
    });
}

ErrorOr<void> copy_file(std::u16string_view from, std::u16string_view to, bool fail_if_exists)
{
    // The source stays open until the function returns, and its share mode lets others read it but
    // not write to it meanwhile.
    auto source = TRY(open_file(from, { GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0 }));
    struct stat source_status;
    if (fstat(source.file->fd(), &source_status) != 0)
        return Error::from_errno(errno);
    DWORD attributes = attributes_of(source.file->fd(), source_status);

    // k_stored_attributes has no read-only bit, so the target stays writable and deletable during
    // the copy. Set now, that bit would make delete_file() refuse the clean-up below. Share mode 0
    // keeps other opens out until the copy is done.
    OpenRequest request { GENERIC_WRITE, 0, DWORD(fail_if_exists ? CREATE_NEW : CREATE_ALWAYS),
        attributes & k_stored_attributes };
    auto target = TRY(open_file(to, request));

    // The steps sit in a lambda so that a failure in any TRY comes back as one result, and the
    // clean-up below is written once.
    auto copy = [&]() -> ErrorOr<void> {
        std::vector<uint8_t> buffer(64 * 1024);
        for (;;) {
            // A source of 150000 bytes arrives as 65536, 65536 and 18928 bytes; the next read
            // gives 0 and ends the loop. An empty source ends it at once and leaves an empty
            // target.
            DWORD got = TRY(source.file->read(buffer));
            if (got == 0)
                break;
            DWORD put = TRY(target.file->write(std::span<const uint8_t>(buffer.data(), got)));
            if (put != got)
                return Error::win32(ERROR_WRITE_FAULT, "short write while copying");
        }
        // The copy keeps the source's last-write time and its read-only attribute, as the device does.
        struct timespec times[2] = { source_status.st_atim, source_status.st_mtim };
        // Set after the last write, because each write would move the last-write time again.
        futimens(target.file->fd(), times);
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            struct stat target_status;
            if (fstat(target.file->fd(), &target_status) == 0)
                TRY(set_attributes(target.file->fd(), target_status, attributes));
        }
        return {};
    };
    auto copied = copy();
    if (copied.is_error()) {
        // No half-written copy is left behind.
        auto path = target.file->path();
        // The handle has to go first: it was opened with share mode 0, which denies a delete. With
        // CREATE_ALWAYS a target that existed before the copy is deleted as well, its old content
        // having been cut already.
        target.file.reset();
        (void)delete_file(path);
        return copied.release_error();
    }
    return {};
}

// Renames within or across folders and never replaces a different entry: an existing target is
// accepted only if it is the source itself.
ErrorOr<void> move_entry(std::u16string_view from, std::u16string_view to)
{
    auto source = TRY(locate_existing(from));
    if (source.is_root)
        return Error::win32(ERROR_ACCESS_DENIED);
    auto target = TRY(locate(to));
    if (target.is_root)
        return Error::win32(ERROR_ALREADY_EXISTS);
    if (!target.exists && is_memory_card_mount_point(target.canonical))
        return Error::win32(ERROR_ACCESS_DENIED, "the memory card's folder cannot be made");
    // The same entry under another spelling is a change of case, which the device allows.
    std::string target_name = target.name;
    if (target.exists) {
        if (!same_entry(target.status, source.status))
            return Error::win32(ERROR_ALREADY_EXISTS);
        // Only the last part of the canonical path is taken, as the rename names its folder by
        // descriptor.
        target_name = leaf_of(target.canonical);
    }
    auto entry = TRY(open_entry(source));
    return with_no_open_denying_delete(entry.get(), [&]() -> ErrorOr<void> {
        // RENAME_NOREPLACE makes the kernel refuse a target that appeared since the look-up. For a
        // change of case the flag must be off, or the entry could collide with itself and fail
        // with EEXIST.
        unsigned flags = target.exists ? 0 : RENAME_NOREPLACE;
        sync_due();
        if (renameat2(source.folder.get(), source.name.c_str(), target.folder.get(), target_name.c_str(), flags) != 0)
            return Error::from_errno(errno, "move");
        if (source.is_directory())
            note_folders_changed();
        // The new name first: a cut between the two leaves the file under both names, never none.
        sync_folder(target.folder.get());
        sync_folder(source.folder.get());
        return {};
    });
}

ErrorOr<void> create_directory(std::u16string_view path)
{
    auto location = TRY(locate(path));
    if (location.exists)
        return Error::win32(ERROR_ALREADY_EXISTS);
    if (is_memory_card_mount_point(location.canonical))
        return Error::win32(ERROR_ACCESS_DENIED, "the memory card's folder cannot be made");
    if (should_fail(Kind::Create, location.canonical))
        return Error::win32(ERROR_ACCESS_DENIED, "fault point create");
    if (mkdirat(location.folder.get(), location.name.c_str(), 0755) != 0)
        return Error::from_errno(errno, "create folder");
    // A new folder is not synced here; it only becomes due at the next barrier.
    note_entry_made(location.folder.get());
    return {};
}

ErrorOr<void> remove_directory(std::u16string_view path)
{
    auto location = TRY(locate_existing(path));
    if (location.is_root)
        return Error::win32(ERROR_ACCESS_DENIED, "the root stays");
    if (!location.is_directory())
        return Error::win32(ERROR_DIRECTORY);
    if (is_read_only(location.status))
        return Error::win32(ERROR_ACCESS_DENIED, "the folder is read-only");
    if (should_fail(Kind::Delete, location.canonical))
        return Error::win32(ERROR_ACCESS_DENIED, "fault point delete");
    sync_due();
    // The host refuses a folder that still has entries, so no count is needed beforehand. POSIX
    // allows EEXIST or ENOTEMPTY for that case, and both are reported as one error.
    if (unlinkat(location.folder.get(), location.name.c_str(), AT_REMOVEDIR) != 0)
        return Error::from_errno(errno == EEXIST ? ENOTEMPTY : errno, "remove folder");
    note_folders_changed();
    sync_folder(location.folder.get());
    return {};
}

ErrorOr<DWORD> attributes_of_path(std::u16string_view path)
{
    auto location = TRY(locate_existing(path));
    auto entry = TRY(open_entry(location));
    struct stat status;
    // The status is read from the open descriptor, so that it and the extended attribute describe
    // the same entry even if the name is reused meanwhile.
    if (fstat(entry.get(), &status) != 0)
        return Error::from_errno(errno);
    return attributes_of(entry.get(), status);
}

ErrorOr<void> set_attributes_of_path(std::u16string_view path, DWORD attributes)
{
    auto location = TRY(locate_existing(path));
    // Folders are left out of the link test because many file systems count "." and each
    // subfolder's ".." as links, which puts an ordinary folder above 1.
    if (location.is_root)
        return Error::win32(ERROR_ACCESS_DENIED);
    // The mode belongs to the host file, which a second name may share with a file outside.
    if (location.is_file() && location.status.st_nlink > 1)
        return Error::win32(ERROR_ACCESS_DENIED, "refusing to change a file with more than one link");
    auto entry = TRY(open_entry(location));
    struct stat status;
    // The status is read afresh, as the mode may have changed since locate() looked.
    if (fstat(entry.get(), &status) != 0)
        return Error::from_errno(errno);
    return set_attributes(entry.get(), status, attributes);
}

} // namespace host::files
