// The object runtime and libraries: a test server library (tests/programs/com_test_server.cpp) stored
// in the device, loaded by its device path, registered through its own DllRegisterServer and created
// by class identifier, in this program and in a fresh device program; reference counts and
// aggregation; the failures of loading and of creation; unloading once unused.
#include <gtest/gtest.h>

#include <filesystem>

#include "com_test_server.h"
#include "objbase.h"
#include "test_device.h"
#include "windows.h"

namespace {

// The folder is found from the running executable, not the working directory, so the tests can be
// started from anywhere as long as "programs" lies beside the test binary.
std::filesystem::path built(const char* name)
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "programs" / name;
}

// copy_file creates no missing folders, so the parent is made first. It also fails on an existing
// target unless told to overwrite, which lets a run replace the copy an earlier one left.
void install(const char* name, const std::string& device_path)
{
    auto target = test::host_path(device_path);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(built(name), target, std::filesystem::copy_options::overwrite_existing);
}

// Holds the library only for the one call. The balanced FreeLibrary matters: SetUp runs this
// before each test of the fixture, and a reference kept here would spoil the later checks that the
// library is gone. A failed load and an absent entry both come back as an HRESULT made from the
// last error.
HRESULT call_entry(const char16_t* library, const char16_t* entry)
{
    HMODULE module = LoadLibraryW(library);
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddressW(module, entry));
    // The last error is read before FreeLibrary runs, since that call could overwrite it.
    HRESULT hr = function ? function() : HRESULT_FROM_WIN32(GetLastError());
    FreeLibrary(module);
    return hr;
}

// Points the registration of CLSID_Counter at another file, so a test can steer creation into a
// chosen failure. The key is created when absent, so this also works right after
// DllUnregisterServer. A failed assertion leaves only this helper; the calling test goes on.
void set_server_path(const char16_t* path)
{
    WCHAR clsid[CHARS_IN_GUID];
    StringFromGUID2(CLSID_Counter, clsid, CHARS_IN_GUID);
    std::u16string key_path = std::u16string(u"CLSID\\") + clsid + u"\\InprocServer32";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The null value name selects the key's default value. The size is in bytes and includes the
    // terminator: "\Windows\gone.dll" has 17 characters, so (17 + 1) * 2 = 36.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
        DWORD((std::char_traits<char16_t>::length(path) + 1) * 2));
    RegCloseKey(key);
}

class Com : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        install("com_test_server.dll", "\\Windows\\counter.dll");
        install("com_test_server_no_entry.dll", "\\Windows\\noentry.dll");
        install("com_test_server_bad_attach.dll", "\\Windows\\badattach.dll");
        // The text starts with the MZ signature of a real executable, so a check of the first two
        // bytes alone would not be enough to refuse it.
        test::write_host_file("\\Windows\\notalibrary.dll", "MZ this is text, not a library\n");
    }
    // Registration is repeated for each test because CreationFailuresNameWhatIsMissing removes the
    // class and then leaves its path pointing at a file that is no library. The tests can thus run
    // in any order.
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(call_entry(u"\\Windows\\counter.dll", u"DllRegisterServer"), S_OK);
    }
    void TearDown() override { CoUninitialize(); }
};

TEST(Guids, BracedTextRoundTripsAndBadTextIsRefused)
{
    WCHAR text[CHARS_IN_GUID];
    // The returned count includes the terminator: 36 digits and hyphens, two braces and the null
    // make 39. A buffer one character shorter gives 0 below, not a shortened text.
    ASSERT_EQ(StringFromGUID2(CLSID_Counter, text, CHARS_IN_GUID), CHARS_IN_GUID);
    EXPECT_EQ(std::u16string(text), u"{6A1C3E20-5B7D-4E8F-9A21-3C4D5E6F7081}");
    EXPECT_EQ(StringFromGUID2(CLSID_Counter, text, CHARS_IN_GUID - 1), 0);
    CLSID read;
    ASSERT_EQ(CLSIDFromString(u"{6a1c3e20-5b7d-4e8f-9a21-3c4d5e6f7081}", &read), S_OK);
    EXPECT_EQ(read, CLSID_Counter);

    // The first five cases each break one rule: no braces, a last group one digit short, one digit
    // too many, a plus sign for a hyphen, and a G among the hexadecimal digits.
    const char16_t* bad[] = {
        u"6A1C3E20-5B7D-4E8F-9A21-3C4D5E6F7081",
        u"{6A1C3E20-5B7D-4E8F-9A21-3C4D5E6F708}",
        u"{6A1C3E20-5B7D-4E8F-9A21-3C4D5E6F70811}",
        u"{6A1C3E20+5B7D-4E8F-9A21-3C4D5E6F7081}",
        u"{6A1C3E2G-5B7D-4E8F-9A21-3C4D5E6F7081}",
        u"",
    };
    for (size_t i = 0; i < std::size(bad); ++i)
        EXPECT_EQ(CLSIDFromString(bad[i], &read), CO_E_CLASSSTRING) << "case " << i;
}

TEST_F(Com, LibrariesLoadOnceByDevicePathAndAnswerForThemselves)
{
    HMODULE first = LoadLibraryW(u"\\Windows\\counter.dll");
    ASSERT_NE(first, nullptr);
    // Loading again returns the same handle but adds a reference, so the count is now 2.
    // GetModuleHandleW adds none, which is why exactly two FreeLibrary calls succeed below and the
    // third is refused.
    EXPECT_EQ(LoadLibraryW(u"counter.dll"), first) << "a bare name is looked for in \\Windows";
    EXPECT_EQ(GetModuleHandleW(u"COUNTER.DLL"), first);
    WCHAR path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(first, path, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(path), u"\\Windows\\counter.dll");
    EXPECT_NE(GetProcAddressW(first, u"DllGetClassObject"), nullptr);
    // The last error is cleared first, so the code checked afterwards can only come from the call
    // under test.
    SetLastError(0);
    EXPECT_EQ(GetProcAddressW(first, u"NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(first)) << "a library ends through FreeLibrary only";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleW(u"counter.dll"), nullptr);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Com, LibrariesThatCannotLoadGiveThePlatformsError)
{
    struct Case {
        const char16_t* path;
        DWORD error;
    } cases[] = {
        { u"\\Windows\\missing.dll", ERROR_MOD_NOT_FOUND },
        { u"\\NoFolder\\missing.dll", ERROR_MOD_NOT_FOUND },
        { u"\\Windows\\notalibrary.dll", ERROR_BAD_EXE_FORMAT },
        { u"\\Windows\\badattach.dll", ERROR_DLL_INIT_FAILED },
        { u"\\Windows", ERROR_ACCESS_DENIED },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(cases[i].path), nullptr) << "case " << i;
        EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
    }
    EXPECT_EQ(GetModuleHandleW(u"badattach.dll"), nullptr) << "a refused attach leaves nothing loaded";
}

TEST_F(Com, ReferenceCountsFollowCreateQueryAndRelease)
{
    // Both pointers share one count: creation gives 1, the query 2, AddRef 3, and the three
    // releases bring it to 2, 1 and 0.
    ICounter* counter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->AddRef(), 3u);
    EXPECT_EQ(unknown->Release(), 2u);
    // A non-null start value shows that the failed query itself clears the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    counter->Increment();
    EXPECT_EQ(counter->Value(), 1);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(counter->Release(), 0u);
}

// An outer object that aggregates a Counter: ICounter comes from the inner object, but every
// reference it counts is the outer object's.
struct Outer final : IUnknown {
    // The inner object's own unknown, filled in by CoCreateInstance. It must be set before a query
    // for anything but IUnknown, which is forwarded to it.
    IUnknown* inner {};
    // Starts at 1 for the test's own reference. The object lives on the stack, so Release only
    // counts and deletes nothing at zero.
    ULONG count { 1 };
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        // No AddRef here: the interface the inner object hands out already counts on this object,
        // and another would count it twice.
        return inner->QueryInterface(riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
    STDMETHODIMP_(ULONG) Release() override { return --count; }
};

TEST_F(Com, AggregatedObjectsCountOnTheirOuterObject)
{
    Outer outer;
    void* refused = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, &outer, CLSCTX_INPROC_SERVER, IID_ICounter, &refused), E_NOINTERFACE)
        << "an outer object may only ask for the inner unknown";
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    ICounter* counter = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
    EXPECT_EQ(outer.count, 2u) << "the inner object's interface counts on the outer object";
    IUnknown* through_inner = nullptr;
    // The outer count goes from 2 to 3 here, then back to 1 through the two releases.
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&through_inner)), S_OK);
    EXPECT_EQ(through_inner, &outer) << "the inner object's interfaces delegate to the outer unknown";
    through_inner->Release();
    counter->Release();
    EXPECT_EQ(outer.count, 1u);
    // The inner unknown keeps a count apart from the outer one, so this last reference has to be
    // released separately.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST_F(Com, CreationFailuresNameWhatIsMissing)
{
    void* object = nullptr;
    ASSERT_EQ(call_entry(u"\\Windows\\counter.dll", u"DllUnregisterServer"), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &object), REGDB_E_CLASSNOTREG);
    set_server_path(u"\\Windows\\gone.dll");
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &object),
        HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    // This file gets past loading, so the failure is reported as CO_E_ERRORINDLL and not as a
    // Win32 loading error.
    set_server_path(u"\\Windows\\noentry.dll");
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &object), CO_E_ERRORINDLL);
    set_server_path(u"\\Windows\\notalibrary.dll");
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &object),
        HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(object, nullptr);
    // The in-process path still names the file that is no library, yet the answer is "not
    // registered": asking for a local server does not consult that path.
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_LOCAL_SERVER, IID_ICounter, &object), REGDB_E_CLASSNOTREG);
    CoFreeUnusedLibraries();
}

TEST_F(Com, UnusedLibrariesAreUnloadedOnlyOnceTheirObjectsAreGone)
{
    ICounter* counter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
    // The live counter must keep its library loaded, or the Release below would call into unmapped
    // code.
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleW(u"counter.dll"), nullptr);
    counter->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(u"counter.dll"), nullptr);
}

// Stands outside the Com fixture, whose SetUp would already have initialised the thread.
TEST(ComRuntime, CreationNeedsAnInitialisedThread)
{
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE still counts as a successful initialisation, so two CoUninitialize calls are needed
    // to balance.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

// A device program of its own that only knows the class identifier.
TEST_CHILD(create_counter)
{
    // The exit codes 10 and 11 mark the failing step and cannot be mistaken for the counter value
    // of 2 that the parent expects.
    if (CoInitialize(nullptr) != S_OK)
        return 10;
    ICounter* counter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, reinterpret_cast<void**>(&counter));
    if (FAILED(hr))
        return 11;
    counter->Increment();
    counter->Increment();
    // Read before Release, which may destroy the object.
    int value = counter->Value();
    counter->Release();
    CoUninitialize();
    return value;
}

// The fixture's SetUp registers the class in this program; the child registers nothing itself, so
// it succeeds only if the registration is visible across programs.
TEST_F(Com, AnotherDeviceProgramCreatesTheRegisteredClassByIdentifier)
{
    EXPECT_EQ(test::run_child("create_counter"), 2);
}

} // namespace
