// What the panel shows while a playback is paused, run again and sought: the LCD controller's layer
// registers and the display memory they name, read over and over as the scan-out reads them. Every
// screen must be a whole picture the renderer put on the layer — never one the scaler is still
// writing, nor one the renderer has not presented yet. Both would appear if the buffer on screen
// went back to the allocator while the layer still named it.
#include "playback_fixture.h"

#include <atomic>
#include <cstring>

#include "host/physmem.h"

namespace {

using namespace playback_test;

// Key pictures every 5; five pictures a second, so every step below lands far from the next
// picture's time and from the clip's end even on a busy machine.
constexpr const char* k_source = "testsrc2=size=176x144:rate=5";
constexpr const char* k_encoding = "-t 6 -c:v libx264 -preset veryfast -bf 0 -g 5 -keyint_min 5 -sc_threshold 0 -pix_fmt yuv420p";
constexpr REFERENCE_TIME k_frame = 2000000;

// Reads layer 0 as the controller fetches it, on a thread of its own, and checks each screen it
// reads against the pictures the renderer listed around the read.
class ScreenWatch {
public:
    explicit ScreenWatch(PlaybackGraph& playback) : m_playback(playback), m_thread([this] { watch(); }) {}
    ~ScreenWatch() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int screens() const { return m_screens; }
    const std::vector<std::string>& faults() const { return m_faults; }

private:
    void watch()
    {
        while (!m_stop) {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void look()
    {
        const size_t listed_before = m_playback.presented_count();
        auto before = devices::lcdc::read_layers();
        if (before.is_error() || listed_before == 0)
            return;
        const devices::lcdc::Layer layer = before.value()[0];
        if (!layer.enabled() || layer.width() == 0 || layer.height() == 0 || layer.line() < uint32_t(layer.width()) * 2)
            return;
        const uint32_t width = uint32_t(layer.width()), height = uint32_t(layer.height());
        auto memory = host::physmem::map(layer.base0, layer.line() * (height - 1) + width * 2);
        if (memory.is_error())
            return;
        std::vector<uint16_t> screen(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(&screen[size_t(y) * width], memory.value() + size_t(y) * layer.line(), width * 2);
        // A read the layer moved under is no screen: the controller would have fetched the new
        // buffer for the next frame.
        auto after = devices::lcdc::read_layers();
        if (after.is_error() || after.value()[0].describe() != layer.describe())
            return;
        const size_t listed_after = m_playback.presented_count();
        ++m_screens;

        // The layer shows the last picture listed before the read, or the one before it (listed but
        // not yet put on the layer), or one listed during the read.
        std::lock_guard guard(m_playback.capture->lock);
        const auto& presented = m_playback.capture->presented;
        const size_t first = listed_before >= 2 ? listed_before - 2 : 0;
        for (size_t i = first; i < listed_after && i < presented.size(); ++i) {
            if (presented[i].pixels == screen)
                return;
        }
        if (m_faults.size() < 5) {
            std::ostringstream fault;
            fault << "screen " << m_screens << " (" << layer.describe() << ") is none of pictures " << first << " to "
                  << listed_after - 1 << " listed around it; closest:";
            for (size_t i = first; i < listed_after && i < presented.size(); ++i)
                fault << " " << i << " at " << psnr(screen, presented[i].pixels) << " dB";
            m_faults.push_back(fault.str());
        }
    }

    PlaybackGraph& m_playback;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_screens { 0 };
    std::vector<std::string> m_faults;
    std::thread m_thread;
};

TEST_F(Playback, EveryScreenThroughPausesAndSeeksIsAWholePresentedPicture)
{
    Clip clip = store_clip("screen.mp4", k_source, k_encoding);
    Reference reference = reference_of(clip.host, 704, 480);
    ASSERT_EQ(reference.pictures.size(), 30u);
    PlaybackGraph playback(clip.device);
    ASSERT_TRUE(playback.built);
    ScreenWatch watch(playback);

    auto hold_paused = [&](const char* step) {
        const int screens = watch.screens();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        for (int waited = 0; watch.screens() < screens + 3 && waited < 10000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(watch.screens(), screens + 3) << step << ": the screen was read while paused";
    };
    ASSERT_EQ(playback.control->Run(), S_OK);
    ASSERT_TRUE(playback.wait_for_presented(3));

    // Pause and run: the picture on screen stays while the next ones are scaled.
    ASSERT_EQ(playback.control->Pause(), S_OK);
    hold_paused("pause");
    ASSERT_EQ(playback.control->Run(), S_OK);
    ASSERT_TRUE(playback.wait_for_presented(playback.presented_count() + 3));

    // Paused seeks through the graph and through the source: the flush drops what was queued, not
    // the picture on screen.
    for (auto [seeking, position] : { std::pair { playback.graph_seeking, 20 * k_frame }, std::pair { playback.seeking, 10 * k_frame } }) {
        ASSERT_EQ(playback.control->Pause(), S_OK);
        LONGLONG target = position;
        ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        hold_paused("paused seek");
        const size_t shown = playback.presented_count();
        ASSERT_EQ(playback.control->Run(), S_OK);
        ASSERT_TRUE(playback.wait_for_presented(shown + 3));
    }
    EXPECT_TRUE(playback.wait_for_end().complete);
    watch.stop();
    playback.control->Stop();

    EXPECT_TRUE(watch.faults().empty()) << testing::PrintToString(watch.faults());
    EXPECT_GT(watch.screens(), 20) << "the screen was read all along";
}

} // namespace
