// A filter library for the pipeline's tests, built on the base classes' server code: two renderers of
// video (any subtype) with different merits, each sending end of stream to its graph. Registered
// through its own DllRegisterServer, it lets the tests see the class keys, the filter mapper's
// records and the graph choosing by merit.
#include "streams.h"
#include "test_filter_library.h"

namespace {

class CTestRendererPin final : public CBaseInputPin {
public:
    CTestRendererPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(u"Test renderer pin", filter, lock, phr, u"In")
    {
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    STDMETHODIMP EndOfStream() override
    {
        HRESULT hr = CheckStreaming();
        if (hr == S_OK)
            m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
        return hr;
    }
};

const REGPINTYPES k_types[] = { { &MEDIATYPE_Video, &GUID_NULL } };
const REGFILTERPINS k_pins[] = { { u"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, k_types } };
const AMOVIESETUP_FILTER k_high = { &CLSID_HighMeritRenderer, u"HighMeritRenderer", MERIT_PREFERRED + 2, 1, k_pins };
const AMOVIESETUP_FILTER k_low = { &CLSID_LowMeritRenderer, u"LowMeritRenderer", MERIT_NORMAL, 1, k_pins };

class CTestRenderer final : public CBaseFilter {
public:
    CTestRenderer(LPUNKNOWN outer, const AMOVIESETUP_FILTER* setup, HRESULT* phr)
        : CBaseFilter(setup->strName, outer, &m_lock, *setup->clsID)
        , m_setup(setup)
        , m_pin(this, &m_lock, phr)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    const AMOVIESETUP_FILTER* GetSetupData() override { return m_setup; }

private:
    CCritSec m_lock;
    const AMOVIESETUP_FILTER* m_setup;
    CTestRendererPin m_pin;
};

CUnknown* CALLBACK create_high(LPUNKNOWN outer, HRESULT* phr) { return new CTestRenderer(outer, &k_high, phr); }
CUnknown* CALLBACK create_low(LPUNKNOWN outer, HRESULT* phr) { return new CTestRenderer(outer, &k_low, phr); }

} // namespace

CFactoryTemplate g_Templates[] = {
    { u"HighMeritRenderer", &CLSID_HighMeritRenderer, create_high, nullptr, &k_high },
    { u"LowMeritRenderer", &CLSID_LowMeritRenderer, create_low, nullptr, &k_low },
};
int g_cTemplates = 2;

extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID reserved)
{
    return DllEntryPoint(static_cast<HINSTANCE>(module), reason, reserved);
}

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
