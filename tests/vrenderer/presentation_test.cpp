// The renderer filter fed by hand on the display device model: pictures described on its own
// VideoAllocator's samples are scaled into display buffers and put on an overlay layer; pictures
// with nothing to show, preroll pictures and pictures after Stop are not; the layer, the destination
// rectangle and HDMI steer where the picture goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/physmem.h"
#include "lcdc_registers.h"
#include "renderer_fixture.h"
#include "test_device.h"

namespace {

using renderer_test::Renderer;
using renderer_test::set_hdmi;

// A video subtype the renderer must refuse; MediaTypesAndRegistrationRecord expects E_FAIL for it.
DEFINE_FOURCC_GUID(k_rgb565, 'R', '5', '6', '5');

DWORD lcdc(DWORD offset)
{
    auto registers = host::physmem::map(LCDC_PHYSICAL, LCDC_WINDOW_SIZE);
    DWORD value = 0;
    if (!registers.is_error())
        std::memcpy(&value, registers.value() + offset, 4);
    return value;
}

void set_lcdc(DWORD offset, DWORD value)
{
    auto registers = host::physmem::map(LCDC_PHYSICAL, LCDC_WINDOW_SIZE);
    ASSERT_FALSE(registers.is_error());
    std::memcpy(registers.value() + offset, &value, 4);
}

// Waits (bounded) until the register holds the value; the render thread presents asynchronously.
bool wait_for_register(DWORD offset, DWORD value)
{
    for (int i = 0; i < 4000; ++i) {
        if (lcdc(offset) == value)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

LONG presented_by(panelrenderer* filter)
{
    PresentationFigures figures {};
    filter->GetFigures(&figures);
    return figures.lPresented;
}

// Waits (bounded) until the renderer has put `count` pictures on a layer since it paused from
// stopped. A picture presented after one delivered later is impossible (the render thread takes
// them in order), so a wait for a following picture proves what an earlier one did.
bool wait_for_presented(panelrenderer* filter, LONG count)
{
    for (int i = 0; i < 4000; ++i) {
        if (presented_by(filter) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The display-memory blocks of pool 1 now.
std::vector<host::physmem::BlockRecord> display_blocks()
{
    auto blocks = host::physmem::blocks(host::physmem::PoolId::Msc0Pool1);
    return blocks.is_error() ? std::vector<host::physmem::BlockRecord> {} : blocks.value();
}

// Plays the decoder's part: connects with the CodecFrame subtype and takes samples from the input
// pin's own allocator. deliver() sends one picture, after which the tests read the layer registers
// the render thread writes and count the display buffers it keeps.
class Presentation : public Renderer {
protected:
    void SetUp() override
    {
        Renderer::SetUp();
        // Registers start from zero, so a value that a later wait finds was written during this
        // case.
        for (DWORD offset = 0; offset < LCDC_WINDOW_SIZE; offset += 4)
            set_lcdc(offset, 0);
        ASSERT_EQ(connect(MEDIASUBTYPE_CodecFrame), S_OK);
        ASSERT_EQ(input->GetAllocator(&pictures), S_OK);
        ASSERT_EQ(input->NotifyAllocator(pictures, FALSE), S_OK);
        // Three buffers of 4608 bytes, one 64x48 picture each: 3072 of luma and 1536 of chroma.
        // The size has to be set before Commit.
        ALLOCATOR_PROPERTIES request { 3, 64 * 48 * 3 / 2, 1, 0 }, actual {};
        ASSERT_EQ(pictures->SetProperties(&request, &actual), S_OK);
        ASSERT_EQ(pictures->Commit(), S_OK);
    }
    void TearDown() override
    {
        // Runs even when SetUp failed half way, hence the null checks. The filter is stopped
        // before its sample allocator is decommitted, and the base TearDown comes last because it
        // drops the filter.
        if (filter)
            filter->Stop();
        if (pictures) {
            pictures->Decommit();
            pictures->Release();
        }
        Renderer::TearDown();
    }
    // A grey 64x48 NV12 picture in one of the allocator's samples, described as the decoder does.
    HRESULT deliver(DWORD scan_mode = 1, bool preroll = false)
    {
        IMediaSample* sample = nullptr;
        // With flags 0 this waits while all three samples are in use. A failure becomes
        // E_UNEXPECTED, which the callers' S_OK checks catch.
        if (pictures->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK)
            return E_UNEXPECTED;
        BYTE* pixels = nullptr;
        sample->GetPointer(&pixels);
        // 0x80 in luma and chroma alike is a mid grey, not black, so a converted pixel is nonzero
        // in the display buffer.
        std::memset(pixels, 0x80, 64 * 48 * 3 / 2);
        IDecodedFrame* frame = nullptr;
        sample->QueryInterface(IID_IDecodedFrame, reinterpret_cast<void**>(&frame));
        IPhysMemSample* physical = nullptr;
        sample->QueryInterface(IID_IPhysMemSample, reinterpret_cast<void**>(&physical));
        const DWORD y = physical->GetPhysicalAddress();
        physical->Release();
        // NV12 keeps both chroma components interleaved in one plane, so the same address, 3072
        // bytes after the luma, is given twice.
        frame->SetFrameAddresses(y, y + 64 * 48, y + 64 * 48);
        frame->SetFrameSize(64, 48);
        frame->SetScanMode(scan_mode);
        // An empty crop rectangle; the widths the tests expect (4 x 64 = 256) count on the full
        // picture being shown.
        RECT crop { 0, 0, 0, 0 };
        frame->SetCropRect(&crop);
        frame->Release();
        sample->SetPreroll(preroll);
        HRESULT hr = input->Receive(sample);
        // Drops only this function's reference; a picture the renderer still needs must be held by
        // a reference of its own.
        sample->Release();
        return hr;
    }
    // Display buffers the renderer holds now (taken from its allocator and not back).
    int display_buffers_out()
    {
        // Counts by taking whatever is free, up to two, without waiting. With one picture on
        // screen the first GetBuffer succeeds and the second fails, so free is 1 and the result 1.
        // Any failure counts as a buffer out, so the figure means something only while the
        // allocator is committed.
        int free = 0;
        IMediaSample* taken[2] {};
        while (free < 2 && filter->ScreenAllocator()->GetBuffer(&taken[free], nullptr, nullptr, AM_GBF_NOWAIT) == S_OK)
            ++free;
        // Gives the probed buffers back, or the renderer would have none left for its next
        // picture.
        for (int i = 0; i < free; ++i)
            taken[i]->Release();
        return 2 - free;
    }

    // A counted reference from GetAllocator, released in TearDown.
    IMemAllocator* pictures {};
};

TEST_F(Presentation, PauseIsCompleteAtOnceAndTheFirstPictureIsConvertedNotDrawn)
{
    ASSERT_EQ(filter->Pause(), S_OK);
    FILTER_STATE state;
    // A timeout of 0 asks without waiting. The DirectShow base renderer would answer
    // VFW_S_STATE_INTERMEDIATE here until a first sample arrived.
    EXPECT_EQ(filter->GetState(0, &state), S_OK) << "no intermediate state while waiting for a picture";
    EXPECT_EQ(state, State_Paused);

    ASSERT_EQ(deliver(), S_OK);
    // The first-picture setup runs while paused; the layer is not drawn until Run.
    ASSERT_TRUE(wait_for_register(LCDC_START, 0x80000000));
    EXPECT_EQ(lcdc(0x78), 0u) << "paused: not drawn";
    EXPECT_EQ(lcdc(0xD8), 0x00FF0010u);
    EXPECT_EQ(lcdc(LayerBlock(1)) & 0x20000000, 0x20000000u);

    ASSERT_EQ(filter->Run(0), S_OK);
    // Nothing new is delivered after Run: the picture drawn is the one received while paused.
    ASSERT_TRUE(wait_for_register(0x78, LAYER_SHOWN)) << "the first picture after Run is drawn";
    // The size word holds the width in its low half and the height in its high half: 4 x 64 = 256,
    // and the panel's full 480 lines.
    const DWORD placed = lcdc(0x78 + LAYER_SIZE);
    EXPECT_EQ(placed, 256u | (480u << 16)) << "64x48 magnified four times on the 800x480 panel";
    // (800 - 256) / 2 = 272 in the low half centres the picture; the zero high half is the top
    // line.
    EXPECT_EQ(lcdc(0x78 + LAYER_POSITION), DWORD((800 - 256) / 2));
    // The layer's base register holds a physical address, so the display buffer can be mapped
    // straight from it.
    const DWORD buffer = lcdc(0x78 + LAYER_BASE0);
    auto pixels = host::physmem::map(buffer, 800 * 2);
    ASSERT_FALSE(pixels.is_error());
    uint16_t rgb565;
    std::memcpy(&rgb565, pixels.value(), 2);
    EXPECT_NE(rgb565, 0) << "the scaler wrote the grey picture into the display buffer";
    EXPECT_EQ(display_buffers_out(), 1) << "the picture on screen is held";

    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(lcdc(0x78), 0u) << "Stop switches the layer off";
    EXPECT_EQ(filter->ScreenAllocator()->GetBlockSize(nullptr), E_FAIL);
}

TEST_F(Presentation, PicturesWithNothingToShowAndPrerollTakeNoLayer)
{
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(deliver(0), S_OK) << "scan mode 0";
    EXPECT_EQ(display_buffers_out(), 0) << "no display buffer taken for it";

    // A preroll picture, then one to show: once the second is on the layer, the first has been
    // through the render thread without reaching the layer.
    ASSERT_EQ(deliver(1, true), S_OK) << "preroll";
    ASSERT_EQ(deliver(), S_OK);
    ASSERT_TRUE(wait_for_presented(filter, 1));
    EXPECT_EQ(lcdc(0x78), LAYER_SHOWN);
    EXPECT_EQ(presented_by(filter), 1) << "a preroll picture is not shown";
    EXPECT_EQ(display_buffers_out(), 1) << "nor kept: only the picture on screen is held";

    // A picture that arrives while Stop has already taken the display buffers away is skipped; the
    // next one, once there are buffers again, is the second picture on the layer.
    filter->ScreenAllocator()->Decommit();
    EXPECT_EQ(deliver(), S_OK);
    ASSERT_EQ(filter->ScreenAllocator()->Commit(), S_OK);
    ASSERT_EQ(deliver(), S_OK);
    ASSERT_TRUE(wait_for_presented(filter, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(presented_by(filter), 2) << "the picture without a display buffer was not shown";
}

TEST_F(Presentation, LayerChoiceAndDestinationRectangle)
{
    IVideoLayer* layer = nullptr;
    IVideoDestination* destination = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IVideoLayer, reinterpret_cast<void**>(&layer)), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IVideoDestination, reinterpret_cast<void**>(&destination)), S_OK);
    EXPECT_EQ(layer->SetLayer(3), E_INVALIDARG) << "past the register window";
    EXPECT_EQ(layer->SetLayer(1), S_OK);
    EXPECT_EQ(destination->SetDestination(99, 100, 50, 400, 240), S_OK);
    // Filled with 9 so that GetDestination must write the words, the two expected zeros included.
    DWORD words[6] { 9, 9, 9, 9, 9, 9 };
    EXPECT_EQ(destination->GetDestination(words), S_OK);
    // The 99 passed as first argument reads back as 0; left, top, width and height come back as
    // given.
    const DWORD expected[6] = { 0, 100, 50, 400, 240, 0 };
    EXPECT_EQ(std::memcmp(words, expected, sizeof words), 0);
    EXPECT_EQ(destination->GetDestination(nullptr), E_FAIL);
    EXPECT_EQ(destination->Reserved1(), E_FAIL);

    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(deliver(), S_OK);
    const DWORD b = LayerBlock(1);
    // The picture is 256 wide in a 400 wide rectangle, so it is centred at 100 + (400 - 256) / 2 =
    // 172, with its top at 50. Its height is the rectangle's 240.
    ASSERT_TRUE(wait_for_register(b + LAYER_POSITION, 172u | (50u << 16)));
    EXPECT_EQ(lcdc(b + LAYER_SIZE), 256u | (240u << 16));
    EXPECT_EQ(lcdc(0x78), 0u) << "layer 0 untouched";
    // A refused choice must leave layer 1 in use while running; the check after Stop relies on it.
    EXPECT_EQ(layer->SetLayer(7), E_INVALIDARG);
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(lcdc(b) & LAYER_SHOWN, 0u) << "Stop switches off the layer in use, layer 1";
    layer->Release();
    destination->Release();
}

TEST_F(Presentation, ALayerChangedWhilePlayingTakesThePictureAlongAndStopSwitchesOffTheLastOne)
{
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(deliver(), S_OK);
    ASSERT_TRUE(wait_for_presented(filter, 1));
    EXPECT_EQ(lcdc(LayerBlock(0)), LAYER_SHOWN);

    ASSERT_EQ(filter->SetLayer(2), S_OK);
    EXPECT_EQ(lcdc(LayerBlock(0)), LAYER_SHOWN) << "the change applies from the next picture";
    ASSERT_EQ(deliver(), S_OK);
    ASSERT_TRUE(wait_for_presented(filter, 2));
    EXPECT_EQ(lcdc(LayerBlock(2)), LAYER_SHOWN);
    EXPECT_EQ(lcdc(LayerBlock(0)), 0u) << "the old layer does not go on showing a buffer given back";

    // Chosen after the last picture: nothing was programmed there, so Stop leaves it alone and
    // switches off the layer it last programmed.
    ASSERT_EQ(filter->SetLayer(1), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(lcdc(LayerBlock(2)), 0u) << "the layer last programmed is switched off";
    EXPECT_EQ(lcdc(LayerBlock(1)), 0x20000000u) << "layer 1 keeps the first-picture setup's bit only";
    EXPECT_TRUE(display_blocks().empty()) << "and the display memory went back";
}

// The destination rectangle changes all the time on another thread: every picture is placed by the
// whole of one rectangle or the whole of the other, never by parts of both.
TEST_F(Presentation, EveryPictureIsPlacedByAWholeDestinationRectangle)
{
    std::atomic<bool> stop { false };
    std::thread steering([&] {
        while (!stop) {
            filter->SetDestination(0, 0, 0, 800, 480);
            filter->SetDestination(0, 100, 50, 400, 240);
        }
    });
    // 64x48 on (0, 0, 800, 480): 256x480 at 272,0; on (100, 50, 400, 240): 256x240 at 172,50.
    const std::pair<DWORD, DWORD> whole[2] = { { 272u, 256u | (480u << 16) }, { 172u | (50u << 16), 256u | (240u << 16) } };
    ASSERT_EQ(filter->Run(0), S_OK);
    int torn = 0;
    for (LONG i = 1; i <= 150; ++i) {
        ASSERT_EQ(deliver(), S_OK);
        ASSERT_TRUE(wait_for_presented(filter, i));
        const std::pair<DWORD, DWORD> placed { lcdc(LayerBlock(0) + LAYER_POSITION), lcdc(LayerBlock(0) + LAYER_SIZE) };
        torn += placed != whole[0] && placed != whole[1];
    }
    stop = true;
    steering.join();
    EXPECT_EQ(torn, 0) << "pictures placed by half of one rectangle and half of the other";
}

TEST_F(Presentation, HdmiIgnoresTheDestinationAndStopLeavesTheLayerOn)
{
    // The filter is already made and connected here, so it must pick up the HDMI settings later
    // than that. Renderer::SetUp removes HDMISet again for the next case.
    set_hdmi(1, 1280, 720);
    IVideoDestination* destination = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IVideoDestination, reinterpret_cast<void**>(&destination)), S_OK);
    destination->SetDestination(0, 100, 50, 400, 240);
    destination->Release();
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(deliver(), S_OK);
    // 256 wide and the full 720 lines of the output, centred at (1280 - 256) / 2 = 512; the
    // rectangle at 100, 50 plays no part.
    ASSERT_TRUE(wait_for_register(0x78 + LAYER_SIZE, 256u | (720u << 16)));
    EXPECT_EQ(lcdc(0x78 + LAYER_POSITION), DWORD((1280 - 256) / 2));
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(lcdc(0x78), LAYER_SHOWN) << "HDMI: Stop leaves the layer on";
}

// On HDMI the last picture stays on the external screen after Stop, and so does the display memory
// the layer names; it goes back once the layer is switched off or pointed elsewhere.
struct HdmiEnding {
    const char* name;
    enum { PanelStop, Destruction, NextPlayback } how;
};
void PrintTo(const HdmiEnding& c, std::ostream* os) { *os << c.name; }

class HdmiLastPicture : public Presentation, public testing::WithParamInterface<HdmiEnding> { };

TEST_P(HdmiLastPicture, KeepsItsMemoryUntilTheLayerLetsGo)
{
    set_hdmi(1, 1280, 720);
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(deliver(), S_OK);
    ASSERT_TRUE(wait_for_presented(filter, 1));
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(lcdc(0x78), LAYER_SHOWN);
    const DWORD shown = lcdc(0x78 + LAYER_BASE0);
    auto blocks = display_blocks();
    ASSERT_EQ(blocks.size(), 1u) << "the display memory is kept after Stop";
    EXPECT_TRUE(shown >= blocks[0].physical && shown < blocks[0].physical + blocks[0].size) << "the layer names it";

    switch (GetParam().how) {
    case HdmiEnding::PanelStop:
        set_hdmi(0, 0, 0);
        ASSERT_EQ(filter->Stop(), S_OK);
        break;
    case HdmiEnding::Destruction:
        input->Release();
        input = nullptr;
        filter->NonDelegatingRelease();
        filter = nullptr;
        break;
    case HdmiEnding::NextPlayback: {
        ASSERT_EQ(filter->Run(0), S_OK) << "the kept buffer's allocator commits again";
        ASSERT_EQ(pictures->Commit(), S_OK) << "as the decoder commits its own again";
        ASSERT_EQ(deliver(), S_OK);
        ASSERT_TRUE(wait_for_presented(filter, 1));
        EXPECT_NE(lcdc(0x78 + LAYER_BASE0), shown) << "the next picture went into the other buffer";
        set_hdmi(0, 0, 0);
        ASSERT_EQ(filter->Stop(), S_OK);
        break;
    }
    }
    EXPECT_EQ(lcdc(0x78), 0u) << "the layer is off";
    EXPECT_TRUE(display_blocks().empty()) << "and its memory went back";
}

const HdmiEnding k_hdmi_endings[] = {
    { "UntilAStopOnThePanel", HdmiEnding::PanelStop },
    { "UntilTheRendererGoes", HdmiEnding::Destruction },
    { "UntilTheNextPlayback", HdmiEnding::NextPlayback },
};
INSTANTIATE_TEST_SUITE_P(Endings, HdmiLastPicture, testing::ValuesIn(k_hdmi_endings),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Renderer, BufferHeldDescriptorsAreReadOnlyFromSamplesThatHoldOne)
{
    ASSERT_EQ(connect(MEDIASUBTYPE_PNL4), S_OK);
    IMemAllocator* standard = nullptr;
    ASSERT_EQ(input->GetAllocator(&standard), S_OK);
    ASSERT_EQ(input->NotifyAllocator(standard, FALSE), S_OK);
    ALLOCATOR_PROPERTIES request { 1, BUFFER_DESCRIPTOR_SIZE, 1, 0 }, actual {};
    ASSERT_EQ(standard->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(standard->Commit(), S_OK);
    set_lcdc(0x78, 0);
    ASSERT_EQ(filter->Run(0), S_OK);

    // A showable 64x48 interleaved picture; where it lies does not matter to the layer.
    const DWORD words[10] = { 0x40000000, 0x40000C00, 0x40000C00, 64, 48, 1, 0, 0, 0, 0 };
    for (LONG length : { BUFFER_DESCRIPTOR_SIZE - 4, BUFFER_DESCRIPTOR_SIZE }) {
        IMediaSample* sample = nullptr;
        ASSERT_EQ(standard->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        std::memcpy(buffer, words, sizeof words);
        sample->SetActualDataLength(length);
        EXPECT_EQ(input->Receive(sample), S_OK);
        sample->Release();
    }
    // The full descriptor is on the layer; the short one before it never was.
    ASSERT_TRUE(wait_for_presented(filter, 1));
    EXPECT_EQ(lcdc(0x78 + LAYER_SIZE), 256u | (480u << 16));
    EXPECT_EQ(presented_by(filter), 1) << "a sample shorter than a descriptor is skipped";
    filter->Stop();
    standard->Decommit();
    standard->Release();
}

TEST_F(Renderer, LatePicturesAreDrawnAtOnce)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, reinterpret_cast<void**>(&clock)), S_OK);
    ASSERT_EQ(filter->SetSyncSource(clock), S_OK);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    // Stream time 0 is now, so the times below are offsets from this moment in 100 ns units:
    // 10'000'000 is one second ahead, and each of the first three pictures lasts 40 ms.
    ASSERT_EQ(filter->Run(now), S_OK);
    struct Case {
        const char* what;
        REFERENCE_TIME start, stop;
        HRESULT expected;
    };
    // S_FALSE means wait for the clock, S_OK draw at once.
    const Case cases[] = {
        { "due later: wait for its time", 10'000'000, 10'400'000, S_FALSE },
        { "late by its whole duration: the base would drop it", -20'000'000, -19'600'000, S_OK },
        { "late again, straight after", -10'000'000, -9'600'000, S_OK },
        { "due now", -100, 400'000, S_OK },
    };
    for (auto& c : cases) {
        // The method takes pointers it may write through, so it gets copies of the constant
        // table's times.
        REFERENCE_TIME start = c.start, stop = c.stop;
        EXPECT_EQ(filter->ShouldDrawSampleNow(nullptr, &start, &stop), c.expected) << c.what;
    }
    // The filter lets go of the clock before the test does, and both before CoUninitialize, so
    // that the clock does not outlive COM.
    filter->Stop();
    filter->SetSyncSource(nullptr);
    clock->Release();
    CoUninitialize();
}

TEST(PresentationTypes, MediaTypesAndRegistrationRecord)
{
    HRESULT hr = S_OK;
    auto* filter = static_cast<panelrenderer*>(panelrenderer::CreateInstance(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    // CreateInstance returns an object with a count of zero; this reference keeps it alive and the
    // release at the end destroys it.
    filter->NonDelegatingAddRef();
    struct Case {
        const GUID* major;
        const GUID* subtype;
        HRESULT expected;
        DWORD code;
    };
    // The rows run in order on one filter. The two refused types expect the same code as the
    // accepted row just before them, so reordering changes what they check. The audio row has an
    // accepted subtype and fails on its major type alone.
    const Case cases[] = {
        { &MEDIATYPE_Video, &MEDIASUBTYPE_YV12, S_OK, SOURCE_FORMAT_YV12 },
        { &MEDIATYPE_Video, &MEDIASUBTYPE_CodecFrame, S_OK, SOURCE_FORMAT_CODEC_FRAME },
        { &MEDIATYPE_Video, &MEDIASUBTYPE_PNL4, S_OK, SOURCE_FORMAT_PNL4 },
        { &MEDIATYPE_Video, &MEDIASUBTYPE_BufferFrame, S_OK, SOURCE_FORMAT_BUFFER_FRAME },
        { &MEDIATYPE_Video, &k_rgb565, E_FAIL, SOURCE_FORMAT_BUFFER_FRAME },
        { &MEDIATYPE_Audio, &MEDIASUBTYPE_YV12, E_FAIL, SOURCE_FORMAT_BUFFER_FRAME },
    };
    for (auto& c : cases) {
        CMediaType type;
        type.majortype = *c.major;
        type.subtype = *c.subtype;
        EXPECT_EQ(filter->CheckMediaType(&type), c.expected);
        EXPECT_EQ(filter->SourceFormat(), c.code);
    }
    const AMOVIESETUP_FILTER* setup = filter->GetSetupData();
    EXPECT_EQ(*setup->clsID, CLSID_panelrenderer);
    EXPECT_EQ(setup->dwMerit, 0x00800802u);
    ASSERT_EQ(setup->nPins, 1u);
    EXPECT_EQ(std::u16string(setup->lpPin[0].strName), u"Input");
    // The pin is registered without a particular subtype, which leaves the choice of formats to
    // CheckMediaType.
    EXPECT_EQ(*setup->lpPin[0].lpMediaType[0].clsMinorType, GUID_NULL);
    EXPECT_EQ(filter->GetPin(1), nullptr);
    filter->NonDelegatingRelease();
}

} // namespace
