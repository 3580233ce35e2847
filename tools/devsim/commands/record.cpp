// record: every picture that reaches the screen, with its time and the layer registers that put it
// there, for playback checks.
//
// The renderer writes the LCD controller's registers as plain stores into the shared register page,
// as a driver writes a memory-mapped device: no write passes through code of ours, so nothing can
// announce a change, and the recorder looks at the registers every half millisecond. Whatever it
// does on seeing a change must end well inside the time the picture stays shown (a picture period,
// and the renderer keeps the old buffer 12 ms past the next one): so the watcher only copies the
// shown layers' memory (at most a few MiB, a fraction of a millisecond) and checks that the
// registers are still what they were when it began; decoding, composing the screen and PNG encoding
// happen behind, on a writer thread that works through a queue of such copies, bounded in bytes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "command.h"
#include "screen_recording.h"
#include "host/gdi.h"
#include "lcdc/scanout.h"
#include "lcdc_registers.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;
using devices::lcdc::Layer;

// The copies waiting for the writer hold at most this much. At 1280x720 that is some 140 pictures,
// over four seconds of a film at 30 pictures/s with no picture written meanwhile.
constexpr size_t k_queue_bytes = 256u << 20;
// Copies torn by register writes in progress are taken again this often before the picture counts
// as missed.
constexpr int k_copy_attempts = 8;
constexpr auto k_look_interval = std::chrono::microseconds(500);

// The registers of the whole controller at one moment and the memory of every layer they show, as
// it was while they stayed so.
struct Copy {
    uint64_t microseconds { 0 };
    std::vector<Layer> layers;
    std::vector<int> changed; // the layers switched on or pointed elsewhere at this moment
    std::vector<uint8_t> bytes;
    size_t offset[LCDC_LAYERS] {};
    bool shown[LCDC_LAYERS] {};
};

class Writer {
public:
    explicit Writer(std::filesystem::path dir)
        : m_dir(std::move(dir))
        , m_index(m_dir / "record.txt")
        , m_thread([this] { run(); })
    {
    }
    ~Writer() { finish(); }

    // Storage for a copy of `size` bytes, from the copies already written where one is large enough;
    // nothing when the queue holds its limit.
    std::optional<std::vector<uint8_t>> buffer(size_t size)
    {
        std::lock_guard guard(m_lock);
        for (size_t i = 0; i < m_spare.size(); ++i) {
            if (m_spare[i].capacity() >= size) {
                auto spare = std::move(m_spare[i]);
                m_spare.erase(m_spare.begin() + long(i));
                spare.resize(size);
                return spare;
            }
        }
        // Spare buffers too small for this picture make room for one that fits.
        while (m_held + size > k_queue_bytes && !m_spare.empty()) {
            m_held -= m_spare.back().capacity();
            m_spare.pop_back();
        }
        if (m_held + size > k_queue_bytes)
            return std::nullopt;
        std::vector<uint8_t> fresh(size);
        m_held += fresh.capacity();
        return fresh;
    }

    // A buffer that was not used goes back.
    void give_back(std::vector<uint8_t> bytes)
    {
        std::lock_guard guard(m_lock);
        m_spare.push_back(std::move(bytes));
    }

    void add(Copy copy)
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back(std::move(copy));
        m_wake.notify_one();
    }

    // Writes out every copy still queued, then ends the writer.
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

    const std::optional<host::Error>& error() const { return m_error; }
    size_t written() const { return m_written; }

private:
    void run()
    {
        for (;;) {
            Copy copy;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [this] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                copy = std::move(m_queue.front());
                m_queue.pop_front();
            }
            write(copy);
            give_back(std::move(copy.bytes));
        }
    }

    void write(const Copy& copy)
    {
        // Under the layers: the windows as they are now (the video does not move them), or black.
        auto background = devices::lcdc::capture_background();
        if (background.is_error()) {
            if (!m_error)
                m_error = background.release_error();
            return;
        }
        auto& screen = background.value();
        std::vector<devices::lcdc::Fetched> fetched;
        for (int n = 0; n < int(LCDC_LAYERS); ++n) {
            if (copy.shown[n])
                fetched.push_back(devices::lcdc::decode(copy.layers[size_t(n)], copy.bytes.data() + copy.offset[n]));
        }
        devices::lcdc::compose(screen.pixels, screen.width, screen.height, fetched);

        char name[32];
        snprintf(name, sizeof name, "%010llu.png", static_cast<unsigned long long>(copy.microseconds));
        host::gdi::Surface surface;
        surface.pixels = screen.pixels.data();
        surface.width = screen.width;
        surface.height = screen.height;
        surface.stride_pixels = screen.width;
        if (auto written = host::gdi::write_png(m_dir / name, surface); written.is_error()) {
            if (!m_error)
                m_error = written.release_error();
            return;
        }
        char time[32];
        snprintf(time, sizeof time, "%llu.%06llu", static_cast<unsigned long long>(copy.microseconds / 1000000),
            static_cast<unsigned long long>(copy.microseconds % 1000000));
        for (int n : copy.changed) {
            m_index << time << '\t' << name << '\t' << copy.layers[size_t(n)].describe() << '\n';
            ++m_written;
        }
        // A line is in the file once its picture is: whoever follows the recording can rely on it.
        m_index << std::flush;
    }

    std::filesystem::path m_dir;
    std::ofstream m_index;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Copy> m_queue;
    std::vector<std::vector<uint8_t>> m_spare;
    size_t m_held { 0 }; // bytes of every buffer made, queued or spare
    bool m_done { false };
    std::optional<host::Error> m_error;
    size_t m_written { 0 };
    std::thread m_thread;
};

// What a layer shows for the recorder's purpose: its base address while it is on, 0 while off.
uint32_t shown_base(const Layer& layer) { return layer.enabled() ? layer.base0 : 0; }

// Copies what `layers` show into storage from the writer; nothing when there is no room.
std::optional<Copy> copy_layers(Writer& writer, const std::vector<Layer>& layers)
{
    Copy copy;
    copy.layers = layers;
    std::optional<devices::lcdc::LayerMemory> memory[LCDC_LAYERS];
    size_t size = 0;
    for (int n = 0; n < int(LCDC_LAYERS); ++n) {
        memory[n] = devices::lcdc::layer_memory(layers[size_t(n)]);
        if (memory[n]) {
            copy.shown[n] = true;
            copy.offset[n] = size;
            size += memory[n]->size;
        }
    }
    auto bytes = writer.buffer(size);
    if (!bytes)
        return std::nullopt;
    copy.bytes = std::move(*bytes);
    for (int n = 0; n < int(LCDC_LAYERS); ++n) {
        if (memory[n])
            std::memcpy(copy.bytes.data() + copy.offset[n], memory[n]->memory, memory[n]->size);
    }
    return copy;
}

volatile std::sig_atomic_t g_interrupted = 0;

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
    // Ctrl-C or a TERM ends the recording early, with every picture copied so far written out.
    struct sigaction action {};
    action.sa_handler = [](int) { g_interrupted = 1; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    auto end = Clock::now() + std::chrono::seconds(seconds);
    auto figures = TRY(record_screen(*dir, [&] { return !g_interrupted && Clock::now() < end; }));
    printf("%zu pictures recorded, %zu missed\n", figures.recorded, figures.missed);
    return 0;
}

} // namespace

host::ErrorOr<RecordingFigures> record_screen(const std::filesystem::path& dir, const std::function<bool()>& go_on)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return failure("cannot make " + dir.string() + ": " + ec.message());

    Writer writer(dir);
    RecordingFigures figures;
    uint32_t shown[LCDC_LAYERS] = {}; // base address on screen per layer as last recorded; 0 while off
    auto start = Clock::now();
    size_t queued = 0;
    for (bool first = true; go_on(); first = false) {
        auto layers = TRY(devices::lcdc::read_layers());
        std::vector<int> changed;
        for (int n = 0; n < int(LCDC_LAYERS); ++n) {
            uint32_t now = shown_base(layers[size_t(n)]);
            if (!now)
                shown[n] = 0;
            else if (now != shown[n])
                changed.push_back(n);
        }
        if (!changed.empty()) {
            auto microseconds = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
            bool taken = false;
            bool replaced = false;
            for (int attempt = 0; attempt < k_copy_attempts && !taken && !replaced; ++attempt) {
                auto copy = copy_layers(writer, layers);
                if (!copy)
                    break;
                // Registers that stayed as they were across the copy: the renderer writes a buffer
                // only while no layer shows it, so the copy is the picture those registers showed.
                auto after = TRY(devices::lcdc::read_layers());
                if (after == layers) {
                    copy->microseconds = microseconds;
                    copy->changed = changed;
                    writer.add(std::move(*copy));
                    queued += changed.size();
                    if (first)
                        figures.at_start = queued;
                    taken = true;
                    break;
                }
                writer.give_back(std::move(copy->bytes));
                // Another write came meanwhile: while every changed layer still shows the same
                // buffer it was a register of the same picture (or another layer's), so copy again.
                for (int n : changed)
                    replaced |= shown_base(after[size_t(n)]) != shown_base(layers[size_t(n)]);
                layers = std::move(after);
            }
            if (taken) {
                for (int n : changed)
                    shown[n] = shown_base(layers[size_t(n)]);
            } else {
                // Gone before it could be copied, or no room for it: the next look takes whatever
                // is shown by then.
                figures.missed += changed.size();
                if (!replaced) {
                    for (int n : changed)
                        shown[n] = shown_base(layers[size_t(n)]);
                }
            }
        }
        std::this_thread::sleep_for(k_look_interval);
    }
    writer.finish();
    if (writer.error())
        return failure("cannot write the pictures into " + dir.string() + ": " + writer.error()->describe());
    figures.recorded = writer.written();
    return figures;
}

DEVSIM_COMMAND(record, {
    .name = "record",
    .usage = "record DIR [--seconds S]",
    .summary = "save every picture that reaches the screen, with its time",
    .help = "Watches the LCD controller for S seconds (default 10), or until interrupted (Ctrl-C, TERM).\n"
            "Whenever an overlay layer is switched on or its base address 0 changes, the screen as\n"
            "`screencap` shows it is saved as DIR/TTTTTTTTTT.png (T: microseconds since the recording\n"
            "started) and a line is added to DIR/record.txt: the time in seconds, the file name and\n"
            "the layer's registers, tab-separated:\n"
            "  0.033367<TAB>0000033367.png<TAB>layer=0 control=0x1000811a position=... size=... base0=...\n"
            "A line is in the file once its picture is written. The layers' memory is copied at the\n"
            "change and the screen composed and saved behind, so the pictures may be written a while\n"
            "after the watch ends. Prints `N pictures recorded, M missed` at the end (missed: a change\n"
            "seen but replaced before its picture could be copied, or no room left to copy it).",
    .handler = record_command,
});

} // namespace devsim
