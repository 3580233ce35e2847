/*
 * Follows the section headers from the end of the updater program to the end of the list,
 * recording each one and stopping at the first thing that prevents going on. extent_of() decides
 * how far each section reaches, and that alone determines where the next header is looked for.
 * Sections inside the section count are checked more closely than later ones, since their archives
 * are also opened. Failures are returned inside the Walk, not as errors, so a caller still gets
 * the sections found before them.
 */
#include "section_walk.h"

#include "archive_check.h"

namespace fwpkg {

std::string section_type_name(uint32_t type)
{
    switch (type) {
    case SECTION_DELETE_LIST:
        return "delete-list";
    case SECTION_NONE_1:
    case SECTION_NONE_4:
    case SECTION_NONE_5:
        return "empty";
    case SECTION_BOOTLOADER:
        return "bootloader";
    case SECTION_SYSTEM_IMAGE:
        return "system-image";
    case SECTION_ARCHIVE_COPY:
        return "archive-copy";
    case SECTION_ARCHIVE:
        return "archive";
    case SECTION_END:
        return "end";
    default:
        return "unknown";
    }
}

namespace {

// Bytes behind the header that the engine reads (or skips) for a section of this type.
uint64_t extent_of(uint32_t type, uint32_t size, uint64_t data_offset, uint64_t file_size)
{
    switch (type) {
    case SECTION_NONE_1:
    case SECTION_NONE_4:
    case SECTION_NONE_5:
    case SECTION_END:
        return 0; // the declared size is never skipped
    case SECTION_SYSTEM_IMAGE:
        // Rounds up to whole blocks: 5000 gives 8192, 4096 stays 4096 and 0 stays 0. The addition
        // is done in 64 bits, as a size near the 32-bit limit would wrap to a tiny extent.
        return (uint64_t(size) + SYSTEM_IMAGE_BLOCK - 1) / SYSTEM_IMAGE_BLOCK * SYSTEM_IMAGE_BLOCK;
    case SECTION_ARCHIVE:
        // The archive's own size field plays no part here. The comparison keeps the unsigned
        // subtraction from wrapping when the data would start behind the end.
        return data_offset <= file_size ? file_size - data_offset : 0;
    default:
        return size;
    }
}

std::string where(unsigned index, uint64_t offset)
{
    return "section " + std::to_string(index) + " (offset " + std::to_string(offset) + ")";
}

}

Walk walk_sections(const InputFile& file, const PackageHeader& header)
{
    Walk walk;
    const uint64_t file_size = file.size();
    const unsigned count = SectionCount(header);
    uint64_t offset = uint64_t(sizeof(PackageHeader)) + header.programLength;
    // Counts the sections passed completely, while index numbers the headers. Every path that does
    // not reach the increment leaves the loop, so at the top done equals index - 1.
    unsigned done = 0;

    // A problem while the engine still carries sections out breaks the package; past that point it
    // only describes bytes the engine never reads.
    auto report = [&](bool carried_out, std::string text) {
        // Every report is followed by leaving the loop, so one walk sets at most one of the two
        // texts.
        if (carried_out && !walk.problem)
            walk.problem = std::move(text);
        else if (!carried_out && !walk.note)
            walk.note = std::move(text);
    };

    for (unsigned index = 1;; ++index) {
        // A count of 0 sets no limit. With a count of 2, sections 1 and 2 are carried out and a
        // third is only listed.
        bool carried_out = count == 0 || done < count;
        if (offset + sizeof(SectionHeader) > file_size) {
            // Past the count, reaching the end of the file is normal. Ending exactly there says
            // nothing; a few leftover bytes become a note.
            if (!carried_out) {
                if (offset < file_size)
                    report(false, std::to_string(file_size - offset) + " bytes after section " + std::to_string(index - 1)
                            + " are too few for a section header");
                break;
            }
            // A header that cannot be read whole, the first one included, is a failure of the update
            // ("Firmware upgrade failed. Please try again.").
            if (index == 1)
                report(carried_out, "the updater program leaves no room for a section header behind it");
            else
                report(carried_out,
                    count == 0 ? "the list has no end header (type 8): it runs off the end of the file after "
                            + std::to_string(index - 1) + " sections"
                               : "the section count is " + std::to_string(count) + " but the file ends after "
                            + std::to_string(index - 1) + " sections");
            break;
        }
        SectionHeader section {};
        if (auto read = file.read_at(offset, std::span(reinterpret_cast<uint8_t*>(&section), sizeof section));
            read.is_error()) {
            report(carried_out, read.error().text());
            break;
        }
        uint64_t data_offset = offset + sizeof(SectionHeader);
        uint64_t extent = extent_of(section.type, section.size, data_offset, file_size);
        // Recorded before the checks below, so a section that fails them is still listed. Its
        // extent may then reach past the end of the file.
        walk.sections.push_back({ index, offset, section.size, section.type, extent, carried_out });
        // An end header stops the walk without a complaint even if the count asks for more
        // sections.
        if (section.type == SECTION_END)
            break;
        if (section.type > SECTION_END) {
            report(carried_out, where(index, offset) + ": unknown section type " + std::to_string(section.type));
            break;
        }
        // The header fitted, so data_offset is at most file_size and the subtraction in the
        // message cannot wrap. The padded extent is what counts: a system image of 5000 bytes with
        // 6000 left fails, because it needs 8192. Ending exactly at the end of the file is fine.
        if (data_offset + extent > file_size) {
            std::string needed = std::to_string(extent) + " bytes";
            if (section.type == SECTION_SYSTEM_IMAGE && extent != section.size)
                needed += " (" + std::to_string(section.size) + " padded to a multiple of 4096)";
            report(carried_out, where(index, offset) + ": " + section_type_name(section.type) + " needs " + needed
                    + " but only " + std::to_string(file_size - data_offset) + " remain in the file");
            break;
        }
        // Comes after the extent check, so the range handed to check_archive lies inside the file.
        // Archives past the count are not opened.
        if (carried_out && (section.type == SECTION_ARCHIVE || section.type == SECTION_ARCHIVE_COPY)) {
            uint64_t length = section.type == SECTION_ARCHIVE ? extent : section.size;
            if (auto archive = check_archive(file, data_offset, length); archive.is_error()) {
                report(true, where(index, offset) + ": " + section_type_name(section.type) + " cannot be opened: "
                        + archive.error().text());
                break;
            }
        }
        // Must precede the archive test below, which counts the archive itself. As second section
        // it satisfies a count of 2, while a count of 3 still wants another section and is a
        // problem.
        ++done;
        if (section.type == SECTION_ARCHIVE) {
            // The archive runs to the end of the file; the engine cannot find another header after it.
            if (carried_out && (count == 0 || done < count))
                report(true, where(index, offset) + ": the archive (type 7) must be the last section carried out, "
                        + (count == 0 ? std::string("but the section count is 0 and no end header can follow it")
                                      : "but the section count asks for " + std::to_string(count)));
            break;
        }
        // Moves on by at least one header even when the extent is 0, so the loop always comes to
        // an end.
        offset = data_offset + extent;
    }
    return walk;
}

} // namespace fwpkg
