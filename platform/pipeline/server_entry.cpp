// The in-process server code of a filter library: DllGetClassObject over the library's factory
// table, DllCanUnloadNow, the process-attach entry, and registration of the class keys and of the
// filters' records.
#include <new>
#include <string>

#include "streams.h"
#include "winreg.h"

HINSTANCE g_hInst = nullptr;

namespace {

// Counts LockServer calls apart from live objects; DllCanUnloadNow needs both counts at zero.
volatile LONG g_cServerLocks = 0;

// Makes objects of one factory table entry. Being a CBaseObject, a living factory is itself
// counted among the active objects, so the library stays loaded while a caller holds one.
class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate)
        : CBaseObject(u"Class factory")
        , m_pTemplate(pTemplate)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory)
            return GetInterface(static_cast<IClassFactory*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because m_cRef is gone once the object deletes itself.
        LONG count = InterlockedDecrement(&m_cRef);
        if (count == 0)
            delete this;
        return ULONG(count);
    }
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // An outer object asks for the inner unknown, and only for it.
        if (pUnkOuter && riid != IID_IUnknown)
            return E_NOINTERFACE;
        HRESULT hr = S_OK;
        // The constructor reports trouble through hr, so a non-null object can still come with a
        // failure code.
        CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
        if (!object)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            // Plain delete is right here: a new CUnknown starts with a count of 0 and nobody else
            // holds a reference yet.
            delete object;
            return hr;
        }
        // A temporary reference, so a failed query deletes the object.
        object->NonDelegatingAddRef();
        // With the temporary reference the count is 1. A successful query makes it 2 and the
        // release below leaves the caller's 1; a failed query leaves 1, and the release takes it
        // to 0.
        hr = object->NonDelegatingQueryInterface(riid, ppv);
        object->NonDelegatingRelease();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL fLock) override
    {
        if (fLock)
            InterlockedIncrement(&g_cServerLocks);
        else
            InterlockedDecrement(&g_cServerLocks);
        return S_OK;
    }

private:
    // Not owned; points into g_Templates.
    const CFactoryTemplate* m_pTemplate;
    // Starts at 1, which is the reference DllGetClassObject hands to its caller without an AddRef.
    volatile LONG m_cRef { 1 };
};

std::u16string class_key_path(REFCLSID clsid)
{
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(clsid, text, CHARS_IN_GUID);
    return std::u16string(u"CLSID\\") + text;
}

LONG set_string(HKEY key, LPCWSTR name, const std::u16string& value)
{
    // The registry wants the size in bytes with the closing null: "Both" is (4 + 1) * 2 = 10
    // bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * sizeof(WCHAR)));
}

// Writes the class key with the entry's name, then its InprocServer32 subkey with the module's
// path and threading model. A null value name sets a key's default value. Existing keys are opened
// and overwritten, so registering twice works.
HRESULT register_class_key(const CFactoryTemplate& entry, const std::u16string& module_path)
{
    std::u16string path = class_key_path(*entry.m_ClsID);
    HKEY key;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    status = set_string(key, nullptr, entry.m_Name);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    path += u"\\InprocServer32";
    status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    status = set_string(key, nullptr, module_path);
    if (status == ERROR_SUCCESS)
        status = set_string(key, u"ThreadingModel", u"Both");
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(status);
}

// Creates the object through the object runtime and lets it register or unregister itself.
HRESULT setup_filter(const CFactoryTemplate& entry, BOOL bRegister)
{
    // S_FALSE, for a thread that is already initialized, passes as success and still has to be
    // balanced by CoUninitialize; each path below reaches it.
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
        return hr;
    IAMovieSetup* setup = nullptr;
    // The runtime finds the server through the class key, so that key must exist before this call,
    // both when registering and when unregistering.
    hr = CoCreateInstance(*entry.m_ClsID, nullptr, CLSCTX_INPROC_SERVER, IID_IAMovieSetup, reinterpret_cast<void**>(&setup));
    if (SUCCEEDED(hr)) {
        // The old record goes first even when registering, so nothing stale from an earlier
        // registration is left beside the new one.
        hr = setup->Unregister();
        if (bRegister && SUCCEEDED(hr))
            hr = setup->Register();
        setup->Release();
    } else if (hr == E_NOINTERFACE || hr == VFW_E_NEED_OWNER) {
        // An object without IAMovieSetup, or one that can only live inside an owner, has no record
        // to write, which counts as success.
        hr = S_OK;
    }
    // Must follow the release of setup, since a live object makes DllCanUnloadNow answer S_FALSE.
    CoFreeUnusedLibraries();
    CoUninitialize();
    return hr;
}

} // namespace

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID)
{
    if (ulReason == DLL_PROCESS_ATTACH) {
        // Set before the init routines run, so they can already use it.
        g_hInst = hInstance;
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        }
    } else if (ulReason == DLL_PROCESS_DETACH) {
        for (int i = 0; i < g_cTemplates; ++i) {
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        }
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv)
{
    if (!pv)
        return E_POINTER;
    *pv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
        return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (g_Templates[i].IsClassID(rClsID)) {
            // The factory keeps the address of the table entry, not a copy. Its initial reference
            // passes to the caller.
            auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
            if (!factory)
                return E_OUTOFMEMORY;
            *pv = static_cast<IClassFactory*>(factory);
            return S_OK;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return g_cServerLocks == 0 && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE; }

HRESULT AMovieDllRegisterServer2(BOOL bRegister)
{
    WCHAR module[MAX_PATH];
    if (!GetModuleFileNameW(g_hInst, module, MAX_PATH))
        return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = S_OK;
    // The first failure ends the loop; entries handled before it keep their new state.
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
        const CFactoryTemplate& entry = g_Templates[i];
        if (bRegister) {
            hr = register_class_key(entry, module);
            // The class key is already written at this point, as setup_filter needs it to create
            // the object. Entries without m_lpfnNew get the key alone.
            if (SUCCEEDED(hr) && entry.m_lpfnNew)
                hr = setup_filter(entry, TRUE);
        } else {
            // Unregistering runs in the opposite order: the filter removes its own record while
            // its class key still exists, and the key goes last.
            if (entry.m_lpfnNew)
                hr = setup_filter(entry, FALSE);
            if (SUCCEEDED(hr)) {
                LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, class_key_path(*entry.m_ClsID).c_str());
                // A key that is already absent counts as removed.
                if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                    hr = HRESULT_FROM_WIN32(status);
            }
        }
    }
    return hr;
}
