#include "mapped_journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/device.h"

namespace devices {

namespace {

constexpr uint64_t k_page = 4096;
// The file grows by this much at a time: one fallocate per thousand-odd lines.
constexpr uint64_t k_room = 64 * 1024;
// The part of the file mapped at once; lines are far shorter.
constexpr uint64_t k_window = 4 * 1024 * 1024;

uint64_t page_floor(uint64_t value) { return value & ~(k_page - 1); }

// Where the text of a journal ends: before the NUL room a holder left when it died.
uint64_t text_end(int fd, uint64_t size)
{
    std::vector<char> chunk(k_room);
    uint64_t end = size;
    while (end > 0) {
        uint64_t length = std::min<uint64_t>(end, chunk.size());
        ssize_t got = pread(fd, chunk.data(), length, off_t(end - length));
        if (got != ssize_t(length))
            return end;
        for (uint64_t i = length; i > 0; --i) {
            if (chunk[i - 1] != '\0')
                return end - length + i;
        }
        end -= length;
    }
    return 0;
}

} // namespace

bool MappedJournal::open()
{
    m_fd = host::open_device_file(m_path, O_RDWR | O_CREAT);
    if (m_fd < 0)
        return false;
    struct stat status;
    if (fstat(m_fd, &status) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_size = uint64_t(status.st_size);
    m_length = text_end(m_fd, m_size);
    if (m_length != m_size && ftruncate(m_fd, off_t(m_length)) == 0)
        m_size = m_length;
    return true;
}

bool MappedJournal::make_room(size_t length)
{
    if (m_length + length <= m_size)
        return true;
    uint64_t size = page_floor(m_length + length + k_room + k_page - 1);
    // Blocks allocated now cannot run out when a page of the mapping is first written (which would
    // end the process instead of failing a call).
    if (fallocate(m_fd, 0, off_t(m_size), off_t(size - m_size)) != 0) {
        if (errno != EOPNOTSUPP || ftruncate(m_fd, off_t(size)) != 0)
            return false;
    }
    m_size = size;
    return true;
}

bool MappedJournal::map_at(uint64_t offset)
{
    if (m_window && offset >= m_window_offset && m_size <= m_window_offset + k_window)
        return true;
    if (m_window)
        munmap(m_window, k_window);
    m_window = nullptr;
    // Mapping past the end of the file is allowed; only the part below m_size is ever touched.
    uint64_t start = page_floor(offset);
    void* map = mmap(nullptr, k_window, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, off_t(start));
    if (map == MAP_FAILED)
        return false;
    m_window = static_cast<uint8_t*>(map);
    m_window_offset = start;
    return true;
}

void MappedJournal::append(const char* line, size_t length)
{
    if (m_failed || length == 0 || length > k_room)
        return;
    if (m_fd < 0 && !open()) {
        m_failed = true;
        return;
    }
    if (!m_unmapped && !(make_room(length) && map_at(m_length)))
        m_unmapped = true;
    if (m_unmapped) {
        ssize_t written = pwrite(m_fd, line, length, off_t(m_length));
        if (written > 0) {
            m_length += uint64_t(written);
            m_size = std::max(m_size, m_length);
        }
        return;
    }
    memcpy(m_window + (m_length - m_window_offset), line, length);
    m_length += length;
}

void MappedJournal::close()
{
    if (m_window)
        munmap(m_window, k_window);
    m_window = nullptr;
    if (m_fd >= 0) {
        // Should the cut fail, the room stays behind as if the holder had died: readers stop at it.
        if (m_size != m_length && ftruncate(m_fd, off_t(m_length)) != 0) { }
        ::close(m_fd);
    }
    m_fd = -1;
    m_length = m_size = 0;
}

} // namespace devices
