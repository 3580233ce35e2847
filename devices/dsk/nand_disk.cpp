// "DSK1:" — the NAND disk driver, as far as the firmware upgrade reaches it.
//
// What it models: the two programming requests of the player's NAND disk driver. A page write puts
// whole 512-byte pages at a page address of the medium; a boot-loader write programs the boot area
// from a file the caller names. The medium is hw/nand.img (page N at byte N * 512, a sparse file that
// grows as pages are written), the boot area hw/boot.img (replaced whole by every boot-loader write).
// Every request is journalled in hw/dsk1.journal, one line each, so that tests and tools can see what
// was programmed and in which order:
//     code=0x00222804 page=8 count=8 bytes=4096 ok
//     code=0x0022280C page=0 count=0 bytes=5000 error=2
// The device allows one open at a time in the whole device (every process): a second open while one
// is held fails with ERROR_SHARING_VIOLATION. The lock is an flock on hw/dsk1.lock.
//
// What it does not model: reads, erase blocks, bad blocks and ECC, the partitions and file system
// that live on the medium, wear, timing. Requests complete synchronously.
//
// What it assumes where the hardware's documentation is silent: pages are 512 bytes; the medium has
// 2,097,152 pages (1 GiB); one page write carries 1 to 128 pages; the boot area holds at most 4 MiB;
// the second word of the boot-loader request is reserved and ignored. Requests from the program are
// never trusted: a wrong input length, a count or page range off the medium, an address that is not
// readable or a file that cannot be read is logged and answered with FALSE and a last error.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/debug_log.h"
#include "host/device.h"
#include "host/text.h"
#include "host/stream_device.h"
#include "windows.h"

namespace {

// ---- requests ---------------------------------------------------------------------------------------
//
// | code       | request            | input (little-endian 32-bit words)                        | output |
// |------------|--------------------|-----------------------------------------------------------|--------|
// | 0x00222804 | write pages        | page address, page count, address of count * 512 bytes     | none   |
// | 0x0022280C | write boot loader  | address of a NUL-terminated wide file path, reserved       | none   |
constexpr DWORD IOCTL_DISK_WRITE_PAGES = 0x00222804;
constexpr DWORD IOCTL_DISK_WRITE_BOOTLOADER = 0x0022280C;

constexpr uint32_t PAGE_SIZE = 512;
constexpr uint32_t MEDIUM_PAGES = 2 * 1024 * 1024;
constexpr uint32_t MAX_PAGES_PER_REQUEST = 128;
constexpr uint32_t BOOT_AREA_SIZE = 4 * 1024 * 1024;

struct JournalEntry {
    DWORD code;
    uint32_t page { 0 };
    uint32_t count { 0 };
    uint32_t bytes { 0 };
};

uint32_t word_at(std::span<const uint8_t> in, size_t index)
{
    uint32_t value = 0;
    memcpy(&value, in.data() + index * 4, 4);
    return value;
}

void log_line(const std::u16string& text) { host::debug_print(u"DSK1: " + text); }

host::Error refuse(DWORD code, std::string why)
{
    log_line(host::from_utf8(why));
    return host::Error::win32(code, std::move(why));
}

host::ErrorOr<void> write_host_file_at(const std::filesystem::path& path, uint64_t offset, std::span<const uint8_t> data)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return host::Error::from_errno(errno, "cannot open " + path.string());
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return host::Error::from_errno(err, "cannot write " + path.string());
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return {};
}

class NandDiskOpen final : public host::StreamOpen {
public:
    explicit NandDiskOpen(int lock_fd)
        : m_lock_fd(lock_fd)
    {
    }
    ~NandDiskOpen() override { ::close(m_lock_fd); }

    host::ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out,
        DWORD& bytes_returned) override
    {
        bytes_returned = 0;
        JournalEntry entry { code };
        host::ErrorOr<void> result = {};
        switch (code) {
        case IOCTL_DISK_WRITE_PAGES:
            result = write_pages(in, entry);
            break;
        case IOCTL_DISK_WRITE_BOOTLOADER:
            result = write_boot_loader(in, entry);
            break;
        default:
            result = refuse(ERROR_NOT_SUPPORTED, host_text("unknown request 0x%08X", code));
            break;
        }
        journal(entry, result);
        return result;
    }

private:
    static std::string host_text(const char* format, DWORD value)
    {
        char text[64];
        snprintf(text, sizeof(text), format, value);
        return text;
    }

    host::ErrorOr<void> write_pages(std::span<const uint8_t> in, JournalEntry& entry)
    {
        if (in.size() != 12)
            return refuse(ERROR_INVALID_PARAMETER, "write pages: input of " + std::to_string(in.size()) + " bytes, 12 expected");
        entry.page = word_at(in, 0);
        entry.count = word_at(in, 1);
        uint32_t address = word_at(in, 2);
        if (entry.count == 0 || entry.count > MAX_PAGES_PER_REQUEST)
            return refuse(ERROR_INVALID_PARAMETER, "write pages: page count " + std::to_string(entry.count));
        if (entry.page >= MEDIUM_PAGES || MEDIUM_PAGES - entry.page < entry.count)
            return refuse(ERROR_INVALID_PARAMETER,
                "write pages: pages " + std::to_string(entry.page) + "+" + std::to_string(entry.count) + " lie off the medium");
        std::vector<uint8_t> data(static_cast<size_t>(entry.count) * PAGE_SIZE);
        if (auto read = host::read_program_memory(address, data); read.is_error())
            return refuse(ERROR_NOACCESS, host_text("write pages: data address 0x%08X is not readable", address));
        entry.bytes = static_cast<uint32_t>(data.size());
        if (auto written = write_host_file_at(host::hw_dir() / "nand.img", uint64_t(entry.page) * PAGE_SIZE, data);
            written.is_error())
            return refuse(ERROR_WRITE_FAULT, "write pages: " + written.error().describe());
        return {};
    }

    host::ErrorOr<void> write_boot_loader(std::span<const uint8_t> in, JournalEntry& entry)
    {
        if (in.size() != 8)
            return refuse(ERROR_INVALID_PARAMETER, "write boot loader: input of " + std::to_string(in.size()) + " bytes, 8 expected");
        uint32_t address = word_at(in, 0);
        auto path = host::read_program_string(address, MAX_PATH);
        if (path.is_error())
            return refuse(ERROR_NOACCESS, host_text("write boot loader: path address 0x%08X is not readable", address));

        // The file is read the way any program reads it, so its fault points apply here too.
        HANDLE file = CreateFileW(path.value().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            return refuse(error, "write boot loader: cannot open " + host::to_utf8(path.value()));
        }
        std::vector<uint8_t> image;
        uint8_t block[65536];
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(file, block, sizeof(block), &read, nullptr)) {
                DWORD error = GetLastError();
                CloseHandle(file);
                return refuse(error, "write boot loader: cannot read " + host::to_utf8(path.value()));
            }
            if (read == 0)
                break;
            if (image.size() + read > BOOT_AREA_SIZE) {
                CloseHandle(file);
                return refuse(ERROR_INVALID_PARAMETER, "write boot loader: the file does not fit the boot area");
            }
            image.insert(image.end(), block, block + read);
        }
        CloseHandle(file);
        entry.bytes = static_cast<uint32_t>(image.size());

        // Replaced whole, or not at all.
        auto target = host::hw_dir() / "boot.img";
        auto staged = host::hw_dir() / "boot.img.new";
        std::error_code ec;
        std::filesystem::remove(staged, ec);
        if (auto written = write_host_file_at(staged, 0, image); written.is_error())
            return refuse(ERROR_WRITE_FAULT, "write boot loader: " + written.error().describe());
        std::filesystem::rename(staged, target, ec);
        if (ec)
            return refuse(ERROR_WRITE_FAULT, "write boot loader: cannot replace boot.img: " + ec.message());
        return {};
    }

    static void journal(const JournalEntry& entry, const host::ErrorOr<void>& result)
    {
        char line[160];
        int length = snprintf(line, sizeof(line), "code=0x%08X page=%u count=%u bytes=%u ", entry.code, entry.page,
            entry.count, entry.bytes);
        if (result.is_error())
            length += snprintf(line + length, sizeof(line) - length, "error=%u\n", result.error().code());
        else
            length += snprintf(line + length, sizeof(line) - length, "ok\n");
        int fd = ::open((host::hw_dir() / "dsk1.journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        // One write per line, so lines of several processes never interleave.
        [[maybe_unused]] ssize_t written = ::write(fd, line, static_cast<size_t>(length));
        ::close(fd);
    }

    int m_lock_fd;
};

class NandDisk final : public host::StreamDriver {
public:
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD access, DWORD share) override
    {
        std::error_code ec;
        std::filesystem::create_directories(host::hw_dir(), ec);
        int fd = ::open((host::hw_dir() / "dsk1.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return host::Error::from_errno(errno, "DSK1: cannot open its lock");
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) {
                log_line(u"already open");
                return host::Error::win32(ERROR_SHARING_VIOLATION, "DSK1: already open");
            }
            return host::Error::from_errno(err, "DSK1: cannot lock");
        }
        return std::unique_ptr<host::StreamOpen>(new NandDiskOpen(fd));
    }
};

} // namespace

HOST_STREAM_DRIVER(u"DSK1:", NandDisk);
