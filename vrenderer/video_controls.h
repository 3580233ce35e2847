// The renderer's two control interfaces, for the application that embeds the graph.
#pragma once

#include "streams.h"

// {ADF85A65-358F-4FCD-86B1-B8F3D6540324}
DEFINE_GUID(IID_IVideoDestination, 0xADF85A65, 0x358F, 0x4FCD, 0x86, 0xB1, 0xB8, 0xF3, 0xD6, 0x54, 0x03, 0x24);
// {C798E2F2-8B33-4828-879E-E625F6BF8DA5}
DEFINE_GUID(IID_IVideoLayer, 0xC798E2F2, 0x8B33, 0x4828, 0x87, 0x9E, 0xE6, 0x25, 0xF6, 0xBF, 0x8D, 0xA5);

// Where on the panel the video goes, for the application that embeds the graph. Ignored while the
// HDMI output is active; a change applies from the next received picture on.
struct IVideoDestination : IUnknown {
    // Six words: 0, left, top, width, height, 0.
    STDMETHOD(GetDestination)(DWORD* pDestination) PURE;
    // The first argument carries no meaning.
    STDMETHOD(SetDestination)(DWORD dwReserved, LONG left, LONG top, LONG width, LONG height) PURE;
    // Kept for the table's shape; E_FAIL.
    STDMETHOD(Reserved1)() PURE;
    STDMETHOD(Reserved2)() PURE;
    STDMETHOD(Reserved3)() PURE;
};

// Which of the LCD controller's three overlay layers shows the video.
struct IVideoLayer : IUnknown {
    // 0 to 2; anything else is E_INVALIDARG and the layer stays.
    STDMETHOD(SetLayer)(DWORD dwLayer) PURE;
};
