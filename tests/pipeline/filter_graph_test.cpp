// A filter library built on the base classes' server code, stored in the device and registered with
// its own DllRegisterServer: class keys and filter mapper records in the device registry (once, however
// often it registers), the graph rendering a file by media type through them, highest merit first,
// running to the end-of-stream event; unregistering removes everything again.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/filters.h"
#include "media_clips.h"
#include "streams.h"
#include "test_device.h"
#include "test_filter_library.h"
#include "winreg.h"

namespace {

// Each test calls the library's exported entry points through a short-lived load and then checks
// the outcome from outside: registry keys and mapper records in the first test, a rendered graph
// in the other two. The library is copied into the device once for the whole suite, and the
// registry is state the tests share. Every test therefore registers for itself before it looks at
// anything, which works whether or not the records are already there. Only the first test
// unregisters at its end.
constexpr const char16_t* k_library = u"\\Windows\\testfilters.dll";

// Loads the library just for one call and drops its reference again, so a later load during
// rendering does not depend on this one. A failed load returns the loader's error as an HRESULT, a
// missing export E_FAIL.
HRESULT call_entry(const char16_t* entry)
{
    HMODULE module = LoadLibraryW(k_library);
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddressW(module, entry));
    HRESULT hr = function ? function() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

// Any failure to open counts as absent, not only a missing key. The access mask is 0 because
// nothing is read from the key.
bool key_exists(const std::u16string& path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, 0, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class FilterGraph : public testing::Test {
protected:
    // The built library is found relative to the test executable, so the working directory does
    // not matter. Overwriting replaces a copy left by an earlier run.
    static void SetUpTestSuite()
    {
        auto target = test::host_path("\\Windows\\testfilters.dll");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "programs" / "test_filter_library.dll",
            target, std::filesystem::copy_options::overwrite_existing);
    }
    // S_OK exactly: a thread that is already initialized gets S_FALSE, so a missing CoUninitialize
    // shows up here.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(FilterGraph, RegistrationWritesClassKeysAndOneRecordPerFilter)
{
    ASSERT_EQ(call_entry(u"DllRegisterServer"), S_OK);
    ASSERT_EQ(call_entry(u"DllRegisterServer"), S_OK) << "registering again replaces the records";
    auto class_key = u"CLSID\\" + host::filters::braced(CLSID_HighMeritRenderer);
    EXPECT_TRUE(key_exists(class_key + u"\\InprocServer32"));
    auto records = host::filters::registered();
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, u"HighMeritRenderer") << "highest merit first";
    EXPECT_EQ(records[0].merit, DWORD(MERIT_PREFERRED + 2));
    ASSERT_EQ(records[0].pins.size(), 1u);
    EXPECT_EQ(records[0].pins[0].name, u"Input");
    EXPECT_TRUE(records[0].pins[0].rendered);
    ASSERT_EQ(records[0].pins[0].types.size(), 1u);
    EXPECT_EQ(records[0].pins[0].types[0].first, MEDIATYPE_Video);

    IFilterMapper* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, reinterpret_cast<void**>(&mapper)), S_OK);
    IEnumRegFilters* found = nullptr;
    // Asks for merit of at least MERIT_PREFERRED and an input pin taking AVC1 video; FALSE for the
    // output pin leaves it open. The registered merit of MERIT_PREFERRED + 2 passes.
    ASSERT_EQ(mapper->EnumMatchingFilters(&found, MERIT_PREFERRED, TRUE, MEDIATYPE_Video, MEDIASUBTYPE_AVC1, FALSE, FALSE, GUID_NULL, GUID_NULL), S_OK);
    REGFILTER* record = nullptr;
    ASSERT_EQ(found->Next(1, &record, nullptr), S_OK);
    EXPECT_EQ(record->Clsid, CLSID_HighMeritRenderer);
    // The record is the caller's to free. The next call returns S_FALSE and hands out nothing, so
    // it needs no second free.
    CoTaskMemFree(record);
    EXPECT_EQ(found->Next(1, &record, nullptr), S_FALSE) << "the other one's merit is below the asked minimum";
    found->Release();
    // Minimum merit 0 and no subtype let both filters through on the input side, so only the
    // demand for an output pin can empty the result.
    ASSERT_EQ(mapper->EnumMatchingFilters(&found, 0, TRUE, MEDIATYPE_Video, GUID_NULL, FALSE, TRUE, GUID_NULL, GUID_NULL), S_OK);
    EXPECT_EQ(found->Next(1, &record, nullptr), S_FALSE) << "neither has an output pin";
    found->Release();
    mapper->Release();

    ASSERT_EQ(call_entry(u"DllUnregisterServer"), S_OK);
    EXPECT_TRUE(host::filters::registered().empty());
    EXPECT_FALSE(key_exists(class_key));
}

TEST_F(FilterGraph, RenderFindsTheHighestMeritFilterAndRunsToTheEnd)
{
    ASSERT_EQ(call_entry(u"DllRegisterServer"), S_OK);
    ASSERT_TRUE(media_test::write_clip(media_test::k_h264_mp4, test::host_path("\\NAND\\clip.mp4")));
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    ASSERT_EQ(graph->RenderFile(u"\\NAND\\clip.mp4", nullptr), S_OK);
    IBaseFilter* chosen = nullptr;
    // A successful find adds a reference. It has to be given back, or the filter would outlive the
    // graph and keep the library loaded at the end.
    EXPECT_EQ(graph->FindFilterByName(u"HighMeritRenderer", &chosen), S_OK);
    if (chosen)
        chosen->Release();
    IBaseFilter* other = nullptr;
    EXPECT_EQ(graph->FindFilterByName(u"LowMeritRenderer", &other), VFW_E_NOT_FOUND);

    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    LONG code = 0;
    // A timeout of 0 makes this return at once.
    EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE) << "not running yet";
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    LONG_PTR p1 = 0, p2 = 0;
    // Waiting for completion leaves the event in the queue, so it can still be fetched here. The
    // second fetch, also with timeout 0, gives E_ABORT because the queue is empty.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT) << "one completion for the one renderer";
    EXPECT_EQ(control->Stop(), S_OK);
    control->Release();
    events->Release();
    graph->Release();
    // Works only after every interface is released: a living filter object keeps its library in
    // use. GetModuleHandleW takes no reference, so looking does not load or hold the library.
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(u"testfilters.dll"), nullptr) << "unloaded once its filters are gone";
}

// IMediaFilter::SetSyncSource(NULL): no clock for the graph or its filters, through Run, and the
// graph runs to the end all the same; the clock changes only while stopped. A graph nobody told
// makes its default clock at Run.
TEST_F(FilterGraph, WithoutAClockTheGraphRunsToTheEnd)
{
    ASSERT_EQ(call_entry(u"DllRegisterServer"), S_OK);
    ASSERT_TRUE(media_test::write_clip(media_test::k_h264_mp4, test::host_path("\\NAND\\clip.mp4")));
    // The first pass removes the clock explicitly; the second never calls SetSyncSource before Run
    // and so gets the default one.
    for (bool clock : { false, true }) {
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
        ASSERT_EQ(graph->RenderFile(u"\\NAND\\clip.mp4", nullptr), S_OK);
        IMediaFilter* timing = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&timing)), S_OK);
        if (!clock) {
            EXPECT_EQ(timing->SetSyncSource(nullptr), S_OK);
        }
        IMediaControl* control = nullptr;
        IMediaEvent* events = nullptr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        ASSERT_EQ(control->Run(), S_OK);
        // Read after Run, since the default clock does not exist earlier.
        IReferenceClock* graph_clock = nullptr;
        EXPECT_EQ(timing->GetSyncSource(&graph_clock), S_OK);
        EXPECT_EQ(graph_clock != nullptr, clock) << "clock " << clock;
        IBaseFilter* renderer = nullptr;
        ASSERT_EQ(graph->FindFilterByName(u"HighMeritRenderer", &renderer), S_OK);
        IReferenceClock* renderer_clock = nullptr;
        EXPECT_EQ(renderer->GetSyncSource(&renderer_clock), S_OK);
        // Compares pointers: both null in the first pass, the same clock object in the second.
        EXPECT_EQ(renderer_clock, graph_clock) << "the renderer has the graph's clock, or none";
        // The graph counts as running until Stop, even if the short clip has already reached its
        // end.
        EXPECT_EQ(timing->SetSyncSource(nullptr), VFW_E_NOT_STOPPED) << "no clock change while running";
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        EXPECT_EQ(control->Stop(), S_OK);
        // Both clock pointers are null in the first pass, hence the check. The list type is
        // spelled out because the elements are different interface pointers that share only
        // IUnknown.
        for (IUnknown* object : std::initializer_list<IUnknown*> { graph_clock, renderer_clock, renderer, timing, control, events, graph }) {
            if (object)
                object->Release();
        }
    }
}

} // namespace

