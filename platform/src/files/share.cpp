/*
 * Decides whether a new open, a deletion or a renaming may go ahead beside the opens a file
 * already has. claim_share tests the conflicting markers through is_held and then records its own
 * through hold, while with_no_open_denying_delete tests one marker and runs the caller's action.
 * Both keep a Gate from the first test to the last step, so the answer still holds when they act
 * on it.
 */
#include "files/share.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <climits>

#include "winbase.h"

namespace host::files {

namespace {

constexpr off_t k_marker_base = LLONG_MAX - 64;

enum Marker : off_t {
    HasRead = 0,
    HasWrite = 1,
    DeniesRead = 2,
    DeniesWrite = 3,
    DeniesDelete = 4,
};

struct flock marker_lock(Marker marker, short type)
{
    // Zeroing matters beyond tidiness: open-file-description locks require l_pid to be 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = k_marker_base + marker;
    lock.l_len = 1;
    return lock;
}

// True when another open file description holds the marker.
ErrorOr<bool> is_held(int fd, Marker marker)
{
    // Probes with a write lock because holders take read locks, and a read probe would not
    // conflict with them. Locks of this same open do not count.
    auto lock = marker_lock(marker, F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return Error::from_errno(errno, "cannot check the file's share mode");
    return lock.l_type != F_UNLCK;
}

ErrorOr<void> hold(int fd, Marker marker)
{
    // A read lock lets many opens hold one marker at once; it needs a descriptor open for reading.
    auto lock = marker_lock(marker, F_RDLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0)
        return Error::from_errno(errno, "cannot record the file's share mode");
    return {};
}

// Serialises the check-and-claim of every process on this file.
class Gate {
public:
    explicit Gate(int fd)
        : m_fd(fd)
    {
        while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~Gate() { flock(m_fd, LOCK_UN); }

private:
    int m_fd;
};

} // namespace

ErrorOr<void> claim_share(int fd, bool reads, bool writes, DWORD share)
{
    bool denies_read = !(share & FILE_SHARE_READ);
    bool denies_write = !(share & FILE_SHARE_WRITE);
    bool denies_delete = !(share & FILE_SHARE_DELETE);
    // An open that neither reads nor writes (attributes only) takes part in no sharing.
    if (!reads && !writes)
        return {};

    Gate gate(fd);
    struct Rule {
        bool applies;
        Marker other;
    };
    const Rule conflicts[] = {
        { reads, DeniesRead },
        { writes, DeniesWrite },
        { denies_read, HasRead },
        { denies_write, HasWrite },
    };
    // Example: a reader sharing only FILE_SHARE_READ fails if another open holds HasWrite.
    for (auto& rule : conflicts) {
        if (rule.applies && TRY(is_held(fd, rule.other)))
            return Error::win32(ERROR_SHARING_VIOLATION);
    }
    if (reads)
        TRY(hold(fd, HasRead));
    if (writes)
        TRY(hold(fd, HasWrite));
    if (denies_read)
        TRY(hold(fd, DeniesRead));
    if (denies_write)
        TRY(hold(fd, DeniesWrite));
    if (denies_delete)
        TRY(hold(fd, DeniesDelete));
    return {};
}

ErrorOr<void> with_no_open_denying_delete(int fd, const std::function<ErrorOr<void>()>& action)
{
    Gate gate(fd);
    if (TRY(is_held(fd, DeniesDelete)))
        return Error::win32(ERROR_SHARING_VIOLATION);
    return action();
}

} // namespace host::files
