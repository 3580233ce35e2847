/*
 * Holds the pixel storage of bitmaps with a record of the texts drawn into them, resolves fonts on
 * demand, and turns objects into handles. An object enters the table through add_object(), and
 * find_object() turns its handle back into a shared reference. Stock objects take the same path,
 * marked as stock first. The text records and each font's resolved instance have their own mutex;
 * the pixels have none here.
 */
#include "gdi/objects.h"

#include <cstring>

#include "gdi/fonts.h"

namespace host::gdi {

// m_surface points into m_storage, which is declared first and so is already built. A fill
// argument must be unsigned: a plain int would be ambiguous with the bool overload.
Bitmap::Bitmap(int width, int height, uint32_t fill)
    : m_storage(static_cast<size_t>(width) * height, fill)
    , m_surface { m_storage.data(), width, height, width }
{
}

Bitmap::Bitmap(int width, int height, bool bottom_up)
    : m_storage(static_cast<size_t>(width) * height, 0)
{
    // The program's view starts at the lowest address in both layouts. For a 4x3 bottom-up bitmap
    // the surface's row 0 starts at pixel 8 and the stride is -4, so row 2 is at pixel 0.
    m_bits = m_storage.data();
    if (bottom_up)
        m_surface = { m_storage.data() + static_cast<size_t>(height - 1) * width, width, height, -width };
    else
        m_surface = { m_storage.data(), width, height, width };
}

Bitmap::Bitmap(OwnedSurface pixels)
    : Bitmap(pixels.width(), pixels.height())
{
    // Copied row by row because the incoming stride may differ from the width.
    Surface from = pixels.surface();
    for (int y = 0; y < from.height; ++y)
        std::memcpy(m_surface.row(y), from.row(y), static_cast<size_t>(from.width) * 4);
}

void Bitmap::note_text(const RECT& rect, std::u16string_view text)
{
    std::lock_guard guard(m_texts_lock);
    // A text drawn again over the same place replaces the old one.
    cover_locked(rect);
    m_texts.push_back({ rect, std::u16string(text) });
}

void Bitmap::cover(const RECT& rect)
{
    std::lock_guard guard(m_texts_lock);
    cover_locked(rect);
}

// Expects m_texts_lock to be held. Only texts wholly inside go: one ending at right 50 is dropped
// by a rect ending at 50 but kept by one ending at 49.
void Bitmap::cover_locked(const RECT& rect)
{
    std::erase_if(m_texts, [&](const DrawnText& drawn) {
        return drawn.rect.left >= rect.left && drawn.rect.top >= rect.top && drawn.rect.right <= rect.right
            && drawn.rect.bottom <= rect.bottom;
    });
}

std::vector<Bitmap::DrawnText> Bitmap::texts_in(const RECT& rect) const
{
    // Returns copies, so the caller can use them after the lock is released. Rectangles that
    // merely touch do not overlap.
    std::lock_guard guard(m_texts_lock);
    std::vector<DrawnText> found;
    for (const DrawnText& drawn : m_texts) {
        if (drawn.rect.left < rect.right && rect.left < drawn.rect.right && drawn.rect.top < rect.bottom
            && rect.top < drawn.rect.bottom)
            found.push_back(drawn);
    }
    return found;
}

FontInstance& Font::instance()
{
    std::lock_guard guard(m_lock);
    if (!m_instance)
        m_instance = FontInstance::get(m_logfont);
    return *m_instance;
}

HandleSlots<GdiObject>& object_table()
{
    static auto* table = new HandleSlots<GdiObject>; // never destroyed: threads outlive exit
    return *table;
}

HGDIOBJ add_object(std::shared_ptr<GdiObject> object)
{
    return reinterpret_cast<HGDIOBJ>(object_table().add(host::HandleKind::GdiObject, std::move(object)));
}

std::shared_ptr<GdiObject> find_object(HGDIOBJ handle)
{
    return object_table().get(reinterpret_cast<uintptr_t>(handle));
}

static LOGFONTW system_logfont()
{
    LOGFONTW logfont {};
    logfont.lfHeight = -12;
    logfont.lfWeight = FW_NORMAL;
    logfont.lfCharSet = DEFAULT_CHARSET;
    // sizeof includes the terminating null.
    std::memcpy(logfont.lfFaceName, u"Tahoma", sizeof(u"Tahoma"));
    return logfont;
}

HGDIOBJ stock_object(int index)
{
    struct Stock {
        HGDIOBJ handles[18] {};
        HGDIOBJ default_bitmap {};
    };
    static Stock* stock = [] {
        auto* made = new Stock;
        // The flag is set before the handle exists, so nobody can look the object up unmarked.
        auto add_stock = [](std::shared_ptr<GdiObject> object) {
            object->make_stock();
            return add_object(std::move(object));
        };
        made->handles[WHITE_BRUSH] = add_stock(std::make_shared<Brush>(BS_SOLID, RGB(255, 255, 255)));
        made->handles[LTGRAY_BRUSH] = add_stock(std::make_shared<Brush>(BS_SOLID, RGB(192, 192, 192)));
        made->handles[GRAY_BRUSH] = add_stock(std::make_shared<Brush>(BS_SOLID, RGB(128, 128, 128)));
        made->handles[DKGRAY_BRUSH] = add_stock(std::make_shared<Brush>(BS_SOLID, RGB(64, 64, 64)));
        made->handles[BLACK_BRUSH] = add_stock(std::make_shared<Brush>(BS_SOLID, RGB(0, 0, 0)));
        made->handles[NULL_BRUSH] = add_stock(std::make_shared<Brush>(BS_NULL, 0));
        made->handles[WHITE_PEN] = add_stock(std::make_shared<Pen>(PS_SOLID, 1, RGB(255, 255, 255)));
        made->handles[BLACK_PEN] = add_stock(std::make_shared<Pen>(PS_SOLID, 1, RGB(0, 0, 0)));
        made->handles[NULL_PEN] = add_stock(std::make_shared<Pen>(PS_NULL, 1, 0));
        HGDIOBJ system_font = add_stock(std::make_shared<Font>(system_logfont()));
        made->handles[SYSTEM_FONT] = system_font;
        made->handles[DEFAULT_GUI_FONT] = system_font;
        // A new memory DC draws into a 1x1 picture until a bitmap is selected.
        made->default_bitmap = add_stock(std::make_shared<Bitmap>(1, 1, 0u));
        return made;
    }();
    // Tested before the range check, which would reject -1.
    if (index == default_bitmap_index)
        return stock->default_bitmap;
    if (index < 0 || index >= 18)
        return nullptr;
    return stock->handles[index];
}

} // namespace host::gdi
