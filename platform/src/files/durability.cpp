#include "files/durability.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace host::files {

namespace {

// Descriptors kept open until their barrier; bounded, so a program that writes many files and never
// deletes one holds few descriptors (reaching the bound syncs what is due at once).
constexpr size_t k_most_due = 64;

std::mutex g_lock;
std::vector<int> g_files;
std::vector<int> g_folders;
std::set<std::pair<dev_t, ino_t>> g_folder_ids;

void sync_due_locked()
{
    for (int fd : g_files) {
        (void)fdatasync(fd);
        ::close(fd);
    }
    for (int fd : g_folders) {
        (void)fsync(fd);
        ::close(fd);
    }
    g_files.clear();
    g_folders.clear();
    g_folder_ids.clear();
}

} // namespace

void note_written(int fd)
{
    // A new open of the same file, not a duplicate: a duplicate would keep the closing handle's
    // share-mode locks alive (they belong to its open file description).
    int kept = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (kept < 0) {
        (void)fdatasync(fd);
        return;
    }
    std::lock_guard guard(g_lock);
    g_files.push_back(kept);
    if (g_files.size() >= k_most_due)
        sync_due_locked();
}

void note_entry_made(int folder)
{
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    std::lock_guard guard(g_lock);
    if (fstat(fd, &status) != 0 || !g_folder_ids.insert({ status.st_dev, status.st_ino }).second) {
        ::close(fd);
        return;
    }
    g_folders.push_back(fd);
    if (g_folders.size() >= k_most_due)
        sync_due_locked();
}

void sync_due()
{
    std::lock_guard guard(g_lock);
    sync_due_locked();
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
