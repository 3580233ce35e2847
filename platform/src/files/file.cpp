/*
 * Opens device files on the host and carries out reads, writes, seeks and size changes on them.
 * open_file() resolves the path, opens or creates the host file, claims its share mode and wraps
 * the descriptor in a File. The descriptor's own offset serves as the file pointer, except while
 * read-ahead holds unread bytes: then the host offset is ahead, and the pointer is m_ahead_base +
 * m_ahead_pos. Read-ahead and seek share that state under m_ahead_lock. Growth outside the memory
 * card is claimed from the storage before it happens, and data written is noted as due when the
 * File is destroyed.
 */
#include "files/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/attributes.h"
#include "files/durability.h"
#include "files/location.h"
#include "files/share.h"
#include "files/storage.h"
#include "host/faults.h"

namespace host::files {

using faults::Kind;
using faults::should_fail;

namespace {

// About half of what was asked, and always at least one byte fewer.
size_t shortened(size_t asked) { return asked / 2; }

// Execute access counts as reading. The tests look at the generic bits only, so an access of 0
// gives a handle that neither reads nor writes.
bool wants_read(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE); }
bool wants_write(DWORD access) { return access & (GENERIC_WRITE | GENERIC_ALL); }

// Opens an existing regular file and makes sure it is still the entry that was looked up.
ErrorOr<Fd> open_existing(const Location& location, bool host_writable)
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the name, and O_NONBLOCK keeps the
    // open of a pipe from waiting for its other end.
    int flags = (host_writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(location.folder.get(), location.name.c_str(), flags);
    if (fd < 0) {
        // ELOOP is what O_NOFOLLOW gives for a symbolic link.
        if (errno == ELOOP)
            return Error::win32(ERROR_ACCESS_DENIED, "refusing a host link inside the device");
        return Error::from_errno(errno);
    }
    Fd file(fd);
    struct stat status;
    if (fstat(fd, &status) != 0)
        return Error::from_errno(errno);
    // Tested on the descriptor, not the name, so a swap after the look-up cannot slip in a pipe or
    // a device node.
    if (!S_ISREG(status.st_mode))
        return Error::win32(ERROR_ACCESS_DENIED);
    // Checked again on the open file: a link made since the look-up must not be written through.
    if (host_writable && status.st_nlink > 1)
        return Error::win32(ERROR_ACCESS_DENIED, "refusing to write a file with more than one link");
    // Back to blocking mode: O_NONBLOCK only guarded the open against a planted pipe.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

} // namespace

// Each round looks the path up and takes one of two ways, existing or missing. If the host then
// reports the opposite, the round is repeated; other errors end the call.
ErrorOr<Opened> open_file(std::u16string_view device_path, const OpenRequest& request)
{
    // The dispositions are consecutive, from CREATE_NEW to TRUNCATE_EXISTING, so two comparisons
    // cover them.
    if (request.disposition < CREATE_NEW || request.disposition > TRUNCATE_EXISTING)
        return Error::win32(ERROR_INVALID_PARAMETER);
    bool reads = wants_read(request.access);
    bool writes = wants_write(request.access);
    // CREATE_ALWAYS may come without write access and still empties the file. The checks and the
    // host open below therefore test writes || truncates, while the File itself gets only writes.
    bool truncates = request.disposition == CREATE_ALWAYS || request.disposition == TRUNCATE_EXISTING;
    if (request.disposition == TRUNCATE_EXISTING && !writes)
        return Error::win32(ERROR_INVALID_PARAMETER, "truncating needs write access");
    DWORD attributes = request.flags_and_attributes & (k_stored_attributes | FILE_ATTRIBUTE_READONLY);

    // Another process may create or delete the entry between the look-up and the open: look again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto location = TRY(locate(device_path));
        if (location.is_root || location.is_directory())
            return Error::win32(ERROR_ACCESS_DENIED, "a folder is not a file");

        if (location.exists) {
            if (request.disposition == CREATE_NEW)
                return Error::win32(ERROR_FILE_EXISTS);
            if ((writes || truncates) && is_read_only(location.status))
                return Error::win32(ERROR_ACCESS_DENIED, "the file is read-only");
            // The device's file system has no links: a second name of the same host file was planted
            // from outside, and may well be a file outside the device. It is not written through.
            if ((writes || truncates) && location.status.st_nlink > 1)
                return Error::win32(ERROR_ACCESS_DENIED, "refusing to write a file with more than one link");
            if (should_fail(Kind::Open, location.canonical))
                return Error::win32(ERROR_ACCESS_DENIED, "fault point open");
            auto fd = open_existing(location, writes || truncates);
            if (fd.is_error()) {
                // The file was deleted after the look-up; the next round sees it as missing and
                // may create it.
                if (fd.error().code() == ERROR_FILE_NOT_FOUND)
                    continue;
                return fd.release_error();
            }
            auto file = fd.release_value();
            // Claimed before the truncation, so that a sharing refusal leaves the content
            // untouched.
            TRY(claim_share(file.get(), reads, writes, request.share));
            if (truncates) {
                if (ftruncate(file.get(), 0) != 0)
                    return Error::from_errno(errno, "cannot truncate");
            }
            // Only CREATE_ALWAYS gives an existing file new attributes; the other dispositions
            // keep those it has.
            if (request.disposition == CREATE_ALWAYS) {
                struct stat status;
                if (fstat(file.get(), &status) == 0)
                    TRY(set_attributes(file.get(), status, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)));
            }
            return Opened { std::make_shared<File>(std::move(file), location.canonical, reads, writes, request.share), true };
        }

        // From here on the entry is missing, and CREATE_NEW, CREATE_ALWAYS and OPEN_ALWAYS all
        // create it.
        if (request.disposition == OPEN_EXISTING || request.disposition == TRUNCATE_EXISTING)
            return Error::win32(ERROR_FILE_NOT_FOUND);
        if (is_memory_card_mount_point(location.canonical))
            return Error::win32(ERROR_ACCESS_DENIED, "the memory card's folder cannot be made");
        if (should_fail(Kind::Create, location.canonical))
            return Error::win32(ERROR_ACCESS_DENIED, "fault point create");
        // O_EXCL makes the look-up and the creation agree: if another process made the name first,
        // EEXIST leads to a new round, where CREATE_NEW fails and the others open that file.
        int fd = openat(location.folder.get(), location.name.c_str(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return Error::from_errno(errno, "cannot create " + location.name);
        }
        Fd file(fd);
        note_entry_made(location.folder.get());
        struct stat status;
        if (fstat(fd, &status) != 0)
            return Error::from_errno(errno);
        // A file created read-only is still written through the handle that created it.
        TRY(set_attributes(fd, status, attributes));
        TRY(claim_share(fd, reads, writes, request.share));
        return Opened { std::make_shared<File>(std::move(file), location.canonical, reads, writes, request.share), false };
    }
    return Error::win32(ERROR_SHARING_VIOLATION, "the file keeps changing");
}

// Access is checked before the fault points. A short-read fault halves the request, 100 bytes to
// 50, and still reports success.
ErrorOr<DWORD> File::read(std::span<uint8_t> buffer)
{
    if (!m_reads)
        return Error::win32(ERROR_ACCESS_DENIED, "the handle was not opened for reading");
    if (should_fail(Kind::Read, m_path))
        return Error::win32(ERROR_READ_FAULT, "fault point read");
    size_t wanted = buffer.size();
    if (wanted > 0 && should_fail(Kind::ReadShort, m_path))
        wanted = shortened(wanted);
    if (m_reads_ahead)
        return read_with_ahead(buffer.first(wanted));
    return read_host(buffer.first(wanted));
}

// One host read, repeated when a signal interrupts it; 0 at the end of the file.
static ErrorOr<size_t> read_some(int fd, uint8_t* data, size_t size)
{
    // A signal that arrives before any data was transferred gives EINTR, and the call can simply
    // be repeated.
    for (;;) {
        ssize_t n = ::read(fd, data, size);
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return Error::from_errno(errno, "read");
    }
}

// Reads until the buffer is full or the file ends.
ErrorOr<DWORD> File::read_host(std::span<uint8_t> buffer)
{
    size_t done = 0;
    // The host may return fewer bytes than asked before the end of the file; only a read of 0 ends
    // the loop early.
    while (done < buffer.size()) {
        size_t n = TRY(read_some(m_fd.get(), buffer.data() + done, buffer.size() - done));
        if (n == 0)
            break;
        done += n;
    }
    return DWORD(done);
}

// Serves small reads from a 64 KB window. A read of 100 bytes at 1000 in a large file sets the
// base to 1000 and fills 65536 bytes, so the host offset is 66536 while the file pointer is 1100.
// Later reads copy from the window until it is used up.
ErrorOr<DWORD> File::read_with_ahead(std::span<uint8_t> buffer)
{
    constexpr size_t k_ahead = 64 * 1024;
    std::lock_guard guard(m_ahead_lock);
    size_t done = 0;
    while (done < buffer.size()) {
        if (m_ahead_pos == m_ahead_end) {
            // With the window used up, the host offset equals the file pointer again, so both the
            // direct read and the refill start at the right place.
            m_ahead_pos = m_ahead_end = 0;
            // Large requests gain nothing from a detour through the buffer.
            if (buffer.size() - done >= k_ahead) {
                DWORD rest = TRY(read_host(buffer.subspan(done)));
                return DWORD(done + rest);
            }
            // Asked before the read, which moves the offset past the new window.
            off_t base = lseek(m_fd.get(), 0, SEEK_CUR);
            if (base < 0)
                return Error::from_errno(errno, "read");
            m_ahead.resize(k_ahead);
            size_t n = TRY(read_some(m_fd.get(), m_ahead.data(), m_ahead.size()));
            // At the end of the file the window stays empty, and a later read asks the host again
            // and so sees data appended since.
            if (n == 0)
                break;
            m_ahead_base = uint64_t(base);
            m_ahead_end = n;
        }
        size_t take = std::min(buffer.size() - done, m_ahead_end - m_ahead_pos);
        memcpy(buffer.data() + done, m_ahead.data() + m_ahead_pos, take);
        m_ahead_pos += take;
        done += take;
    }
    return DWORD(done);
}

// Moves the host offset back over the unread bytes: with 100 of 65536 used and the offset at
// 66536, it goes back 65436 to 1100. It takes no lock itself; seek() calls it with m_ahead_lock
// held.
void File::drop_read_ahead()
{
    if (m_ahead_pos != m_ahead_end)
        lseek(m_fd.get(), -off_t(m_ahead_end - m_ahead_pos), SEEK_CUR);
    m_ahead_pos = m_ahead_end = 0;
}

ErrorOr<DWORD> File::write(std::span<const uint8_t> buffer)
{
    if (!m_writes)
        return Error::win32(ERROR_ACCESS_DENIED, "the handle was not opened for writing");
    if (should_fail(Kind::Write, m_path))
        return Error::win32(ERROR_WRITE_FAULT, "fault point write");
    size_t wanted = buffer.size();
    // A short-write fault halves the request but is no error, so callers have to compare the
    // count; copy_file() does.
    if (wanted > 0 && should_fail(Kind::WriteShort, m_path))
        wanted = shortened(wanted);
    // A write that does not fit the storage writes nothing.
    if (wanted > 0 && !is_on_memory_card(m_path)) {
        off_t position = lseek(m_fd.get(), 0, SEEK_CUR);
        uint64_t end = TRY(size());
        // Only growth is claimed: 200 bytes at 900 in a file of 1000 claim 100. With the pointer
        // beyond the end the gap counts too: 100 bytes at 1500 claim 600.
        if (position >= 0 && uint64_t(position) + wanted > end)
            TRY(claim_storage(uint64_t(position) + wanted - end));
    }
    size_t done = 0;
    // The host may take only part of the data, so the rest is offered again from where it stopped.
    while (done < wanted) {
        ssize_t n = ::write(m_fd.get(), buffer.data() + done, wanted - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::from_errno(errno, "write");
        }
        done += size_t(n);
    }
    if (done > 0)
        m_written.store(true, std::memory_order_relaxed);
    return DWORD(done);
}

// The body runs before the members are destroyed, so the descriptor is still open here. Nothing is
// synced; the data only becomes due at the next barrier.
File::~File()
{
    if (m_fd.valid() && m_written.load(std::memory_order_relaxed))
        note_written(m_fd.get());
}

ErrorOr<int64_t> File::seek(int64_t distance, DWORD method)
{
    if (method != FILE_BEGIN && method != FILE_CURRENT && method != FILE_END)
        return Error::win32(ERROR_INVALID_PARAMETER);
    if (should_fail(Kind::Seek, m_path))
        return Error::win32(ERROR_SEEK, "fault point seek");
    std::lock_guard guard(m_ahead_lock);
    // A target inside the window needs no host call. With base 1000 and 100 bytes used, a move of
    // -50 from the current position gives 1050 and sets m_ahead_pos to 50. The window's end is
    // allowed too, as the host offset stands there. FILE_END is left out because it needs the
    // file's size.
    if (m_ahead_end > 0 && method != FILE_END) {
        int64_t target = 0;
        int64_t from = method == FILE_CURRENT ? int64_t(m_ahead_base + m_ahead_pos) : 0;
        // An overflow is not reported here; it falls through to the same check below, which
        // returns the error.
        if (!__builtin_add_overflow(from, distance, &target) && target >= int64_t(m_ahead_base)
            && target <= int64_t(m_ahead_base + m_ahead_end)) {
            m_ahead_pos = size_t(target - int64_t(m_ahead_base));
            return target;
        }
    }
    // Has to come before the host offset is asked for, or FILE_CURRENT would count from the end of
    // the window.
    drop_read_ahead();
    // The target is worked out first so that a negative one leaves the pointer where it was.
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        off_t position = lseek(m_fd.get(), 0, SEEK_CUR);
        if (position < 0)
            return Error::from_errno(errno, "seek");
        base = position;
    } else if (method == FILE_END) {
        base = int64_t(TRY(size()));
    }
    int64_t target;
    if (__builtin_add_overflow(base, distance, &target))
        return Error::win32(ERROR_INVALID_PARAMETER);
    if (target < 0)
        return Error::win32(ERROR_NEGATIVE_SEEK);
    // A move by 0 from the current position only asks where the pointer is, so the host offset is
    // left alone. A target beyond the end is accepted and does not change the size.
    if ((method != FILE_CURRENT || distance != 0) && lseek(m_fd.get(), off_t(target), SEEK_SET) < 0)
        return Error::from_errno(errno, "seek");
    return target;
}

// Asked from the host each time, so growth through other handles is seen.
ErrorOr<uint64_t> File::size() const
{
    struct stat status;
    if (fstat(m_fd.get(), &status) != 0)
        return Error::from_errno(errno);
    return uint64_t(status.st_size);
}

// Cuts or extends the file at the file pointer, which itself stays put. With the pointer at 5000
// and a size of 2000, 3000 bytes are claimed first, and the new part reads as zeros; cutting
// claims nothing.
ErrorOr<void> File::set_end()
{
    if (!m_writes)
        return Error::win32(ERROR_ACCESS_DENIED, "the handle was not opened for writing");
    off_t position = lseek(m_fd.get(), 0, SEEK_CUR);
    if (position < 0)
        return Error::from_errno(errno, "set end of file");
    uint64_t end = TRY(size());
    if (uint64_t(position) > end && !is_on_memory_card(m_path))
        TRY(claim_storage(uint64_t(position) - end));
    if (ftruncate(m_fd.get(), position) != 0)
        return Error::from_errno(errno, "set end of file");
    return {};
}

// Writes this one file to disk now, without waiting for the barrier that covers the whole file
// system.
ErrorOr<void> File::flush()
{
    if (!m_writes)
        return Error::win32(ERROR_ACCESS_DENIED, "the handle was not opened for writing");
    if (fsync(m_fd.get()) != 0)
        return Error::from_errno(errno, "flush");
    return {};
}

} // namespace host::files
