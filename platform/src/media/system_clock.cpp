// The system reference clock: monotonic time in 100-ns units.
#include <chrono>

#include "media/media_classes.h"
#include "streams.h"

namespace host::media {

namespace {

class CSystemClock final : public CUnknown, public IReferenceClock {
public:
    explicit CSystemClock(LPUNKNOWN outer)
        : CUnknown(u"System clock", outer)
    {
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IReferenceClock)
            return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override
    {
        if (!pTime)
            return E_POINTER;
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        *pTime = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
        return S_OK;
    }
    // FIXME: advise requests (one-shot and periodic) are not served yet; the renderer base will need them.
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

} // namespace

HRESULT create_system_clock(IUnknown* outer, REFIID riid, void** object)
{
    return create_object<CSystemClock>(riid, object, outer);
}

} // namespace host::media
