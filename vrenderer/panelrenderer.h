// panelrenderer: the overlay video renderer. Each decoded picture is scaled by the display device's
// hardware scaler into one of two display buffers, sized for the panel or for the HDMI output, and
// an overlay layer of the LCD controller is pointed at that buffer at the picture's time. No pixel
// passes through the processor.
#pragma once

#include "frame_allocators.h"
#include "picture_descriptor.h"
#include "presentation_tracker.h"
#include "register_window.h"
#include "streams.h"
#include "video_controls.h"

// {A9847CD6-3F56-407D-980D-9F094039C1B7}
DEFINE_GUID(CLSID_panelrenderer, 0xA9847CD6, 0x3F56, 0x407D, 0x98, 0x0D, 0x9F, 0x09, 0x40, 0x39, 0xC1, 0xB7);
// {3B0E182B-384E-4D2A-99A4-620777E5FF15}: a picture descriptor at the start of the sample's buffer.
DEFINE_GUID(MEDIASUBTYPE_BufferFrame, 0x3B0E182B, 0x384E, 0x4D2A, 0x99, 0xA4, 0x62, 0x07, 0x77, 0xE5, 0xFF, 0x15);
DEFINE_FOURCC_GUID(MEDIASUBTYPE_PNL4, 'P', 'N', 'L', '4');
class panelrenderer;

// Lends the decoder the renderer's VideoAllocator for decoded pictures and takes no other.
class PanelRendererInputPin : public CRendererInputPin {
public:
    PanelRendererInputPin(panelrenderer* pRenderer, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Takes only the pin's own allocator, and gives its VideoAllocator the display device's handle.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;

protected:
    // The standard allocator for descriptors in the buffer, the VideoAllocator for decoded pictures.
    HRESULT CreateAllocator(IMemAllocator** ppAllocator) override;

private:
    panelrenderer* m_pPanel;
    VideoAllocator* m_pVideoAllocator; // the object behind m_pAllocator when it is ours
};

class panelrenderer : public CBaseVideoRenderer, public IVideoDestination, public IVideoLayer, public IPresentationFigures,
                      public IPresentationLog {
public:
    panelrenderer(REFCLSID clsid, LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~panelrenderer() override;
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
    HRESULT OnReceiveFirstSample(IMediaSample* pMediaSample) override;
    HRESULT ShouldDrawSampleNow(IMediaSample* pMediaSample, REFERENCE_TIME* ptrStart, REFERENCE_TIME* ptrEnd) override;
    HRESULT ClearPendingSample() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    STDMETHODIMP GetDestination(DWORD* pDestination) override;
    STDMETHODIMP SetDestination(DWORD dwReserved, LONG left, LONG top, LONG width, LONG height) override;
    STDMETHODIMP Reserved1() override { return E_FAIL; }
    STDMETHODIMP Reserved2() override { return E_FAIL; }
    STDMETHODIMP Reserved3() override { return E_FAIL; }
    STDMETHODIMP SetLayer(DWORD dwLayer) override;
    STDMETHODIMP GetFigures(PresentationFigures* pFigures) override;
    STDMETHODIMP KeepRecords(BOOL bKeep) override;
    STDMETHODIMP GetRecords(LONG lFirst, LONG lMax, PresentationRecord* pRecords, LONG* plCopied) override;

    HANDLE DeviceHandle() const { return m_hDevice; }
    LCDImageAllocator* ScreenAllocator() const { return m_pLCDAllocator; }
    DWORD SourceFormat() const { return m_dwSourceFormat; }

private:
    static constexpr DWORD NO_LAYER = ~DWORD(0);
    static constexpr DWORD LayerBit(DWORD layer) { return layer == NO_LAYER ? 0 : DWORD(1) << layer; }

    // The descriptor of an input sample; FALSE when the sample does not carry one.
    BOOL TakeDescriptor(IMediaSample* pSample, FrameDescriptor* pFrame);
    // Under m_csScreen: claims `layer` on the display device (S_OK when this filter holds it already),
    // and gives back every claimed layer outside `keep`.
    HRESULT ClaimLayer(DWORD layer);
    void GiveBackLayers(DWORD keep);
    // Under m_csScreen: switches the shown layer off and hands over the picture it showed (to be
    // released one fetch frame later), or null when no layer shows one.
    IMediaSample* TakeOffScreen();

    cPhysicalAddress m_Registers;
    LCDImageAllocator* m_pLCDAllocator;
    DWORD m_dwSourceFormat;
    HKEY m_hConfigKey;
    // What the application steers and what the screen shows: written by the control interfaces,
    // Pause, Stop and the render thread, read once per picture, all under m_csScreen (innermost:
    // nothing of the base class is called while it is held).
    CCritSec m_csScreen;
    OutputRect m_Destination;
    DWORD m_dwLayer;                  // the layer asked for; claimed while m_bActive
    DWORD m_dwShownLayer;             // the layer last programmed and not switched off, or NO_LAYER
    IMediaSample* m_pDisplayedSample; // the picture that layer names, one reference held
    DWORD m_dwClaimedLayers;          // bit n: layer n is claimed on the display device
    bool m_bActive;                   // from Pause from Stopped to Stop: pictures may go on a layer
    HANDLE m_hDevice;
    // The figures and the log for IPresentationFigures and IPresentationLog, under a lock of their own.
    PresentationTracker m_Presentation;
};

// Copies times, media times and the three flags from one sample to another. A sample with a start
// time only is passed on without times.
void CopySampleProperties(IMediaSample* pSource, IMediaSample* pTarget);

extern const AMOVIESETUP_FILTER g_sudPanelRenderer;
