/*
 * Gives the processes of one device common counters: each name is a file under run/, mapped
 * shared, so an add in one process is seen by the others.
 */
#include "host/shared_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "host/device.h"

namespace host {

std::atomic<uint64_t>* shared_counter(std::string_view name)
{
    static std::mutex lock;
    static std::map<std::string, std::atomic<uint64_t>*, std::less<>> counters;
    std::lock_guard guard(lock);
    if (auto it = counters.find(name); it != counters.end())
        return it->second;
    std::atomic<uint64_t>* counter = nullptr;
    int fd = open_device_file("run/" + std::string(name) + ".gen", O_RDWR | O_CREAT);
    if (fd >= 0) {
        // A whole page, so the mapping never reaches past the end of the file.
        if (ftruncate(fd, 4096) == 0) {
            void* map = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED)
                counter = static_cast<std::atomic<uint64_t>*>(map);
        }
        ::close(fd);
    }
    // Only success is remembered: after a failed open or mapping the caller gets null, and the
    // next call tries again. The mapping outlives close() and is kept for the life of the process.
    if (counter)
        counters.emplace(std::string(name), counter);
    return counter;
}

} // namespace host
