// Objects, their unknowns and the library's count of live objects.
#include "streams.h"

namespace {
// Per library: every library links its own copy of the base classes.
volatile LONG g_cActiveObjects = 0;
}

CBaseObject::CBaseObject(LPCWSTR pName)
    : m_pName(pName)
{
    InterlockedIncrement(&g_cActiveObjects);
}

CBaseObject::~CBaseObject() { InterlockedDecrement(&g_cActiveObjects); }

LONG CBaseObject::ObjectsActive() { return g_cActiveObjects; }

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName)
    , m_cRef(0)
    , m_nonDelegating(this)
    , m_pUnknown(pUnk ? pUnk : &m_nonDelegating)
{
}

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT*)
    : CUnknown(pName, pUnk)
{
}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown)
        return GetInterface(&m_nonDelegating, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        // Guards against a destructor that AddRefs and Releases itself again.
        m_cRef = m_cRef + 1;
        delete this;
        return 0;
    }
    return ULONG(count > 1 ? count : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}
