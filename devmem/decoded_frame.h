// What crosses between the decoder and whatever shows its pictures: the decoded-picture media type
// and the interface through which the decoder describes a picture that the codec wrote into the
// downstream allocator's memory. Both sides compile this header, so the identifiers are the same
// bytes in both libraries.
#pragma once

#include "streams.h"

// {6FBE9A26-3561-4B17-B152-5FFD29F05348}: a sample is a descriptor of a picture in device memory.
DEFINE_GUID(MEDIASUBTYPE_CodecFrame, 0x6FBE9A26, 0x3561, 0x4B17, 0xB1, 0x52, 0x5F, 0xFD, 0x29, 0xF0, 0x53, 0x48);
// biCompression of the decoded-picture type.
constexpr DWORD FOURCC_PNL4 = MAKEFOURCC('P', 'N', 'L', '4');

// {323B791D-C3BC-40F9-A9D2-AA0A9AD4B17C}
DEFINE_GUID(IID_IDecodedFrame, 0x323B791D, 0xC3BC, 0x40F9, 0xA9, 0xD2, 0xAA, 0x0A, 0x9A, 0xD4, 0xB1, 0x7C);

// Called when the last reference to a described sample goes, with the two context words the
// decoder gave (the codec's handle and the frame-buffer index).
typedef BOOL (*FRAME_RELEASE_CALLBACK)(DWORD context1, DWORD context2);

struct IDecodedFrame : IUnknown {
    // Luma and the two chroma planes; equal chroma addresses mean interleaved Cb/Cr.
    STDMETHOD(SetFrameAddresses)(DWORD y, DWORD u, DWORD v) PURE;
    // Width (also the luma line stride) and height of the frame buffer, multiples of 16.
    STDMETHOD(SetFrameSize)(DWORD width, DWORD height) PURE;
    // 1 progressive frame, 2 and 3 the interlaced kinds; 0 is never sent.
    STDMETHOD(SetScanMode)(DWORD mode) PURE;
    // right and bottom are the amounts cut away from the frame size, not coordinates.
    STDMETHOD(SetCropRect)(const RECT* rect) PURE;
    STDMETHOD(SetReleaseCallback)(FRAME_RELEASE_CALLBACK callback, DWORD context1, DWORD context2) PURE;
};
