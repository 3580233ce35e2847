// "MSC0:" converts pictures exactly as libswscale run directly does, refuses requests naming memory
// outside physical memory without writing anything; the LCD controller's scan-out shows a layer where
// and as its registers say, and `devsim screencap` shows it over the windows (or alone on HDMI).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

extern "C" {
#include <libswscale/swscale.h>
}

#include "host/device.h"
#include "host/gdi.h"
#include "host/physmem.h"
#include "host/registry.h"
#include "lcdc/scanout.h"
#include "lcdc_registers.h"
#include "display_config.h"
#include "msc_protocol.h"
#include "pkfuncs.h"
#include "vcu_protocol.h"
#include "windows.h"

namespace {

using MemRequest = VPU_MEM_REQUEST_BLOCK;

// Each test gets two blocks of physical memory from the converter's driver: "pictures" (2 MB) for
// source frames and "display" (4 MB) for output and for the layers scanned out. Requests and
// registers take a block's physical address, while the test itself reads and writes through its
// virtual one.
class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        msc = CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(msc, INVALID_HANDLE_VALUE);
        // No output buffer is passed: the driver answers in the request block itself, so after the
        // call dwPhysical and dwVirtual describe the allocation and the block must be kept for
        // freeing it.
        pictures = { 0, MEM_COMMAND_ALLOCATE, 0, 0, 0x200000, 0 };
        display = { 1, MEM_COMMAND_ALLOCATE, 0, 0, 0x400000, 0 };
        ASSERT_TRUE(DeviceIoControl(msc, VPU_MEM_REQUEST, &pictures, sizeof pictures, nullptr, 0, nullptr, nullptr));
        ASSERT_TRUE(DeviceIoControl(msc, VPU_MEM_REQUEST, &display, sizeof display, nullptr, 0, nullptr, nullptr));
    }
    void TearDown() override
    {
        // A free request names the block by pool, physical and virtual address. It has to go out
        // before the handle it is sent through is closed.
        for (auto* block : { &pictures, &display }) {
            MemRequest back { block->dwPool, MEM_COMMAND_FREE, block->dwPhysical, block->dwVirtual, 0, 0 };
            DeviceIoControl(msc, VPU_MEM_REQUEST, &back, sizeof back, nullptr, 0, nullptr, nullptr);
        }
        CloseHandle(msc);
    }
    // The offset is in bytes and isn't checked against the block's size.
    uint8_t* at(const MemRequest& block, uint32_t offset) { return reinterpret_cast<uint8_t*>(uintptr_t(block.dwVirtual)) + offset; }

    HANDLE msc { INVALID_HANDLE_VALUE };
    MemRequest pictures {}, display {};
};

// A source picture with structure in all three planes.
void fill_source(uint8_t* memory, uint32_t size)
{
    // The second term shifts the pattern by 13 from one run of 256 bytes to the next (byte 0 is 0,
    // byte 256 is 13). Without it the pattern would repeat every 256 bytes, and reads misplaced by
    // a multiple of that would go unnoticed.
    for (uint32_t i = 0; i < size; ++i)
        memory[i] = uint8_t((i * 7 + (i >> 8) * 13) & 0xFF);
}

} // namespace

// Sends each frame through the driver, then runs libswscale over the same source bytes with the
// same geometry and bilinear filter. The two outputs must agree in every byte, padding included.
TEST_F(Display, ConvertsAsLibswscaleDoes)
{
    struct Case {
        const char* what;
        bool interleaved;
        uint32_t width, height, stride, out_width, out_height, out_line;
    };
    // Strides and line lengths are in bytes. An RGB565 line needs out_width * 2 of them, so the
    // last case has 200 bytes of pixels and 56 of padding in each 256-byte line.
    const Case cases[] = {
        { "interleaved, scaled up to the panel", true, 128, 72, 128, 800, 480, 1600 },
        { "interleaved, wider stride, scaled down", true, 160, 120, 176, 64, 48, 128 },
        { "planar, scaled up 4x", false, 176, 144, 176, 704, 480, 1408 },
        { "planar, longer output lines", false, 64, 48, 64, 100, 60, 256 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill_source(at(pictures, 0), 0x100000);
        // Padding must start as zero here because the expected buffer starts as zero too;
        // leftovers of the previous case would otherwise fail the comparison.
        std::memset(at(display, 0), 0, c.out_line * c.out_height);
        uint32_t luma = pictures.dwPhysical;
        // The planes lie one after the other. For the planar 176 x 144 case U starts at 176 * 144
        // = 25344 and V another 88 * 72 = 6336 bytes on, at 31680. Interleaved chroma is a single
        // plane, so U and V get the same address and the chroma stride equals the luma stride.
        uint32_t u = luma + c.stride * c.height;
        uint32_t v = c.interleaved ? u : u + (c.stride / 2) * (c.height / 2);
        uint32_t chroma_stride = c.interleaved ? c.stride : c.stride / 2;
        // Word order matters: 0 to 2 are output addresses, 3 to 5 output width, height and line
        // length, 8 to 10 source planes, 11 and 12 source size, 13 and 14 strides, 15 the source
        // layout and 16 the scan mode. The refusal test below picks words by these indices.
        uint32_t request[17] = { display.dwPhysical, display.dwPhysical + c.out_width * c.out_height,
            display.dwPhysical + c.out_width * c.out_height, c.out_width, c.out_height, c.out_line, 0, 0, luma, u, v, c.width,
            c.height, c.stride, chroma_stride, c.interleaved ? 0x0Bu : 0x00u, 1 };
        ASSERT_TRUE(DeviceIoControl(msc, MSC_CONVERT_FRAME, request, sizeof request, nullptr, 0, nullptr, nullptr)) << GetLastError();

        // The same conversion with libswscale directly.
        SwsContext* context = sws_getContext(int(c.width), int(c.height), c.interleaved ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P,
            int(c.out_width), int(c.out_height), AV_PIX_FMT_RGB565LE, SWS_BILINEAR, nullptr, nullptr, nullptr);
        ASSERT_NE(context, nullptr);
        // Physical plane addresses become offsets into the block again, since libswscale reads
        // through the virtual mapping. NV12 has only two planes, hence the null third one.
        const uint8_t* source[4] = { at(pictures, 0), at(pictures, u - luma), c.interleaved ? nullptr : at(pictures, v - luma), nullptr };
        int strides[4] = { int(c.stride), int(chroma_stride), c.interleaved ? 0 : int(chroma_stride), 0 };
        std::vector<uint8_t> expected(size_t(c.out_line) * c.out_height, 0);
        uint8_t* destination[4] = { expected.data(), nullptr, nullptr, nullptr };
        int destination_strides[4] = { int(c.out_line), 0, 0, 0 };
        sws_scale(context, source, strides, 0, int(c.height), destination, destination_strides);
        sws_freeContext(context);
        EXPECT_EQ(std::memcmp(at(display, 0), expected.data(), expected.size()), 0);
        // Something was drawn at all (the pattern is not black).
        EXPECT_NE(std::count(expected.begin(), expected.end(), 0), ptrdiff_t(expected.size()));
    }
}

// Breaks one thing at a time in a request that is otherwise accepted, and expects the matching
// error code with the destination left as it was.
TEST_F(Display, RefusesWithoutWriting)
{
    const uint32_t sentinel = 0xA5A5A5A5;
    // 64 x 48 in and out, with output lines of exactly 64 * 2 = 128 bytes. A fresh copy is built
    // for each case, so no change carries over into the next.
    auto good = [&] {
        return std::vector<uint32_t> { display.dwPhysical, 0, 0, 64, 48, 128, 0, 0, pictures.dwPhysical, pictures.dwPhysical + 64 * 48,
            pictures.dwPhysical + 64 * 48, 64, 48, 64, 64, 0x0B, 1 };
    };
    struct Case {
        const char* what;
        size_t word;
        uint32_t value;
        DWORD size;
        DWORD error;
    };
    // Each case overwrites one word. The chroma case starts 100 bytes before the end of memory, so
    // only a check of the plane's whole extent catches it, not one of its first address. The short
    // request rewrites word 0 with its own value: only the size differs, 64 bytes instead of 17 *
    // 4 = 68.
    const Case cases[] = {
        { "source outside physical memory", 8, 0x10000000, 68, ERROR_INVALID_ADDRESS },
        { "chroma running off the end of physical memory", 9, host::physmem::k_ram_base + host::physmem::ram_size() - 100, 68,
            ERROR_INVALID_ADDRESS },
        { "destination outside physical memory", 0, 0xE0000000, 68, ERROR_INVALID_ADDRESS },
        { "output lines shorter than 2 bytes a pixel", 5, 100, 68, ERROR_INVALID_PARAMETER },
        { "scan mode 0", 16, 0, 68, ERROR_INVALID_PARAMETER },
        { "odd source height", 12, 47, 68, ERROR_INVALID_PARAMETER },
        { "luma stride shorter than the line", 13, 32, 68, ERROR_INVALID_PARAMETER },
        { "short request", 0, display.dwPhysical, 64, ERROR_INSUFFICIENT_BUFFER },
    };
    for (auto& c : cases) {
        auto request = good();
        request[c.word] = c.value;
        // Fills the 128 * 48 bytes a successful conversion would cover; the first and last four
        // are looked at afterwards.
        std::memset(at(display, 0), 0xA5, 128 * 48);
        // Clears the error so that the code left by the previous case can't pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(msc, MSC_CONVERT_FRAME, request.data(), c.size, nullptr, 0, nullptr, nullptr)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        uint32_t first, last;
        std::memcpy(&first, at(display, 0), 4);
        std::memcpy(&last, at(display, 128 * 48 - 4), 4);
        EXPECT_EQ(first, sentinel) << c.what;
        EXPECT_EQ(last, sentinel) << c.what;
    }
    // The unchanged request must succeed, otherwise the refusals above might have come from
    // something other than the word each case changed.
    auto request = good();
    EXPECT_TRUE(DeviceIoControl(msc, MSC_CONVERT_FRAME, request.data(), 68, nullptr, 0, nullptr, nullptr));
}

namespace {

// The LCD controller's registers, mapped as the renderer maps them.
class Registers {
public:
    // Reserves an address range and has the controller's registers mapped into it. The request
    // carries the physical address in units of 256 bytes and the view's address in 32 bits. All
    // registers are then cleared, so a test starts with every layer off.
    Registers()
    {
        m_view = static_cast<volatile uint32_t*>(VirtualAlloc(nullptr, LCDC_WINDOW_SIZE, MEM_RESERVE, PAGE_NOACCESS));
        uint32_t map[3] = { LCDC_PHYSICAL >> 8, uint32_t(uintptr_t(m_view)), LCDC_WINDOW_SIZE };
        EXPECT_TRUE(KernelIoControl(IOCTL_MAP_PHYSICAL, map, sizeof map, nullptr, 0, nullptr));
        for (uint32_t offset = 0; offset < LCDC_WINDOW_SIZE; offset += 4)
            write(offset, 0);
    }
    // A test's local object is destroyed before the fixture's TearDown, so the layers go off
    // before the memory they show is freed. The registers must be cleared while the view is still
    // mapped.
    ~Registers()
    {
        for (uint32_t offset = 0; offset < LCDC_WINDOW_SIZE; offset += 4)
            write(offset, 0);
        VirtualFree(const_cast<uint32_t*>(m_view), 0, MEM_RELEASE);
    }
    // Offsets are in bytes and must be multiples of 4, as the view is indexed in 32-bit words.
    void write(uint32_t offset, uint32_t value) { m_view[offset / 4] = value; }
    // As the renderer presents a picture: base addresses, position, size, line offset, control last.
    void show(int layer, uint32_t address, int left, int top, int width, int height, uint32_t line)
    {
        // Register blocks are 0x38 bytes apart: layer 0 at 0x78, layer 1 at 0xB0, layer 2 at 0xE8.
        uint32_t block = 0x78 + 0x38 * uint32_t(layer);
        write(block + 0x0C, address);
        write(block + 0x14, address + uint32_t(width * height));
        write(block + 0x18, address + uint32_t(width * height));
        // Position and size pack the horizontal value in the low half and the vertical one in the
        // high half: (10, 20) becomes 0x0014000a, and 32 x 16 becomes 0x00100020.
        write(block + 0x04, uint32_t(left) | uint32_t(top) << 16);
        write(block + 0x08, uint32_t(width) | uint32_t(height) << 16);
        write(block + 0x1C, line);
        // The control word switches the layer on, so it comes last: a reader in another process,
        // such as the recorder, then finds the new layer's address and geometry already in place.
        write(block + 0x00, 0x1000811A);
    }

private:
    // Volatile because others read these registers: the compiler must not drop or merge the
    // stores.
    volatile uint32_t* m_view;
};

// An RGB565 picture of one colour, with a different last pixel on each line.
void paint(uint8_t* memory, int width, int height, uint32_t line, uint16_t colour, uint16_t edge)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The odd last pixel shows up a scan-out that steps by the wrong line length, which a
            // picture of one colour would hide.
            uint16_t p = x == width - 1 ? edge : colour;
            std::memcpy(memory + size_t(y) * line + size_t(x) * 2, &p, 2);
        }
    }
}

// The same colours as the RGB565 values painted, as 24-bit RGB: 0xF800 is red, 0x07E0 green,
// 0x001F blue and 0xFFFF white.
constexpr uint32_t k_red = 0xFF0000, k_blue = 0x0000FF, k_white = 0xFFFFFF, k_green = 0x00FF00;

std::string devsim() { return std::string(TAVRO_BIN_DIR) + "/devsim"; }

} // namespace

TEST_F(Display, ScanOutShowsLayersAsTheirRegistersSay)
{
    Registers registers;
    // Layer 0: 40 x 30 red at (100, 50), lines of 96 bytes (longer than the picture's 80).
    paint(at(display, 0), 40, 30, 96, 0xF800, 0xFFFF);
    // Layer 2: 20 x 10 blue at (130, 70), overlapping layer 0's lower right corner.
    paint(at(display, 0x10000), 20, 10, 40, 0x001F, 0x001F);
    registers.show(0, display.dwPhysical, 100, 50, 40, 30, 96);
    registers.show(2, display.dwPhysical + 0x10000, 130, 70, 20, 10, 40);

    auto screen = devices::lcdc::capture_output();
    ASSERT_FALSE(screen.is_error());
    auto& s = screen.value();
    ASSERT_EQ(s.width, 800);
    auto pixel = [&](int x, int y) { return s.pixels[size_t(y) * size_t(s.width) + size_t(x)]; };
    struct Probe {
        const char* what;
        int x, y;
        uint32_t expected;
    };
    // Layer 0 covers x 100 to 139 and y 50 to 79, layer 2 x 130 to 149 and y 70 to 79. The white
    // probe on the second line checks the line offset: with lines of 80 bytes instead of 96 that
    // pixel would come from byte 158, which is red.
    const Probe probes[] = {
        { "layer 0's first pixel", 100, 50, k_red },
        { "left of layer 0", 99, 50, 0 },
        { "above layer 0", 100, 49, 0 },
        { "layer 0's last pixel of a line (line offset honoured)", 139, 51, k_white },
        { "right of layer 0", 140, 51, 0 },
        { "layer 0's last line", 101, 79, k_red },
        { "below layer 0", 101, 80, 0 },
        { "layer 2 covers layer 0", 130, 70, k_blue },
        { "layer 2 beyond layer 0", 149, 79, k_blue },
    };
    for (auto& probe : probes)
        EXPECT_EQ(pixel(probe.x, probe.y), probe.expected) << probe.what;

    // Control word 0 switches a layer off; so does a control word without its enable bit.
    registers.write(0x78, 0);
    // 0xE8 is layer 2's control word. Addresses, position and size stay as they were, so the
    // control words alone decide that both probed pixels turn black.
    registers.write(0xE8, 0x20000000);
    auto off = devices::lcdc::capture_output();
    ASSERT_FALSE(off.is_error());
    EXPECT_EQ(off.value().pixels[size_t(50) * 800 + 100], 0u);
    EXPECT_EQ(off.value().pixels[size_t(70) * 800 + 130], 0u);
}

// Goes through the devsim command, a separate process that is told the device's directory, and
// checks the picture it writes. The layer is expected at the same coordinates on the panel and on
// HDMI.
TEST_F(Display, ScreencapShowsTheLayerOverTheWindowsOrOnHdmi)
{
    Registers registers;
    paint(at(display, 0), 64, 48, 128, 0x07E0, 0x07E0);
    registers.show(0, display.dwPhysical, 300, 200, 64, 48, 128);
    auto png = host::device_root() / "screen.png";
    std::string command = devsim() + " -C '" + host::device_root().string() + "' screencap '" + png.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto picture = host::gdi::read_png(png);
    ASSERT_FALSE(picture.is_error());
    EXPECT_EQ(picture.value().width(), 800);
    // The mask leaves the 24 colour bits. The layer spans x 300 to 363 and y 200 to 247, so these
    // probes are its first and last pixel and the black one just right of it.
    EXPECT_EQ(picture.value().pixel(300, 200) & 0xFFFFFF, k_green);
    EXPECT_EQ(picture.value().pixel(363, 247) & 0xFFFFFF, k_green);
    EXPECT_EQ(picture.value().pixel(364, 247) & 0xFFFFFF, 0u);

    // While HDMI is on, the output is the HDMI one at its size.
    const char* key = "HKLM\\" DISPLAY_DRIVER_KEY;
    ASSERT_FALSE(host::registry::set_dword(key, DISPLAY_HDMI_SET, 1).is_error());
    ASSERT_FALSE(host::registry::set_dword(key, DISPLAY_HDMI_WIDTH, 1280).is_error());
    ASSERT_FALSE(host::registry::set_dword(key, DISPLAY_HDMI_HEIGHT, 720).is_error());
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto hdmi = host::gdi::read_png(png);
    ASSERT_FALSE(hdmi.is_error());
    EXPECT_EQ(hdmi.value().width(), 1280);
    EXPECT_EQ(hdmi.value().height(), 720);
    EXPECT_EQ(hdmi.value().pixel(300, 200) & 0xFFFFFF, k_green);
    // "HDMISet" 0: the panel again.
    ASSERT_FALSE(host::registry::set_dword(key, DISPLAY_HDMI_SET, 0).is_error());
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto panel = host::gdi::read_png(png);
    ASSERT_FALSE(panel.is_error());
    EXPECT_EQ(panel.value().width(), 800);
    // Removes the key, so that no HDMI setting made here stays in the device's registry.
    ASSERT_FALSE(host::registry::delete_key(key).is_error());
}

namespace {

// Tab-separated fields of each line of record.txt, as far as it is written.
std::vector<std::vector<std::string>> record_lines(const std::filesystem::path& dir)
{
    // If the file doesn't exist yet the loop reads nothing and the result is empty, which lets
    // callers poll before the recorder has written anything.
    std::ifstream index(dir / "record.txt");
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(index, line);) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        // What follows the last tab, or the whole line if it has none, so every line yields at
        // least one field.
        fields.push_back(line.substr(start));
        lines.push_back(fields);
    }
    return lines;
}

// Until `done` holds, looking every 10 ms for at most a minute.
bool wait_for(const std::function<bool()>& done)
{
    for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1); std::chrono::steady_clock::now() < end;) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, in case the condition came true during the final sleep.
    return done();
}

// A recorder still running when the test ends early is ended with it.
struct Child {
    pid_t pid { -1 };
    // Only a positive pid is signalled, as kill with -1 would address every process it may reach.
    // The test sets pid back to -1 once it has waited for the recorder itself.
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

// Runs "devsim record" beside the test and changes the registers step by step, waiting for each
// picture to be listed before the next change. An interrupt then ends the recorder, and its
// summary, index and pictures are compared with the four changes made.
TEST_F(Display, RecordSavesEveryPictureThatReachesTheScreen)
{
    Registers registers;
    paint(at(display, 0), 32, 16, 64, 0xF800, 0xF800);        // red
    paint(at(display, 0x200000), 32, 16, 64, 0x001F, 0x001F); // blue
    paint(at(display, 0x300000), 32, 16, 64, 0x07E0, 0x07E0); // green
    auto dir = host::device_root() / "recording";
    auto out = host::device_root() / "record-out.txt";
    // Ended by an interrupt once every change is in, however long a busy machine took.
    std::string program = devsim(), root = host::device_root().string(), where = dir.string();
    // The 600 seconds outlast the five waits below, which take at most a minute each, so the
    // interrupt ends the recording and not the time limit.
    std::vector<char*> argv = { program.data(), const_cast<char*>("-C"), root.data(), const_cast<char*>("record"),
        where.data(), const_cast<char*>("--seconds"), const_cast<char*>("600"), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the recorder's standard output to a file, from which its summary is read after it has
    // ended.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child recorder;
    int spawned = posix_spawn(&recorder.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Waits for at least n lines; that there are no extra ones is checked once the recorder has
    // ended.
    auto recorded = [&](size_t n) { return wait_for([&] { return record_lines(dir).size() >= n; }); };
    // Each change once the recorder has shown the one before it: whatever the recorder's first look
    // finds counts as a change, so the index being there is start enough.
    EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(dir / "record.txt"); }));
    // Red, then blue (a change of base address).
    registers.show(0, display.dwPhysical, 10, 20, 32, 16, 64);
    EXPECT_TRUE(recorded(1));
    registers.show(0, display.dwPhysical + 0x200000, 10, 20, 32, 16, 64);
    EXPECT_TRUE(recorded(2));
    // Off, then green on layer 1: the look that sees layer 1 come on sees layer 0 off as well.
    registers.write(0x78, 0);
    registers.show(1, display.dwPhysical + 0x300000, 10, 20, 32, 16, 64);
    EXPECT_TRUE(recorded(3));
    // Layer 1 off and layer 0 on again at the same address: switched on, so recorded again.
    registers.write(0x78 + 0x38, 0);
    registers.show(0, display.dwPhysical + 0x200000, 10, 20, 32, 16, 64);
    EXPECT_TRUE(recorded(4));
    kill(recorder.pid, SIGINT);
    int status = -1;
    // Blocks until the recorder is gone, so the summary and the index read below are finished
    // files.
    ASSERT_EQ(waitpid(recorder.pid, &status, 0), recorder.pid);
    recorder.pid = -1;
    // The recorder must handle the interrupt and exit by itself; being killed by the signal would
    // fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream said(out);
    std::string summary;
    std::getline(said, summary);
    EXPECT_EQ(summary, "4 pictures recorded, 0 missed");

    auto lines = record_lines(dir);
    ASSERT_EQ(lines.size(), 4u);
    // The fourth picture is blue again, as layer 0 returns with the base address it had in the
    // second.
    const uint32_t expected_colour[] = { k_red, k_blue, k_green, k_blue };
    const uint32_t expected_base[] = { display.dwPhysical, display.dwPhysical + 0x200000, display.dwPhysical + 0x300000,
        display.dwPhysical + 0x200000 };
    // The trailing space ends the number, so "layer=1 " can't match a longer one.
    const char* expected_layer[] = { "layer=0 ", "layer=0 ", "layer=1 ", "layer=0 " };
    // Starts below zero so that a first picture at 0 seconds passes; after that the times must
    // strictly rise.
    double previous = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The fields are the time in seconds, the picture's file name and the layer's registers as
        // text.
        ASSERT_EQ(lines[i].size(), 3u) << "line " << i;
        double seconds = std::stod(lines[i][0]);
        EXPECT_GT(seconds, previous) << "line " << i;
        previous = seconds;
        char base[32];
        snprintf(base, sizeof base, "base0=0x%08x", expected_base[i]);
        EXPECT_NE(lines[i][2].find(base), std::string::npos) << lines[i][2];
        EXPECT_EQ(lines[i][2].rfind(expected_layer[i], 0), 0u) << lines[i][2];
        EXPECT_NE(lines[i][2].find("position=0x0014000a size=0x00100020"), std::string::npos) << lines[i][2];
        auto picture = host::gdi::read_png(dir / lines[i][1]);
        ASSERT_FALSE(picture.is_error()) << lines[i][1];
        // The text shows which registers the recorder saw, the pixel that the saved picture came
        // from that memory. (10, 20) is the layer's first pixel, (9, 20) the black one left of it.
        EXPECT_EQ(picture.value().pixel(10, 20) & 0xFFFFFF, expected_colour[i]) << "line " << i;
        EXPECT_EQ(picture.value().pixel(9, 20) & 0xFFFFFF, 0u) << "line " << i;
    }
}
