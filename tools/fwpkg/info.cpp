// fwpkg info: every header field and every section, as the engine would find them. The checksum is
// shown as stored; `verify` recomputes it.
#include <cstdio>

#include "host/text.h"
#include "package_file.h"
#include "section_walk.h"

namespace fwpkg {

namespace {

// field_text stops at the first NUL or at the capacity, so a field filled to its last unit is
// printed whole and marked, and no unit behind it is read.
std::string quoted_field(const WCHAR* field, size_t capacity)
{
    bool terminated = false;
    auto text = field_text(field, capacity, &terminated);
    std::string out = "\"" + host::to_utf8(text) + "\"";
    if (!terminated)
        out += " (no terminator inside the field)";
    return out;
}

}

host::ErrorOr<int> info_command(const Args& args)
{
    if (args.size() != 1)
        return usage_error("info takes one package file");
    InputFile file = TRY(InputFile::open(args[0]));
    PackageHeader header = TRY(read_header(file));

    // The sum is made in 64 bits because a data length near the 32-bit limit would wrap otherwise:
    // 4294967295 + 76 must give 4294967371, not 75.
    uint64_t expected_size = uint64_t(sizeof header) + header.dataLength;
    printf("file: %s, %llu bytes\n", file.path().c_str(), (unsigned long long)file.size());
    printf("model: %s\n", quoted_field(header.model, 10).c_str());
    printf("version: %s\n", quoted_field(header.version, 20).c_str());
    printf("data length: %u (%s)\n", header.dataLength,
        expected_size == file.size() ? "76 + data length = file size"
                                     : ("file size should be " + std::to_string(expected_size)).c_str());
    printf("checksum: %s\n", hex32(header.checksum).c_str());
    // The mask drops the low byte, so a section info word of 0x00000103 shows its acceptance bits
    // as 0x00000100.
    printf("section info: %s (section count %u, acceptance bits %s: %s)\n", hex32(header.sectionInfo).c_str(),
        SectionCount(header), hex32(header.sectionInfo & ~0xFFu).c_str(),
        IsAcceptanceUsable(header.sectionInfo) ? "usable" : "unusable");
    printf("program length: %u (updater at offset 76%s)\n", header.programLength,
        uint64_t(sizeof header) + header.programLength > file.size() ? ", running past the end of the file" : "");

    Walk walk = walk_sections(file, header);
    // The list is empty only when the first header does not fit or cannot be read. The walk sets
    // its problem in both cases, so a "malformed" line follows this one.
    if (walk.sections.empty())
        printf("sections: none (no section header behind the updater)\n");
    for (auto& section : walk.sections) {
        printf("section %u: offset %llu, size %u, type %u %s", section.index, (unsigned long long)section.offset,
            section.size, section.type, section_type_name(section.type).c_str());
        // A system image of 5000 bytes takes up 8192 in the file; the second number is shown only
        // when padding makes the two differ.
        if (section.type == SECTION_SYSTEM_IMAGE && section.extent != section.size)
            printf(", %llu bytes in the file", (unsigned long long)section.extent);
        if (section.type == SECTION_ARCHIVE)
            printf(", %llu bytes to the end of the file", (unsigned long long)section.extent);
        if (!section.carried_out)
            printf(", beyond the section count");
        printf("\n");
    }
    if (walk.problem)
        printf("malformed: %s\n", walk.problem->c_str());
    if (walk.note)
        printf("note: %s\n", walk.note->c_str());
    // A malformed package still gives status 0, since showing it succeeded. Bad arguments, a file
    // that cannot be opened and a header that cannot be read are what come back as errors.
    return 0;
}

} // namespace fwpkg
