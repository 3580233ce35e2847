#include "view/session_script.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/text.h"

namespace devsim::view {

namespace {

// A finger down longer than this, or moved further, was not a tap.
constexpr auto k_tap_time = std::chrono::milliseconds(1000);
constexpr int k_tap_slack = 3;
// How long a replay waits for a text it taps: the device may be slower than it was.
constexpr int k_wait_text_seconds = 60;

bool contains(const RECT& rect, int x, int y) { return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom; }

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

} // namespace

std::optional<std::string> text_at(const std::vector<host::session::ScreenWindow>& windows,
    const std::vector<host::session::ScreenText>& texts, int x, int y)
{
    // The window the finger lands in: the top-most visible one there.
    const host::session::ScreenWindow* window = nullptr;
    for (auto& candidate : windows) {
        if (candidate.visible && contains(candidate.rect, x, y)) {
            window = &candidate;
            break;
        }
    }
    if (!window)
        return std::nullopt;
    std::optional<std::string> found;
    for (auto& text : texts) {
        if (text.handle == window->handle && contains(text.rect, x, y) && !text.text.empty())
            found = host::session::escape_text(text.text);
    }
    if (!found)
        return std::nullopt;
    // A text shown twice would send the replay to whichever comes first.
    int same = 0;
    for (auto& text : texts)
        same += host::session::escape_text(text.text) == *found;
    return same == 1 ? found : std::nullopt;
}

std::string shell_quoted(const std::string& word)
{
    bool plain = !word.empty();
    for (char c : word)
        plain = plain && (std::isalnum(uint8_t(c)) || std::string_view("-_./:=,+@%").find(c) != std::string_view::npos);
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

void SessionScript::start(Clock::time_point now, const std::vector<std::pair<std::string, std::string>>& hardware,
    const std::string& started)
{
    std::lock_guard guard(m_lock);
    m_recording = true;
    m_lines.clear();
    m_actions = 0;
    m_background = false;
    m_press.reset();
    m_last = now;
    m_heading = "#!/bin/sh\n"
                "# A session recorded with `devsim view` (started "
        + started
        + "): what was done on the page, as devsim commands.\n"
          "# Replay it on a device made with `devsim init`:  sh SCRIPT DEVICE\n"
          "# devsim comes from PATH or $DEVSIM; files dropped on the page from this script's folder or $FILES.\n"
          "set -e\n"
          "DEVSIM=${DEVSIM:-devsim}\n"
          "DEVSIM_ROOT=${1:-${DEVSIM_ROOT:?the device folder, as the first argument}}\n"
          "export DEVSIM_ROOT\n"
          "FILES=${FILES:-$(dirname \"$0\")}\n"
          "# The hardware as it was when the recording began.\n";
    for (auto& [name, value] : hardware)
        m_heading += "\"$DEVSIM\" set " + shell_quoted(name) + " " + shell_quoted(value) + "\n";
}

void SessionScript::stop()
{
    std::lock_guard guard(m_lock);
    m_recording = false;
    m_press.reset();
}

bool SessionScript::recording() const
{
    std::lock_guard guard(m_lock);
    return m_recording;
}

void SessionScript::wait_since_last(Clock::time_point now)
{
    double seconds = std::chrono::duration<double>(now - m_last).count();
    m_last = now;
    if (seconds >= 0.1)
        m_lines.push_back("sleep " + seconds_text(seconds));
}

void SessionScript::command(Clock::time_point now, const std::vector<std::string>& args, bool background)
{
    std::lock_guard guard(m_lock);
    if (!m_recording)
        return;
    wait_since_last(now);
    std::string text = "\"$DEVSIM\"";
    for (auto& word : args)
        text += " " + shell_quoted(word);
    if (background) {
        text += " &";
        m_background = true;
    }
    m_lines.push_back(text);
    ++m_actions;
}

void SessionScript::press(Clock::time_point now, int x, int y, std::optional<std::string> text)
{
    std::lock_guard guard(m_lock);
    if (!m_recording)
        return;
    wait_since_last(now);
    m_press = Press { now, x, y, std::move(text) };
}

void SessionScript::release(Clock::time_point now, int x, int y, std::optional<std::string> text)
{
    std::lock_guard guard(m_lock);
    if (!m_recording)
        return;
    auto quoted_point = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
    if (!m_press) {
        // Pressed before the recording began.
        wait_since_last(now);
        m_lines.push_back("\"$DEVSIM\" release " + quoted_point(x, y));
        ++m_actions;
        return;
    }
    Press press = *m_press;
    m_press.reset();
    auto held = now - press.at;
    bool still = std::abs(x - press.x) <= k_tap_slack && std::abs(y - press.y) <= k_tap_slack;
    if (held < k_tap_time && press.text && text == press.text) {
        m_lines.push_back("\"$DEVSIM\" wait-text " + shell_quoted(*press.text) + " --timeout " + std::to_string(k_wait_text_seconds));
        m_lines.push_back("\"$DEVSIM\" tap-text " + shell_quoted(*press.text));
    } else if (held < k_tap_time && still) {
        m_lines.push_back("\"$DEVSIM\" tap " + quoted_point(press.x, press.y));
    } else {
        m_lines.push_back("\"$DEVSIM\" press " + quoted_point(press.x, press.y));
        m_lines.push_back("sleep " + seconds_text(std::chrono::duration<double>(held).count()));
        m_lines.push_back("\"$DEVSIM\" release " + quoted_point(x, y));
    }
    m_last = now;
    ++m_actions;
}

void SessionScript::dropped(Clock::time_point now, const std::string& name, uint64_t size, const std::string& device_path)
{
    std::lock_guard guard(m_lock);
    if (!m_recording)
        return;
    wait_since_last(now);
    std::string file = "\"$FILES\"/" + shell_quoted(name);
    std::string bytes = std::to_string(size);
    m_lines.push_back("[ \"$(wc -c < " + file + ")\" -eq " + bytes + " ] || { echo " + shell_quoted(name)
        + " \"in $FILES is not the file dropped (" + bytes + " bytes)\" >&2; exit 1; }");
    m_lines.push_back("\"$DEVSIM\" push " + file + " " + shell_quoted(device_path));
    ++m_actions;
}

std::string SessionScript::text() const
{
    std::lock_guard guard(m_lock);
    std::string script = m_heading.empty() ? "#!/bin/sh\n# Nothing recorded yet.\n" : m_heading;
    if (!m_lines.empty())
        script += "# What was done, with the waits between.\n";
    for (auto& line : m_lines)
        script += line + "\n";
    if (m_background)
        script += "wait # for the playbacks still running\n";
    return script;
}

size_t SessionScript::actions() const
{
    std::lock_guard guard(m_lock);
    return m_actions;
}

} // namespace devsim::view
