// An in-process server for the object runtime's tests: one class, Counter, with a private interface
// ICounter, aggregatable. Built three times: as a working server, without DllGetClassObject
// (COM_TEST_NO_CLASS_OBJECT) and with a process-attach entry that refuses (COM_TEST_FAIL_ATTACH).
#include <atomic>
#include <string>

#include "com_test_server.h"
#include "objbase.h"
#include "windows.h"

namespace {

// Kept from DllMain for DllRegisterServer, which needs the path of this library and not that of
// the program that loaded it.
HMODULE g_module;
// Counts live counters and factories alike; together with g_locks it decides whether
// DllCanUnloadNow agrees to unloading.
std::atomic<long> g_objects { 0 };
std::atomic<long> g_locks { 0 };

// Has two unknowns. Inner keeps the real reference count and hands out the interfaces, while the
// IUnknown methods of Counter itself forward to m_outer. That is the aggregating object if there
// is one and otherwise m_inner, so the same code serves both cases.
class Counter final : public ICounter {
public:
    explicit Counter(IUnknown* outer)
        : m_outer(outer ? outer : &m_inner)
    {
        m_inner.m_self = this;
        ++g_objects;
    }
    ~Counter() { --g_objects; }

    // The object's own unknown: the outer object holds it and is the only one to call it.
    struct Inner final : IUnknown {
        STDMETHODIMP QueryInterface(REFIID riid, void** object) override
        {
            if (!object)
                return E_POINTER;
            // Asking for IUnknown gives Inner itself, so its holder controls the lifetime of the
            // counter. ICounter gives the Counter, whose reference counting goes through m_outer.
            if (riid == IID_IUnknown) {
                *object = static_cast<IUnknown*>(this);
            } else if (riid == IID_ICounter) {
                *object = static_cast<ICounter*>(m_self);
            } else {
                *object = nullptr;
                return E_NOINTERFACE;
            }
            // Counts through the pointer being handed out. For ICounter on an aggregated object
            // the reference therefore lands on the outer object, as COM's aggregation rules
            // require.
            static_cast<IUnknown*>(*object)->AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++m_count; }
        STDMETHODIMP_(ULONG) Release() override
        {
            ULONG count = --m_count;
            // Deleting the Counter destroys this Inner with it, so the result comes from the local
            // and no member is touched afterwards.
            if (count == 0)
                delete m_self;
            return count;
        }
        Counter* m_self {};
        // Starts at 0, unlike the factory's count, so whoever creates a Counter must take a
        // reference first.
        std::atomic<ULONG> m_count { 0 };
    } m_inner;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override { return m_outer->QueryInterface(riid, object); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_outer->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_outer->Release(); }
    STDMETHODIMP Increment() override
    {
        ++m_value;
        return S_OK;
    }
    STDMETHODIMP_(LONG) Value() override { return m_value; }

private:
    IUnknown* m_outer;
    LONG m_value { 0 };
};

class Factory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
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
        // An aggregating caller must ask for IUnknown, the one request that yields the inner
        // unknown it has to hold.
        if (outer && riid != IID_IUnknown)
            return E_NOINTERFACE;
        auto* counter = new Counter(outer);
        // A temporary reference around the query. On success the count goes 1, 2, 1 and the caller
        // keeps the last one; if the interface is unknown it goes 1, 0 and the release deletes the
        // counter.
        counter->m_inner.AddRef();
        HRESULT hr = counter->m_inner.QueryInterface(riid, object);
        counter->m_inner.Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }
    Factory() { ++g_objects; }
    ~Factory() { --g_objects; }

private:
    // Starts at 1, the reference DllGetClassObject passes to its caller without a further AddRef.
    std::atomic<ULONG> m_count { 1 };
};

// Registering and unregistering both build the key here, so they name the same one.
// StringFromGUID2 writes the braces too, giving CLSID\{...}.
std::u16string class_key()
{
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(CLSID_Counter, text, CHARS_IN_GUID);
    return std::u16string(u"CLSID\\") + text;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = static_cast<HMODULE>(module);
#ifdef COM_TEST_FAIL_ATTACH
        // Refusing the attach makes loading the library fail.
        return FALSE;
#endif
    }
    return TRUE;
}

#ifndef COM_TEST_NO_CLASS_OBJECT
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Counter)
        return CLASS_E_CLASSNOTAVAILABLE;
    // Both accepted interfaces are served by the same IClassFactory pointer, so no query on the
    // new factory is needed.
    if (riid != IID_IClassFactory && riid != IID_IUnknown)
        return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(new Factory);
    return S_OK;
}
#endif

STDAPI DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer()
{
    WCHAR path[MAX_PATH];
    if (!GetModuleFileNameW(g_module, path, MAX_PATH))
        return HRESULT_FROM_WIN32(GetLastError());
    HKEY key;
    std::u16string server = class_key() + u"\\InprocServer32";
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(status);
    // A null name writes the key's default value, where COM looks for the server's path. The size
    // is in bytes and includes the terminator: a path of 20 characters gives 21 * 2 = 42.
    status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
        DWORD((std::char_traits<char16_t>::length(path) + 1) * sizeof(WCHAR)));
    // Closed before the status is looked at, so a failed write does not leak the key.
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(status);
}

STDAPI DllUnregisterServer()
{
    // Aims at the class key itself, the parent of the InprocServer32 key that registration writes.
    LONG status = RegDeleteKeyW(HKEY_CLASSES_ROOT, class_key().c_str());
    return HRESULT_FROM_WIN32(status);
}
