// Packages are told by the model text their header carries (the first 20 bytes, a model this
// system knows, NUL-terminated): that is what the launcher and the engine look at first. Clips are
// told by their container's or elementary stream's signature, so the view never loads the media
// libraries to look at a file; whether the pipeline can play it is for `devsim play` to say.
#include "view/dropped_file.h"

#include <cstdio>
#include <cstring>

#include "engine/firmware_package.h"
#include "host/text.h"

namespace devsim::view {

namespace {

bool starts_with(std::span<const uint8_t> bytes, size_t at, std::string_view signature)
{
    return bytes.size() >= at + signature.size() && std::memcmp(bytes.data() + at, signature.data(), signature.size()) == 0;
}

std::optional<PackageHeader> package_header(std::span<const uint8_t> bytes)
{
    if (bytes.size() < PACKAGE_HEADER_SIZE)
        return std::nullopt;
    PackageHeader header;
    std::memcpy(&header, bytes.data(), PACKAGE_HEADER_SIZE);
    for (auto& product : g_SupportedProducts) {
        if (IsModelText(header, product.model))
            return header;
    }
    return std::nullopt;
}

bool is_clip(std::span<const uint8_t> b)
{
    using namespace std::string_view_literals;
    // MPEG-4 and QuickTime family (mp4, mov, 3gp, m4v): a box of type "ftyp" first.
    if (starts_with(b, 4, "ftyp"))
        return true;
    // Matroska and WebM: the EBML header.
    if (starts_with(b, 0, "\x1A\x45\xDF\xA3"sv))
        return true;
    // AVI.
    if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "AVI "))
        return true;
    // ASF (wmv), RealMedia, Flash video.
    if (starts_with(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv) || starts_with(b, 0, ".RMF") || starts_with(b, 0, "FLV\x01"sv))
        return true;
    // MPEG transport streams: a sync byte every 188 bytes (192 with the time codes of M2TS).
    if (b.size() > 3 * 188 && b[0] == 0x47 && b[188] == 0x47 && b[2 * 188] == 0x47)
        return true;
    if (b.size() > 3 * 192 && b[4] == 0x47 && b[196] == 0x47 && b[4 + 2 * 192] == 0x47)
        return true;
    // Elementary streams and program streams: a start code first. MPEG-2 pack or sequence header,
    // MPEG-4 part 2 visual object sequence, H.264 access unit delimiter or sequence parameter set.
    size_t at = starts_with(b, 0, "\0\0\0\1"sv) ? 4 : starts_with(b, 0, "\0\0\1"sv) ? 3 : 0;
    if (at && b.size() > at) {
        uint8_t code = b[at];
        if (at == 3 && (code == 0xBA || code == 0xB3 || code == 0xB0))
            return true;
        uint8_t nal = code & 0x1F;
        if ((code & 0x80) == 0 && (nal == 7 || nal == 9))
            return true;
    }
    return false;
}

std::string model_of(const PackageHeader& header)
{
    std::u16string model;
    for (size_t i = 0; i < sizeof header.model / sizeof header.model[0] && header.model[i]; ++i)
        model += char16_t(header.model[i]);
    return host::to_utf8(model);
}

std::string hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

} // namespace

std::string_view kind_name(DropKind kind)
{
    switch (kind) {
    case DropKind::Package:
        return "package";
    case DropKind::Clip:
        return "clip";
    case DropKind::Other:
        break;
    }
    return "file";
}

DropKind sniff_kind(std::span<const uint8_t> first_bytes)
{
    if (package_header(first_bytes))
        return DropKind::Package;
    if (is_clip(first_bytes))
        return DropKind::Clip;
    return DropKind::Other;
}

DestinationOrError destination_of(DropKind kind, std::span<const uint8_t> first_bytes, const std::string& name,
    const std::string& folder, uint32_t product, uint64_t size)
{
    // The browser sends the file's own name; anything that would make it a path is refused here,
    // the rest of the device's naming rules by the device's own file calls.
    bool bad_name = name.empty() || name == "." || name == ".." || name.size() > 200;
    for (char c : name)
        bad_name = bad_name || c == '\\' || c == '/' || uint8_t(c) < 0x20;
    if (bad_name)
        return { std::nullopt, "'" + name + "' is not a name the device takes for a file" };
    std::u16string file_name = host::from_utf8(name);

    if (kind == DropKind::Package) {
        auto header = package_header(first_bytes);
        const SupportedProduct* device = FindSupportedProduct(product);
        if (!device)
            return { std::nullopt, "this device's product identifier " + hex4(product) + " takes no firmware package" };
        Destination destination { device->packagePath, {} };
        if (!IsModelText(*header, device->model))
            destination.note = "a package for " + model_of(*header) + ", but this device (" + hex4(product) + ") takes "
                + host::to_utf8(device->model) + " packages: the launcher will not start it";
        else if (uint64_t(header->dataLength) + PACKAGE_HEADER_SIZE != size)
            destination.note = "its size is not the header's length + 76: the launcher will not start it";
        return { destination, {} };
    }
    if (kind == DropKind::Clip)
        return { Destination { u"\\NAND\\" + file_name, {} }, {} };
    std::u16string target = host::from_utf8(folder.empty() ? std::string("\\NAND\\") : folder);
    for (auto& c : target) {
        if (c == u'/')
            c = u'\\';
    }
    if (target.front() != u'\\')
        target.insert(target.begin(), u'\\');
    if (target.back() != u'\\')
        target += u'\\';
    return { Destination { target + file_name, {} }, {} };
}

} // namespace devsim::view
