// What the renderer keeps of its presentation: the figures behind IPresentationFigures and, while
// asked, the log behind IPresentationLog (video_controls.h). Counted from the streaming thread, the
// render thread and the thread that pauses; read from the application's: under a lock of its own,
// taken for each count and nothing called while it is held.
#pragma once

#include <vector>

#include "streams.h"
#include "video_controls.h"

class PresentationTracker {
public:
    // At Pause from Stopped: the figures and the log start again.
    void Reset();
    // A picture received with something to show.
    void CountReceived();
    // A picture the clock found late (it is shown at once).
    void CountLate();
    // A picture put on the layer. Timed: it has a start and stop time and the stream time `now` was
    // known as the layer was pointed at it, so its presentation error counts and it is logged.
    void CountPresented(bool timed, REFERENCE_TIME start, REFERENCE_TIME stop, REFERENCE_TIME now);

    // The interfaces' methods.
    HRESULT GetFigures(PresentationFigures* pFigures);
    HRESULT KeepRecords(BOOL bKeep);
    HRESULT GetRecords(LONG lFirst, LONG lMax, PresentationRecord* pRecords, LONG* plCopied);

private:
    CCritSec m_csFigures;
    PresentationFigures m_Figures {};
    LONGLONG m_llErrorSum {};
    bool m_bKeepRecords {};
    std::vector<PresentationRecord> m_Records;
};
