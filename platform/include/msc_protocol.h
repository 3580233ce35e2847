// The request protocol of the display device "MSC0:": its I/O control codes and the layouts of its
// requests. The renderer (vrenderer/) sends these requests and the display device model
// (devices/msc/) answers them; both take every code and word from here. Every request has an input
// buffer only, an array of little-endian 32-bit words (byte offset = word index × 4).
//
// | code       | request            | input                                                     | output |
// |------------|--------------------|-----------------------------------------------------------|--------|
// | 0x00223ED0 | VPU_MEM_REQUEST    | 24-byte memory request, answered in place (vcu_protocol.h) | none   |
// | 0x00223EA8 | MSC_CONVERT_FRAME  | 68-byte scale-and-convert request                          | none   |
// | 0x00223EAC | MSC_CLAIM_LAYER    | 8-byte layer claim                                         | none   |
//
// VPU_MEM_REQUEST is the video codec's memory request, answered by "MSC0:" from its own pools
// (pool 0: decoded pictures, pool 1: display buffers); its code and layout are in vcu_protocol.h.
#pragma once

#include <cstddef>

#include "windef.h"

constexpr DWORD MSC_CONVERT_FRAME = 0x00223EA8;
constexpr DWORD MSC_CLAIM_LAYER = 0x00223EAC;

// ---- scale-and-convert request (68 bytes, MSC_CONVERT_FRAME) --------------------------------------
//
// Scales and converts one 4:2:0 picture, read by physical address, into the output picture at the
// destination's physical address. The device has finished when the request returns.
struct MSC_CONVERT_FRAME_REQUEST {
    DWORD dwDestination[3]; // words 0-2: physical addresses of the output planes; an RGB565 output is
                            // one plane at [0], [1] and [2] name planar outputs' further planes
    DWORD dwOutputWidth;    // word 3: output width, pixels
    DWORD dwOutputHeight;   // word 4: output height, lines
    DWORD dwOutputLine;     // word 5: output line length, bytes (2 per pixel for RGB565)
    DWORD dwReserved[2];    // words 6, 7: 0
    DWORD dwSourceY;        // word 8: physical address of the source's luma plane
    DWORD dwSourceU;        // word 9: physical address of its Cb plane, or of interleaved Cb/Cr pairs
    DWORD dwSourceV;        // word 10: physical address of its Cr plane; equal to dwSourceU when interleaved
    DWORD dwSourceWidth;    // word 11: visible source width, pixels
    DWORD dwSourceHeight;   // word 12: visible source height, lines
    DWORD dwLumaStride;     // word 13: bytes from one luma line to the next
    DWORD dwChromaStride;   // word 14: bytes from one chroma line to the next
    DWORD dwSourceFormat;   // word 15: the source format number; SOURCE_FORMAT_INTERLEAVED set when interleaved
    DWORD dwScanMode;       // word 16: how the picture was scanned (1-3); 0: not a picture to show
};
static_assert(sizeof(MSC_CONVERT_FRAME_REQUEST) == 68);
static_assert(offsetof(MSC_CONVERT_FRAME_REQUEST, dwSourceY) == 8 * 4);
static_assert(offsetof(MSC_CONVERT_FRAME_REQUEST, dwScanMode) == 16 * 4);

// Bit 3 of dwSourceFormat: the chroma is interleaved (dwSourceU = dwSourceV).
constexpr DWORD SOURCE_FORMAT_INTERLEAVED = 8;

// ---- layer claim (8 bytes, MSC_CLAIM_LAYER) -------------------------------------------------------
//
// The LCD controller's three overlay layers are one resource of the whole device, whichever program
// shows video on them: a renderer claims the layer it is about to program and gives it back when it
// no longer shows anything there.
//
// A claim belongs to the open of "MSC0:" that made it: claiming a layer this open holds already
// succeeds, a layer held through any other open (of this program or another) fails with ERROR_BUSY,
// and closing the handle gives back every claim it holds, also when the program ends without closing
// it (a killed program or a power cut leaves no layer claimed). Giving back a layer not held is not an
// error.
struct MSC_CLAIM_LAYER_REQUEST {
    DWORD dwLayer; // word 0: the overlay layer, 0 to LCDC_LAYERS - 1 (lcdc_registers.h)
    DWORD dwClaim; // word 1: 1: claim, 0: give back
};
static_assert(sizeof(MSC_CLAIM_LAYER_REQUEST) == 8);
