// Drawing objects (bitmaps, brushes, pens, fonts) and the process's table of their handles. A handle
// is looked up in the table on every use, so a stale or forged one is an error, never a dangling
// pointer. Device contexts hold the objects selected into them by reference.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/gdi.h"
#include "host/handle_slots.h"
#include "wingdi.h"

namespace host::gdi {

class FontInstance;

enum class ObjectType {
    Pen = OBJ_PEN,
    Brush = OBJ_BRUSH,
    Font = OBJ_FONT,
    Bitmap = OBJ_BITMAP,
};

class GdiObject {
public:
    virtual ~GdiObject() = default;
    virtual ObjectType type() const = 0;

    bool is_stock() const { return m_stock; }
    void make_stock() { m_stock = true; }
    // How many device contexts hold it selected: such an object cannot be deleted.
    std::atomic<int> selected { 0 };

private:
    bool m_stock { false };
};

class Bitmap final : public GdiObject {
public:
    Bitmap(int width, int height, uint32_t fill = 0);
    // A DIB section: the program owns a view of the pixels. Rows are `stride` pixels apart and run
    // bottom-up when `bottom_up` is set, as the program writes them.
    Bitmap(int width, int height, bool bottom_up);
    explicit Bitmap(OwnedSurface pixels);

    ObjectType type() const override { return ObjectType::Bitmap; }
    const Surface& surface() const { return m_surface; }
    int width() const { return m_surface.width; }
    int height() const { return m_surface.height; }
    // The pixels a program sees (bmBits) for a DIB section, else null.
    void* bits() const { return m_bits; }

    // Texts drawn into the bitmap, in bitmap coordinates. A program that paints off screen and then
    // copies the picture into a window still has its texts read from the screen: the copy carries
    // them along (see BitBlt). Painting over a text's whole rectangle forgets it.
    struct DrawnText {
        RECT rect;
        std::u16string text;
    };
    void note_text(const RECT& rect, std::u16string_view text);
    void cover(const RECT& rect);
    std::vector<DrawnText> texts_in(const RECT& rect) const;

private:
    void cover_locked(const RECT& rect);

    mutable std::mutex m_texts_lock;
    std::vector<DrawnText> m_texts;
    std::vector<uint32_t> m_storage;
    Surface m_surface;
    void* m_bits { nullptr };
};

class Brush final : public GdiObject {
public:
    Brush(UINT style, COLORREF color)
        : m_style(style)
        , m_color(color)
    {
    }
    ObjectType type() const override { return ObjectType::Brush; }
    bool is_null() const { return m_style == BS_NULL; }
    UINT style() const { return m_style; }
    COLORREF color() const { return m_color; }

private:
    UINT m_style;
    COLORREF m_color;
};

class Pen final : public GdiObject {
public:
    Pen(int style, int width, COLORREF color)
        : m_style(style)
        , m_width(width)
        , m_color(color)
    {
    }
    ObjectType type() const override { return ObjectType::Pen; }
    bool is_null() const { return m_style == PS_NULL; }
    int style() const { return m_style; }
    int width() const { return m_width; }
    COLORREF color() const { return m_color; }

private:
    int m_style;
    int m_width;
    COLORREF m_color;
};

class Font final : public GdiObject {
public:
    explicit Font(const LOGFONTW& logfont)
        : m_logfont(logfont)
    {
    }
    ObjectType type() const override { return ObjectType::Font; }
    const LOGFONTW& logfont() const { return m_logfont; }
    // The installed faces that draw it, resolved on first use and shared between equal fonts.
    FontInstance& instance();

private:
    LOGFONTW m_logfont;
    std::shared_ptr<FontInstance> m_instance;
    std::mutex m_lock;
};

HandleSlots<GdiObject>& object_table();

HGDIOBJ add_object(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> find_object(HGDIOBJ handle);
template<typename T>
std::shared_ptr<T> find_object_as(HGDIOBJ handle, ObjectType type)
{
    auto object = find_object(handle);
    if (!object || object->type() != type)
        return nullptr;
    return std::static_pointer_cast<T>(object);
}

// Stock objects live for the whole process; index as GetStockObject takes it. Null for an index
// that has none. The default bitmap of a memory DC is stock too (index -1).
HGDIOBJ stock_object(int index);
constexpr int default_bitmap_index = -1;

// Pixel budget for one bitmap: larger requests fail as out of memory rather than exhausting the
// host.
constexpr int64_t max_bitmap_pixels = 8192 * 8192;

} // namespace host::gdi
