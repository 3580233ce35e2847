// The flash window of "DSK1:": while the boot area or the system-image pages are being programmed, a
// power cut leaves a player whose boot ROM finds no whole boot loader, or whose boot loader finds no
// whole system image, so it starts nothing. The driver keeps a durable mark of each programming
// under way (hw/boot.programming, hw/nand.programming), set before the first byte of the area is
// programmed and removed once its last page is; a mark left behind is what such a cut leaves. Booting
// (`devsim boot`) reads the marks; the maker's recovery (`devsim recover`, a factory download over
// the player's boot ROM) programs an area from an image on the host and removes its mark.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/error.h"

namespace devices::dsk {

enum class Area {
    BootLoader,
    SystemImage,
};

// "boot loader", "system image".
std::string_view area_name(Area area);

// The mark is on the host's disk, in a folder synced after it, when these return.
host::ErrorOr<void> begin_programming(Area area);
host::ErrorOr<void> end_programming(Area area);
// The areas whose programming began and never ended, boot loader first.
host::ErrorOr<std::vector<Area>> unfinished_areas();

// Replaces the boot area with `image` (at most 4 MiB): the new image is synced before its name
// replaces the old one, and the rename is synced before this returns.
host::ErrorOr<void> replace_boot_area(std::span<const uint8_t> image);

// The factory download: takes "DSK1:" for itself (ERROR_SHARING_VIOLATION while a program has it
// open), programs the area as the update does (the system image from page 8, padded with zeros to
// whole 4096-byte blocks) and removes the area's mark.
host::ErrorOr<void> recover_boot_area(std::span<const uint8_t> image);
host::ErrorOr<void> recover_system_image(std::span<const uint8_t> image);

// Where the update writes a system image, in 512-byte pages, and the block it writes at a time.
constexpr uint32_t k_page_size = 512;
constexpr uint32_t k_system_image_page = 8;
constexpr uint32_t k_system_image_block = 4096;
constexpr uint32_t k_boot_area_size = 4 * 1024 * 1024;

// Writes all of `data` at `offset` of `fd`: 0, or the errno of the write that failed.
int write_all_at(int fd, const uint8_t* data, size_t size, uint64_t offset);

// The lock that makes "DSK1:" one open at a time in the whole device: a descriptor holding it, or an
// error (ERROR_SHARING_VIOLATION while it is held).
host::ErrorOr<int> take_disk_lock();

} // namespace devices::dsk
