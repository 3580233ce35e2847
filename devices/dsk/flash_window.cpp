/*
 * Keeps the two programmable areas of the disk and their marks durable across a power cut. Each
 * mark is a small file in hw/: begin_programming writes and syncs it, then syncs the folder, and
 * end_programming unlinks it and syncs the folder again. The two recover functions take the disk
 * lock, set the mark, write the area and clear the mark in that order. An error on the way returns
 * before the mark is cleared, so unfinished_areas still reports the area. The only state shared
 * between calls is the files themselves.
 */
#include "dsk/flash_window.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/device.h"
#include "windows.h"

namespace devices::dsk {

namespace {

const char* mark_name(Area area) { return area == Area::BootLoader ? "boot.programming" : "nand.programming"; }

// Syncs hw/ itself, so that a name made, replaced or removed there survives the host going down.
host::ErrorOr<void> sync_folder(int hw)
{
    // fsync refuses a descriptor opened with O_PATH, so the folder is reopened for reading,
    // however hw was opened.
    int folder = openat(hw, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return host::Error::from_errno(errno, "cannot open hw/");
    int err = ::fsync(folder) == 0 ? 0 : errno;
    ::close(folder);
    if (err)
        return host::Error::from_errno(err, "cannot sync hw/");
    return {};
}

// hw/ held open: names are handled inside it, so a link planted there is replaced, never written
// through.
class HardwareFolder {
public:
    HardwareFolder()
        : m_fd(host::open_device_folder("hw"))
    {
    }
    ~HardwareFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    HardwareFolder(const HardwareFolder&) = delete;
    HardwareFolder& operator=(const HardwareFolder&) = delete;
    int fd() const { return m_fd; }

private:
    // Negative when hw/ could not be opened; callers check fd() before using it.
    int m_fd;
};

host::ErrorOr<void> write_synced(const std::string& path, std::span<const uint8_t> data)
{
    int fd = host::open_device_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return host::Error::from_errno(errno, "cannot open " + path);
    int err = write_all_at(fd, data.data(), data.size(), 0);
    // Synced only after a complete write, so an earlier write error is not overwritten by a later
    // one.
    if (!err && ::fdatasync(fd) != 0)
        err = errno;
    ::close(fd);
    if (err)
        return host::Error::from_errno(err, "cannot write " + path);
    return {};
}

} // namespace

std::string_view area_name(Area area) { return area == Area::BootLoader ? "boot loader" : "system image"; }

// Positioned writes leave the descriptor's file offset alone. A short write continues where it
// stopped: if 1000 of 4096 bytes go out, the next call writes 3096 bytes at offset + 1000.
int write_all_at(int fd, const uint8_t* data, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that makes no progress is reported as a full disk; retrying it could loop
        // forever.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

host::ErrorOr<void> begin_programming(Area area)
{
    std::string text = std::string(area_name(area)) + "\n";
    TRY(write_synced(std::string("hw/") + mark_name(area), { reinterpret_cast<const uint8_t*>(text.data()), text.size() }));
    HardwareFolder hw;
    if (hw.fd() < 0)
        return host::Error::from_errno(errno, "cannot open hw/");
    return sync_folder(hw.fd());
}

host::ErrorOr<void> end_programming(Area area)
{
    HardwareFolder hw;
    if (hw.fd() < 0)
        return host::Error::from_errno(errno, "cannot open hw/");
    // A mark that is already gone counts as removed, so ending twice succeeds.
    if (unlinkat(hw.fd(), mark_name(area), 0) != 0 && errno != ENOENT)
        return host::Error::from_errno(errno, std::string("cannot remove hw/") + mark_name(area));
    return sync_folder(hw.fd());
}

host::ErrorOr<std::vector<Area>> unfinished_areas()
{
    HardwareFolder hw;
    std::vector<Area> areas;
    if (hw.fd() < 0)
        return areas; // a device whose disk was never programmed
    for (Area area : { Area::BootLoader, Area::SystemImage }) {
        struct stat status;
        // The name itself is the mark: even a dangling link counts as one.
        if (fstatat(hw.fd(), mark_name(area), &status, AT_SYMLINK_NOFOLLOW) == 0)
            areas.push_back(area);
        else if (errno != ENOENT)
            return host::Error::from_errno(errno, std::string("cannot look at hw/") + mark_name(area));
    }
    return areas;
}

host::ErrorOr<void> replace_boot_area(std::span<const uint8_t> image)
{
    if (image.size() > k_boot_area_size)
        return host::Error::win32(ERROR_INVALID_PARAMETER, "the image does not fit the boot area");
    HardwareFolder hw;
    if (hw.fd() < 0)
        return host::Error::win32(ERROR_WRITE_FAULT, "cannot open hw/");
    // Clears what an interrupted replacement left, so the write below starts a new file; usually
    // there is none, hence the ignored result.
    unlinkat(hw.fd(), "boot.img.new", 0);
    auto written = write_synced("hw/boot.img.new", image);
    if (written.is_error())
        return host::Error::win32(ERROR_WRITE_FAULT, written.error().describe());
    // A rename within one folder is atomic: boot.img names either the old image or the new one,
    // never a mixture.
    if (renameat(hw.fd(), "boot.img.new", hw.fd(), "boot.img") != 0)
        return host::Error::win32(ERROR_WRITE_FAULT, std::string("cannot replace boot.img: ") + strerror(errno));
    if (auto synced = sync_folder(hw.fd()); synced.is_error())
        return host::Error::win32(ERROR_WRITE_FAULT, synced.error().describe());
    return {};
}

// The caller owns the returned descriptor, and closing it releases the lock. An flock belongs to
// the open file, so a second open conflicts even within the same process.
host::ErrorOr<int> take_disk_lock()
{
    int fd = host::open_device_file("hw/dsk1.lock", O_RDWR | O_CREAT);
    if (fd < 0)
        return host::Error::from_errno(errno, "DSK1: cannot open its lock");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return host::Error::win32(ERROR_SHARING_VIOLATION, "DSK1: already open");
        return host::Error::from_errno(err, "DSK1: cannot lock");
    }
    return fd;
}

host::ErrorOr<void> recover_boot_area(std::span<const uint8_t> image)
{
    int lock = TRY(take_disk_lock());
    // TRY returns from the lambda only, so the lock is closed on failure as well as on success.
    auto result = [&]() -> host::ErrorOr<void> {
        TRY(begin_programming(Area::BootLoader));
        TRY(replace_boot_area(image));
        return end_programming(Area::BootLoader);
    }();
    ::close(lock);
    return result;
}

host::ErrorOr<void> recover_system_image(std::span<const uint8_t> image)
{
    int lock = TRY(take_disk_lock());
    auto result = [&]() -> host::ErrorOr<void> {
        TRY(begin_programming(Area::SystemImage));
        // Not truncated: pages outside the written range keep their contents.
        int fd = host::open_device_file("hw/nand.img", O_RDWR | O_CREAT);
        if (fd < 0)
            return host::Error::from_errno(errno, "cannot open hw/nand.img");
        // Whole blocks, as the update writes them: the padding of the last one is zeros.
        size_t padded = (image.size() + k_system_image_block - 1) / k_system_image_block * k_system_image_block;
        // A 5000-byte image rounds up to two blocks, 8192 bytes, of which the last 3192 stay zero.
        std::vector<uint8_t> blocks(padded, 0);
        if (!image.empty())
            memcpy(blocks.data(), image.data(), image.size());
        // Page 8 of 512 bytes puts the first byte at offset 4096.
        int err = write_all_at(fd, blocks.data(), blocks.size(), uint64_t(k_system_image_page) * k_page_size);
        if (!err && ::fdatasync(fd) != 0)
            err = errno;
        ::close(fd);
        if (err)
            return host::Error::from_errno(err, "cannot write hw/nand.img");
        return end_programming(Area::SystemImage);
    }();
    ::close(lock);
    return result;
}

} // namespace devices::dsk
