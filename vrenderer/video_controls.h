// The renderer's interfaces beyond the filter's own: two controls for the application that embeds
// the graph (IVideoDestination, IVideoLayer) and two read-outs of how presentation went, for tools
// that play clips (IPresentationFigures, IPresentationLog).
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

// Which of the LCD controller's three overlay layers shows the video. The layers belong to the whole
// device: a renderer claims its layer on the display device when it pauses from stopped (and when
// the layer changes while it plays) and gives it back once nothing of its own is on it.
struct IVideoLayer : IUnknown {
    // 0 to 2; anything else is E_INVALIDARG and the layer stays. While not stopped, a layer that
    // another renderer of the device shows is VR_E_LAYER_BUSY and the layer stays.
    STDMETHOD(SetLayer)(DWORD dwLayer) PURE;
};

// From Pause (from stopped) or SetLayer: the layer is claimed by another renderer of the device, in
// this program or another.
constexpr HRESULT VR_E_LAYER_BUSY = HRESULT_FROM_WIN32(ERROR_BUSY);

// How presentation went since the renderer last paused from stopped, for tools that play clips.
struct PresentationFigures {
    LONG lReceived;           // pictures received with something to show
    LONG lPresented;          // pictures put on the layer
    LONG lLate;               // pictures the clock found late by their whole duration, shown at once
    LONGLONG llAverageError;  // mean |presentation time - start time| on the clock, 100-ns units
    LONGLONG llWorstError;    // the largest of them
};

// {95319B50-C268-4B8B-96CA-54F288654C6F}
DEFINE_GUID(IID_IPresentationFigures, 0x95319B50, 0xC268, 0x4B8B, 0x96, 0xCA, 0x54, 0xF2, 0x88, 0x65, 0x4C, 0x6F);

struct IPresentationFigures : IUnknown {
    STDMETHOD(GetFigures)(PresentationFigures* pFigures) PURE;
};

// One picture put on the layer, for tools that plot how presentation went.
struct PresentationRecord {
    REFERENCE_TIME rtStart;     // its presentation time: start time on the graph's clock (stream time)
    REFERENCE_TIME rtStop;      // its stop time: when the next picture is due
    REFERENCE_TIME rtPresented; // stream time as the layer was pointed at it
};

// {4C1E6A0B-93D2-4F57-A8E3-2B7D90C6F1A4}
DEFINE_GUID(IID_IPresentationLog, 0x4C1E6A0B, 0x93D2, 0x4F57, 0xA8, 0xE3, 0x2B, 0x7D, 0x90, 0xC6, 0xF1, 0xA4);

// A record per timed picture put on the layer since the renderer last paused from stopped, kept only
// while asked for (a long film would otherwise grow the list without end).
struct IPresentationLog : IUnknown {
    // Keeping starts empty; turning it off drops what was kept.
    STDMETHOD(KeepRecords)(BOOL bKeep) PURE;
    // Copies up to lMax records from lFirst on; *plCopied says how many (0 past the end).
    STDMETHOD(GetRecords)(LONG lFirst, LONG lMax, PresentationRecord* pRecords, LONG* plCopied) PURE;
};
