/*
 * Keeps the state of device contexts and the table that turns an HDC into one. A context starts
 * with stock objects selected; select and hold then swap others in and keep their `selected`
 * counts in step, which DeleteObject checks before removing an object. Drawing goes through
 * painter, which covers the selected bitmap of a memory DC or the surface handed to set_surface.
 * The window side creates a surface DC, may change its clip and deletes it at the end, and the
 * last two steps turn memory DCs away.
 */
#include "gdi/dc.h"

namespace host::gdi {

DeviceContext::DeviceContext(Kind kind)
    : m_kind(kind)
{
    if (kind == Kind::Memory)
        select(stock_object(default_bitmap_index), find_object(stock_object(default_bitmap_index)));
    // brush(), pen() and font() dereference their slots unchecked, so both kinds of context need
    // these three filled from the start.
    select(stock_object(WHITE_BRUSH), find_object(stock_object(WHITE_BRUSH)));
    select(stock_object(BLACK_PEN), find_object(stock_object(BLACK_PEN)));
    select(stock_object(SYSTEM_FONT), find_object(stock_object(SYSTEM_FONT)));
}

DeviceContext::~DeviceContext()
{
    for (GdiObject* object : { static_cast<GdiObject*>(m_bitmap.get()), static_cast<GdiObject*>(m_brush.get()),
             static_cast<GdiObject*>(m_pen.get()), static_cast<GdiObject*>(m_font.get()) }) {
        // The bitmap slot of a surface DC is empty.
        if (object)
            --object->selected;
    }
}

Surface DeviceContext::target() const
{
    if (m_kind == Kind::Memory)
        return m_bitmap->surface();
    return m_surface;
}

// For a surface DC the surface bounds are moved into DC coordinates first: a 100x50 surface with
// origin (10, 20) spans (-10, -20) to (90, 30).
RECT DeviceContext::clip_box() const
{
    if (m_kind == Kind::Memory)
        return m_bitmap->surface().bounds();
    // The clip never reaches past the surface.
    return intersect(m_clip, offset(m_surface.bounds(), -m_origin.x, -m_origin.y));
}

Painter DeviceContext::painter() const { return Painter(target(), to_surface(clip_box())); }

void DeviceContext::set_surface(const Surface& surface, POINT origin, const RECT& clip, TextSink* sink)
{
    m_surface = surface;
    m_origin = origin;
    m_clip = clip;
    m_sink = sink;
}

template<typename T>
void DeviceContext::hold(HGDIOBJ& slot_handle, std::shared_ptr<T>& slot, HGDIOBJ handle, std::shared_ptr<T> object)
{
    // Raised before the old one is lowered, so selecting the same object again does not take its
    // count through 0.
    ++object->selected;
    if (slot)
        --slot->selected;
    slot = std::move(object);
    slot_handle = handle;
}

HGDIOBJ DeviceContext::select(HGDIOBJ handle, const std::shared_ptr<GdiObject>& object)
{
    // Read before hold overwrites the slot.
    HGDIOBJ previous = current(object->type());
    switch (object->type()) {
    case ObjectType::Bitmap: {
        if (m_kind != Kind::Memory)
            return nullptr;
        auto bitmap = std::static_pointer_cast<Bitmap>(object);
        // Must precede the `selected` test, which would refuse this bitmap because this very
        // context holds it.
        if (bitmap == m_bitmap)
            return previous;
        // A bitmap is drawn through one memory DC at a time.
        if (!bitmap->is_stock() && bitmap->selected > 0)
            return nullptr;
        hold(m_bitmap_handle, m_bitmap, handle, std::move(bitmap));
        break;
    }
    case ObjectType::Brush:
        hold(m_brush_handle, m_brush, handle, std::static_pointer_cast<Brush>(object));
        break;
    case ObjectType::Pen:
        hold(m_pen_handle, m_pen, handle, std::static_pointer_cast<Pen>(object));
        break;
    case ObjectType::Font:
        hold(m_font_handle, m_font, handle, std::static_pointer_cast<Font>(object));
        break;
    }
    return previous;
}

HGDIOBJ DeviceContext::current(ObjectType type) const
{
    switch (type) {
    case ObjectType::Bitmap: return m_bitmap_handle;
    case ObjectType::Brush: return m_brush_handle;
    case ObjectType::Pen: return m_pen_handle;
    case ObjectType::Font: return m_font_handle;
    }
    return nullptr;
}

HandleSlots<DeviceContext>& dc_table()
{
    static auto* table = new HandleSlots<DeviceContext>; // never destroyed: threads outlive exit
    return *table;
}

std::shared_ptr<DeviceContext> find_dc(HDC hdc) { return dc_table().get(reinterpret_cast<uintptr_t>(hdc)); }

// ---- the window system's side ------------------------------------------------------------------

HDC create_surface_dc(const Surface& surface, POINT origin, const RECT& clip, TextSink* sink)
{
    auto dc = std::make_shared<DeviceContext>(DeviceContext::Kind::Surface);
    dc->set_surface(surface, origin, clip, sink);
    return reinterpret_cast<HDC>(dc_table().add(host::HandleKind::DeviceContext, std::move(dc)));
}

// The clip is in DC coordinates and may reach past the surface, as clip_box cuts it when it is
// read.
bool set_surface_dc_clip(HDC hdc, const RECT& clip)
{
    auto dc = find_dc(hdc);
    if (!dc || dc->kind() != DeviceContext::Kind::Surface)
        return false;
    dc->set_clip(clip);
    return true;
}

bool is_surface_dc(HDC hdc)
{
    auto dc = find_dc(hdc);
    return dc && dc->kind() == DeviceContext::Kind::Surface;
}

bool delete_surface_dc(HDC hdc)
{
    if (!is_surface_dc(hdc))
        return false;
    return dc_table().remove(reinterpret_cast<uintptr_t>(hdc)) != nullptr;
}

} // namespace host::gdi
