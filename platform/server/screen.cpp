// The screen: the composition of the visible top-level windows (top-most first) and what tools read
// from it — the window list, the texts on screen and a capture of the pixels.
#include <algorithm>
#include <cstring>

#include "client.h"
#include "handlers.h"
#include "window.h"

namespace server {

using namespace protocol;
using host::Error;
using host::ErrorOr;

// Room kept in a reply for its header and fixed block.
static constexpr size_t data_budget = max_message - 1024;

// Pages through the z-order by position: request.first is the index to start at, and reply.next is
// the index of the first window that did not fit. next stays 0 when the end was reached. Nothing
// is remembered between calls, so a z-order that changes between two pages can make a window
// appear twice or be missed.
ErrorOr<list_windows_reply> handle_list_windows(Client&, const list_windows_request& request,
    std::span<const uint8_t>, ReplyExtra& extra)
{
    auto& table = WindowTable::the();
    const auto& order = table.z_order();
    list_windows_reply reply {};
    for (size_t i = request.first; i < order.size(); ++i) {
        Window* window = table.find(order[i]);
        Client* owner = Server::the().client(window->client);
        std::u16string program = owner ? owner->program() : u"";
        // Ten 4-byte numbers, then three UTF-16 strings at two bytes a unit. A program name of 8
        // units, a class of 6 and a title of 10 give 40 + 48 = 88 bytes. This must match the
        // writes below, or the budget check measures the wrong size.
        size_t size = 10 * 4 + 2 * (program.size() + window->class_name.size() + window->title.size());
        // The first entry of a page goes in whatever its size; otherwise next could equal first
        // and a caller following it would never advance.
        if (reply.count > 0 && extra.data.size() + size > data_budget) {
            reply.next = uint32_t(i);
            break;
        }
        auto& out = extra.data;
        out.u32(window->handle);
        out.u32(owner ? owner->pid() : 0);
        out.u32(window->visible() ? 1 : 0);
        out.i32(window->x);
        out.i32(window->y);
        out.i32(window->width);
        out.i32(window->height);
        out.u32(uint32_t(program.size()));
        out.u32(uint32_t(window->class_name.size()));
        out.u32(uint32_t(window->title.size()));
        out.text(program);
        out.text(window->class_name);
        out.text(window->title);
        ++reply.count;
    }
    return reply;
}

// Pages like handle_list_windows, but counts single texts across the visible windows, so a page
// may end in the middle of one window.
ErrorOr<list_texts_reply> handle_list_texts(Client&, const list_texts_request& request,
    std::span<const uint8_t>, ReplyExtra& extra)
{
    auto& table = WindowTable::the();
    list_texts_reply reply {};
    uint32_t index = 0;
    for (uint32_t handle : table.z_order()) {
        Window* window = table.find(handle);
        if (!window->visible())
            continue;
        for (auto& text : window->texts) {
            // index is already one past the current text after this test, hence the index - 1
            // below. Stopping at text 9 leaves index at 10 and returns next = 9, so that text
            // opens the next page.
            if (index++ < request.first)
                continue;
            size_t size = 6 * 4 + 2 * text.text.size();
            if (reply.count > 0 && extra.data.size() + size > data_budget) {
                reply.next = index - 1;
                return reply;
            }
            auto& out = extra.data;
            out.u32(handle);
            // Texts are kept relative to their window: left 8 in a window at x 100 is reported as
            // 108.
            out.i32(window->x + text.left);
            out.i32(window->y + text.top);
            out.i32(window->x + text.right);
            out.i32(window->y + text.bottom);
            out.u32(uint32_t(text.text.size()));
            out.text(text.text);
            ++reply.count;
        }
    }
    return reply;
}

ErrorOr<screencap_reply> handle_screencap(Client&, const screencap_request&, std::span<const uint8_t>, ReplyExtra& extra)
{
    auto& server = Server::the();
    // Kept until the next capture: the reply takes its own copy of the descriptor when it is queued.
    static std::shared_ptr<Surface> screen;
    screen = TRY(Surface::create(server.screen_width(), server.screen_height()));
    auto& table = WindowTable::the();
    const auto& order = table.z_order();
    // Bottom to top, each window's visible part copied once straight from its shared surface.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Window* window = table.find(*it);
        if (!window->visible() || !window->surface)
            continue;
        // Clips the window to the screen, adding in 64 bits so that position plus size cannot
        // overflow. On an 800-pixel screen, a window at x -20 and 100 wide gives left 0 and right
        // 80, and the copy starts 20 pixels into each of its rows.
        int32_t left = std::max(window->x, 0);
        int32_t top = std::max(window->y, 0);
        int32_t right = std::min<int64_t>(int64_t(window->x) + window->width, screen->width());
        int32_t bottom = std::min<int64_t>(int64_t(window->y) + window->height, screen->height());
        // A window wholly off the screen ends here; a negative right - left would become a huge
        // size_t in the copy below.
        if (left >= right || top >= bottom)
            continue;
        for (int32_t y = top; y < bottom; ++y) {
            std::memcpy(screen->row(uint32_t(y)) + size_t(left) * 4,
                window->surface->row(uint32_t(y - window->y)) + size_t(left - window->x) * 4, size_t(right - left) * 4);
        }
    }
    screencap_reply reply {};
    reply.width = screen->width();
    reply.height = screen->height();
    reply.stride = screen->stride();
    extra.fd = screen->fd();
    return reply;
}

} // namespace server
