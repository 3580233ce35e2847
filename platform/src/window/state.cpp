/*
 * Keeps the program's shared window state: the table of windows and one message queue per thread.
 * The State lookups walk these maps without locking, so the caller holds State::lock around them.
 * current_queue registers a thread's queue on first use, and a thread-local holder retires it when
 * the thread ends. complete_sent settles a sent message once, waking the local sender or replying
 * through the server. Both retire_queue and forget_window rely on it, so that no sender is left
 * waiting for something that is gone.
 */
#include "state.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>

namespace window {

using namespace server::protocol;
using host::Error;
using host::ErrorOr;

State& State::the()
{
    static State* state = new State; // never destroyed: threads may outlive exit handlers
    return *state;
}

// Returns shared ownership, so a window found under the lock stays a valid object after the lock
// is released, even if it leaves the table meanwhile.
std::shared_ptr<Window> State::find(HWND hwnd)
{
    auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == windows.end() ? nullptr : it->second;
}

host::ErrorOr<std::shared_ptr<Window>> State::own_window(HWND hwnd)
{
    if (auto window = find(hwnd))
        return window;
    return host::Error::win32(ERROR_INVALID_WINDOW_HANDLE);
}

// A queue marked as not alive counts as missing, so nothing new is put where no thread will read
// it.
std::shared_ptr<MessageQueue> State::queue_of(DWORD thread)
{
    auto it = queues.find(thread);
    return it == queues.end() || !it->second->alive ? nullptr : it->second;
}

// Starts at the window's parent, so a window is not its own descendant. An unknown handle gives
// false.
bool State::is_descendant(HWND ancestor, HWND hwnd)
{
    auto window = find(hwnd);
    while (window && window->parent) {
        if (window->parent == ancestor)
            return true;
        window = find(window->parent);
    }
    return false;
}

// Adds up positions on the way to the top, leaving out the top-level window's own. A child at (10,
// 20) in a parent at (5, 5) inside a top-level window gives an origin of (15, 25). If a parent is
// not in the table, the result is null.
std::shared_ptr<Window> State::root_of(const std::shared_ptr<Window>& window, POINT* origin)
{
    POINT offset { 0, 0 };
    auto current = window;
    while (current && current->parent) {
        offset.x += current->rect.left;
        offset.y += current->rect.top;
        current = find(current->parent);
    }
    if (origin)
        *origin = offset;
    return current;
}

// Each window up to the top must have WS_VISIBLE, so one hidden parent hides all below it. A chain
// that breaks off before a top-level window counts as not shown.
bool State::is_shown(const std::shared_ptr<Window>& window)
{
    auto current = window;
    while (current) {
        if (!(current->style & WS_VISIBLE))
            return false;
        if (!current->parent)
            return true;
        current = find(current->parent);
    }
    return false;
}

std::vector<std::shared_ptr<Window>> State::children_of(HWND hwnd)
{
    std::vector<std::shared_ptr<Window>> children;
    for (auto& [handle, window] : windows)
        if (window->parent == hwnd)
            children.push_back(window);
    return children;
}

ErrorOr<std::shared_ptr<MappedSurface>> MappedSurface::map(UniqueFd fd, int width, int height, uint32_t stride)
{
    // Checked before mapping, because the size is computed from these values. A row 100 wide needs
    // a stride of at least 400 bytes.
    if (fd.get() < 0 || width <= 0 || height <= 0 || stride < uint32_t(width) * 4)
        return Error::win32(ERROR_INVALID_DATA, "bad surface from the server");
    size_t size = size_t(stride) * size_t(height);
    void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (pixels == MAP_FAILED)
        return Error::from_errno(errno, "mapping a window surface");
    std::shared_ptr<MappedSurface> surface(new MappedSurface);
    surface->m_fd = std::move(fd);
    surface->m_pixels = static_cast<uint32_t*>(pixels);
    surface->m_width = width;
    surface->m_height = height;
    surface->m_stride = stride;
    return surface;
}

MappedSurface::~MappedSurface()
{
    // The length has to equal the one given to mmap, which was also stride times height.
    if (m_pixels)
        ::munmap(m_pixels, size_t(m_stride) * size_t(m_height));
}

DWORD tick_count()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds cut to 32 bits, so 2 s and 500000000 ns give 2500. The count wraps after about
    // 49.7 days; unsigned differences stay right across one wrap.
    return DWORD(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

DWORD current_thread_id() { return threads::current().id(); }

namespace {

// When a thread ends, what was sent to it is answered with 0 and its windows go (without messages:
// there is no thread left to receive them).
void retire_queue(const std::shared_ptr<MessageQueue>& queue)
{
    auto& state = State::the();
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<HWND> roots;
    {
        std::lock_guard guard(state.lock);
        queue->alive = false;
        state.queues.erase(queue->thread_id);
        // Moved out under the lock and answered after it, because complete_sent takes the lock
        // itself.
        sent.swap(queue->sent);
        for (auto& [handle, window] : state.windows) {
            if (window->thread != queue->thread_id)
                continue;
            auto parent = window->parent ? state.find(window->parent) : nullptr;
            // Only the top of each of this thread's window trees is collected, since forget_window
            // removes the descendants too.
            if (!parent || parent->thread != queue->thread_id)
                roots.push_back(window->handle);
        }
    }
    for (auto& message : sent)
        complete_sent(message, 0, ERROR_INVALID_WINDOW_HANDLE);
    for (HWND hwnd : roots)
        forget_window(hwnd);
}

// Ties the queue to the thread's life: current_queue keeps one as a thread_local, so the
// destructor runs when the thread exits.
struct QueueHolder {
    std::shared_ptr<MessageQueue> queue;
    ~QueueHolder()
    {
        if (queue)
            retire_queue(queue);
    }
};

}

std::shared_ptr<MessageQueue> current_queue()
{
    thread_local QueueHolder holder;
    if (!holder.queue) {
        auto queue = std::make_shared<MessageQueue>();
        queue->thread = threads::current_shared();
        queue->thread_id = queue->thread->id();
        auto& state = State::the();
        std::lock_guard guard(state.lock);
        state.queues[queue->thread_id] = queue;
        holder.queue = queue;
    }
    return holder.queue;
}

void complete_sent(const std::shared_ptr<SentMessage>& sent, LRESULT result, DWORD status)
{
    std::shared_ptr<threads::Thread> sender;
    uint64_t token;
    {
        std::lock_guard guard(State::the().lock);
        // The first answer wins. Tested and set under the lock, so a second call, say from a
        // window's removal while its procedure still runs, changes nothing.
        if (sent->done)
            return;
        sent->done = true;
        sent->result = result;
        sent->status = status;
        sender = sent->sender;
        token = sent->remote_token;
    }
    // A token marks a message that came from another program, whose sender is reached through the
    // server. Otherwise the sender is a thread here, woken only after done is set, so that
    // wait_for_answer sees it.
    if (token) {
        if (auto* connection = Connection::existing()) {
            reply_message_request reply {};
            reply.token = token;
            reply.result = uint64_t(result);
            (void)connection->post(reply);
        }
    } else if (sender) {
        sender->wake();
    }
}

void forget_window(HWND hwnd)
{
    auto& state = State::the();
    std::vector<std::shared_ptr<SentMessage>> orphaned;
    {
        std::lock_guard guard(state.lock);
        auto window = state.find(hwnd);
        if (!window)
            return;
        std::vector<std::shared_ptr<Window>> doomed { window };
        // Goes by index because the vector grows during the loop: A adds its child B, then B adds
        // its child C, until no more children turn up.
        for (size_t i = 0; i < doomed.size(); ++i)
            for (auto& child : state.children_of(doomed[i]->handle))
                doomed.push_back(child);
        for (auto& gone : doomed) {
            HWND handle = gone->handle;
            state.windows.erase(reinterpret_cast<uintptr_t>(handle));
            if (gone->window_class)
                --gone->window_class->window_count;
            if (state.focus == handle)
                state.focus = nullptr;
            if (state.active == handle)
                state.active = nullptr;
            // Goes through the queues of all threads, as a child may belong to another thread than
            // its parent.
            for (auto& [thread, queue] : state.queues) {
                std::erase_if(queue->timers, [&](const Timer& timer) { return timer.hwnd == handle; });
                std::erase_if(queue->posted, [&](const MSG& message) { return message.hwnd == handle; });
                std::erase_if(queue->input, [&](const MSG& message) { return message.hwnd == handle; });
                std::erase_if(queue->sent, [&](const std::shared_ptr<SentMessage>& sent) {
                    if (sent->hwnd != handle)
                        return false;
                    // Kept aside so that their senders can be answered once the lock is released.
                    orphaned.push_back(sent);
                    return true;
                });
            }
        }
    }
    // Uses a connection only if there already is one. Just the top window is named in the request,
    // not its descendants.
    if (auto* connection = Connection::existing()) {
        destroy_window_request request {};
        request.handle = handle_value(hwnd);
        (void)connection->call(request);
    }
    for (auto& sent : orphaned)
        complete_sent(sent, 0, ERROR_INVALID_WINDOW_HANDLE);
}

ErrorOr<void> publish_style(HWND hwnd, DWORD style, DWORD ex_style)
{
    auto* connection = TRY(Connection::get());
    set_window_style_request request {};
    request.handle = handle_value(hwnd);
    request.style = style;
    request.ex_style = ex_style;
    TRY(connection->call(request));
    return {};
}

} // namespace window
