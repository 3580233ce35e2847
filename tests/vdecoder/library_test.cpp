// vcudecoder.dll as the device has it: the records its registration writes (once, however often it
// registers), its class factory's answers, and, on a fresh device made by `devsim init`, real clips
// played source → vcudecoder (found by media type) → checking sink with the reference decoder's
// pictures in order.
#include <gtest/gtest.h>

#include <filesystem>

#include "../tools/tool_runner.h"
#include "decoded_frame.h"
#include "host/faults.h"
#include "host/filters.h"
#include "media_clips.h"
#include "play_output.h"
#include "test_device.h"
#include "vcudecoder.h"
#include "winreg.h"

namespace {

constexpr const char16_t* k_library = u"\\Windows\\vcudecoder.dll";

class Library : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto target = test::host_path("\\Windows\\vcudecoder.dll");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(std::filesystem::path(TAVRO_BIN_DIR) / "vcudecoder.dll", target, std::filesystem::copy_options::overwrite_existing);
    }
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        module = LoadLibraryW(k_library);
        ASSERT_TRUE(module);
    }
    void TearDown() override
    {
        // A fault a test set (a codec that cannot be opened) must not outlive it: the faults are
        // the device's and last as long as it does, the next test included.
        EXPECT_FALSE(host::faults::clear().is_error());
        FreeLibrary(module);
        CoUninitialize();
    }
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

std::u16string string_value(const std::u16string& key, const char16_t* name)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, 0, &handle) != ERROR_SUCCESS)
        return u"<no key>";
    char16_t data[512] = {};
    DWORD size = sizeof data - 2, type = 0;
    LONG result = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : u"<no value>";
}

TEST_F(Library, RegistrationWritesTheClassKeyAndOneFilterRecord)
{
    ASSERT_EQ(call(u"DllRegisterServer"), S_OK);
    ASSERT_EQ(call(u"DllRegisterServer"), S_OK) << "registering again replaces the record";
    auto key = u"CLSID\\" + host::filters::braced(CLSID_vcudecoder);
    EXPECT_EQ(key, u"CLSID\\{B5C32E4B-6294-4154-B935-7EF182B60911}");
    EXPECT_EQ(string_value(key, nullptr), u"vcudecoder");
    EXPECT_EQ(string_value(key + u"\\InprocServer32", nullptr), k_library);
    EXPECT_EQ(string_value(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");

    auto records = host::filters::registered();
    ASSERT_EQ(records.size(), 1u);
    auto& record = records[0];
    EXPECT_EQ(record.clsid, CLSID_vcudecoder);
    EXPECT_EQ(record.name, u"vcudecoder");
    EXPECT_EQ(record.merit, 0x00800002u);
    ASSERT_EQ(record.pins.size(), 2u);
    auto& in = record.pins[0].output ? record.pins[1] : record.pins[0];
    auto& out = record.pins[0].output ? record.pins[0] : record.pins[1];
    EXPECT_EQ(in.name, u"In");
    EXPECT_EQ(in.connects_to_pin, u"Output");
    EXPECT_FALSE(in.rendered || in.zero || in.many);
    EXPECT_EQ(out.name, u"Out");
    EXPECT_EQ(out.connects_to_pin, u"Input");
    ASSERT_EQ(in.types.size(), 22u);
    auto listed = [&](const GUID& subtype) {
        for (auto& type : in.types) {
            if (type.first == MEDIATYPE_Video && type.second == subtype)
                return true;
        }
        return false;
    };
    for (DWORD fourcc : { MAKEFOURCC('X', 'V', 'I', 'D'), MAKEFOURCC('A', 'V', 'C', '1'), MAKEFOURCC('H', '2', '6', '4'),
             MAKEFOURCC('M', 'P', '4', 'V'), MAKEFOURCC('D', 'I', 'V', '3'), MAKEFOURCC('W', 'V', 'C', '1') })
        EXPECT_TRUE(listed(GuidFromFourcc(fourcc))) << std::hex << fourcc;
    EXPECT_TRUE(listed(MEDIASUBTYPE_MPEG2_VideoInfo));
    EXPECT_FALSE(listed(MEDIASUBTYPE_MPEG2_Video)) << "accepted by the pin, not listed";
    ASSERT_EQ(out.types.size(), 1u);
    EXPECT_EQ(out.types[0].second, MEDIASUBTYPE_CodecFrame);

    ASSERT_EQ(call(u"DllUnregisterServer"), S_OK);
    EXPECT_TRUE(host::filters::registered().empty());
    EXPECT_EQ(string_value(key, nullptr), u"<no key>");
}

TEST_F(Library, WithoutTheCodecNothingIsCreatedOrRegistered)
{
    ASSERT_FALSE(host::faults::add("open:VCU1:", 1, 0).is_error());
    IClassFactory* factory = nullptr;
    ASSERT_EQ(class_object(CLSID_vcudecoder, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), E_FAIL);
    factory->Release();
    EXPECT_EQ(call(u"DllRegisterServer"), E_FAIL);
    EXPECT_TRUE(host::filters::registered().empty());
}

TEST_F(Library, ClassFactoryAnswers)
{
    void* out = nullptr;
    const GUID other = { 0x12345678, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 1 } };
    EXPECT_EQ(class_object(other, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(class_object(CLSID_vcudecoder, IID_IMemAllocator, &out), E_NOINTERFACE);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(class_object(CLSID_vcudecoder, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, &out), E_NOINTERFACE) << "an outer object only with IUnknown";
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    auto can_unload = reinterpret_cast<HRESULT (*)()>(GetProcAddressW(module, u"DllCanUnloadNow"));
    EXPECT_EQ(can_unload(), S_FALSE) << "a filter is alive";
    CLSID clsid {};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_vcudecoder);
    filter->Release();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(can_unload(), S_FALSE) << "the server is locked";
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(can_unload(), S_OK);
}

// ---- clips end to end through devsim ------------------------------------------------------------

struct ClipCase {
    const char* name;
    const char* file;
    const char* source;
    const char* encoding;
    const char* stream; // devsim's "stream" line
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public tools_test::ScratchTest, public testing::WithParamInterface<ClipCase> { };

TEST_P(EndToEnd, PicturesEqualTheReferenceDecodersInOrder)
{
    auto& c = GetParam();
    auto device = scratch("device");
    ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
    auto clip = scratch(c.file);
    std::string command = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i '") + c.source + "' " + c.encoding + " '" + clip.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto result = run("devsim", { "-C", device.string(), "play", clip.string(), "--sink", "framecrc" });
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    auto lines = tools_test::lines_of(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("stream ") + c.stream);
    EXPECT_EQ(lines[1], "filter {B5C32E4B-6294-4154-B935-7EF182B60911}") << "found by media type through the registry";

    auto [sums, starts] = play_output::pictures_of(lines);
    auto reference = media_test::reference_checksums(clip);
    EXPECT_EQ(sums, reference) << "every picture, those the codec holds back for display order drained at the end";
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_LT(starts[i - 1], starts[i]) << "presentation times increase, none repeated, at " << i;
    EXPECT_NE(result.out.find("event complete"), std::string::npos);
}

const ClipCase k_clips[] = {
    { "H264Mp4WithBPictures", "b.mp4", "testsrc2=size=176x144:rate=25", "-t 1 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p", "AVC1 176x144" },
    { "H264TransportStream", "b.ts", "testsrc2=size=176x144:rate=25", "-t 1 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -f mpegts", "H264 176x144" },
    { "Mpeg4Part2", "m4.avi", "testsrc=size=176x144:rate=25", "-t 1 -c:v mpeg4 -bf 2 -g 12", "MP4V 176x144" },
    { "Mpeg2", "m2.ts", "testsrc=size=176x144:rate=25", "-t 1 -c:v mpeg2video -bf 2 -g 12 -f mpegts", "MPEG-2 176x144" },
    { "DivX3", "div3.avi", "testsrc=size=176x144:rate=25", "-t 1 -c:v msmpeg4 -vtag DIV3 -g 12", "DIV3 176x144" },
};

INSTANTIATE_TEST_SUITE_P(Clips, EndToEnd, testing::ValuesIn(k_clips), [](const auto& info) { return std::string(info.param.name); });

} // namespace
