// The file source: samples byte for byte as libavformat's packets (with the parameter sets in band in
// front of the first), for an H.264 MP4 with B pictures and an MPEG-2 transport stream made with
// ffmpeg at test time; times, sync points and end of stream; seeking to the middle; files it cannot
// read. The graph ends in the checking sink (tools/checking_sink).
#include <gtest/gtest.h>

#include <mutex>

#include "checking_sink.h"
#include "media_clips.h"
#include "streams.h"
#include "test_device.h"

namespace {

struct Received {
    std::vector<uint8_t> data;
    bool has_time;
    REFERENCE_TIME start;
    bool sync;
};

class FileSource : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph)), S_OK);
    }
    void TearDown() override
    {
        if (m_sink)
            m_sink->Release();
        if (m_source)
            m_source->Release();
        if (m_graph)
            m_graph->Release();
        CoUninitialize();
    }

    // Makes the clip in the device and builds source -> checking sink.
    void build(const std::string& name, const char* arguments)
    {
        m_host_file = test::host_path("\\NAND\\" + name);
        ASSERT_TRUE(media_test::write_clip(arguments, m_host_file)) << "ffmpeg could not make " << name;
        std::u16string device_path = u"\\NAND\\" + std::u16string(name.begin(), name.end());
        ASSERT_EQ(m_graph->AddSourceFilter(device_path.c_str(), u"source", &m_source), S_OK);
        m_sink = CreateCheckingSink([this](const CheckedSample& sample) {
            std::lock_guard guard(m_lock);
            m_received.push_back({ std::vector<uint8_t>(sample.data.begin(), sample.data.end()), sample.has_time, sample.start, sample.sync_point });
        });
        ASSERT_EQ(m_graph->AddFilter(m_sink, u"sink"), S_OK);
        IPin* out = pin(m_source, 0);
        IPin* in = pin(m_sink, 0);
        ASSERT_EQ(m_graph->ConnectDirect(out, in, nullptr), S_OK);
        out->Release();
        in->Release();
    }

    static IPin* pin(IBaseFilter* filter, int index)
    {
        IEnumPins* pins = nullptr;
        filter->EnumPins(&pins);
        pins->Skip(ULONG(index));
        IPin* found = nullptr;
        pins->Next(1, &found, nullptr);
        pins->Release();
        return found;
    }

    void run_to_end()
    {
        IMediaControl* control = nullptr;
        IMediaEvent* events = nullptr;
        m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        ASSERT_EQ(control->Run(), S_OK);
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        control->Stop();
        control->Release();
        events->Release();
    }

    // Every received sample equals its packet; the first of a run may carry `prefix_allowed` bytes
    // in front, which must be the parameter sets ending right before the packet's own bytes.
    void expect_samples_match(const std::vector<media_test::Packet>& packets, size_t first_packet)
    {
        ASSERT_EQ(m_received.size(), packets.size() - first_packet);
        for (size_t i = 0; i < m_received.size(); ++i) {
            auto& sample = m_received[i].data;
            auto& packet = packets[first_packet + i].data;
            ASSERT_GE(sample.size(), packet.size()) << "sample " << i;
            if (i > 0) {
                ASSERT_EQ(sample.size(), packet.size()) << "sample " << i;
            }
            EXPECT_TRUE(std::equal(packet.begin(), packet.end(), sample.end() - long(packet.size()))) << "sample " << i;
            EXPECT_EQ(m_received[i].sync, packets[first_packet + i].key) << "sample " << i;
        }
    }

    IGraphBuilder* m_graph {};
    IBaseFilter* m_source {};
    IBaseFilter* m_sink {};
    std::filesystem::path m_host_file;
    std::mutex m_lock;
    std::vector<Received> m_received;
};

TEST_F(FileSource, H264FromMp4IsLengthPrefixedWithTheParameterSetsInFront)
{
    build("clip.mp4", media_test::k_h264_mp4);
    AM_MEDIA_TYPE type {};
    IPin* out = pin(m_source, 0);
    ASSERT_EQ(out->ConnectionMediaType(&type), S_OK);
    out->Release();
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_AVC1);
    EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
    ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER));
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    EXPECT_EQ(info->bmiHeader.biWidth, 96);
    EXPECT_EQ(info->bmiHeader.biHeight, 64);
    EXPECT_EQ(info->AvgTimePerFrame, 400000);
    FreeMediaType(type);

    run_to_end();
    auto packets = media_test::packets_of(m_host_file);
    ASSERT_EQ(packets.size(), 50u);
    expect_samples_match(packets, 0);
    // In front of the first packet: SPS then PPS, each behind a 4-byte length.
    auto& first = m_received[0].data;
    size_t prefix = first.size() - packets[0].data.size();
    ASSERT_GT(prefix, 8u);
    size_t sps_length = size_t(first[0]) << 24 | size_t(first[1]) << 16 | size_t(first[2]) << 8 | first[3];
    EXPECT_EQ(first[4] & 0x1F, 7) << "an SPS first";
    ASSERT_LT(4 + sps_length + 4, prefix);
    EXPECT_EQ(first[4 + sps_length + 4] & 0x1F, 8) << "then a PPS";
    // Times in 100-ns units; with B pictures they are not in demuxing order.
    bool out_of_order = false;
    for (size_t i = 1; i < m_received.size(); ++i) {
        ASSERT_TRUE(m_received[i].has_time);
        out_of_order |= m_received[i].start < m_received[i - 1].start;
    }
    EXPECT_TRUE(out_of_order) << "the clip has B pictures";
}

TEST_F(FileSource, Mpeg2FromATransportStreamComesAsItsPackets)
{
    build("clip.ts", media_test::k_mpeg2_ts);
    AM_MEDIA_TYPE type {};
    IPin* out = pin(m_source, 0);
    ASSERT_EQ(out->ConnectionMediaType(&type), S_OK);
    out->Release();
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG2_Video);
    FreeMediaType(type);
    run_to_end();
    auto packets = media_test::packets_of(m_host_file);
    ASSERT_FALSE(packets.empty());
    expect_samples_match(packets, 0);
    EXPECT_EQ(m_received[0].data.size(), packets[0].data.size()) << "its first packet carries its own sequence header";
}

TEST_F(FileSource, SeekingToTheMiddleStartsAtTheKeyPictureBeforeIt)
{
    build("clip.mp4", media_test::k_h264_mp4);
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(m_source->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_NEAR(double(duration), 2e7, 1e6);
    LONGLONG middle = 11000000; // 1.1 s: key pictures are at 0.0, 0.4, 0.8, 1.2 ... s
    ASSERT_EQ(seeking->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    LONGLONG beyond = duration + 10000000;
    EXPECT_EQ(seeking->SetPositions(&beyond, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), E_INVALIDARG);
    seeking->Release();
    run_to_end();

    auto packets = media_test::packets_of(m_host_file);
    ASSERT_FALSE(m_received.empty());
    EXPECT_TRUE(m_received[0].sync);
    // The run starts at the key picture at 0.8 s: packet 20.
    expect_samples_match(packets, 20);
    EXPECT_GT(m_received[0].data.size(), packets[20].data.size()) << "parameter sets again after a seek";
    EXPECT_EQ(m_received[0].start, 8000000 - 11000000) << "times count from the seek position";
}

TEST(FileSourceErrors, FilesItCannotReadAreClearErrors)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    test::write_host_file("\\NAND\\garbage.mp4", std::string(4096, '\x5A'));
    // ffmpeg writes the index at the end: the first half of a clip has pictures but no index.
    auto truncated = test::host_path("\\NAND\\truncated.mp4");
    ASSERT_TRUE(media_test::write_clip(media_test::k_h264_mp4, truncated));
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
    ASSERT_TRUE(media_test::write_clip("-f lavfi -i sine=duration=1 -c:a pcm_s16le", test::host_path("\\NAND\\tone.wav")));
    ASSERT_TRUE(media_test::write_clip("-f lavfi -i testsrc=size=64x48:duration=1 -c:v mjpeg", test::host_path("\\NAND\\pictures.avi")));
    struct Case {
        const char16_t* path;
        HRESULT expected;
    } cases[] = {
        { u"\\NAND\\missing.mp4", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) },
        { u"\\NAND\\garbage.mp4", VFW_E_UNKNOWN_FILE_TYPE },
        { u"\\NAND\\truncated.mp4", VFW_E_UNKNOWN_FILE_TYPE },
        { u"\\NAND\\tone.wav", VFW_E_UNSUPPORTED_STREAM },
        { u"\\NAND\\pictures.avi", VFW_E_UNSUPPORTED_STREAM },
    };
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    for (size_t i = 0; i < std::size(cases); ++i) {
        IBaseFilter* source = reinterpret_cast<IBaseFilter*>(1);
        EXPECT_EQ(graph->AddSourceFilter(cases[i].path, nullptr, &source), cases[i].expected) << "case " << i;
        EXPECT_EQ(source, nullptr) << "case " << i;
    }
    graph->Release();
    CoUninitialize();
}

} // namespace
