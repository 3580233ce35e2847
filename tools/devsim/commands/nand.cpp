// nand: compares what "DSK1:" programmed with an image on the host, the check a person makes after an
// update: the system image at its pages, the boot loader in the boot area. The medium and the boot
// area are the driver's files in hw/ (devices/README.md): hw/nand.img holds page N at byte N * 512,
// sparse, so pages never programmed read as zeros; hw/boot.img is the boot area, replaced whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "command.h"
#include "host/device.h"

namespace devsim {

namespace {

constexpr uint64_t k_page_size = 512;
// Where the update engine writes a system image: its first block goes to page 8.
constexpr uint32_t k_system_image_page = 8;

// Reads up to `size` bytes at `offset`; fewer where the file ends.
host::ErrorOr<size_t> read_at(int fd, uint8_t* data, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return host::Error::from_errno(errno, "cannot read the device's hardware file");
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// The host file against the device's hardware file from a byte on: where they first differ (a byte
// of the host file; also where the device file ends first), and how many bytes the device file has
// there within the host file's length.
struct Comparison {
    uint64_t image_size { 0 };
    uint64_t device_bytes { 0 };
    std::optional<uint64_t> first_difference;
    bool device_file_exists { true };
};

host::ErrorOr<Comparison> compare(const std::string& host_file, const char* hw_file, uint64_t base)
{
    std::ifstream image(host_file, std::ios::binary);
    if (!image)
        return failure("cannot read " + host_file);
    Comparison result;
    int fd = host::open_device_file(hw_file, O_RDONLY);
    if (fd < 0) {
        if (errno != ENOENT)
            return host::Error::from_errno(errno, std::string("cannot open ") + hw_file);
        result.device_file_exists = false;
    }
    std::vector<char> ours(1 << 20);
    std::vector<uint8_t> theirs(ours.size());
    for (;;) {
        image.read(ours.data(), static_cast<std::streamsize>(ours.size()));
        size_t got = static_cast<size_t>(image.gcount());
        if (got == 0)
            break;
        size_t have = 0;
        if (fd >= 0) {
            auto read = read_at(fd, theirs.data(), got, base + result.image_size);
            if (read.is_error()) {
                ::close(fd);
                return read.error();
            }
            have = read.value();
        }
        for (size_t i = 0; i < got && !result.first_difference; ++i) {
            if (i >= have || static_cast<uint8_t>(ours[i]) != theirs[i])
                result.first_difference = result.image_size + i;
        }
        result.device_bytes += have;
        result.image_size += got;
    }
    if (fd >= 0)
        ::close(fd);
    if (image.bad())
        return failure("cannot read " + host_file);
    return result;
}

host::ErrorOr<int> compare_pages(const std::string& file, uint32_t page)
{
    auto result = TRY(compare(file, "hw/nand.img", uint64_t(page) * k_page_size));
    uint64_t pages = (result.image_size + k_page_size - 1) / k_page_size;
    if (!result.first_difference) {
        if (pages == 0)
            printf("equal: %s is empty\n", file.c_str());
        else
            printf("equal: %llu bytes at pages %u-%llu\n", (unsigned long long)result.image_size, page,
                (unsigned long long)(page + pages - 1));
        return 0;
    }
    uint64_t at = *result.first_difference;
    if (!result.device_file_exists)
        printf("differs: no page of the medium has been programmed\n");
    else if (at >= result.device_bytes)
        printf("differs: the medium ends at page %llu, inside the image (byte %llu of %llu)\n",
            (unsigned long long)(page + result.device_bytes / k_page_size), (unsigned long long)at,
            (unsigned long long)result.image_size);
    else
        printf("differs: first at page %llu (byte %llu of %s)\n", (unsigned long long)(page + at / k_page_size),
            (unsigned long long)at, file.c_str());
    return 1;
}

host::ErrorOr<int> compare_boot_area(const std::string& file)
{
    auto result = TRY(compare(file, "hw/boot.img", 0));
    uint64_t boot_size = 0;
    if (result.device_file_exists) {
        int fd = host::open_device_file("hw/boot.img", O_RDONLY);
        if (fd < 0)
            return host::Error::from_errno(errno, "cannot open hw/boot.img");
        off_t end = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        boot_size = end < 0 ? 0 : static_cast<uint64_t>(end);
    }
    if (!result.device_file_exists) {
        printf("differs: the boot area has never been programmed\n");
        return 1;
    }
    if (result.first_difference) {
        printf("differs: first at byte %llu of %s\n", (unsigned long long)*result.first_difference, file.c_str());
        return 1;
    }
    // The boot area is replaced whole: it holds the image only when it is no longer than it.
    if (boot_size != result.image_size) {
        printf("differs: the boot area holds %llu bytes, %s %llu\n", (unsigned long long)boot_size, file.c_str(),
            (unsigned long long)result.image_size);
        return 1;
    }
    printf("equal: %llu bytes in the boot area\n", (unsigned long long)boot_size);
    return 0;
}

host::ErrorOr<int> nand_command(Invocation& invocation)
{
    const Args& args = invocation.args;
    if (args.empty() || args[0] != "compare")
        return usage_error("nand compare FILE [--page N] | nand compare --boot FILE");
    std::optional<std::string> file;
    std::optional<uint32_t> page;
    bool boot = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--page") {
            auto value = TRY(option_value(args, i));
            page = parse_number(value);
            if (!page)
                return usage_error("--page takes a page number, not '" + value + "'");
        } else if (args[i] == "--boot") {
            boot = true;
        } else if (!file && !args[i].starts_with("--")) {
            file = args[i];
        } else {
            return usage_error("unexpected '" + args[i] + "'");
        }
    }
    if (!file)
        return usage_error("compare with what? nand compare FILE [--page N]");
    if (boot && page)
        return usage_error("--page and --boot do not go together: the boot area has no pages to choose");
    return boot ? compare_boot_area(*file) : compare_pages(*file, page.value_or(k_system_image_page));
}

} // namespace

DEVSIM_COMMAND(nand, {
    .name = "nand",
    .usage = "nand compare FILE [--page N]\n"
             "nand compare --boot FILE",
    .summary = "compare the NAND pages or the boot area with an image on the host",
    .help = "Compares what the NAND disk \"DSK1:\" holds with the host file FILE, as after an update:\n"
            "  compare FILE [--page N]  the medium's bytes from page N on (512-byte pages; default 8,\n"
            "                           where an update writes the system image) are FILE's bytes;\n"
            "                           pages never programmed read as zeros\n"
            "  compare --boot FILE      the boot area holds exactly FILE (it is replaced whole)\n"
            "Prints one line: \"equal: ...\" (status 0), or \"differs: ...\" with the first page or byte\n"
            "that differs (status 1). The images written by `fwpkg create` are the ones to compare:\n"
            "a system image is padded to 4096 bytes in the package, and the padding is not compared.",
    .handler = nand_command,
});

} // namespace devsim
