// fwpkg create: writes a package in one pass. The header goes in last (its data length and checksum
// are known only at the end), the data is streamed through one block buffer, and the package is
// written under a temporary name and renamed, so a failed run never leaves a half package under OUT.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/package_builder.h"
#include "engine/package_checksum.h"
#include "host/text.h"
#include "archive_check.h"
#include "package_file.h"
#include "section_walk.h"

namespace fwpkg {

namespace {

struct SectionOption {
    std::string_view option;
    uint32_t type;
};
// Options that take an input file. They are matched by whole name, so --archive and --archive-copy
// do not clash; --empty and --end have branches of their own in parse.
constexpr SectionOption k_section_options[] = {
    { "--delete-list", SECTION_DELETE_LIST },
    { "--bootloader", SECTION_BOOTLOADER },
    { "--system-image", SECTION_SYSTEM_IMAGE },
    { "--archive-copy", SECTION_ARCHIVE_COPY },
    { "--archive", SECTION_ARCHIVE },
};

// The extent can be larger than the input: a system image is padded with zeros up to a whole
// block.
struct PlannedSection {
    uint32_t type;
    std::optional<InputFile> input; // none for --empty and --end
    uint64_t extent;                // bytes behind the section header
};

// What the command line asked for, before any file is opened. An unset updater means the program
// beside this one, and an unset count means the sections are counted.
struct Plan {
    std::string output;
    // Measured in UTF-16 units, so a character outside the basic plane uses two of the places
    // parse allows.
    std::u16string model;
    std::u16string version;
    std::optional<std::string> updater;
    std::optional<uint32_t> count;
    uint32_t accept { 0 };
    // Kept in command-line order, which is the order they are written in. A section without a path
    // has no content.
    std::vector<std::pair<uint32_t, std::optional<std::string>>> sections;
};

host::ErrorOr<Plan> parse(const Args& args)
{
    Plan plan;
    // Flags rather than a test for empty text, so an empty model or version is accepted as long as
    // the option was given.
    bool have_model = false;
    bool have_version = false;
    bool archive_seen = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i on to the value, so the loop does not take it for an option. Call it once per
        // option, after arg has been matched.
        auto value = [&]() -> host::ErrorOr<std::string> {
            if (i + 1 >= args.size())
                return usage_error(arg + " needs a value");
            return args[++i];
        };
        const SectionOption* section = nullptr;
        for (auto& option : k_section_options) {
            if (arg == option.option)
                section = &option;
        }
        bool is_section = section || arg == "--empty" || arg == "--end";
        // Tested before the current option is handled, so --archive itself passes and whichever
        // section follows it is refused, --end included.
        if (is_section && archive_seen)
            return usage_error("--archive must be the last section (it runs to the end of the package)");
        if (section) {
            plan.sections.push_back({ section->type, TRY(value()) });
            archive_seen = section->type == SECTION_ARCHIVE;
        } else if (arg == "--empty") {
            auto text = TRY(value());
            auto type = parse_number(text);
            if (!type)
                return usage_error("--empty takes a section type number, got '" + text + "'");
            plan.sections.push_back({ uint32_t(*type), std::nullopt });
        } else if (arg == "--end") {
            plan.sections.push_back({ SECTION_END, std::nullopt });
        } else if (arg == "-o" || arg == "--output") {
            plan.output = TRY(value());
        } else if (arg == "--model") {
            plan.model = host::from_utf8(TRY(value()));
            have_model = true;
        } else if (arg == "--version") {
            plan.version = host::from_utf8(TRY(value()));
            have_version = true;
        } else if (arg == "--updater") {
            plan.updater = TRY(value());
        } else if (arg == "--count") {
            auto text = TRY(value());
            auto count = parse_number(text, 255);
            if (!count)
                return usage_error("--count is a section count from 0 to 255, got '" + text + "'");
            plan.count = uint32_t(*count);
        } else if (arg == "--accept") {
            auto text = TRY(value());
            auto bits = parse_number(text);
            // The low byte belongs to the section count, so 0x100 is accepted and 0x101 refused.
            if (!bits || (*bits & 0xFF) != 0)
                return usage_error("--accept takes the acceptance bits of the section info word (bits 8 to 31, "
                                   "e.g. 0x100 or 0x80000000), got '" + text + "'");
            plan.accept = uint32_t(*bits);
        } else {
            return usage_error("unknown argument '" + arg + "'");
        }
    }
    if (plan.output.empty())
        return usage_error("no output file (-o OUT)");
    if (!have_model || !have_version)
        return usage_error("--model and --version are required");
    // The fields hold 10 and 20 UTF-16 units, the last one the terminator.
    if (plan.model.size() > 9)
        return usage_error("the model text has " + std::to_string(plan.model.size()) + " characters, at most 9 fit");
    if (plan.version.size() > 19)
        return usage_error("the version text has " + std::to_string(plan.version.size()) + " characters, at most 19 fit");
    return plan;
}

// Found through the running program's own link, so the result depends neither on the working
// directory nor on how the program was called.
std::filesystem::path updater_beside_us()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / "fwupgrader";
}

// Call open first, then the data writes in file order, then finish once. Destroying the writer
// before finish has succeeded removes the temporary file, so create_command can return early at
// any step without cleaning up. The sum and length leave out the package header.
class PackageWriter {
public:
    explicit PackageWriter(std::string path)
        : m_path(std::move(path))
    {
    }
    ~PackageWriter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed && !m_temporary.empty())
            ::unlink(m_temporary.c_str());
    }

    host::ErrorOr<void> open()
    {
        // In the same directory as the output, so the rename stays within one file system. A
        // partial file left by an earlier run is truncated and reused.
        m_temporary = m_path + ".partial";
        m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return failure("cannot create " + m_temporary + ": " + std::strerror(errno));
        // Room for the header, written last.
        PackageHeader blank {};
        // Goes past write_data so the blank header enters neither the sum nor the length.
        return write_raw(std::span(reinterpret_cast<const uint8_t*>(&blank), sizeof blank));
    }

    // Everything behind the header goes through here, so the sum covers each byte once.
    host::ErrorOr<void> write_data(std::span<const uint8_t> data)
    {
        m_sum = PackageChecksumAdd(m_sum, data.data(), data.size());
        m_length += data.size();
        return write_raw(data);
    }

    // Padding is package data too, so it goes through write_data and is counted in the length. A
    // count of 0 writes nothing.
    host::ErrorOr<void> write_zeros(uint64_t count)
    {
        static const std::vector<uint8_t> zeros(SYSTEM_IMAGE_BLOCK, 0);
        while (count > 0) {
            // The last piece may be shorter than the buffer: one and a half buffers of zeros take
            // two writes, a full one and a half one.
            size_t chunk = size_t(std::min<uint64_t>(count, zeros.size()));
            TRY(write_data(std::span(zeros.data(), chunk)));
            count -= chunk;
        }
        return {};
    }

    uint32_t sum() const { return m_sum; }
    uint64_t length() const { return m_length; }

    host::ErrorOr<void> finish(const PackageHeader& header)
    {
        // Writes at offset 0 over the blank header and leaves the data behind it alone. A short
        // write counts as a failure.
        if (::pwrite(m_fd, &header, sizeof header, 0) != ssize_t(sizeof header))
            return failure("cannot write " + m_temporary + ": " + std::strerror(errno));
        // Closed before the rename because some write errors are reported only here; a package
        // that failed this way must not take the output name.
        if (::close(m_fd) != 0) {
            // The descriptor is gone even when close reports an error, and the destructor must not
            // close it a second time.
            m_fd = -1;
            return failure("cannot write " + m_temporary + ": " + std::strerror(errno));
        }
        m_fd = -1;
        // Replaces an existing output in one step, so a reader sees either the old package or the
        // complete new one.
        if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
            return failure("cannot rename " + m_temporary + " to " + m_path + ": " + std::strerror(errno));
        // From here the temporary name no longer belongs to this writer, so the destructor must
        // leave it alone.
        m_committed = true;
        return {};
    }

private:
    host::ErrorOr<void> write_raw(std::span<const uint8_t> data)
    {
        size_t done = 0;
        // write may take less than it was given, so the loop goes on from the first byte not yet
        // written. An interrupted call is repeated.
        while (done < data.size()) {
            ssize_t wrote = ::write(m_fd, data.data() + done, data.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return failure("cannot write " + m_temporary + ": " + std::strerror(errno));
            done += size_t(wrote);
        }
        return {};
    }

    std::string m_path;
    std::string m_temporary;
    int m_fd { -1 };
    bool m_committed { false };
    uint32_t m_sum { 0 };
    uint64_t m_length { 0 };
};

host::ErrorOr<void> copy_into(PackageWriter& writer, const InputFile& input)
{
    return input.stream(0, input.size(), [&](std::span<const uint8_t> block) { return writer.write_data(block); });
}

} // namespace

// Works in two passes over the sections: the first opens and measures the inputs, the second
// writes them. The header comes last, from the totals of both.
host::ErrorOr<int> create_command(const Args& args)
{
    Plan plan = TRY(parse(args));

    std::string updater_path;
    if (plan.updater) {
        updater_path = *plan.updater;
    } else {
        auto beside = updater_beside_us();
        // With an error code, a missing file gives false instead of an exception, so the message
        // below is reached.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(beside, ec))
            return failure("no updater program: fwupgrader is not built beside fwpkg (" + beside.string()
                + "); name one with --updater FILE");
        updater_path = beside.string();
    }
    InputFile updater = TRY(InputFile::open(updater_path));

    // Open every input and add up the data length before writing anything: a package that cannot
    // be described by its 32-bit header fields is refused up front.
    std::vector<PlannedSection> sections;
    // Counts everything behind the package header: the updater, then each section's header and
    // extent.
    uint64_t data_length = updater.size();
    unsigned carried = 0;
    for (auto& [type, path] : plan.sections) {
        PlannedSection section { type, std::nullopt, 0 };
        if (path) {
            section.input.emplace(TRY(InputFile::open(*path)));
            if (section.input->size() > UINT32_MAX)
                return failure(*path + " is larger than a section can be (4 GiB)");
            section.extent = section.input->size();
            if (type == SECTION_ARCHIVE || type == SECTION_ARCHIVE_COPY) {
                // Done while nothing has been written yet, so an unusable archive leaves no trace
                // on disk.
                if (auto archive = check_archive(*section.input, 0, section.extent); archive.is_error())
                    return failure(*path + " cannot be used as an archive: " + archive.error().text());
            }
            // Rounds up to whole blocks: one byte over a block becomes two blocks, while an exact
            // block and an empty image stay as they are.
            if (type == SECTION_SYSTEM_IMAGE)
                section.extent = (section.extent + SYSTEM_IMAGE_BLOCK - 1) / SYSTEM_IMAGE_BLOCK * SYSTEM_IMAGE_BLOCK;
        }
        data_length += sizeof(SectionHeader) + section.extent;
        // An end marker takes up a header in the file but is left out of the section count.
        if (type != SECTION_END)
            ++carried;
        sections.push_back(std::move(section));
    }
    // The limit applies to the whole file, so the header's own size is taken off the maximum. The
    // updater is tested by itself because, unlike the sections, its size has not been bounded
    // before.
    if (updater.size() > UINT32_MAX || data_length > UINT32_MAX - sizeof(PackageHeader))
        return failure("the package would be " + std::to_string(data_length + sizeof(PackageHeader))
            + " bytes; its size must fit in 32 bits");
    if (!plan.count && carried > 255)
        return usage_error(std::to_string(carried) + " sections do not fit the 8-bit section count; give --count");
    // A count given by hand wins even when it differs from the sections written.
    uint32_t count = plan.count.value_or(carried);
    // The two parts cannot overlap, since both are checked: count 3 with --accept 0x100 gives
    // 0x103.
    uint32_t section_info = count | plan.accept;
    // A note and no error: the package is still built as asked.
    if (!IsAcceptanceUsable(section_info))
        fprintf(stderr, "fwpkg: create: note: acceptance bits %s make the package unusable on every device\n",
            hex32(plan.accept).c_str());

    PackageWriter writer(plan.output);
    TRY(writer.open());
    // The updater comes straight after the package header with no section header of its own; its
    // size is recorded in the package header instead.
    TRY(copy_into(writer, updater));
    for (auto& section : sections) {
        uint64_t content = section.input ? section.input->size() : 0;
        // Records the real content size, not the padded extent.
        SectionHeader header { uint32_t(content), section.type };
        TRY(writer.write_data(std::span(reinterpret_cast<const uint8_t*>(&header), sizeof header)));
        if (section.input)
            TRY(copy_into(writer, *section.input));
        // Fills a system image up to its block. For the other sections the extent equals the
        // content, so this writes nothing.
        TRY(writer.write_zeros(section.extent - content));
    }
    // The sizes were taken when the inputs were opened. If the bytes copied add up to something
    // else, the section headers already written may be wrong, so the run ends before finish and
    // the partial file is removed.
    if (writer.length() != data_length)
        return failure("an input file changed while the package was written");

    // Built only now because the sum is final once the last section is written. The data length
    // given here leaves out the header, while the total printed below includes it.
    PackageHeader header = MakePackageHeader(plan.model, plan.version, uint32_t(data_length), writer.sum(),
        section_info, uint32_t(updater.size()));
    TRY(writer.finish(header));

    // The two numbers can differ: --bootloader FILE with --end prints 2 sections and a section
    // count of 1.
    printf("%s: %llu bytes, %zu sections, section count %u, checksum %s\n", plan.output.c_str(),
        (unsigned long long)(data_length + sizeof(PackageHeader)), sections.size(), count, hex32(header.checksum).c_str());
    return 0;
}

} // namespace fwpkg
