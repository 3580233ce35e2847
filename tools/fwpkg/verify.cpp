// fwpkg verify: the checks a device makes before and during an update, in the order it makes them,
// stopping at the first that fails: size, model against the product, acceptance bits, checksum, the
// updater program's place, then the section walk. Exit 0 means the engine would accept the package
// and walk all of its sections on that product.
#include <cstdio>
#include <vector>

#include "engine/package_checksum.h"
#include "host/text.h"
#include "package_file.h"
#include "section_walk.h"

namespace fwpkg {

namespace {

// With a product, the model must be exactly the one that product takes; without one, a match with
// any entry of the product table is enough.
host::ErrorOr<void> check_model(const PackageHeader& header, std::optional<DWORD> product)
{
    bool terminated = false;
    auto model = field_text(header.model, 10, &terminated);
    std::string shown = "\"" + host::to_utf8(model) + "\"";
    // Tested before any comparison, so a field with all ten units in use is refused whatever its
    // text is.
    if (!terminated)
        return failure("the model field has no terminator, so it names no model");
    // Tests whether a product was given, not its value, so an explicit 0 is looked up like any
    // other number.
    if (product) {
        LPCWSTR wanted = ModelForProduct(*product);
        if (!wanted)
            return failure("no package is usable on product " + hex32(*product) + " (not a known product identifier)");
        if (model != std::u16string_view(wanted))
            return failure("model " + shown + " is not for product " + hex32(*product) + ", which takes \""
                + host::to_utf8(wanted) + "\"");
        return {};
    }
    for (const SupportedProduct& supported : g_SupportedProducts) {
        if (model == std::u16string_view(supported.model))
            return {};
    }
    return failure("model " + shown + " is not a model of any product");
}

host::ErrorOr<uint32_t> checksum_of(const InputFile& file)
{
    // The sum outlives the blocks and is fed into each next call, so the whole file is added up
    // with one block in memory. The caller must have made sure that the file is longer than the
    // header, or the length computed below would wrap.
    uint32_t sum = 0;
    TRY(file.stream(sizeof(PackageHeader), file.size() - sizeof(PackageHeader), [&](std::span<const uint8_t> block) {
        sum = PackageChecksumAdd(sum, block.data(), block.size());
        return host::ErrorOr<void>();
    }));
    return sum;
}

}

// The order of the checks matters beyond which message appears: later steps rely on the sizes
// established by earlier ones. Each failed check returns an error that names the file, so 0 is the
// only status returned as a value.
host::ErrorOr<int> verify_command(const Args& args)
{
    std::optional<std::string> path;
    std::optional<DWORD> product;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--product") {
            if (i + 1 >= args.size())
                return usage_error("--product needs a product identifier, e.g. 0x2201");
            // Steps over the value as well, so the loop does not take it for the package path;
            // from here on args[i] is the value. If the option is repeated, the last one counts.
            auto id = parse_number(args[++i]);
            if (!id)
                return usage_error("--product takes a number such as 0x2201, got '" + args[i] + "'");
            product = DWORD(*id);
        } else if (!path && (args[i].empty() || args[i][0] != '-')) {
            // Only the first argument without a leading dash lands here; a second one is a usage
            // error. An empty argument is accepted as a path and left for the opening to refuse.
            path = args[i];
        } else {
            return usage_error("unexpected argument '" + args[i] + "'");
        }
    }
    if (!path)
        return usage_error("verify takes a package file");

    InputFile file = TRY(InputFile::open(*path));
    auto fail = [&](std::string text) { return failure(*path + ": " + text); };
    // A file of exactly 76 bytes is a header with nothing behind it, so it fails too. This also
    // guarantees checksum_of a length above zero.
    if (file.size() <= sizeof(PackageHeader))
        return fail("damaged: " + std::to_string(file.size()) + " bytes, a package has more than 76");
    PackageHeader header = TRY(read_header(file));
    // Equality is required, so extra bytes at the end fail just as missing ones do.
    if (file.size() != uint64_t(sizeof header) + header.dataLength)
        return fail("incorrect size: the file has " + std::to_string(file.size()) + " bytes, the header says 76 + "
            + std::to_string(header.dataLength) + " = " + std::to_string(uint64_t(sizeof header) + header.dataLength));
    if (auto model = check_model(header, product); model.is_error())
        return fail(model.error().text());
    if (!IsAcceptanceUsable(header.sectionInfo))
        return fail("acceptance bits " + hex32(header.sectionInfo & ~0xFFu)
            + " make the package unusable (they must be 0, 0x00000100, or have bit 31 set)");
    // Reads everything behind the header, so it comes after the checks that need only the header.
    uint32_t sum = TRY(checksum_of(file));
    if (sum != header.checksum)
        return fail("checksum mismatch: the bytes behind the header add up to " + hex32(sum) + ", the header says "
            + hex32(header.checksum));
    if (header.programLength == 0)
        return fail("the package carries no updater program (program length 0)");
    // A program that ends exactly at the end of the file passes here; the walk then reports that
    // no section header fits behind it.
    if (uint64_t(sizeof header) + header.programLength > file.size())
        return fail("the updater program (" + std::to_string(header.programLength)
            + " bytes at offset 76) runs past the end of the file");
    // Only a problem fails the package. A note concerns bytes past the section count and is not
    // looked at here.
    Walk walk = walk_sections(file, header);
    if (walk.problem)
        return fail("malformed section list: " + *walk.problem);

    // Adds 1 for each section within the count, leaving out the end header: two sections followed
    // by a type-8 header give 2.
    unsigned carried = 0;
    for (auto& section : walk.sections)
        carried += section.carried_out && section.type != SECTION_END;
    printf("%s: ok: model \"%s\", version \"%s\", %u section%s carried out, checksum %s\n", path->c_str(),
        host::to_utf8(field_text(header.model, 10)).c_str(), host::to_utf8(field_text(header.version, 20)).c_str(),
        carried, carried == 1 ? "" : "s", hex32(header.checksum).c_str());
    return 0;
}

} // namespace fwpkg
