// What the server sends without being asked: messages posted and sent from other programs, the
// answers to this program's sends, and taps. Runs on the connection's reader thread; it only queues
// and wakes, it never waits.
#include "input.h"
#include "state.h"

namespace window {

using namespace server::protocol;

namespace {

// Server events become work for the thread that owns the target window: the window and its
// thread's queue are looked up under the state lock, the message is appended and the queue is
// woken. Sends between programs are matched by token: an incoming send carries one along, and an
// incoming answer uses it to find the waiting send in remote_sends. Taps go on to deliver_pointer.
template<typename Event>
Event decode(std::span<const uint8_t> body)
{
    Event event {};
    std::memcpy(&event, body.data(), sizeof event);
    return event;
}

// If the window or its queue is gone, the message is dropped silently, because nobody waits for
// the result of a post.
void posted(const posted_message_event& event)
{
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    HWND hwnd = to_hwnd(event.handle);
    auto window = state.find(hwnd);
    if (!window)
        return;
    auto queue = state.queue_of(window->thread);
    if (!queue)
        return;
    queue->posted.push_back(MSG { hwnd, event.message, WPARAM(event.wparam), LPARAM(event.lparam), tick_count(), {} });
    queue->wake();
}

void sent(const sent_message_event& event)
{
    auto message = std::make_shared<SentMessage>();
    message->hwnd = to_hwnd(event.handle);
    message->op = SendOp(event.op);
    message->message = event.message;
    message->wparam = WPARAM(event.wparam);
    message->lparam = LPARAM(event.lparam);
    message->x = event.x;
    message->y = event.y;
    message->cx = event.cx;
    message->cy = event.cy;
    message->remote_token = event.token;
    {
        auto& state = State::the();
        std::lock_guard guard(state.lock);
        auto window = state.find(message->hwnd);
        auto queue = window ? state.queue_of(window->thread) : nullptr;
        // KillTimer is the highest operation accepted; a larger number is not queued and ends with
        // the same error as an unknown window.
        if (queue && event.op <= uint32_t(SendOp::KillTimer)) {
            queue->sent.push_back(message);
            queue->wake();
            return;
        }
    }
    // Reached only when nothing was queued: the send is completed with an error rather than
    // dropped, and after the lock is released.
    complete_sent(message, 0, ERROR_INVALID_WINDOW_HANDLE);
}

void send_done(const send_done_event& event)
{
    std::shared_ptr<SentMessage> message;
    {
        auto& state = State::the();
        std::lock_guard guard(state.lock);
        auto it = state.remote_sends.find(event.token);
        if (it == state.remote_sends.end())
            return;
        message = it->second;
        // Taking the entry out under the lock means a repeated answer with this token finds
        // nothing and is ignored. The shared pointer copied above keeps the message alive for its
        // completion.
        state.remote_sends.erase(it);
    }
    complete_sent(message, LRESULT(event.result), event.status);
}

}

void handle_server_event(EventType type, std::span<const uint8_t> body)
{
    switch (type) {
    case EventType::posted_message:
        posted(decode<posted_message_event>(body));
        break;
    case EventType::sent_message:
        sent(decode<sent_message_event>(body));
        break;
    case EventType::send_done:
        send_done(decode<send_done_event>(body));
        break;
    case EventType::pointer_input: {
        auto event = decode<pointer_input_event>(body);
        deliver_pointer(to_hwnd(event.handle), PointerAction(event.action), event.x, event.y);
        break;
    }
    case EventType::count:
        break;
    }
}

} // namespace window
