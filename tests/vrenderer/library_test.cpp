// panelrenderer.dll as the device has it: the class key and the one filter record its registration
// writes, its class factory's answers, and no filter made without the display device.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/faults.h"
#include "host/filters.h"
#include "panelrenderer.h"
#include "test_device.h"
#include "winreg.h"

namespace {

constexpr const char16_t* k_library = u"\\Windows\\panelrenderer.dll";

// Each test gets its own CoInitialize and its own load of the module, while the file itself is
// copied once for the whole suite. Interfaces obtained from the module must be released inside the
// test body, because TearDown frees the library.
class Library : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // LoadLibraryW is given the device path, so the built file has to lie at the host path
        // that stands for it. Overwriting replaces a copy left by an earlier run.
        auto target = test::host_path("\\Windows\\panelrenderer.dll");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(std::filesystem::path(TAVRO_BIN_DIR) / "panelrenderer.dll", target,
            std::filesystem::copy_options::overwrite_existing);
    }
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        module = LoadLibraryW(k_library);
        ASSERT_TRUE(module);
    }
    void TearDown() override
    {
        FreeLibrary(module);
        CoUninitialize();
    }
    // Looks the export up by name and calls it without arguments. A missing export comes back as
    // E_FAIL, so the caller's S_OK check fails instead of a null pointer being called.
    HRESULT call(const char16_t* entry)
    {
        auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddressW(module, entry));
        return function ? function() : E_FAIL;
    }
    HRESULT class_object(REFCLSID clsid, REFIID iid, void** out)
    {
        auto function = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddressW(module, u"DllGetClassObject"));
        return function ? function(clsid, iid, out) : E_FAIL;
    }
    HMODULE module {};
};

// Failures come back as marker strings, so one comparison tells a missing key from a missing or
// non-string value. A null `name` reads the key's default value.
std::u16string string_value(const std::u16string& key, const char16_t* name)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, 0, &handle) != ERROR_SUCCESS)
        return u"<no key>";
    char16_t data[512] = {};
    // The query is offered 1022 of the 1024 zeroed bytes, so the last char16_t stays zero and the
    // text is terminated even if the stored value is not.
    DWORD size = sizeof data - 2, type = 0;
    LONG result = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : u"<no value>";
}

TEST_F(Library, RegistrationWritesTheClassKeyAndOneFilterRecord)
{
    ASSERT_EQ(call(u"DllRegisterServer"), S_OK);
    auto key = u"CLSID\\" + host::filters::braced(CLSID_panelrenderer);
    // Spelled out as a literal, so a changed class id fails here although the other checks follow
    // the constant.
    EXPECT_EQ(key, u"CLSID\\{A9847CD6-3F56-407D-980D-9F094039C1B7}");
    EXPECT_EQ(string_value(key, nullptr), u"panelrenderer");
    EXPECT_EQ(string_value(key + u"\\InprocServer32", nullptr), k_library);
    EXPECT_EQ(string_value(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");

    auto records = host::filters::registered();
    ASSERT_EQ(records.size(), 1u);
    auto& record = records[0];
    EXPECT_EQ(record.clsid, CLSID_panelrenderer);
    EXPECT_EQ(record.name, u"panelrenderer");
    EXPECT_EQ(record.merit, 0x00800802u);
    ASSERT_EQ(record.pins.size(), 1u);
    EXPECT_EQ(record.pins[0].name, u"Input");
    EXPECT_FALSE(record.pins[0].output || record.pins[0].rendered || record.pins[0].zero || record.pins[0].many);
    EXPECT_EQ(record.pins[0].connects_to_pin, u"Output");
    ASSERT_EQ(record.pins[0].types.size(), 1u);
    EXPECT_EQ(record.pins[0].types[0].first, MEDIATYPE_Video);
    // A null subtype registers the pin for video of any subtype.
    EXPECT_EQ(record.pins[0].types[0].second, GUID_NULL);

    ASSERT_EQ(call(u"DllUnregisterServer"), S_OK);
    EXPECT_TRUE(host::filters::registered().empty());
    EXPECT_EQ(string_value(key, nullptr), u"<no key>");
}

TEST_F(Library, WithoutTheDisplayDeviceNothingIsCreated)
{
    ASSERT_FALSE(host::faults::add("open:MSC0:", 1, 0).is_error());
    IClassFactory* factory = nullptr;
    // The factory is handed out while the fault is in force: only creating the filter needs the
    // device.
    ASSERT_EQ(class_object(CLSID_panelrenderer, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), E_FAIL);
    EXPECT_EQ(filter, nullptr);
    auto can_unload = reinterpret_cast<HRESULT (*)()>(GetProcAddressW(module, u"DllCanUnloadNow"));

    const GUID other = { 0x12345678, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 1 } };
    void* out = nullptr;
    EXPECT_EQ(class_object(other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_FALSE(host::faults::clear().is_error());
    // The same factory is used again, so the earlier failure must not have stuck to it.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK) << "the device back";
    IVideoLayer* layer = nullptr;
    EXPECT_EQ(filter->QueryInterface(IID_IVideoLayer, reinterpret_cast<void**>(&layer)), S_OK);
    EXPECT_EQ(can_unload(), S_FALSE) << "a filter is alive";
    // QueryInterface added a reference of its own, so layer and filter are each released before
    // the module can report itself unloadable.
    layer->Release();
    filter->Release();
    factory->Release();
    EXPECT_EQ(can_unload(), S_OK) << "nothing alive, the failed filter included";
}

} // namespace
