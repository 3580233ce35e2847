// Bitmap resources: 24-bit BMP files compiled into the program (cmake/resources.cmake registers
// them before WinMain runs) and LoadBitmapW, which decodes one into a new bitmap on every call.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gdi/objects.h"
#include "host/api.h"
#include "host/gdi.h"
#include "host/text.h"
#include "wingdi.h"

namespace host::gdi {

namespace {

// Keeps one process-wide list of embedded bitmaps and makes GDI bitmaps from its entries.
// register_embedded_bitmaps appends to the list; LoadBitmapW finds an entry with find_bitmap, has
// decode_bmp unpack it and adds the picture to the object table. The lock covers each access to
// the list, but find_bitmap returns a pointer into the vector that is used after the lock is
// released. Registration therefore has to be finished before the first lookup, since a growing
// vector moves its entries.
struct Registry {
    std::mutex lock;
    std::vector<EmbeddedBitmap> bitmaps;
};

Registry& registry()
{
    // Made on first use, so static initialisers can register in any order.
    static auto* made = new Registry; // filled by static initialisers of the program
    return *made;
}

// Assembles little-endian bytes one by one, which works at any alignment. The cast keeps the top
// byte from being shifted into the sign of an int.
uint32_t read_u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

void register_embedded_bitmaps(const EmbeddedBitmap* bitmaps, size_t count)
{
    Registry& table = registry();
    std::lock_guard guard(table.lock);
    table.bitmaps.insert(table.bitmaps.end(), bitmaps, bitmaps + count);
}

// Yields rows from top to bottom with pixels as 0x00RRGGBB, whichever way the file stores them.
ErrorOr<OwnedSurface> decode_bmp(const uint8_t* data, size_t size)
{
    constexpr size_t file_header = 14, info_header = 40;
    auto invalid = [](const char* why) { return Error::win32(ERROR_INVALID_DATA, std::string("bitmap: ") + why); };
    // The 54 bytes required here cover every header field read below.
    if (!data || size < file_header + info_header || data[0] != 'B' || data[1] != 'M')
        return invalid("not a BMP file");
    uint32_t pixels_offset = read_u32(data + 10);
    const uint8_t* info = data + file_header;
    uint32_t header_size = read_u32(info);
    int32_t width = static_cast<int32_t>(read_u32(info + 4));
    int32_t height = static_cast<int32_t>(read_u32(info + 8));
    uint16_t planes = read_u16(info + 12);
    uint16_t bits = read_u16(info + 14);
    uint32_t compression = read_u32(info + 16);
    // Longer headers are accepted and their extra fields ignored, as the pixels are found through
    // pixels_offset.
    if (header_size < info_header || header_size > size - file_header)
        return invalid("unsupported header");
    if (planes != 1 || (bits != 24 && bits != 32) || compression != BI_RGB)
        return invalid("only uncompressed 24- and 32-bit pictures are supported");
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return invalid("bad size");
    // A negative height marks a picture stored from the top row down.
    bool bottom_up = height > 0;
    int64_t rows = bottom_up ? height : -static_cast<int64_t>(height);
    // Multiplied in 64 bits and checked before the surface is allocated.
    if (static_cast<int64_t>(width) * rows > max_bitmap_pixels)
        return invalid("too large");
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes for 15 of pixels.
    uint64_t row_bytes = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // The offset is compared first, so that the subtraction cannot wrap.
    if (pixels_offset > size || row_bytes * static_cast<uint64_t>(rows) > size - pixels_offset)
        return invalid("truncated");

    OwnedSurface picture(width, static_cast<int>(rows));
    Surface out = picture.surface();
    // 3 or 4 bytes; the fourth is skipped.
    size_t step = bits / 8;
    for (int64_t row = 0; row < rows; ++row) {
        const uint8_t* in = data + pixels_offset + row_bytes * static_cast<uint64_t>(row);
        uint32_t* line = out.row(static_cast<int>(bottom_up ? rows - 1 - row : row));
        for (int32_t x = 0; x < width; ++x, in += step)
            line[x] = (static_cast<uint32_t>(in[2]) << 16) | (in[1] << 8) | in[0];
    }
    return picture;
}

// The embedded bitmap called `name`: a number from MAKEINTRESOURCE, "#123", or a name.
static const EmbeddedBitmap* find_bitmap(LPCWSTR name)
{
    Registry& table = registry();
    std::lock_guard guard(table.lock);
    uint32_t id = 0;
    // Must come before wide_view: a number is not an address and cannot be read as text.
    bool numbered = IS_INTRESOURCE(name);
    std::u16string_view text;
    if (numbered) {
        id = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(name));
    } else {
        text = wide_view(name);
        if (text.size() > 1 && text[0] == u'#') {
            numbered = true;
            for (char16_t c : text.substr(1)) {
                // Testing `id` before adding a digit keeps it from overflowing: it is at most
                // 65535 * 10 + 9. "#123" runs through 1, 12 and 123.
                if (c < u'0' || c > u'9' || id > 0xFFFF)
                    return nullptr;
                id = id * 10 + (c - u'0');
            }
        }
    }
    for (const EmbeddedBitmap& bitmap : table.bitmaps) {
        // An entry with a name is never found by its number, and of equal entries the first
        // registered wins.
        if (numbered ? (!bitmap.name && bitmap.id == id) : (bitmap.name && equals_ignoring_case(bitmap.name, text)))
            return &bitmap;
    }
    return nullptr;
}

} // namespace host::gdi

HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName)
{
    API_ENTRY();
    using namespace host::gdi;
    // Null would otherwise pass for the number 0 in find_bitmap.
    if (!lpBitmapName)
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    // A program has one module, so any instance handle names its resources; the null instance asks
    // for the system's own bitmaps, of which the device has none here.
    const EmbeddedBitmap* bitmap = hInstance ? find_bitmap(lpBitmapName) : nullptr;
    if (!bitmap)
        return host::fail(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    auto picture = decode_bmp(bitmap->data, bitmap->size);
    if (picture.is_error())
        return host::fail(picture.error(), nullptr);
    // Each load adds an object of its own, so the program deletes each handle separately.
    return add_object(std::make_shared<Bitmap>(picture.release_value()));
}
