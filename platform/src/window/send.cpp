// Posting and sending. Within the program a post goes straight into the receiving thread's queue
// and a send to another thread waits in that queue; to another program both go through the server.
#include "host/api.h"
#include "host/session.h"
#include "state.h"

namespace window {

using namespace server::protocol;

// The procedure's address is copied under the lock and called after its release, because the
// procedure may call functions that take the same lock. A missing window or procedure gives 0.
LRESULT call_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    WNDPROC proc;
    {
        std::lock_guard guard(State::the().lock);
        auto window = State::the().find(hwnd);
        if (!window || !window->proc)
            return 0;
        proc = window->proc;
    }
    return proc(hwnd, message, wparam, lparam);
}

namespace {

// Carries out a send on the window's own thread.
LRESULT deliver_here(HWND hwnd, SendOp op, UINT message, WPARAM wparam, LPARAM lparam, int x, int y, int cx, int cy)
{
    // Operations other than Message reuse the two parameters. SetPos has the insert-after window
    // in wparam and the flags in lparam, Show has the show command in wparam, and SetTimer has the
    // id in wparam and the period in lparam.
    switch (op) {
    case SendOp::Message:
        return call_window_proc(hwnd, message, wparam, lparam);
    case SendOp::SetPos:
        return SetWindowPos(hwnd, reinterpret_cast<HWND>(wparam), x, y, cx, cy, UINT(lparam));
    case SendOp::Show:
        return ShowWindow(hwnd, int(wparam));
    case SendOp::SetTimer:
        return SetTimer(hwnd, UINT_PTR(wparam), UINT(lparam), nullptr);
    case SendOp::KillTimer:
        return KillTimer(hwnd, UINT_PTR(wparam));
    }
    return 0;
}

}

void wait_for_answer(const std::shared_ptr<SentMessage>& sent)
{
    auto queue = current_queue();
    auto& state = State::the();
    for (;;) {
        // Taken before done and the queue are checked, so that an answer arriving between the
        // check and the wait is not slept through.
        uint32_t seen = threads::current().wake_generation();
        std::shared_ptr<SentMessage> incoming;
        {
            std::lock_guard guard(state.lock);
            if (sent->done)
                return;
            // A thread waiting in a send still answers what is sent to it, or two threads sending
            // to each other would wait for ever.
            if (!queue->sent.empty()) {
                incoming = queue->sent.front();
                queue->sent.pop_front();
            }
        }
        if (incoming) {
            handle_sent(incoming);
            continue;
        }
        threads::BlockedScope blocked;
        // There is no time limit, so only a wake ends this wait. Code that drops a SentMessage
        // from a queue must therefore pass it to complete_sent, as retire_queue and forget_window
        // do, or the sender hangs.
        threads::wait_for_wake(seen, std::nullopt);
    }
}

void handle_sent(const std::shared_ptr<SentMessage>& sent)
{
    auto queue = current_queue();
    bool ours;
    {
        std::lock_guard guard(State::the().lock);
        auto window = State::the().find(sent->hwnd);
        // The window may have gone between the queueing and now. The sender still needs an answer,
        // so that case is completed with an error rather than dropped.
        ours = window && window->thread == queue->thread_id;
    }
    if (!ours) {
        complete_sent(sent, 0, ERROR_INVALID_WINDOW_HANDLE);
        return;
    }
    // A count and not a flag, because sends nest: a procedure that itself waits in a send can be
    // handed another one. The depth then goes from 1 to 2 and back to 1, and InSendMessage stays
    // true for the outer one.
    ++queue->in_send;
    LRESULT result = deliver_here(sent->hwnd, sent->op, sent->message, sent->wparam, sent->lparam, sent->x, sent->y,
        sent->cx, sent->cy);
    --queue->in_send;
    complete_sent(sent, result);
}

LRESULT send_message(HWND hwnd, SendOp op, UINT message, WPARAM wparam, LPARAM lparam, int x, int y, int cx, int cy)
{
    if (!plausible_handle(hwnd))
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    auto& state = State::the();
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->op = op;
    sent->message = message;
    sent->wparam = wparam;
    sent->lparam = lparam;
    sent->x = x;
    sent->y = y;
    sent->cx = cx;
    sent->cy = cy;
    sent->sender = threads::current_shared();
    DWORD me = sent->sender->id();
    {
        std::unique_lock lock(state.lock);
        if (auto window = state.find(hwnd)) {
            if (window->thread == me) {
                lock.unlock();
                return deliver_here(hwnd, op, message, wparam, lparam, x, y, cx, cy);
            }
            auto queue = state.queue_of(window->thread);
            if (!queue)
                return host::fail(ERROR_INVALID_WINDOW_HANDLE, 0);
            queue->sent.push_back(sent);
            queue->wake();
        } else {
            lock.unlock();
            auto connection = Connection::get();
            if (connection.is_error())
                return host::fail(ERROR_INVALID_WINDOW_HANDLE, 0);
            send_message_request request {};
            {
                std::lock_guard guard(state.lock);
                request.token = state.next_token++;
                state.remote_sends[request.token] = sent;
            }
            request.handle = handle_value(hwnd);
            request.op = uint32_t(op);
            request.message = message;
            request.wparam = uint64_t(wparam);
            request.lparam = uint64_t(lparam);
            request.x = x;
            request.y = y;
            request.cx = cx;
            request.cy = cy;
            if (auto posted = connection.value()->post(request); posted.is_error()) {
                std::lock_guard guard(state.lock);
                state.remote_sends.erase(request.token);
                return host::fail(ERROR_INVALID_WINDOW_HANDLE, 0);
            }
        }
    }
    wait_for_answer(sent);
    // A thread suspended while it waited stays inside the send until it is resumed.
    host::safe_point();
    if (sent->status)
        return host::fail(sent->status, sent->result);
    return sent->result;
}

} // namespace window

using namespace window;

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    API_ENTRY();
    // FIXME: HWND_BROADCAST sends are not carried out (nothing on the device sends them).
    if (hWnd == HWND_BROADCAST)
        return host::fail(ERROR_NOT_SUPPORTED, 0);
    return send_message(hWnd, SendOp::Message, Msg, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    API_ENTRY();
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto queue = state.queue_of(idThread);
    if (!queue)
        return host::fail(ERROR_INVALID_THREAD_ID, FALSE);
    queue->posted.push_back(MSG { nullptr, Msg, wParam, lParam, tick_count(), {} });
    queue->wake();
    return TRUE;
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    API_ENTRY();
    if (!hWnd)
        return PostThreadMessageW(current_thread_id(), Msg, wParam, lParam);
    auto& state = State::the();
    if (hWnd == HWND_BROADCAST) {
        // Every top-level window of the device.
        auto windows = host::session::windows();
        if (windows.is_error())
            return host::fail(windows.error(), FALSE);
        std::vector<uint32_t> handles;
        for (auto& window : windows.value())
            handles.push_back(window.handle);
        for (uint32_t handle : handles)
            PostMessageW(to_hwnd(handle), Msg, wParam, lParam);
        return TRUE;
    }
    if (!plausible_handle(hWnd))
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    {
        std::lock_guard guard(state.lock);
        if (auto window = state.find(hWnd)) {
            auto queue = state.queue_of(window->thread);
            if (!queue)
                return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
            queue->posted.push_back(MSG { hWnd, Msg, wParam, lParam, tick_count(), {} });
            queue->wake();
            return TRUE;
        }
    }
    auto connection = Connection::get();
    if (connection.is_error())
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    post_message_request request {};
    request.handle = handle_value(hWnd);
    request.message = Msg;
    request.wparam = uint64_t(wParam);
    request.lparam = uint64_t(lParam);
    if (auto posted = connection.value()->call(request); posted.is_error())
        return host::fail(posted.error(), FALSE);
    return TRUE;
}

BOOL InSendMessage()
{
    API_ENTRY();
    return current_queue()->in_send > 0;
}
