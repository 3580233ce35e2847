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
// A line is in the file when its request returns; while the device is open the file ends in NUL
// bytes (see mapped_journal.h), so readers take the text up to the first NUL.
// The device allows one open at a time in the whole device (every process): a second open while one
// is held fails with ERROR_SHARING_VIOLATION. The lock is an flock on hw/dsk1.lock. An open keeps
// nand.img and the journal open until it is closed: a system image is tens of thousands of requests.
//
// Programming takes time when the setting "nand-page-us" asks for it: a request returns after that
// many microseconds per 512-byte page it programmed (the boot area counts its bytes in pages too),
// so an update of a few MiB runs about as long as on the player and its progress can be watched.
// The default 0 answers at once. The setting is read when the device is opened.
//
// The flash window (flash_window.h): the first page write of an open marks the system image as being
// programmed, durably, before its pages are written; the close removes the mark when every page
// write of that open succeeded (the step closes the device after its last page). A boot-loader write
// marks the boot area after it has read its file and removes the mark once the new area is in
// place; a failed one leaves it. A cut in between leaves the mark, and a player that does not start.
//
// What it does not model: reads, erase blocks, bad blocks and ECC, the partitions and file system
// that live on the medium, wear. Requests complete synchronously.
//
// What it assumes where the hardware's documentation is silent: pages are 512 bytes; the medium has
// 2,097,152 pages (1 GiB); one page write carries 1 to 128 pages; the boot area holds at most 4 MiB;
// the second word of the boot-loader request is reserved and ignored. Requests from the program are
// never trusted: a wrong input length, a count or page range off the medium, an address that is not
// readable or a file that cannot be read is logged and answered with FALSE and a last error. Page
// data is written to the medium straight from the program's memory; data that is readable only in
// part fails the request with ERROR_NOACCESS after its readable leading pages were programmed, as a
// controller that faults half-way through a transfer would leave them.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/debug_log.h"
#include "host/device.h"
#include "host/refusal.h"
#include "host/settings.h"
#include "host/text.h"
#include "host/stream_device.h"
#include "dsk/flash_window.h"
#include "mapped_journal.h"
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

using devices::dsk::Area;
using devices::dsk::write_all_at;

constexpr uint32_t PAGE_SIZE = devices::dsk::k_page_size;
constexpr uint32_t MEDIUM_PAGES = 2 * 1024 * 1024;
constexpr uint32_t MAX_PAGES_PER_REQUEST = 128;
constexpr uint32_t BOOT_AREA_SIZE = devices::dsk::k_boot_area_size;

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

constexpr host::Refusal refuse { "DSK1" };

class NandDiskOpen final : public host::StreamOpen {
public:
    explicit NandDiskOpen(int lock_fd)
        : m_lock_fd(lock_fd)
        , m_page_us(host::settings::get_number("nand-page-us"))
        , m_journal("hw/dsk1.journal")
    {
    }
    ~NandDiskOpen() override
    {
        // The lock goes last: the next holder finds the journal already cut to its text.
        m_journal.close();
        // The pages written through this open are on the host's disk before the next open can
        // begin: a system image is durable once its step has closed the device.
        bool synced = true;
        if (m_image_fd >= 0) {
            synced = ::fdatasync(m_image_fd) == 0;
            ::close(m_image_fd);
        }
        // The step's last page is written: the image is whole, unless a page write failed.
        if (m_image_programming && !m_image_failed && synced)
            (void)devices::dsk::end_programming(Area::SystemImage);
        ::close(m_lock_fd);
    }

    host::ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out,
        DWORD& bytes_returned) override
    {
        bytes_returned = 0;
        JournalEntry entry { code };
        host::ErrorOr<void> result = {};
        switch (code) {
        case IOCTL_DISK_WRITE_PAGES:
            result = write_pages(in, entry);
            if (result.is_error() && m_image_programming)
                m_image_failed = true;
            // Each page takes its programming time inside the flash window.
            if (!result.is_error())
                program_time(entry.bytes);
            break;
        case IOCTL_DISK_WRITE_BOOTLOADER:
            result = write_boot_loader(in, entry);
            break;
        default:
            result = refuse(ERROR_NOT_SUPPORTED, "unknown request " + host::hex(code));
            break;
        }
        journal(entry, result);
        return result;
    }

private:
    void program_time(uint32_t bytes)
    {
        if (m_page_us)
            std::this_thread::sleep_for(std::chrono::microseconds((uint64_t(bytes) + PAGE_SIZE - 1) / PAGE_SIZE * m_page_us));
    }

    // Before the first page of an open is programmed: from here on a cut leaves an image that is not
    // whole.
    host::ErrorOr<void> begin_image()
    {
        if (m_image_programming)
            return {};
        if (auto marked = devices::dsk::begin_programming(Area::SystemImage); marked.is_error())
            return refuse(ERROR_WRITE_FAULT, "write pages: " + marked.error().describe());
        m_image_programming = true;
        return {};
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
        size_t size = static_cast<size_t>(entry.count) * PAGE_SIZE;
        uint64_t offset = uint64_t(entry.page) * PAGE_SIZE;
        if (address == 0 || uint64_t(address) + size > (uint64_t(1) << 32))
            return not_readable(address);
        TRY(begin_image());
        if (m_image_fd < 0)
            return write_first_pages(address, size, offset, entry);
        // The kernel reads the program's memory for us and answers EFAULT where nothing readable is
        // mapped, so a bad address is an error answer here too.
        int err = write_all_at(m_image_fd, reinterpret_cast<const uint8_t*>(uintptr_t(address)), size, offset);
        if (err == EFAULT)
            return not_readable(address);
        entry.bytes = static_cast<uint32_t>(size);
        if (err)
            return cannot_write(err);
        return {};
    }

    // Until the medium is open the data is copied out first: a request whose data cannot be read
    // must not create nand.img.
    host::ErrorOr<void> write_first_pages(uint32_t address, size_t size, uint64_t offset, JournalEntry& entry)
    {
        std::vector<uint8_t> data(size);
        if (host::read_program_memory(address, data).is_error())
            return not_readable(address);
        entry.bytes = static_cast<uint32_t>(size);
        int fd = host::open_device_file("hw/nand.img", O_RDWR | O_CREAT);
        if (fd < 0)
            return cannot_write(errno);
        m_image_fd = fd;
        if (int err = write_all_at(fd, data.data(), size, offset))
            return cannot_write(err);
        return {};
    }

    static host::Error not_readable(uint32_t address)
    {
        return refuse(ERROR_NOACCESS, "write pages: data address " + host::hex(address) + " is not readable");
    }

    static host::Error cannot_write(int err)
    {
        return refuse(ERROR_WRITE_FAULT, "write pages: " + host::Error::from_errno(err, "cannot write nand.img").describe());
    }

    host::ErrorOr<void> write_boot_loader(std::span<const uint8_t> in, JournalEntry& entry)
    {
        if (in.size() != 8)
            return refuse(ERROR_INVALID_PARAMETER, "write boot loader: input of " + std::to_string(in.size()) + " bytes, 8 expected");
        uint32_t address = word_at(in, 0);
        auto path = host::read_program_string(address, MAX_PATH);
        if (path.is_error())
            return refuse(ERROR_NOACCESS, "write boot loader: path address " + host::hex(address) + " is not readable");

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

        // From here the boot area is being programmed: a cut leaves it unusable until recovered.
        if (auto marked = devices::dsk::begin_programming(Area::BootLoader); marked.is_error())
            return refuse(ERROR_WRITE_FAULT, "write boot loader: " + marked.error().describe());
        program_time(entry.bytes);
        // Replaced whole, or not at all; a failure keeps the mark.
        if (auto replaced = devices::dsk::replace_boot_area(image); replaced.is_error())
            return refuse(ERROR_WRITE_FAULT, "write boot loader: " + replaced.error().describe());
        if (auto ended = devices::dsk::end_programming(Area::BootLoader); ended.is_error())
            return refuse(ERROR_WRITE_FAULT, "write boot loader: " + ended.error().describe());
        return {};
    }

    // Without printf: this runs for every block of a system image.
    void journal(const JournalEntry& entry, const host::ErrorOr<void>& result)
    {
        char line[160];
        char* at = line;
        auto text = [&at](const char* part) {
            while (*part)
                *at++ = *part++;
        };
        auto number = [&at, &line](uint32_t value) { at = std::to_chars(at, std::end(line), value).ptr; };
        text("code=0x");
        for (int shift = 28; shift >= 0; shift -= 4)
            *at++ = "0123456789ABCDEF"[(entry.code >> shift) & 0xF];
        text(" page=");
        number(entry.page);
        text(" count=");
        number(entry.count);
        text(" bytes=");
        number(entry.bytes);
        if (result.is_error()) {
            text(" error=");
            number(result.error().code());
        } else {
            text(" ok");
        }
        *at++ = '\n';
        m_journal.append(line, static_cast<size_t>(at - line));
    }

    int m_lock_fd;
    uint32_t m_page_us; // programming time of one page
    int m_image_fd { -1 }; // opened by the first page write that can be carried out
    bool m_image_programming { false }; // this open marked the system image as being programmed
    bool m_image_failed { false };      // a page write of this open failed: the image is not whole
    devices::MappedJournal m_journal;
};

class NandDisk final : public host::StreamDriver {
public:
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD access, DWORD share) override
    {
        auto lock = devices::dsk::take_disk_lock();
        if (lock.is_error()) {
            if (lock.error().code() == ERROR_SHARING_VIOLATION)
                log_line(u"already open");
            return lock.release_error();
        }
        return std::unique_ptr<host::StreamOpen>(new NandDiskOpen(lock.value()));
    }
};

} // namespace

HOST_STREAM_DRIVER(u"DSK1:", NandDisk);
