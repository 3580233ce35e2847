// The API edge for device contexts and drawing objects.
#include <cstring>

#include "gdi/dc.h"
#include "host/api.h"
#include "host/settings.h"
#include "wingdi.h"

using host::fail;
using namespace host::gdi;

namespace {

// Zero passes here because both callers later turn it into a 1x1 bitmap.
bool valid_size(int width, int height)
{
    return width >= 0 && height >= 0;
}

} // namespace

// A null `hdc` is accepted, and a given one is only checked: nothing is taken over from it. The
// new context starts with the stock objects its constructor selects.
HDC CreateCompatibleDC(HDC hdc)
{
    API_ENTRY();
    if (hdc && !find_dc(hdc))
        return fail<HDC>(ERROR_INVALID_HANDLE, nullptr);
    auto dc = std::make_shared<DeviceContext>(DeviceContext::Kind::Memory);
    return reinterpret_cast<HDC>(dc_table().add(host::HandleKind::DeviceContext, std::move(dc)));
}

BOOL DeleteDC(HDC hdc)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    // Window DCs are given back with ReleaseDC / EndPaint, never deleted.
    if (!dc || dc->kind() != DeviceContext::Kind::Memory)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // This drops the table's reference, while `dc` still holds one until the return. When the last
    // reference goes, the destructor lowers the `selected` counts, and DeleteObject can then
    // remove those objects.
    dc_table().remove(reinterpret_cast<uintptr_t>(hdc));
    return TRUE;
}

// An index not listed gives 0 without setting an error, so only the last error tells it from a bad
// handle.
int GetDeviceCaps(HDC hdc, int index)
{
    API_ENTRY();
    if (!find_dc(hdc))
        return fail<int>(ERROR_INVALID_HANDLE, 0);
    switch (index) {
    case HORZRES: return static_cast<int>(host::settings::get_number("screen-width"));
    case VERTRES: return static_cast<int>(host::settings::get_number("screen-height"));
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
    }
}

int GetClipBox(HDC hdc, LPRECT lprect)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<int>(ERROR_INVALID_HANDLE, RGN_ERROR);
    if (!lprect)
        return fail<int>(ERROR_INVALID_PARAMETER, RGN_ERROR);
    *lprect = dc->clip_box();
    return is_empty(*lprect) ? NULLREGION : SIMPLEREGION;
}

HGDIOBJ GetStockObject(int i)
{
    API_ENTRY();
    HGDIOBJ object = stock_object(i);
    if (!object)
        return fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
    return object;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
    auto object = find_object(h);
    if (!object)
        return fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
    // Null here means refusal: a bitmap offered to a surface DC, or a non-stock bitmap already
    // held by another memory DC. A successful call has a previous handle to return, since the
    // DeviceContext constructor fills the slots that can be selected into.
    HGDIOBJ previous = dc->select(h, object);
    if (!previous)
        return fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
    return previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<HGDIOBJ>(ERROR_INVALID_HANDLE, nullptr);
    switch (type) {
    case OBJ_PEN:
    case OBJ_BRUSH:
    case OBJ_FONT:
    // The cast needs the ObjectType values to equal the OBJ_ constants; GetObjectType relies on
    // the same match. A surface DC has no bitmap, so OBJ_BITMAP gives null there without an error.
    case OBJ_BITMAP: return dc->current(static_cast<ObjectType>(type));
    default: return fail<HGDIOBJ>(ERROR_INVALID_PARAMETER, nullptr);
    }
}

BOOL DeleteObject(HGDIOBJ ho)
{
    API_ENTRY();
    auto object = find_object(ho);
    if (!object)
        return fail<BOOL>(ho ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER, FALSE);
    // This test comes before the `selected` one because stock objects are usually selected
    // somewhere. Deleting one reports success and leaves it in place.
    if (object->is_stock())
        return TRUE;
    // An object still selected into a device context stays.
    if (object->selected > 0)
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    object_table().remove(reinterpret_cast<uintptr_t>(ho));
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ h)
{
    API_ENTRY();
    if (auto object = find_object(h))
        return static_cast<DWORD>(object->type());
    if (auto dc = find_dc(reinterpret_cast<HDC>(h)))
        return dc->kind() == DeviceContext::Kind::Memory ? OBJ_MEMDC : OBJ_DC;
    return fail<DWORD>(ERROR_INVALID_HANDLE, 0);
}

// With a null `pv` the result is the size needed and `c` is ignored. A buffer that is too small
// fails and is left untouched, rather than being filled in part.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv)
{
    API_ENTRY();
    auto object = find_object(h);
    if (!object)
        return fail<int>(ERROR_INVALID_HANDLE, 0);
    auto give = [&](const void* data, int size) {
        if (!pv)
            return size;
        if (c < size)
            return fail<int>(ERROR_INVALID_PARAMETER, 0);
        std::memcpy(pv, data, static_cast<size_t>(size));
        return size;
    };
    switch (object->type()) {
    case ObjectType::Bitmap: {
        auto& bitmap = static_cast<Bitmap&>(*object);
        // The row size is width * 4 and the depth 32 whatever depth the bitmap was created with: a
        // width of 10 reports 40 bytes per row. The last field is the bitmap's own pixel pointer,
        // not a copy.
        BITMAP info { 0, bitmap.width(), bitmap.height(), bitmap.width() * 4, 1, 32, bitmap.bits() };
        return give(&info, sizeof(info));
    }
    case ObjectType::Brush: {
        auto& brush = static_cast<Brush&>(*object);
        LOGBRUSH info { brush.style(), brush.color(), 0 };
        return give(&info, sizeof(info));
    }
    case ObjectType::Pen: {
        auto& pen = static_cast<Pen&>(*object);
        LOGPEN info { static_cast<UINT>(pen.style()), { pen.width(), 0 }, pen.color() };
        return give(&info, sizeof(info));
    }
    case ObjectType::Font:
        return give(&static_cast<Font&>(*object).logfont(), sizeof(LOGFONTW));
    }
    return 0;
}

static HBITMAP make_bitmap(std::shared_ptr<Bitmap> bitmap) { return add_object(std::move(bitmap)); }

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    API_ENTRY();
    if (!find_dc(hdc))
        return fail<HBITMAP>(ERROR_INVALID_HANDLE, nullptr);
    if (!valid_size(cx, cy))
        return fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
    // The product is taken in 64 bits, because 65536 x 65536 is 4294967296, which an int cannot
    // hold.
    if (static_cast<int64_t>(cx) * cy > max_bitmap_pixels)
        return fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    // A zero size gives a 1x1 picture, as on the device.
    if (cx == 0 || cy == 0)
        cx = cy = 1;
    return make_bitmap(std::make_shared<Bitmap>(cx, cy, 0u));
}

// Without `lpBits` the depth in `nBitCount` is not checked, and the pixels stay as constructed.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits)
{
    API_ENTRY();
    if (!valid_size(nWidth, nHeight) || nPlanes != 1)
        return fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
    if (static_cast<int64_t>(nWidth) * nHeight > max_bitmap_pixels)
        return fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    // FIXME: only 24- and 32-bit initial bits are read; bitmaps of other depths start black.
    if (lpBits && nBitCount != 24 && nBitCount != 32)
        return fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
    if (nWidth == 0 || nHeight == 0)
        nWidth = nHeight = 1;
    auto bitmap = std::make_shared<Bitmap>(nWidth, nHeight, 0u);
    if (lpBits) {
        // Rows are padded to 16 bits, top row first.
        auto* bytes = static_cast<const uint8_t*>(lpBits);
        size_t bytes_per_pixel = nBitCount / 8;
        // Rounds the row up to an even number of bytes. Three 24-bit pixels take 9 bytes and
        // become (9 + 1) & ~1 = 10; two take 6 and stay at 6.
        size_t row_bytes = (static_cast<size_t>(nWidth) * bytes_per_pixel + 1) & ~size_t(1);
        for (int y = 0; y < nHeight; ++y) {
            const uint8_t* in = bytes + y * row_bytes;
            uint32_t* out = bitmap->surface().row(y);
            // The source bytes run blue, green, red, so 10 20 30 in hex becomes 0x00302010. For
            // 32-bit input the step of 4 skips the fourth byte.
            for (int x = 0; x < nWidth; ++x, in += bytes_per_pixel)
                out[x] = (in[2] << 16) | (in[1] << 8) | in[0];
        }
    }
    return make_bitmap(std::move(bitmap));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD offset)
{
    API_ENTRY();
    if (hdc && !find_dc(hdc))
        return fail<HBITMAP>(ERROR_INVALID_HANDLE, nullptr);
    // Longer headers pass, as only the BITMAPINFOHEADER part is read. With `hSection` refused,
    // `offset` has no effect.
    if (!pbmi || pbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS || hSection)
        return fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
    const BITMAPINFOHEADER& header = pbmi->bmiHeader;
    // FIXME: DIB sections are 32-bit uncompressed (the surface format); other depths are refused.
    if (header.biBitCount != 32 || (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS)
        || header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN || header.biPlanes != 1)
        return fail<HBITMAP>(ERROR_INVALID_PARAMETER, nullptr);
    int width = header.biWidth;
    // A negative height means the rows run top down, so -480 gives 480 rows. INT32_MIN was refused
    // above because its negation does not fit in an int.
    int height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    if (static_cast<int64_t>(width) * height > max_bitmap_pixels)
        return fail<HBITMAP>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    auto bitmap = std::make_shared<Bitmap>(width, height, header.biHeight > 0);
    // The caller writes pixels straight into the bitmap through this pointer, so it must not be
    // used once the bitmap is gone. The failure paths above leave `*ppvBits` untouched.
    if (ppvBits)
        *ppvBits = bitmap->bits();
    return make_bitmap(std::move(bitmap));
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    API_ENTRY();
    // The mask keeps the three colour bytes and drops the top one: 0x02FF0000 is stored as
    // 0x00FF0000.
    return add_object(std::make_shared<Brush>(BS_SOLID, color & 0x00FFFFFF));
}

// Widths below 1 are raised to 1, so both 0 and -3 give a one-pixel pen.
HPEN CreatePen(int iStyle, int cWidth, COLORREF color)
{
    API_ENTRY();
    if (iStyle != PS_SOLID && iStyle != PS_DASH && iStyle != PS_NULL)
        return fail<HPEN>(ERROR_INVALID_PARAMETER, nullptr);
    // FIXME: dashed pens draw solid.
    return add_object(std::make_shared<Pen>(iStyle, cWidth < 1 ? 1 : cWidth, color & 0x00FFFFFF));
}

HFONT CreateFontIndirectW(const LOGFONTW* lplf)
{
    API_ENTRY();
    if (!lplf)
        return fail<HFONT>(ERROR_INVALID_PARAMETER, nullptr);
    LOGFONTW logfont = *lplf;
    // The face name is read up to its terminator only; the rest of the array does not tell fonts apart.
    size_t length = 0;
    while (length < LF_FACESIZE - 1 && logfont.lfFaceName[length])
        ++length;
    // FontInstance::get compares whole LOGFONTW structures byte by byte, so leftovers behind the
    // name would keep equal fonts from sharing an instance. For "Arial" elements 5 to 31 are
    // cleared. The loop stops at LF_FACESIZE - 1, which leaves at least one terminator.
    std::memset(logfont.lfFaceName + length, 0, (LF_FACESIZE - length) * sizeof(WCHAR));
    return add_object(std::make_shared<Font>(logfont));
}
