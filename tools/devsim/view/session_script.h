// A session on the page, written as a `devsim` shell script while the "record" switch is on: every
// action with the wait before it, in the commands a person would type. A tap that landed on a text
// the screen shows once is written as `devsim wait-text TEXT` and `devsim tap-text TEXT`, so the
// script finds the button again when the layout moves; a finger held or moved is a press and a
// release at their points. The script replays on a fresh device: it first puts the hardware as it
// was when the recording began, then takes dropped files from its own folder (or $FILES).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/session.h"

namespace devsim::view {

// The text under a screen point as `devsim texts` writes it, when the top-most window there drew
// one text at that point and no other text on screen reads the same; nullopt otherwise.
std::optional<std::string> text_at(const std::vector<host::session::ScreenWindow>& windows,
    const std::vector<host::session::ScreenText>& texts, int x, int y);

// `word` quoted for a POSIX shell.
std::string shell_quoted(const std::string& word);

class SessionScript {
public:
    using Clock = std::chrono::steady_clock;

    // Starts a new recording; `hardware` is the settings to put back first (name, value), `started`
    // the wall-clock time for the script's heading.
    void start(Clock::time_point now, const std::vector<std::pair<std::string, std::string>>& hardware,
        const std::string& started);
    void stop();
    bool recording() const;

    // A devsim command as it was run from the page; `background` when the page went on while it ran
    // (a playback).
    void command(Clock::time_point now, const std::vector<std::string>& args, bool background = false);
    // The finger: `text` is text_at() at the point.
    void press(Clock::time_point now, int x, int y, std::optional<std::string> text);
    void release(Clock::time_point now, int x, int y, std::optional<std::string> text);
    // A file dropped on the page, pushed to `device_path`.
    void dropped(Clock::time_point now, const std::string& name, uint64_t size, const std::string& device_path);

    // The script so far (or of the last recording), ready to run.
    std::string text() const;
    size_t actions() const;

private:
    void wait_since_last(Clock::time_point now);

    mutable std::mutex m_lock;
    bool m_recording { false };
    std::string m_heading;
    std::vector<std::string> m_lines;
    size_t m_actions { 0 };
    bool m_background { false };
    Clock::time_point m_last;
    struct Press {
        Clock::time_point at;
        int x, y;
        std::optional<std::string> text;
    };
    std::optional<Press> m_press;
};

} // namespace devsim::view
