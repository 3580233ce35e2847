// Screenshots: surfaces to and from 8-bit RGB PNG files, through libpng's simplified interface.
#include <png.h>

#include <system_error>
#include <vector>

#include "host/gdi.h"

namespace host::gdi {

namespace {

// Packs the surface into rows of three bytes per pixel, red first, with no padding between rows: a
// 2 by 2 surface gives 12 bytes. A pixel 0x00112233 becomes 11 22 33, and its top byte is dropped.
// Going through row(y) keeps this right when the surface's stride is wider than its width.
std::vector<uint8_t> rgb_rows(const Surface& surface)
{
    // The width is widened to size_t first, so the product is not computed in int.
    std::vector<uint8_t> rgb(static_cast<size_t>(surface.width) * surface.height * 3);
    uint8_t* out = rgb.data();
    for (int y = 0; y < surface.height; ++y) {
        const uint32_t* in = surface.row(y);
        for (int x = 0; x < surface.width; ++x) {
            *out++ = static_cast<uint8_t>(in[x] >> 16);
            *out++ = static_cast<uint8_t>(in[x] >> 8);
            *out++ = static_cast<uint8_t>(in[x]);
        }
    }
    return rgb;
}

// The header both writers hand to libpng. The format has to match the byte order rgb_rows
// produces.
png_image rgb_image(const Surface& surface)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(surface.width);
    image.height = static_cast<png_uint_32>(surface.height);
    image.format = PNG_FORMAT_RGB;
    return image;
}

}

ErrorOr<void> write_png(const std::filesystem::path& path, const Surface& surface)
{
    // Checked before rgb_rows, where a negative dimension would turn into a huge size_t.
    if (surface.width <= 0 || surface.height <= 0)
        return Error::win32(ERROR_INVALID_PARAMETER, "png: empty picture");
    std::vector<uint8_t> rgb = rgb_rows(surface);
    png_image image = rgb_image(surface);
    // Written beside the target and renamed, so a reader never sees half a file.
    std::filesystem::path partial = path;
    // Appends to the whole name, so shot.png becomes shot.png.partial in the same directory and
    // the rename stays within one file system.
    partial += ".partial";
    if (!png_image_write_to_file(&image, partial.c_str(), 0, rgb.data(), surface.width * 3, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        // A failed removal is ignored so that the caller gets the write error.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return Error::win32(ERROR_WRITE_FAULT, "png: " + path.string() + ": " + message);
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error)
        return Error::from_errno(error.value(), "png: " + path.string());
    return {};
}

ErrorOr<std::vector<uint8_t>> encode_png(const Surface& surface)
{
    if (surface.width <= 0 || surface.height <= 0)
        return Error::win32(ERROR_INVALID_PARAMETER, "png: empty picture");
    std::vector<uint8_t> rgb = rgb_rows(surface);
    png_image image = rgb_image(surface);
    // The first call only measures.
    png_alloc_size_t size = 0;
    // With a null buffer libpng stores the needed byte count in size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), surface.width * 3, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return Error::win32(ERROR_WRITE_FAULT, "png: " + message);
    }
    std::vector<uint8_t> encoded(size);
    // Here size goes in as the buffer's capacity and comes back as the bytes written, which the
    // resize below applies.
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, rgb.data(), surface.width * 3, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return Error::win32(ERROR_WRITE_FAULT, "png: " + message);
    }
    encoded.resize(size);
    return encoded;
}

ErrorOr<OwnedSurface> read_png(const std::filesystem::path& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return Error::win32(ERROR_INVALID_DATA, "png: " + path.string() + ": " + image.message);
    // Set after the header is read, because that step fills in the file's own format;
    // PNG_IMAGE_SIZE and the conversion both go by this value.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // Stride 0 means packed rows. Without a background colour, transparent pixels blend onto the
    // buffer, which the vector has zeroed to black.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return Error::win32(ERROR_INVALID_DATA, "png: " + path.string() + ": " + message);
    }
    OwnedSurface picture(static_cast<int>(image.width), static_cast<int>(image.height));
    Surface out = picture.surface();
    const uint8_t* in = rgb.data();
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x, in += 3)
            out.at(x, y) = (static_cast<uint32_t>(in[0]) << 16) | (in[1] << 8) | in[2];
    }
    return picture;
}

} // namespace host::gdi
