// The window system's state inside one program: its classes, its windows (as the program's side of
// what the server keeps), the message queue of each thread, and the sends waiting for an answer.
//
// One lock guards all of it. It is never held while a window procedure runs or while waiting for the
// server, so a window procedure may call anything.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection.h"
#include "host/error.h"
#include "server/protocol.h"
#include "waits.h"
#include "windows.h"
#include "winuser.h"

namespace window {

using Clock = std::chrono::steady_clock;

struct WindowClass {
    ATOM atom { 0 };
    std::u16string name;
    UINT style { 0 };
    WNDPROC proc { nullptr };
    int class_extra { 0 };
    int window_extra { 0 };
    HINSTANCE instance { nullptr };
    HICON icon { nullptr };
    HCURSOR cursor { nullptr };
    HBRUSH background { nullptr };
    LPCWSTR menu_name { nullptr };
    std::vector<uint8_t> extra;
    int window_count { 0 };
};

// A window's picture: shared memory the server made and composes the screen from.
class MappedSurface {
public:
    static host::ErrorOr<std::shared_ptr<MappedSurface>> map(UniqueFd fd, int width, int height, uint32_t stride);
    ~MappedSurface();
    uint32_t* pixels() const { return m_pixels; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int stride_pixels() const { return int(m_stride / 4); }

private:
    MappedSurface() = default;
    UniqueFd m_fd;
    uint32_t* m_pixels { nullptr };
    int m_width { 0 };
    int m_height { 0 };
    uint32_t m_stride { 0 };
};

struct Window {
    HWND handle { nullptr };
    std::shared_ptr<WindowClass> window_class;
    WNDPROC proc { nullptr };
    DWORD thread { 0 };        // the thread that created it and receives its messages
    HWND parent { nullptr };   // child windows only
    HWND owner { nullptr };    // top-level windows: the hWndParent given at creation
    DWORD style { 0 };
    DWORD ex_style { 0 };
    RECT rect {};              // top-level: screen; child: parent's client coordinates
    std::u16string title;
    LONG_PTR user_data { 0 };
    LONG_PTR id { 0 };         // child windows: the control id (hMenu)
    HINSTANCE instance { nullptr };
    std::vector<uint8_t> extra;
    std::shared_ptr<MappedSurface> surface; // top-level windows with an area
    RECT update {};            // client coordinates; empty = nothing to paint
    bool erase { false };
    bool destroying { false };
    // The last press, for double taps on CS_DBLCLKS classes.
    Clock::time_point last_press {};
    POINT last_press_point {};

    int width() const { return rect.right - rect.left; }
    int height() const { return rect.bottom - rect.top; }
};

// A message sent to a window of another thread (or from another program), waiting to be handled.
struct SentMessage {
    HWND hwnd { nullptr };
    server::protocol::SendOp op { server::protocol::SendOp::Message };
    UINT message { 0 };
    WPARAM wparam { 0 };
    LPARAM lparam { 0 };
    int x { 0 }, y { 0 }, cx { 0 }, cy { 0 }; // SendOp::SetPos
    // Who waits: a thread of this program (woken when done), or a program elsewhere (answered
    // through the server with this token).
    std::shared_ptr<threads::Thread> sender;
    uint64_t remote_token { 0 };
    bool done { false };
    LRESULT result { 0 };
    DWORD status { 0 }; // why it never ran, for the sender's last error
};

struct Timer {
    HWND hwnd { nullptr };
    UINT_PTR id { 0 };
    UINT period { 0 };
    TIMERPROC proc { nullptr };
    Clock::time_point due {};
};

struct MessageQueue {
    DWORD thread_id { 0 };
    std::shared_ptr<threads::Thread> thread;
    std::deque<MSG> posted;
    std::deque<MSG> input;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit { false };
    int quit_code { 0 };
    bool alive { true };
    int in_send { 0 };   // handling a message sent from another thread or program
    DWORD last_time { 0 };
    POINT last_point {};

    void wake() { thread->wake(); }
};

class State {
public:
    static State& the();

    std::mutex lock;
    std::map<std::u16string, std::shared_ptr<WindowClass>> classes; // by folded name
    ATOM next_atom { 0xC000 };
    std::map<uintptr_t, std::shared_ptr<Window>> windows;            // by handle
    std::map<DWORD, std::shared_ptr<MessageQueue>> queues;           // by thread id
    std::map<uint64_t, std::shared_ptr<SentMessage>> remote_sends;   // by token, until send_done
    uint64_t next_token { 1 };
    UINT_PTR next_thread_timer { 0x7FFF0001 };
    HWND focus { nullptr };
    HWND active { nullptr };

    // With the lock held:
    std::shared_ptr<Window> find(HWND hwnd);
    // The program's own window, or ERROR_INVALID_WINDOW_HANDLE for the exported call to report.
    host::ErrorOr<std::shared_ptr<Window>> own_window(HWND hwnd);
    std::shared_ptr<MessageQueue> queue_of(DWORD thread);
    bool is_descendant(HWND ancestor, HWND hwnd);
    // The top-level window a window lies in, and where its client area starts in that window.
    std::shared_ptr<Window> root_of(const std::shared_ptr<Window>& window, POINT* origin = nullptr);
    // Visible, and every parent visible too.
    bool is_shown(const std::shared_ptr<Window>& window);
    std::vector<std::shared_ptr<Window>> children_of(HWND hwnd);
};

// The calling thread's queue, made on first use; it goes away (answering what was sent to it and
// destroying the thread's windows) when the thread ends.
std::shared_ptr<MessageQueue> current_queue();
DWORD current_thread_id();

inline uint32_t handle_value(HWND hwnd) { return uint32_t(reinterpret_cast<uintptr_t>(hwnd)); }
inline HWND to_hwnd(uint32_t value) { return reinterpret_cast<HWND>(uintptr_t(value)); }
// Only 32-bit values are window handles; anything wider was never one.
inline bool plausible_handle(HWND hwnd)
{
    auto value = reinterpret_cast<uintptr_t>(hwnd);
    return value != 0 && value <= 0xFFFFFFFFu;
}

DWORD tick_count();

// ---- across the window system's files ----

// Calls the window procedure on the calling thread (the caller has checked it owns the window).
LRESULT call_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// SendMessageW and the cross-thread forms of ShowWindow and SetWindowPos.
LRESULT send_message(HWND hwnd, server::protocol::SendOp op, UINT message, WPARAM wparam, LPARAM lparam,
    int x = 0, int y = 0, int cx = 0, int cy = 0);
// Handles one sent message on the receiving thread and answers it.
void handle_sent(const std::shared_ptr<SentMessage>& sent);
// Marks a sent message answered and tells its sender.
void complete_sent(const std::shared_ptr<SentMessage>& sent, LRESULT result, DWORD status = 0);
// Waits (handling what is sent to this thread) until `sent` is answered.
void wait_for_answer(const std::shared_ptr<SentMessage>& sent);

// Removes a window (and its children) from the program and the server without messages; the
// window's timers, posted messages and waiting sends go with it.
void forget_window(HWND hwnd);
// Brings the server's copy of a window's style up to date.
host::ErrorOr<void> publish_style(HWND hwnd, DWORD style, DWORD ex_style);

// Invalidation (paint.cpp): with the lock held.
void invalidate_locked(const std::shared_ptr<Window>& window, const RECT* rect, bool erase);

} // namespace window
