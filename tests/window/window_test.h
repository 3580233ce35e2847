// Helpers for window-system tests: a window procedure that records what it receives (compared with
// an expected table of messages), a message pump with a time-out, and message names for failures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "windows.h"
#include "winuser.h"

namespace window_test {

struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    // Compares all four fields. expect_sequence() does its own comparison instead, since there the
    // parameters may be left open.
    bool operator==(const Received&) const = default;
};

inline std::string message_name(UINT message)
{
    switch (message) {
// #m turns the argument into text before it is expanded, so the result is the name and not the
// number. Duplicate values would not compile as case labels.
#define NAME(m) \
    case m:     \
        return #m;
        NAME(WM_CREATE) NAME(WM_DESTROY) NAME(WM_MOVE) NAME(WM_SIZE) NAME(WM_ENABLE) NAME(WM_SETTEXT)
        NAME(WM_PAINT) NAME(WM_CLOSE) NAME(WM_QUIT) NAME(WM_ERASEBKGND) NAME(WM_SHOWWINDOW) NAME(WM_NCCREATE)
        NAME(WM_NCDESTROY) NAME(WM_TIMER) NAME(WM_LBUTTONDOWN) NAME(WM_LBUTTONUP) NAME(WM_LBUTTONDBLCLK)
        NAME(WM_SETFOCUS) NAME(WM_KILLFOCUS)
#undef NAME
    }
    // Messages without a name above are shown in hexadecimal: WM_USER + 1 gives 0x401.
    std::ostringstream out;
    out << "0x" << std::hex << message;
    return out.str();
}

inline std::string describe(const std::vector<Received>& messages, bool with_params)
{
    std::ostringstream out;
    for (auto& m : messages) {
        out << "  " << m.hwnd << " " << message_name(m.message);
        if (with_params)
            out << " wParam=" << m.wparam << " lParam=" << m.lparam;
        out << "\n";
    }
    return out.str();
}

// The messages a window procedure received, in order. Parameters are compared only where the
// expected entry says so.
class MessageLog {
public:
    // Locked like the other methods, so window procedures on several threads can share one log.
    void add(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        std::lock_guard guard(m_lock);
        m_received.push_back({ hwnd, message, wparam, lparam });
    }
    // Hands over what was recorded and leaves the log empty, so the next take() returns only later
    // messages. The clear() is needed because a moved-from vector has no guaranteed contents.
    std::vector<Received> take()
    {
        std::lock_guard guard(m_lock);
        auto out = std::move(m_received);
        m_received.clear();
        return out;
    }
    // Returns a copy and keeps the log as it is; the caller can read it while messages are still
    // being added.
    std::vector<Received> peek()
    {
        std::lock_guard guard(m_lock);
        return m_received;
    }
    size_t count(UINT message)
    {
        std::lock_guard guard(m_lock);
        size_t n = 0;
        for (auto& m : m_received)
            n += m.message == message;
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<Received> m_received;
};

// With only a window and a message given, check_params stays false and any parameters match.
struct Expected {
    HWND hwnd;
    UINT message;
    bool check_params { false };
    WPARAM wparam { 0 };
    LPARAM lparam { 0 };
};

inline void expect_sequence(const std::vector<Received>& actual, const std::vector<Expected>& expected, const char* what)
{
    // Different lengths make `same` false before the loop starts, so expected[i] is never read out
    // of range.
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i) {
        same = actual[i].hwnd == expected[i].hwnd && actual[i].message == expected[i].message;
        if (same && expected[i].check_params)
            same = actual[i].wparam == expected[i].wparam && actual[i].lparam == expected[i].lparam;
    }
    if (!same) {
        // Converted so that describe() can print both lists alike. Parameters that are not checked
        // usually appear as 0 here, so a difference in them is not what failed.
        std::vector<Received> wanted;
        for (auto& e : expected)
            wanted.push_back({ e.hwnd, e.message, e.wparam, e.lparam });
        ADD_FAILURE() << what << ": messages differ\nexpected:\n"
                      << describe(wanted, true) << "received:\n"
                      << describe(actual, true);
    }
}

// Dispatches the calling thread's messages until `done` holds or the time is up (generous: only a
// failing test waits it out).
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of 0. The time is checked only between messages; a slow window procedure can overrun
    // it. WM_QUIT does not end the loop.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

// Waits (without pumping) until `done` holds.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    // Meant for conditions that other threads bring about. If the condition depends on messages
    // posted to the calling thread, pump_until() is needed, as nothing is dispatched here.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Fields not set here stay zero, the instance among them, which is why tests unregister with a
// null instance. The result is passed on unchecked.
inline ATOM register_class(const char16_t* name, WNDPROC proc, UINT style = 0, HBRUSH background = nullptr)
{
    WNDCLASSW wc {};
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return RegisterClassW(&wc);
}

} // namespace window_test
