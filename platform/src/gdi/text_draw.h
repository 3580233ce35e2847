// Drawing text into a device context: DrawTextW's formatting and ExtTextOutW's reference point,
// background, clipping and the report of each text to the DC's text sink.
#pragma once

#include <string_view>

#include "gdi/dc.h"

namespace host::gdi {

// Returns DrawTextW's result: the text's height, or with DT_VCENTER / DT_BOTTOM on a single line the
// offset from the rectangle's top to the bottom of the text. DT_CALCRECT only measures into `rect`.
int draw_text(DeviceContext& dc, std::u16string_view text, RECT& rect, UINT format);

void ext_text_out(DeviceContext& dc, int x, int y, UINT options, const RECT* rect, std::u16string_view text,
    const INT* advances);

SIZE text_extent(DeviceContext& dc, std::u16string_view text);
// For GetTextExtentExPointW: the extent of each prefix (per UTF-16 unit) and how many fit `max_extent`.
SIZE text_extent_ex(DeviceContext& dc, std::u16string_view text, int max_extent, int* fit, int* partial_extents);

} // namespace host::gdi
