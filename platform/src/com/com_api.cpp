// The object runtime: initialisation counts, class objects of in-process servers and of the
// platform's own classes, unloading libraries no longer in use, task memory.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "com/builtin_classes.h"
#include "host/api.h"
#include "host/debug_log.h"
#include "host/text.h"
#include "objbase.h"
#include "winreg.h"

namespace host::com {

namespace {

thread_local int t_init_count = 0;
std::atomic<int> g_process_init_count { 0 };

// The libraries the runtime loaded for class objects, by folded path; the runtime holds one
// LoadLibraryW reference on each until CoFreeUnusedLibraries finds it unused.
struct ServerLibraries {
    std::mutex lock;
    std::map<std::string, HMODULE> loaded;
};
ServerLibraries& server_libraries()
{
    static auto* libraries = new ServerLibraries;
    return *libraries;
}

// The class factory of a built-in class.
class BuiltinFactory final : public IClassFactory {
public:
    explicit BuiltinFactory(const BuiltinClass& builtin)
        : m_class(builtin)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_count; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG count = --m_count;
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer && riid != IID_IUnknown)
            return E_NOINTERFACE;
        return m_class.create(outer, riid, object);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    const BuiltinClass& m_class;
    std::atomic<ULONG> m_count { 1 };
};

std::u16string braced(REFCLSID clsid)
{
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(clsid, text, CHARS_IN_GUID);
    return text;
}

// HKCR\CLSID\{...}\InprocServer32's default value: the device path of the server library.
HRESULT server_path(REFCLSID clsid, std::u16string& path)
{
    std::u16string key_path = u"CLSID\\" + braced(clsid) + u"\\InprocServer32";
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, 0, &key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    WCHAR value[MAX_PATH] = {};
    DWORD type = 0, size = sizeof value - sizeof(WCHAR);
    LONG status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !value[0])
        return REGDB_E_CLASSNOTREG;
    path = value;
    return S_OK;
}

HRESULT library_class_object(REFCLSID clsid, REFIID riid, void** object)
{
    std::u16string path;
    HRESULT hr = server_path(clsid, path);
    if (FAILED(hr))
        return hr;
    auto& libraries = server_libraries();
    HMODULE module;
    {
        std::lock_guard guard(libraries.lock);
        std::string key = folded_utf8(path);
        auto it = libraries.loaded.find(key);
        if (it != libraries.loaded.end()) {
            module = it->second;
        } else {
            module = LoadLibraryW(path.c_str());
            if (!module) {
                DWORD error = GetLastError();
                debug_print_utf8("CoGetClassObject: " + to_utf8(braced(clsid)) + ": cannot load " + to_utf8(path));
                return HRESULT_FROM_WIN32(error);
            }
            libraries.loaded[key] = module;
        }
    }
    auto get_class_object = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddressW(module, u"DllGetClassObject"));
    if (!get_class_object) {
        debug_print_utf8("CoGetClassObject: " + to_utf8(path) + " has no DllGetClassObject");
        return CO_E_ERRORINDLL;
    }
    return get_class_object(clsid, riid, object);
}

} // namespace

} // namespace host::com

using namespace host::com;

HRESULT CoInitializeEx(LPVOID, DWORD)
{
    API_ENTRY();
    ++g_process_init_count;
    // S_FALSE tells a thread that its runtime was initialised already, as on the device.
    return t_init_count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_MULTITHREADED); }

void CoUninitialize()
{
    API_ENTRY();
    if (t_init_count == 0)
        return;
    --t_init_count;
    // When the last user of the process leaves, the libraries that say they can go are unloaded;
    // one whose objects are still alive stays loaded rather than have its code vanish under them.
    if (--g_process_init_count == 0)
        CoFreeUnusedLibraries();
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    API_ENTRY();
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (t_init_count == 0)
        return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;
    for (auto& builtin : builtin_classes()) {
        if (*builtin.clsid == rclsid) {
            auto* factory = new BuiltinFactory(builtin);
            HRESULT hr = factory->QueryInterface(riid, ppv);
            factory->Release();
            return hr;
        }
    }
    return library_class_object(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    API_ENTRY();
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries()
{
    API_ENTRY();
    auto& libraries = server_libraries();
    std::lock_guard guard(libraries.lock);
    for (auto it = libraries.loaded.begin(); it != libraries.loaded.end();) {
        auto can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddressW(it->second, u"DllCanUnloadNow"));
        // A library without the entry cannot say it is unused, so it stays.
        if (can_unload && can_unload() == S_OK) {
            FreeLibrary(it->second);
            it = libraries.loaded.erase(it);
        } else {
            ++it;
        }
    }
}

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }
