// record: every picture that reaches the screen, with its time and the layer registers that put it
// there, for playback checks.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "command.h"
#include "screen_recording.h"
#include "host/gdi.h"
#include "lcdc/scanout.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
    uint64_t microseconds;
    devices::lcdc::Layer layer; // the layer whose base address changed
    devices::lcdc::Screen screen;
};

// PNG encoding is slower than a picture period: pictures are taken at once and written behind.
class Writer {
public:
    explicit Writer(std::filesystem::path dir)
        : m_dir(std::move(dir))
        , m_index(m_dir / "record.txt")
        , m_thread([this] { run(); })
    {
    }
    ~Writer() { finish(); }

    void add(Picture picture)
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back(std::move(picture));
        m_wake.notify_one();
    }

    void finish()
    {
        {
            std::lock_guard guard(m_lock);
            m_done = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    bool failed() const { return m_failed; }
    size_t written() const { return m_written; }

private:
    void run()
    {
        for (;;) {
            Picture picture;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [this] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                picture = std::move(m_queue.front());
                m_queue.pop_front();
            }
            char name[32];
            snprintf(name, sizeof name, "%010llu.png", static_cast<unsigned long long>(picture.microseconds));
            host::gdi::Surface surface;
            surface.pixels = picture.screen.pixels.data();
            surface.width = picture.screen.width;
            surface.height = picture.screen.height;
            surface.stride_pixels = picture.screen.width;
            if (host::gdi::write_png(m_dir / name, surface).is_error())
                m_failed = true;
            char time[32];
            snprintf(time, sizeof time, "%llu.%06llu", static_cast<unsigned long long>(picture.microseconds / 1000000),
                static_cast<unsigned long long>(picture.microseconds % 1000000));
            m_index << time << '\t' << name << '\t' << picture.layer.describe() << '\n' << std::flush;
            ++m_written;
        }
    }

    std::filesystem::path m_dir;
    std::ofstream m_index;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Picture> m_queue;
    bool m_done { false };
    bool m_failed { false };
    size_t m_written { 0 };
    std::thread m_thread;
};

host::ErrorOr<int> record_command(Invocation& invocation)
{
    std::optional<std::filesystem::path> dir;
    uint64_t seconds = 10;
    auto& args = invocation.args;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds") {
            auto value = parse_number(TRY(option_value(args, i)), 24 * 3600);
            if (!value || *value == 0)
                return usage_error("--seconds takes a whole number of seconds, 1 or more");
            seconds = *value;
        } else if (!dir && args[i].rfind("--", 0) != 0) {
            dir = args[i];
        } else {
            return usage_error("unexpected argument " + args[i]);
        }
    }
    if (!dir)
        return usage_error("where to? record DIR [--seconds S]");
    auto end = Clock::now() + std::chrono::seconds(seconds);
    size_t written = TRY(record_screen(*dir, [&] { return Clock::now() < end; }));
    printf("%zu pictures\n", written);
    return 0;
}

} // namespace

host::ErrorOr<size_t> record_screen(const std::filesystem::path& dir, const std::function<bool()>& go_on)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return failure("cannot make " + dir.string() + ": " + ec.message());

    Writer writer(dir);
    uint32_t shown[devices::lcdc::k_layers] = {}; // base address on screen per layer; 0 while off
    auto start = Clock::now();
    while (go_on()) {
        auto layers = TRY(devices::lcdc::read_layers());
        for (auto& layer : layers) {
            uint32_t now = layer.enabled() ? layer.base0 : 0;
            if (now == shown[layer.index])
                continue;
            if (!now) {
                shown[layer.index] = now;
                continue;
            }
            auto microseconds = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
            auto screen = TRY(devices::lcdc::capture_output());
            // A layer pointed elsewhere while the screen was taken (a busy machine) may have put the
            // next picture into it: that capture is not the picture of this time and is dropped; the
            // next look finds the new picture.
            auto after = TRY(devices::lcdc::read_layers());
            const auto& again = after[size_t(layer.index)];
            if ((again.enabled() ? again.base0 : 0) != now)
                continue;
            shown[layer.index] = now;
            writer.add(Picture { microseconds, layer, std::move(screen) });
        }
        // Well inside a picture period: a shown buffer stays untouched until the next one is shown.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.finish();
    if (writer.failed())
        return failure("cannot write the pictures into " + dir.string());
    return writer.written();
}

DEVSIM_COMMAND(record, {
    .name = "record",
    .usage = "record DIR [--seconds S]",
    .summary = "save every picture that reaches the screen, with its time",
    .help = "Watches the LCD controller for S seconds (default 10). Whenever an overlay layer is switched on\n"
            "or its base address 0 changes, the screen as `screencap` shows it is saved as DIR/TTTTTTTTTT.png\n"
            "(T: microseconds since the recording started) and a line is added to DIR/record.txt:\n"
            "the time in seconds, the file name and the layer's registers, tab-separated:\n"
            "  0.033367<TAB>0000033367.png<TAB>layer=0 control=0x1000811a position=... size=... base0=...\n"
            "Prints the number of pictures at the end.",
    .handler = record_command,
});

} // namespace devsim
