// The section list as the update engine walks it: from the first section header behind the updater
// program, each section advancing by what its type occupies in the file, until the section count has
// been carried out or a type-8 header ends the list. The walk goes on past the count, for showing,
// and marks which sections the engine would carry out; only a problem among those makes the package
// malformed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "package_file.h"

namespace fwpkg {

struct WalkedSection {
    unsigned index;          // 1-based, in file order
    uint64_t offset;         // of the SectionHeader
    uint32_t size;           // the header's size field
    uint32_t type;
    uint64_t extent;         // bytes behind the header that belong to the section
    bool carried_out;        // within the section count (or before the end header)
};

struct Walk {
    std::vector<WalkedSection> sections;   // type-8 headers included
    // The first thing that makes the engine fail or stop early, naming the section.
    std::optional<std::string> problem;
    // Something after the carried-out sections that only matters for showing the file.
    std::optional<std::string> note;
};

// Name used by `info` and by the `create` options: "delete-list", "bootloader", ...
std::string section_type_name(uint32_t type);

Walk walk_sections(const InputFile& file, const PackageHeader& header);

} // namespace fwpkg
