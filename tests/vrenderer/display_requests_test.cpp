// The renderer's requests to the display hardware: the scale-and-convert request for each source
// format, buffer-held picture descriptors, the LCD controller's register writes in their order, and
// the mapped register window.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "host/physmem.h"
#include "layer_registers.h"
#include "picture_descriptor.h"
#include "register_window.h"
#include "scaler_request.h"
#include "test_device.h"

namespace {

TEST(ConvertFrame, RequestWordsForEachSourceFormat)
{
    struct Case {
        const char* what;
        DWORD code;
        DWORD u, v;
        DWORD format, chroma_stride;
    };
    // U equal to V means interleaved chroma, with a stride of the full 720; separate planes have
    // half, 360. For YV12 interleaving also turns the format from 0 into 8, while the codec
    // frame's 0x0B stays the same either way.
    const Case cases[] = {
        { "YV12, planar", SOURCE_FORMAT_YV12, 0x30100000, 0x30140000, 0, 360 },
        { "YV12, interleaved", SOURCE_FORMAT_YV12, 0x30100000, 0x30100000, 8, 720 },
        { "codec frame, interleaved", SOURCE_FORMAT_CODEC_FRAME, 0x30100000, 0x30100000, 0x0B, 720 },
        { "codec frame, planar keeps bit 3", SOURCE_FORMAT_CODEC_FRAME, 0x30100000, 0x30140000, 0x0B, 360 },
        { "PNL4, interleaved", SOURCE_FORMAT_PNL4, 0x30100000, 0x30100000, 0x0B, 720 },
        { "buffer frame, planar", SOURCE_FORMAT_BUFFER_FRAME, 0x30100000, 0x30140000, 2, 360 },
    };
    for (auto& c : cases) {
        FrameDescriptor frame { 0x30000000, c.u, c.v, 720, 480, 1, 0, 0 };
        MSC_CONVERT_FRAME_REQUEST request = FillConvertFrame(frame, 720, 480, c.code, 0x40000000, { 0, 0, 800, 480 });
        // The output's chroma address follows 800 * 480 = 0x5DC00 bytes of luma, hence 0x4005DC00,
        // given twice. 1600 is twice the output width.
        const DWORD expected[17] = { 0x40000000, 0x4005DC00, 0x4005DC00, 800, 480, 1600, 0, 0, 0x30000000, c.u, c.v, 720,
            480, 720, c.chroma_stride, c.format, 1 };
        DWORD words[17];
        // Compared as raw words, so a field moved within the request fails the test even if its
        // value is right.
        std::memcpy(words, &request, sizeof words);
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ(words[i], expected[i]) << c.what << ", word " << i;
    }
}

TEST(ConvertFrame, VisibleSizeAndScanModeGoToTheScaler)
{
    // The frame is 1088x1088 in memory, of which 1072x1080 is visible. The two differ so that a
    // mix-up of stride and source size shows.
    FrameDescriptor frame { 0x30000000, 0x30200000, 0x30200000, 1088, 1088, 3, 8, 8 };
    MSC_CONVERT_FRAME_REQUEST request = FillConvertFrame(frame, 1072, 1080, SOURCE_FORMAT_CODEC_FRAME, 0x40200000, { 48, 0, 704, 480 });
    EXPECT_EQ(request.dwSourceWidth, 1072u);
    EXPECT_EQ(request.dwSourceHeight, 1080u);
    EXPECT_EQ(request.dwLumaStride, 1088u) << "the stride is the frame's width, not the visible one";
    EXPECT_EQ(request.dwScanMode, 3u);
    EXPECT_EQ(request.dwOutputWidth, 704u) << "the placement's size, not its position";
    // 704 * 480 = 0x52800, so the chroma starts at 0x40252800.
    EXPECT_EQ(request.dwDestination[1], 0x40200000u + 704 * 480);
}

TEST(BufferDescriptor, ReadOnlyFromABufferThatHoldsOne)
{
    // Ten words, 40 bytes. 0xDEAD and 0xBEEF stand at the two offsets that must be skipped, so
    // reading a crop from the wrong word would show.
    DWORD words[10] = { 0x30000000, 0x30100000, 0x30100000, 720, 576, 1, 0xDEAD, 16, 0xBEEF, 2 };
    FrameDescriptor frame {};
    ASSERT_TRUE(ReadBufferDescriptor(reinterpret_cast<BYTE*>(words), sizeof words, &frame));
    EXPECT_EQ(frame.dwYAddress, 0x30000000u);
    EXPECT_EQ(frame.dwVAddress, 0x30100000u);
    EXPECT_EQ(frame.dwWidth, 720u);
    EXPECT_EQ(frame.dwHeight, 576u);
    EXPECT_EQ(frame.dwScanMode, 1u);
    EXPECT_EQ(frame.dwCropRight, 16u) << "the word at 0x1C; 0x18 is not read";
    EXPECT_EQ(frame.dwCropBottom, 2u) << "the word at 0x24; 0x20 is not read";

    // Filled with 9s to show that a refusal leaves the output alone. One byte short, 39, is
    // refused, and so is a null buffer whatever length is given with it.
    FrameDescriptor untouched { 9, 9, 9, 9, 9, 9, 9, 9 };
    EXPECT_FALSE(ReadBufferDescriptor(reinterpret_cast<BYTE*>(words), sizeof words - 1, &untouched));
    EXPECT_FALSE(ReadBufferDescriptor(nullptr, 64, &untouched));
    EXPECT_EQ(untouched.dwWidth, 9u);
}

// Every read and write, in order, over a block of register values.
struct RecordedRegisters {
    // One entry for each 32-bit register, so offset 0xB0 is entry 44.
    DWORD values[LCDC_WINDOW_SIZE / 4] {};
    std::vector<std::pair<DWORD, DWORD>> writes;
    // Read and Write take the same arguments as those of cPhysicalAddress, so the register
    // functions run on either.
    DWORD Read(DWORD offset) { return values[offset / 4]; }
    void Write(DWORD offset, DWORD value)
    {
        EXPECT_LT(offset, LCDC_WINDOW_SIZE);
        values[offset / 4] = value;
        writes.emplace_back(offset, value);
    }
};

TEST(LcdRegisters, PresentationWritesEachLayersBlockControlWordLast)
{
    for (DWORD layer = 0; layer < LCDC_LAYERS; ++layer) {
        RecordedRegisters registers;
        PresentOnLayer(registers, layer, 0x40000000, { 48, 10, 800, 480 });
        // The blocks lie 0x38 apart: 0x78, 0xB0 and 0xE8 for layers 0, 1 and 2.
        const DWORD b = 0x78 + 0x38 * layer;
        // Position and size carry the vertical value in the upper half: 480 and 800 make
        // 0x01E00320. The control word comes last, when the addresses, position, size and line
        // offset it puts into use are all written.
        const std::vector<std::pair<DWORD, DWORD>> expected = {
            { b + 0x0C, 0x40000000 },
            { b + 0x14, 0x4005DC00 },
            { b + 0x18, 0x4005DC00 },
            { b + 0x04, 48 | (10 << 16) },
            { b + 0x08, 0x01E00320 },
            { b + 0x1C, 1600 },
            { b + 0x00, 0x1000811A },
        };
        EXPECT_EQ(registers.writes, expected) << "layer " << layer;
    }
    RecordedRegisters registers;
    PresentOnLayer(registers, 2, 0x40000000, { 0, 0, 800, 480 });
    EXPECT_EQ(registers.writes.back().first, 0xE8u);
    EXPECT_EQ(registers.writes[5].first, 0x104u) << "layer 2's line offset, the last word of the window's blocks";
}

TEST(LcdRegisters, FirstPictureSetupAndStop)
{
    RecordedRegisters registers;
    // The low four bits go from 0100 to 1010: bits 1 and 3 are set, bit 2 is cleared, and the rest
    // must come through unchanged.
    registers.values[0] = 0xFFFFFFF4; // bits 1 and 3 clear, bit 2 set
    // Layer 1's control word. The setup adds bit 29 to what it reads here, giving 0x3000811A, so
    // the layer's other bits must survive.
    registers.values[0xB0 / 4] = 0x1000811A;
    FirstPictureSetup(registers);
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        { 0x00, 0xFFFFFFFA },
        { 0xD8, 0x00FF0010 },
        { 0xDC, 0x00FF0000 },
        { 0xE0, 0x00FF0010 },
        { 0xB0, 0x3000811A },
        { 0x04, 0x80000000 },
    };
    EXPECT_EQ(registers.writes, expected);

    for (DWORD layer = 0; layer < LCDC_LAYERS; ++layer) {
        RecordedRegisters stopped;
        SwitchLayerOff(stopped, layer);
        // Switching off is a single write of zero to the layer's control word; the rest of its
        // block is not written.
        EXPECT_EQ(stopped.writes, (std::vector<std::pair<DWORD, DWORD>> { { 0x78 + 0x38 * layer, 0 } }));
    }
}

TEST(RegisterWindow, MapsTheControllersRegistersOnce)
{
    // A second mapping of the same registers, made apart from the window under test, so that its
    // writes are seen from outside and not just read back through itself.
    auto seen = host::physmem::map(LCDC_PHYSICAL, LCDC_WINDOW_SIZE);
    ASSERT_FALSE(seen.is_error());
    {
        cPhysicalAddress window(LCDC_PHYSICAL, LCDC_WINDOW_SIZE);
        EXPECT_FALSE(window.Close()) << "nothing mapped yet";
        ASSERT_TRUE(window.Open());
        const DWORD mapped = window.GetVirtual();
        EXPECT_NE(mapped, 0u);
        // The refused call must neither replace nor drop the mapping. It also leaves the log line
        // looked for at the end.
        EXPECT_FALSE(window.Open()) << "already open";
        EXPECT_EQ(window.GetVirtual(), mapped) << "the mapping stays";

        PresentOnLayer(window, 1, 0x40000000, { 0, 0, 800, 480 });
        DWORD control;
        std::memcpy(&control, seen.value() + 0xB0, 4);
        EXPECT_EQ(control, 0x1000811Au) << "writes land in the controller's registers";
        EXPECT_EQ(window.Read(0xB0), 0x1000811Au);
        // The first offset outside the window. The write is dropped and a read there gives 0.
        window.Write(LCDC_WINDOW_SIZE, 0x12345678); // past the window: not written
        EXPECT_EQ(window.Read(LCDC_WINDOW_SIZE), 0u);
    }
    bool already = false;
    for (auto& line : test::debug_log_lines())
        already = already || line.find("[arc][FAIL]cPhysicalAddress::Already Open f0204000") != std::string::npos;
    EXPECT_TRUE(already);
}

} // namespace
