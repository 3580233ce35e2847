// Pointer input from the touch screen. A press goes to the top-most visible window under the point;
// that window then has the pointer until the release, which goes to it wherever the finger is lifted
// (a touch screen has no pointer to follow between the two). A press on a disabled window goes
// nowhere.
#include "client.h"
#include "handlers.h"
#include "window.h"

namespace server {

using namespace protocol;
using host::Error;
using host::ErrorOr;

namespace {
uint32_t g_capture = 0;

Window* window_at(int32_t x, int32_t y)
{
    auto& table = WindowTable::the();
    for (uint32_t handle : table.z_order()) {
        Window* window = table.find(handle);
        if (window->visible() && window->contains(x, y))
            return window;
    }
    return nullptr;
}
}

ErrorOr<pointer_reply> handle_pointer(Client&, const pointer_request& request, std::span<const uint8_t>, ReplyExtra&)
{
    auto action = PointerAction(request.action);
    if (action != PointerAction::Press && action != PointerAction::Release)
        return Error::win32(ERROR_INVALID_PARAMETER, "unknown pointer action");
    Window* target = nullptr;
    if (action == PointerAction::Release && g_capture) {
        target = WindowTable::the().find(g_capture);
        g_capture = 0;
    }
    if (!target)
        target = window_at(request.x, request.y);
    pointer_reply reply {};
    if (!target)
        return reply;
    reply.handle = target->handle;
    if (!target->enabled())
        return reply;
    if (action == PointerAction::Press)
        g_capture = target->handle;
    Client* owner = Server::the().client(target->client);
    if (!owner)
        return reply;
    pointer_input_event event {};
    event.handle = target->handle;
    event.action = request.action;
    event.x = request.x - target->x;
    event.y = request.y - target->y;
    owner->send_event(event);
    return reply;
}

void input_window_gone(uint32_t handle)
{
    if (g_capture == handle)
        g_capture = 0;
}

} // namespace server
