// Real clips played in a graph of this test program, file source → vcudecoder → panelrenderer, on the
// codec and display device models. Every presented picture is taken from its display buffer as it
// goes on the layer and compared with ffmpeg's decode scaled the same way: each matches its own
// reference picture (and not its neighbours), none is repeated or missing but the pictures the codec
// holds at the end of the stream, and presentation times increase.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "media_clips.h"
#include "panelrenderer.h"
#include "test_device.h"
#include "vcudecoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct Presented {
    REFERENCE_TIME start;
    OutputRect placement;
    std::vector<uint16_t> pixels; // RGB565
};

// The renderer, with every picture it puts on a layer copied out of its display buffer.
class CapturingRenderer final : public panelrenderer {
public:
    CapturingRenderer(HRESULT* phr) : panelrenderer(CLSID_panelrenderer, u"panelrenderer", nullptr, phr) {}
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        if (sample->IsPreroll() != S_OK) {
            auto* image = static_cast<LCDImageSample*>(static_cast<CMediaSample*>(sample));
            Presented p { -1, image->Placement(), {} };
            REFERENCE_TIME stop;
            sample->GetTime(&p.start, &stop);
            BYTE* buffer = nullptr;
            sample->GetPointer(&buffer);
            auto* first = reinterpret_cast<const uint16_t*>(buffer);
            p.pixels.assign(first, first + size_t(p.placement.width) * p.placement.height);
            std::lock_guard guard(lock);
            presented.push_back(std::move(p));
        }
        return panelrenderer::DoRenderSample(sample);
    }
    std::mutex lock;
    std::vector<Presented> presented;
};

IPin* first_pin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            break;
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

int reorder_depth(const std::filesystem::path& clip)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(format, nullptr);
    int depth = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            depth = format->streams[i]->codecpar->video_delay;
    }
    avformat_close_input(&format);
    return depth;
}

// ffmpeg's pictures scaled to width x height RGB565, in display order.
std::vector<std::vector<uint16_t>> reference_pictures(const std::filesystem::path& clip, int width, int height)
{
    std::string bytes = media_test::run_and_read("ffmpeg -nostdin -loglevel error -i '" + clip.string()
        + "' -fps_mode passthrough -vf scale=" + std::to_string(width) + ":" + std::to_string(height)
        + ":flags=bilinear -pix_fmt rgb565le -f rawvideo - 2>/dev/null");
    const size_t pixels = size_t(width) * height;
    std::vector<std::vector<uint16_t>> pictures;
    for (size_t at = 0; at + pixels * 2 <= bytes.size(); at += pixels * 2) {
        auto* first = reinterpret_cast<const uint16_t*>(bytes.data() + at);
        pictures.emplace_back(first, first + pixels);
    }
    return pictures;
}

// Peak signal-to-noise ratio over the three colour channels, each widened to 8 bits.
double psnr(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int channels[3][2] = { { (a[i] >> 11) << 3, (b[i] >> 11) << 3 }, { ((a[i] >> 5) & 63) << 2, ((b[i] >> 5) & 63) << 2 },
            { (a[i] & 31) << 3, (b[i] & 31) << 3 } };
        for (auto& c : channels)
            sum += double(c[0] - c[1]) * (c[0] - c[1]);
    }
    const double mse = sum / (3.0 * a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct ClipCase {
    const char* name;
    const char* file;
    const char* source;
    const char* encoding;
};
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class Playback : public testing::TestWithParam<ClipCase> { };

// The display device's model scales with the same library and filter as the reference, so today the
// pictures agree bit for bit; 40 dB leaves room for a scaler with rounding of its own and still lies
// far above the ~21 dB that the next picture of these moving patterns scores against a reference.
constexpr double k_min_psnr = 40.0;

TEST_P(Playback, EveryPresentedPictureIsItsReferencePictureScaled)
{
    auto& c = GetParam();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    auto clip = media_test::make_clip(c.file, c.source, c.encoding);
    auto device_clip = test::host_path(std::string("\\NAND\\") + c.file);
    std::filesystem::create_directories(device_clip.parent_path());
    std::filesystem::copy_file(clip, device_clip, std::filesystem::copy_options::overwrite_existing);

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    IBaseFilter* source = nullptr;
    std::u16string path = u"\\NAND\\";
    for (const char* p = c.file; *p; ++p)
        path += char16_t(*p);
    ASSERT_EQ(graph->AddSourceFilter(path.c_str(), u"source", &source), S_OK);
    HRESULT hr = S_OK;
    auto* decoder_object = vcudecoder::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    IBaseFilter* decoder = nullptr;
    decoder_object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decoder));
    auto* renderer_object = new CapturingRenderer(&hr);
    ASSERT_EQ(hr, S_OK);
    IBaseFilter* renderer = nullptr;
    renderer_object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&renderer));
    ASSERT_EQ(graph->AddFilter(decoder, u"vcudecoder"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"panelrenderer"), S_OK);
    for (auto [from, to] : { std::pair { source, decoder }, std::pair { decoder, renderer } }) {
        IPin* out = first_pin(from, PINDIR_OUTPUT);
        IPin* in = first_pin(to, PINDIR_INPUT);
        ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        out->Release();
        in->Release();
    }

    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    ASSERT_EQ(control->Run(), S_OK);
    bool complete = false;
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 30000) != S_OK)
            break;
        if (code == EC_COMPLETE) {
            complete = true;
            break;
        }
    }
    EXPECT_TRUE(complete) << "the graph reaches the end of the stream";
    PresentationFigures figures {};
    IPresentationFigures* counter = nullptr;
    ASSERT_EQ(renderer->QueryInterface(IID_IPresentationFigures, reinterpret_cast<void**>(&counter)), S_OK);
    EXPECT_EQ(counter->GetFigures(&figures), S_OK);
    counter->Release();
    control->Stop();

    std::vector<Presented> presented;
    {
        std::lock_guard guard(renderer_object->lock);
        presented = renderer_object->presented;
    }
    ASSERT_FALSE(presented.empty());
    EXPECT_EQ(size_t(figures.lPresented), presented.size()) << "the figures count what went on the layer";
    EXPECT_EQ(figures.lReceived, figures.lPresented) << "every received picture was shown";
    EXPECT_LE(figures.llAverageError, figures.llWorstError);
    const OutputRect placement = presented[0].placement;
    EXPECT_EQ(placement.left, 48);
    EXPECT_EQ(placement.top, 0);
    EXPECT_EQ(placement.width, 704) << "176 pixels magnified four times on the 800x480 panel";
    EXPECT_EQ(placement.height, 480);
    auto reference = reference_pictures(clip, placement.width, placement.height);
    const int depth = reorder_depth(clip);
    ASSERT_GE(depth, 0);
    EXPECT_EQ(presented.size() + size_t(depth), reference.size()) << "all but the pictures the codec holds at the end";
    for (size_t i = 0; i < presented.size() && i < reference.size(); ++i) {
        const double own = psnr(presented[i].pixels, reference[i]);
        EXPECT_GT(own, k_min_psnr) << "picture " << i;
        for (size_t j : { i - 1, i + 1 }) {
            if (j < reference.size())
                EXPECT_GT(own, psnr(presented[i].pixels, reference[j])) << "picture " << i << " is closer to " << j;
        }
        if (i > 0)
            EXPECT_LT(presented[i - 1].start, presented[i].start) << "presentation times increase at " << i;
    }

    events->Release();
    control->Release();
    source->Release();
    decoder->Release();
    renderer->Release();
    graph->Release();
    CoUninitialize();
}

const ClipCase k_clips[] = {
    { "H264Mp4WithBPictures", "b.mp4", "testsrc2=size=176x144:rate=25", "-t 1 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p" },
    { "Mpeg2", "m2.ts", "testsrc2=size=176x144:rate=25", "-t 1 -c:v mpeg2video -bf 2 -g 12 -f mpegts" },
    { "Mpeg4Part2", "m4.avi", "testsrc2=size=176x144:rate=25", "-t 1 -c:v mpeg4 -bf 2 -g 12" },
};

INSTANTIATE_TEST_SUITE_P(Clips, Playback, testing::ValuesIn(k_clips), [](const auto& info) { return std::string(info.param.name); });

} // namespace
