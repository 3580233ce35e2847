// Rectangle arithmetic for the window system's own use (safe with the state lock held: no API
// entry, no safe point). Rectangles are half-open: right and bottom lie outside.
#pragma once

#include <algorithm>

#include "windef.h"

namespace window {

inline bool rect_empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

inline RECT rect_intersection(const RECT& a, const RECT& b)
{
    RECT r { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom) };
    return rect_empty(r) ? RECT {} : r;
}

inline RECT rect_union(const RECT& a, const RECT& b)
{
    if (rect_empty(a))
        return rect_empty(b) ? RECT {} : b;
    if (rect_empty(b))
        return a;
    return { std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom) };
}

inline RECT rect_offset(RECT r, int dx, int dy) { return { r.left + dx, r.top + dy, r.right + dx, r.bottom + dy }; }

inline bool rect_contains(const RECT& outer, const RECT& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

} // namespace window
