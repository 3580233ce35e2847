// What a file dropped on the view's page is, and where on the device it goes: a firmware package
// (known by its header) to the path the launcher looks for on this device's product, a video clip
// (known by its container's signature) to "\NAND\", anything else to the folder the person chose.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace devsim::view {

enum class DropKind {
    Package,
    Clip,
    Other,
};

std::string_view kind_name(DropKind kind); // "package", "clip", "file"

// The kind of a file from its first bytes (as many as there are, up to a few hundred).
DropKind sniff_kind(std::span<const uint8_t> first_bytes);

struct Destination {
    std::u16string path;  // the device path the file is written to
    std::string note;     // said in the page's log beside the push ("" when nothing to say)
};

// Where a dropped file goes. `name` is the file's own name (no folders), `folder` the folder the
// person chose for other files, `product` the device's USB product identifier, `size` the file's.
// An error text when the name cannot be a device file name.
struct DestinationOrError {
    std::optional<Destination> destination;
    std::string error;
};
DestinationOrError destination_of(DropKind kind, std::span<const uint8_t> first_bytes, const std::string& name,
    const std::string& folder, uint32_t product, uint64_t size);

} // namespace devsim::view
