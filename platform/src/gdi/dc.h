// Device contexts: a target surface (a memory DC's selected bitmap, or window memory for a surface
// DC), the selected objects, and the text and background state that drawing calls read.
#pragma once

#include <memory>

#include "gdi/objects.h"
#include "gdi/painter.h"

namespace host::gdi {

class DeviceContext {
public:
    enum class Kind {
        Memory,   // CreateCompatibleDC: draws into its selected bitmap
        Surface,  // create_surface_dc: draws into window memory
    };

    explicit DeviceContext(Kind kind);
    ~DeviceContext();

    Kind kind() const { return m_kind; }

    // The surface drawn into and where DC coordinate (0, 0) lies on it.
    Surface target() const;
    POINT origin() const { return m_origin; }
    // The area drawing may touch, in DC coordinates.
    RECT clip_box() const;
    // A painter over the target clipped to the clip box, in surface coordinates.
    Painter painter() const;
    // DC coordinates -> surface coordinates.
    RECT to_surface(const RECT& rect) const { return offset(rect, m_origin.x, m_origin.y); }

    void set_surface(const Surface& surface, POINT origin, const RECT& clip, TextSink* sink);
    void set_clip(const RECT& clip) { m_clip = clip; }
    TextSink* sink() const { return m_sink; }

    // Selects an object by its handle; returns the handle it replaces (null on a type mismatch or
    // when a bitmap is refused).
    HGDIOBJ select(HGDIOBJ handle, const std::shared_ptr<GdiObject>& object);
    HGDIOBJ current(ObjectType type) const;

    Bitmap* bitmap() const { return m_bitmap.get(); }
    Brush& brush() const { return *m_brush; }
    Pen& pen() const { return *m_pen; }
    Font& font() const { return *m_font; }

    COLORREF text_color { RGB(0, 0, 0) };
    COLORREF bk_color { RGB(255, 255, 255) };
    int bk_mode { OPAQUE };
    UINT text_align { TA_LEFT | TA_TOP };
    int stretch_mode { BLACKONWHITE };
    POINT position { 0, 0 };

private:
    template<typename T>
    void hold(HGDIOBJ& slot_handle, std::shared_ptr<T>& slot, HGDIOBJ handle, std::shared_ptr<T> object);

    Kind m_kind;
    Surface m_surface {};
    POINT m_origin { 0, 0 };
    RECT m_clip { 0, 0, 0, 0 };
    TextSink* m_sink { nullptr };

    HGDIOBJ m_bitmap_handle {};
    HGDIOBJ m_brush_handle {};
    HGDIOBJ m_pen_handle {};
    HGDIOBJ m_font_handle {};
    std::shared_ptr<Bitmap> m_bitmap;
    std::shared_ptr<Brush> m_brush;
    std::shared_ptr<Pen> m_pen;
    std::shared_ptr<Font> m_font;
};

HandleSlots<DeviceContext>& dc_table();
std::shared_ptr<DeviceContext> find_dc(HDC hdc);

} // namespace host::gdi
