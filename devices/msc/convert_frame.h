// MSC_CONVERT_FRAME (0x00223EA8): one scale-and-convert request of "MSC0:", 17 words.
//
// | word | meaning                                  | word | meaning                              |
// |------|------------------------------------------|------|--------------------------------------|
// | 0    | destination physical address             | 8    | source Y physical address            |
// | 1, 2 | planar destinations (unused for RGB565)  | 9    | source U (Cb) physical address       |
// | 3    | output width (pixels)                    | 10   | source V (Cr); = U when interleaved  |
// | 4    | output height (lines)                    | 11   | source width (pixels)                |
// | 5    | output line length (bytes)               | 12   | source height (lines)                |
// | 6, 7 | 0                                        | 13   | luma stride (bytes)                  |
//                                                  | 14   | chroma stride (bytes)                |
//                                                  | 15   | source format (bit 3: interleaved)   |
//                                                  | 16   | scan mode                            |
#pragma once

#include <cstdint>

#include "host/error.h"

struct SwsContext;

namespace devices::msc {

struct ConvertFrame {
    uint32_t dst, dst1, dst2, out_width, out_height, out_line;
    uint32_t src_y, src_u, src_v, src_width, src_height, luma_stride, chroma_stride, format, scan_mode;
    static ConvertFrame from_words(const uint32_t* words);
};

// Carries out one conversion with the scaler context (made or replaced as the sizes need).
host::ErrorOr<void> convert_frame(const ConvertFrame& request, SwsContext*& context);

} // namespace devices::msc
