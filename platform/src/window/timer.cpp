// Window and thread timers. A timer belongs to the thread of its window (or to the calling thread
// for a thread timer) and is checked only when nothing else waits in that queue, so WM_TIMER never
// piles up: one is generated per period at most. Setting or killing the timer of another thread's
// or program's window is carried out by that window's own thread, like a sent message; a callback
// means nothing in another program, so such a timer always arrives as WM_TIMER.
#include <algorithm>

#include "host/api.h"
#include "window.h"

using namespace window;
using server::protocol::SendOp;

// The shortest and longest periods the device accepts.
static constexpr UINT timer_minimum = 10;
static constexpr UINT timer_maximum = 0x7FFFFFFF;

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    API_ENTRY();
    auto& state = State::the();
    UINT period = std::clamp(uElapse, timer_minimum, timer_maximum);
    std::shared_ptr<MessageQueue> queue;
    if (hWnd) {
        switch (owner_of(hWnd)) {
        case Owner::Nobody:
            return host::fail(ERROR_INVALID_WINDOW_HANDLE, 0);
        case Owner::Elsewhere:
            return UINT_PTR(send_message(hWnd, SendOp::SetTimer, 0, WPARAM(nIDEvent), LPARAM(period)));
        case Owner::ThisThread:
            break;
        }
    }
    queue = current_queue();
    std::lock_guard guard(state.lock);
    auto existing = std::find_if(queue->timers.begin(), queue->timers.end(),
        [&](const Timer& timer) { return timer.hwnd == hWnd && timer.id == nIDEvent; });
    UINT_PTR id = nIDEvent;
    if (existing == queue->timers.end()) {
        // A thread timer is numbered by the system unless it replaces one of the thread's own.
        if (!hWnd)
            id = state.next_thread_timer++;
        queue->timers.push_back(Timer { hWnd, id, period, lpTimerFunc, {} });
        existing = queue->timers.end() - 1;
    }
    existing->period = period;
    existing->proc = lpTimerFunc;
    existing->due = Clock::now() + std::chrono::milliseconds(period);
    queue->wake();
    return hWnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    API_ENTRY();
    auto& state = State::the();
    if (hWnd) {
        switch (owner_of(hWnd)) {
        case Owner::Nobody:
            return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        case Owner::Elsewhere:
            return BOOL(send_message(hWnd, SendOp::KillTimer, 0, WPARAM(uIDEvent), 0));
        case Owner::ThisThread:
            break;
        }
    }
    auto queue = current_queue();
    std::lock_guard guard(state.lock);
    auto removed = std::erase_if(queue->timers, [&](const Timer& timer) { return timer.hwnd == hWnd && timer.id == uIDEvent; });
    if (!removed)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    return TRUE;
}
