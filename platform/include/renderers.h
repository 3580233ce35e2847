// Renderer base classes, part of the pipeline base classes (streams.h includes this header): a
// renderer filter with one input pin, which presents each sample at its time on the graph's reference
// clock, and the video renderer base, which queues received samples and presents them on a render
// thread of its own, with quality bookkeeping.
#pragma once

#include <deque>

class CBaseRenderer;

// The renderer's input pin: the usual checks of an input pin, then everything goes to the filter.
class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name, AllocatorRule rule = ANY_ALLOCATOR);

    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    IMemAllocator* Allocator() const { return m_pAllocator; }

protected:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID RenderClass, LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    // A renderer must be stopped before its last release (the graph stops its filters first).
    ~CBaseRenderer() override;

    // Stop drops every queued and pending sample; Pause from stopped answers S_FALSE until a first
    // sample (or end of stream) is there, and GetState waits for that; Run starts presenting.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    int GetPinCount() override { return 1; }
    // Pin 0 is a CRendererInputPin named "In", made on first request.
    CBasePin* GetPin(int n) override;

    // ---- what the input pin hands over ----
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt) { return S_OK; }
    virtual HRESULT CompleteConnect(IPin* pReceivePin) { return S_OK; }
    virtual HRESULT BreakConnect() { return S_OK; }
    // Queues the sample (with a reference); this base then presents it on the calling thread and
    // returns once it is presented or dropped. Applies the streaming thread's priority first.
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();

    // ---- presenting ----
    virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
    // Brackets DoRenderSample with OnRenderStart/OnRenderEnd; draws only while running, or the one
    // picture the base lets through while paused. S_FALSE when it did not draw.
    virtual HRESULT Render(IMediaSample* pMediaSample);
    virtual void OnRenderStart(IMediaSample* pMediaSample) {}
    virtual void OnRenderEnd(IMediaSample* pMediaSample) {}
    // Called instead of Render for the first picture presented after each Pause or Run call.
    virtual HRESULT OnReceiveFirstSample(IMediaSample* pMediaSample) { return Render(pMediaSample); }
    // S_OK: draw at once; S_FALSE: wait for the start time on the clock; a failure drops the sample.
    virtual HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd);
    // A sample ShouldDrawSampleNow dropped, before it is released.
    virtual void OnSampleDropped(IMediaSample* pMediaSample, REFERENCE_TIME tLate) {}
    // Releases the pending sample (the one waiting for its time). Called with the renderer lock held
    // at the start of Run, at Stop, at flush and when the render thread ends, after the queue has
    // been emptied where samples are dropped.
    virtual HRESULT ClearPendingSample();
    virtual void OnStartStreaming() {}
    virtual void OnStopStreaming() {}

    // ---- end of stream ----
    // Sends EC_COMPLETE once the last sample's end time is reached: at once when it is less than
    // 50 ms ahead, otherwise from a one-shot multimedia timer.
    virtual HRESULT SendEndOfStream();
    virtual HRESULT NotifyEndOfStream();

    // The state-change-complete event, which GetState waits for while paused.
    void Ready() { m_evComplete.Set(); }
    void NotReady() { m_evComplete.Reset(); }
    BOOL IsEndOfStream() { return m_bEOS; }
    BOOL IsEndOfStreamDelivered() { return m_bEOSDelivered; }
    BOOL IsStreaming();
    CCritSec* InterfaceLock() { return &m_InterfaceLock; }

protected:
    // The render thread of a derived base starts at Pause from stopped and ends at Stop.
    virtual HRESULT OnStartRendering() { return S_OK; }
    virtual void OnStopRendering() {}
    // Puts a received sample in the queue (the renderer lock is taken inside).
    HRESULT PrepareReceive(IMediaSample* pMediaSample);
    // One step of presenting the queue, with the renderer lock held: the first picture while paused,
    // the next one at its time while running; waits (lock released) when there is nothing to do.
    void PresentStep();
    // Wakes PresentStep waiting for something to do (a sample queued, a state change); with the
    // renderer lock held.
    void Wake() { m_evWake.Set(); }
    // Also ends a wait for a sample's time: the state changed under it.
    void Interrupt()
    {
        m_evWake.Set();
        m_evInterrupt.Set();
    }
    void DropQueue();
    // The queue and the pending sample dropped, end of stream forgotten (Stop, flush).
    void DropSamples();
    void ResetEndOfStream();

    CCritSec m_InterfaceLock;
    CCritSec m_RendererLock;
    CRendererInputPin* m_pInputPin;
    CAMEvent m_evComplete;
    IMediaSample* m_pMediaSample;
    BOOL m_bEOS;
    BOOL m_bEOSDelivered;
    REFERENCE_TIME m_SignalTime;
    BOOL m_bSignalTimeValid;
    volatile LONG m_EndOfStreamTimer;

private:
    void WaitForWake();
    void CancelEndOfStreamTimer();
    void ApplyStreamingPriority();
    static void CALLBACK EndOfStreamTimerCallback(UINT uID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);
    void StartStreaming();
    void StopStreaming();

    std::deque<IMediaSample*> m_queue;
    FILTER_STATE m_RenderState; // the state as the presenting thread sees it
    BOOL m_bFirstSample;        // the next picture presented goes to OnReceiveFirstSample
    BOOL m_bPausedPass;         // the next picture scheduled may be drawn while paused
    IMediaSample* m_pPassSample;
    BOOL m_bFlushing;
    BOOL m_bTimePeriod;
    CAMEvent m_evWake;
    CAMEvent m_evInterrupt;
    CAMEvent m_evRenderTime;
    int m_VideoPriority;
    DWORD m_PrioritisedThread;
};

// The video renderer base: Receive queues the sample and returns at once; a render thread presents
// the queue. Samples late by their whole duration are dropped (never two in a row), and the upstream
// filter hears of it through a quality message.
class CBaseVideoRenderer : public CBaseRenderer {
public:
    CBaseVideoRenderer(REFCLSID RenderClass, LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseVideoRenderer() override;

    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) override;
    void OnSampleDropped(IMediaSample* pMediaSample, REFERENCE_TIME tLate) override;
    void OnRenderStart(IMediaSample* pMediaSample) override;
    void OnRenderEnd(IMediaSample* pMediaSample) override;
    void OnStartStreaming() override;

    // Quality figures since streaming last started.
    int FramesDrawn() { return m_cFramesDrawn; }
    int FramesDropped() { return m_cFramesDropped; }

protected:
    HRESULT OnStartRendering() override;
    void OnStopRendering() override;
    // Hands a quality message (Famine, how late, the proportion drawn) to the upstream pin.
    virtual HRESULT SendQuality(REFERENCE_TIME tLate, REFERENCE_TIME tStart);

private:
    static DWORD WINAPI RenderThreadProc(LPVOID pv);
    DWORD RenderThread();

    HANDLE m_hRenderThread;
    BOOL m_bQuitRenderThread;
    volatile LONG m_cFramesDrawn;
    volatile LONG m_cFramesDropped;
    BOOL m_bLastDropped;
};


// A thread priority from the renderers' registry values below HKEY_LOCAL_MACHINE
// ("SOFTWARE\Microsoft\DirectShow\ThreadPriority"): the value when present, nonzero and below 256
// (a number for CeSetThreadPriority), otherwise -1 and the thread's priority is left alone.
int RendererThreadPriority(LPCWSTR value);
