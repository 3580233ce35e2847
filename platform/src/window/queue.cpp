// Taking messages out of the calling thread's queue. The order: messages sent to the thread (handled
// on the spot, never returned), posted messages, taps, WM_QUIT, then — only when nothing else waits —
// WM_PAINT for a window with something to repaint and WM_TIMER for a timer that is due.
#include <algorithm>

#include "host/api.h"
#include "rect_util.h"
#include "state.h"

namespace window {

namespace {

// A range of 0 to 0 means no filtering at all. Otherwise both ends are included: 0x0200 to 0x0209
// lets 0x0201 through, and a first above last lets nothing through.
bool in_range(UINT message, UINT first, UINT last) { return (first == 0 && last == 0) || (message >= first && message <= last); }

// What the caller asked for. A null hwnd accepts messages for windows and for the thread alike, a
// hwnd of -1 accepts only those without a window, and another handle accepts that window and its
// descendants.
struct Filter {
    HWND hwnd;
    UINT first;
    UINT last;
};

// With the lock held.
bool matches(State& state, const Filter& filter, HWND hwnd, UINT message)
{
    if (!in_range(message, filter.first, filter.last))
        return false;
    if (!filter.hwnd)
        return true;
    // The value -1 is a marker, not a window, so it has to be caught before the comparison and the
    // walk up the parents below.
    if (filter.hwnd == reinterpret_cast<HWND>(LONG_PTR(-1)))
        return hwnd == nullptr;
    return hwnd == filter.hwnd || state.is_descendant(filter.hwnd, hwnd);
}

// Scans from the oldest message and takes the first that passes the filter, so messages the filter
// rejects keep their place and order. out is written only when something is found.
bool take(State& state, std::deque<MSG>& messages, const Filter& filter, bool remove, MSG& out)
{
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (!matches(state, filter, it->hwnd, it->message))
            continue;
        out = *it;
        // Erasing invalidates the iterator, which is harmless only because the function returns
        // right after.
        if (remove)
            messages.erase(it);
        return true;
    }
    return false;
}

// A window of this thread with something to repaint; parents before their children.
HWND window_to_paint(State& state, MessageQueue& queue, const Filter& filter)
{
    for (auto& [handle, window] : state.windows) {
        if (window->thread != queue.thread_id || rect_empty(window->update) || !state.is_shown(window))
            continue;
        if (!matches(state, filter, window->handle, WM_PAINT))
            continue;
        // Climbs the whole chain of parents and keeps the last one that qualifies. With A over B
        // over C, where A and C need painting and B does not, the climb passes B and ends at A.
        // Visibility needs no second test: is_shown(C) has already required it of each ancestor.
        auto candidate = window;
        for (auto parent = state.find(candidate->parent); parent; parent = state.find(parent->parent))
            if (parent->thread == queue.thread_id && !rect_empty(parent->update) && matches(state, filter, parent->handle, WM_PAINT))
                candidate = parent;
        return candidate->handle;
    }
    return nullptr;
}

// The core of GetMessageW, PeekMessageW and WaitMessage.
bool next_message(MSG& out, const Filter& filter, UINT remove, bool wait)
{
    auto queue = current_queue();
    auto& state = State::the();
    bool removing = remove & PM_REMOVE;
    for (;;) {
        // Read before the queue is looked at. A wake that arrives between the look and the wait
        // below then differs from this value; read afterwards, it would be missed and the thread
        // could sleep on a waiting message.
        uint32_t seen = threads::current().wake_generation();
        std::shared_ptr<SentMessage> incoming;
        threads::Deadline deadline;
        {
            std::lock_guard guard(state.lock);
            // Sent messages go first and ignore the filter, one per round of the loop. The message
            // is only taken off here; it is carried out below, once the lock is released.
            if (!queue->sent.empty()) {
                incoming = queue->sent.front();
                queue->sent.pop_front();
            } else {
                bool found = take(state, queue->posted, filter, removing, out) || take(state, queue->input, filter, removing, out);
                // WM_QUIT is a flag, looked at only when neither queue had a match. After
                // PostQuitMessage(3) with two posted messages waiting, an unfiltered caller gets
                // those two and then WM_QUIT with wParam 3. The window in the filter plays no
                // part, and a peek without removal leaves the flag set.
                if (!found && queue->quit && in_range(WM_QUIT, filter.first, filter.last)) {
                    out = MSG { nullptr, WM_QUIT, WPARAM(queue->quit_code), 0, tick_count(), queue->last_point };
                    if (removing)
                        queue->quit = false;
                    found = true;
                }
                if (!found) {
                    if (HWND hwnd = window_to_paint(state, *queue, filter)) {
                        // Nothing is taken from a queue here and the update rectangle is left as
                        // it is, so the same window is reported again until its rectangle is
                        // emptied elsewhere.
                        out = MSG { hwnd, WM_PAINT, 0, 0, tick_count(), queue->last_point };
                        found = true;
                    }
                }
                auto now = Clock::now();
                if (!found) {
                    for (auto& timer : queue->timers) {
                        if (timer.due > now || !matches(state, filter, timer.hwnd, WM_TIMER))
                            continue;
                        out = MSG { timer.hwnd, WM_TIMER, timer.id, LPARAM(timer.proc), tick_count(), queue->last_point };
                        // Counted from now and not from the old due time, so missed ticks do not
                        // pile up: a timer due at 1000 with a period of 100, taken at 1350, is
                        // next due at 1450. Without removal it stays due.
                        if (removing)
                            timer.due = now + std::chrono::milliseconds(timer.period);
                        found = true;
                        break;
                    }
                }
                if (found) {
                    // Recorded for GetMessageTime and GetMessagePos, also when the message was
                    // only peeked at.
                    queue->last_time = out.time;
                    queue->last_point = out.pt;
                    return true;
                }
                if (!wait)
                    return false;
                // The earliest due time limits the sleep, so that the loop comes round again when
                // that timer is ready. Without timers the deadline stays empty.
                for (auto& timer : queue->timers)
                    if (!deadline || timer.due < *deadline)
                        deadline = timer.due;
            }
        }
        // handle_sent takes the lock itself and runs window procedures, which may post messages or
        // destroy windows, so the search starts over afterwards.
        if (incoming) {
            handle_sent(incoming);
            continue;
        }
        threads::BlockedScope blocked;
        threads::wait_for_wake(seen, deadline);
    }
}

// GetMessageW and PeekMessageW take messages of the calling thread's own windows only.
bool valid_filter_window(HWND hwnd)
{
    // Neither value names a particular window, so there is no owner to check.
    if (!hwnd || hwnd == reinterpret_cast<HWND>(LONG_PTR(-1)))
        return true;
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto window = state.find(hwnd);
    return window && window->thread == current_thread_id();
}

}

} // namespace window

using namespace window;

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    API_ENTRY();
    if (!lpMsg)
        return host::fail(ERROR_INVALID_PARAMETER, -1);
    if (!valid_filter_window(hWnd))
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, -1);
    next_message(*lpMsg, Filter { hWnd, wMsgFilterMin, wMsgFilterMax }, PM_REMOVE, true);
    return lpMsg->message != WM_QUIT;
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    API_ENTRY();
    if (!lpMsg)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!valid_filter_window(hWnd))
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    return next_message(*lpMsg, Filter { hWnd, wMsgFilterMin, wMsgFilterMax }, wRemoveMsg, false);
}

BOOL WaitMessage()
{
    API_ENTRY();
    MSG message;
    // Removes nothing, so the message that ends the wait is still there for the next GetMessageW.
    // Sent messages are answered along the way but do not end the wait.
    next_message(message, Filter { nullptr, 0, 0 }, PM_NOREMOVE, true);
    return TRUE;
}

BOOL TranslateMessage(const MSG* lpMsg)
{
    API_ENTRY();
    // The device has no keyboard of its own: nothing to translate into characters.
    return lpMsg && (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_SYSKEYDOWN);
}

LRESULT DispatchMessageW(const MSG* lpMsg)
{
    API_ENTRY();
    if (!lpMsg)
        return 0;
    auto& state = State::the();
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        // Only a callback of a timer the thread really has is called.
        TIMERPROC proc = nullptr;
        {
            std::lock_guard guard(state.lock);
            for (auto& timer : current_queue()->timers)
                if (timer.hwnd == lpMsg->hwnd && timer.id == lpMsg->wParam && LPARAM(timer.proc) == lpMsg->lParam)
                    proc = timer.proc;
        }
        if (proc)
            proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, tick_count());
        return 0;
    }
    if (!lpMsg->hwnd)
        return 0;
    {
        std::lock_guard guard(state.lock);
        auto window = state.find(lpMsg->hwnd);
        if (!window)
            return host::fail(ERROR_INVALID_WINDOW_HANDLE, 0);
        if (window->thread != current_thread_id())
            return host::fail(ERROR_WINDOW_OF_OTHER_THREAD, 0);
    }
    return call_window_proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// Sets a flag instead of queueing a message, so a second call before WM_QUIT is taken replaces the
// exit code and still yields a single WM_QUIT. No wake is needed, as the queue belongs to the
// running thread.
void PostQuitMessage(int nExitCode)
{
    API_ENTRY();
    auto queue = current_queue();
    std::lock_guard guard(State::the().lock);
    queue->quit = true;
    queue->quit_code = nExitCode;
}

DWORD GetMessagePos()
{
    API_ENTRY();
    auto queue = current_queue();
    std::lock_guard guard(State::the().lock);
    // x goes into the low 16 bits and y into the high ones: (100, 50) gives 0x00320064. Negative
    // coordinates need sign extension when they are unpacked.
    return DWORD(MAKELONG(queue->last_point.x, queue->last_point.y));
}

LONG GetMessageTime()
{
    API_ENTRY();
    auto queue = current_queue();
    std::lock_guard guard(State::the().lock);
    return LONG(queue->last_time);
}
