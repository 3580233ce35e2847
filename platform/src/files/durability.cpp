// What is due is not listed file by file: a process only notes that it wrote or made an entry since
// its last barrier, and the barrier syncs the file system that holds fs/ with one syncfs, which
// writes back every file and folder of it together and flushes the disk's cache once. Syncing the
// files one by one (an fdatasync each) costs a journal commit and a cache flush per file: twice the
// time of unpacking an archive of a few hundred files.
#include "files/durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "host/device.h"

namespace host::files {

namespace {

std::atomic<bool> g_due { false };

} // namespace

void note_written(int) { g_due.store(true, std::memory_order_release); }

void note_entry_made(int) { g_due.store(true, std::memory_order_release); }

void sync_due()
{
    // Cleared before the sync: whatever is noted meanwhile is due at the next barrier as well.
    if (!g_due.exchange(false, std::memory_order_acq_rel))
        return;
    int fd = open(fs_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0)
        ::sync();
    if (fd >= 0)
        ::close(fd);
}

void sync_folder(int folder)
{
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd);
    ::close(fd);
}

} // namespace host::files
