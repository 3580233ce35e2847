// The filter libraries as the device has them (vcudecoder.dll, panelrenderer.dll), one table of what
// each registers: the class key and the one filter record its registration writes (once, however
// often it registers) and unregistration takes away, its class factory's answers, and neither a
// filter nor a record while the device its filter drives cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "decoded_frame.h"
#include "host/faults.h"
#include "host/filters.h"
#include "panelrenderer.h"
#include "test_device.h"
#include "vcudecoder.h"
#include "winreg.h"

namespace {

using MediaType = std::pair<GUID, GUID>; // major type, subtype

// What the registration test expects of one pin. The pin is looked up by name and its types one by
// one, so the order of either in the record does not matter. The listed types may be a sample,
// with type_count fixing the total: "In" names seven of its 22.
struct PinCase {
    const char16_t* name;
    bool output;
    const char16_t* connects_to_pin;
    size_t type_count;
    std::vector<MediaType> listed;   // among the record's types
    std::vector<MediaType> unlisted; // accepted by the pin, but not in its record
};

// One row per library, handed to each test as its parameter. The expected values are spelled out
// here and not read back from the library, so a changed id, merit or pin in a library shows up as
// a mismatch.
struct LibraryCase {
    const char* file; // in the build's bin folder, and in \Windows on the device
    const char16_t* class_name;
    GUID clsid;
    const char16_t* braced; // the class id as its key spells it
    DWORD merit;
    std::vector<PinCase> pins;
    const char* device_fault;        // the device the filter cannot be made without
    std::vector<IID> own_interfaces; // the filter answers them besides IBaseFilter
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.file; }

// Cuts each UTF-16 unit down to one char, which is right only for ASCII text such as the pin names
// and braced ids printed here.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

MediaType video(DWORD fourcc) { return { MEDIATYPE_Video, GuidFromFourcc(fourcc) }; }

// A further filter library is covered by adding a row, since the three tests below run once for
// each.
std::vector<LibraryCase> libraries()
{
    return {
        { "vcudecoder.dll", u"vcudecoder", CLSID_vcudecoder, u"{B5C32E4B-6294-4154-B935-7EF182B60911}", 0x00800002u,
            {
                { u"In", false, u"Output", 22,
                    { video(MAKEFOURCC('X', 'V', 'I', 'D')), video(MAKEFOURCC('A', 'V', 'C', '1')), video(MAKEFOURCC('H', '2', '6', '4')),
                        video(MAKEFOURCC('M', 'P', '4', 'V')), video(MAKEFOURCC('D', 'I', 'V', '3')), video(MAKEFOURCC('W', 'V', 'C', '1')),
                        { MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VideoInfo } },
                    { { MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_Video } } },
                { u"Out", true, u"Input", 1, { { MEDIATYPE_Video, MEDIASUBTYPE_CodecFrame } }, {} },
            },
            "open:VCU1:", {} },
        { "panelrenderer.dll", u"panelrenderer", CLSID_panelrenderer, u"{A9847CD6-3F56-407D-980D-9F094039C1B7}", 0x00800802u,
            {
                { u"Input", false, u"Output", 1, { { MEDIATYPE_Video, GUID_NULL } }, {} },
            },
            "open:MSC0:", { IID_IVideoLayer } },
    };
}

// Loads the library from its path on the device and calls its exports directly, so the class
// factory tests need no registration beforehand.
class FilterLibrary : public testing::TestWithParam<LibraryCase> {
protected:
    void SetUp() override
    {
        auto target = test::host_path(std::string("\\Windows\\") + GetParam().file);
        std::filesystem::create_directories(target.parent_path());
        // Once per test program: a library still mapped is never written over.
        std::filesystem::copy_file(std::filesystem::path(TAVRO_BIN_DIR) / GetParam().file, target, std::filesystem::copy_options::skip_existing);
        // A failed ASSERT here skips the test body but not TearDown, which is why TearDown checks
        // module before freeing it.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        module = LoadLibraryW(library_path().c_str());
        ASSERT_TRUE(module);
    }
    void TearDown() override
    {
        // The library is let go before COM is shut down, the reverse of the order in SetUp.
        if (module)
            FreeLibrary(module);
        CoUninitialize();
    }
    std::u16string library_path() const
    {
        std::string file = GetParam().file;
        return u"\\Windows\\" + std::u16string(file.begin(), file.end());
    }
    // Fits only exports that take no arguments and return an HRESULT; an export that is not found
    // gives E_FAIL instead of a call through null.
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
    HRESULT can_unload() { return call(u"DllCanUnloadNow"); }

    HMODULE module {};
};

// Reads a string under HKEY_CLASSES_ROOT, the key's default value when name is null. A missing key
// and a missing or non-string value come back as different marker texts, so a failed comparison
// shows which it was.
std::u16string string_value(const std::u16string& key, const char16_t* name)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, 0, &handle) != ERROR_SUCCESS)
        return u"<no key>";
    // The size passed on is 1022 of the 1024 bytes, so the last element stays zero and the text
    // ends even if the value was stored without a terminator.
    char16_t data[512] = {};
    DWORD size = sizeof data - 2, type = 0;
    LONG result = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : u"<no value>";
}

TEST_P(FilterLibrary, RegistrationWritesTheClassKeyAndOneFilterRecord)
{
    auto& c = GetParam();
    ASSERT_EQ(call(u"DllRegisterServer"), S_OK);
    ASSERT_EQ(call(u"DllRegisterServer"), S_OK) << "registering again replaces the record";
    auto key = u"CLSID\\" + host::filters::braced(c.clsid);
    EXPECT_EQ(key, u"CLSID\\" + std::u16string(c.braced));
    EXPECT_EQ(string_value(key, nullptr), c.class_name);
    EXPECT_EQ(string_value(key + u"\\InprocServer32", nullptr), library_path());
    EXPECT_EQ(string_value(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");

    // Exactly one record after two registrations shows that the second did not add another. The
    // count also relies on the other tests leaving no record behind, as they share this device.
    auto records = host::filters::registered();
    ASSERT_EQ(records.size(), 1u);
    auto& record = records[0];
    EXPECT_EQ(record.clsid, c.clsid);
    EXPECT_EQ(record.name, c.class_name);
    EXPECT_EQ(record.merit, c.merit);
    ASSERT_EQ(record.pins.size(), c.pins.size());
    for (auto& expected : c.pins) {
        std::string pin_name = narrow(expected.name);
        auto pin = std::find_if(record.pins.begin(), record.pins.end(), [&](auto& pin) { return pin.name == expected.name; });
        // Has to be an ASSERT, because the checks after it dereference pin.
        ASSERT_NE(pin, record.pins.end()) << pin_name;
        EXPECT_EQ(pin->output, expected.output) << pin_name;
        EXPECT_FALSE(pin->rendered || pin->zero || pin->many) << pin_name;
        EXPECT_EQ(pin->connects_to_pin, expected.connects_to_pin) << pin_name;
        EXPECT_EQ(pin->types.size(), expected.type_count) << pin_name;
        auto listed = [&](const MediaType& type) { return std::find(pin->types.begin(), pin->types.end(), type) != pin->types.end(); };
        for (auto& type : expected.listed)
            EXPECT_TRUE(listed(type)) << pin_name << " " << narrow(host::filters::braced(type.second));
        for (auto& type : expected.unlisted)
            EXPECT_FALSE(listed(type)) << pin_name << " " << narrow(host::filters::braced(type.second)) << ": accepted by the pin, not listed";
    }

    // Unregistration has to remove both the record and the class key; it also leaves the device
    // empty for the next test.
    ASSERT_EQ(call(u"DllUnregisterServer"), S_OK);
    EXPECT_TRUE(host::filters::registered().empty());
    EXPECT_EQ(string_value(key, nullptr), u"<no key>");
}

TEST_P(FilterLibrary, ClassFactoryAnswers)
{
    auto& c = GetParam();
    void* out = nullptr;
    const GUID other = { 0x12345678, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 1 } };
    EXPECT_EQ(class_object(other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    // The class id is right this time, so the refusal is about the interface: a class factory is
    // no allocator.
    EXPECT_EQ(class_object(c.clsid, IID_IMemAllocator, &out), E_NOINTERFACE);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(class_object(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
    // The factory serves merely as some live IUnknown to pass as the outer object. COM lets an
    // aggregated object be created only when IUnknown is asked for, so asking for IBaseFilter must
    // be refused.
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, &out), E_NOINTERFACE) << "an outer object only with IUnknown";
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(can_unload(), S_FALSE) << "a filter is alive";
    CLSID clsid {};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, c.clsid);
    filter->Release();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(can_unload(), S_FALSE) << "the server is locked";
    factory->LockServer(FALSE);
    factory->Release();
    // With filter, lock and factory all given back nothing may still count as in use, so a
    // reference leaked by one of the refused calls above would show here too.
    EXPECT_EQ(can_unload(), S_OK);
}

TEST_P(FilterLibrary, WithoutItsDeviceNothingIsCreatedOrRegistered)
{
    auto& c = GetParam();
    // The fault must stay in force for both the creation and the registration below, until it is
    // cleared.
    ASSERT_FALSE(host::faults::add(c.device_fault, 1, 0).is_error());
    IClassFactory* factory = nullptr;
    // The factory is still handed out, as only making the filter needs the device.
    ASSERT_EQ(class_object(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), E_FAIL);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(call(u"DllRegisterServer"), E_FAIL);
    EXPECT_TRUE(host::filters::registered().empty());

    ASSERT_FALSE(host::faults::clear().is_error());
    // The same factory is used again, which shows that an earlier failure does not stick to it.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK) << "the device back";
    for (auto& iid : c.own_interfaces) {
        IUnknown* own = nullptr;
        EXPECT_EQ(filter->QueryInterface(iid, reinterpret_cast<void**>(&own)), S_OK) << narrow(host::filters::braced(iid));
        // QueryInterface added a reference; keeping it would hold the filter alive and fail the
        // last check.
        if (own)
            own->Release();
    }
    EXPECT_EQ(can_unload(), S_FALSE) << "a filter is alive";
    filter->Release();
    factory->Release();
    EXPECT_EQ(can_unload(), S_OK) << "nothing alive, the failed filter included";
}

// googletest allows only letters, digits and underscores in these names, so the file name is cut
// at its dot: "vcudecoder.dll" gives Libraries/FilterLibrary.ClassFactoryAnswers/vcudecoder.
INSTANTIATE_TEST_SUITE_P(Libraries, FilterLibrary, testing::ValuesIn(libraries()), [](const auto& info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
});

} // namespace
