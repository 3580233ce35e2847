/*
 * Turns one pointer action on a top-level window into a left-button message and queues it for the
 * thread of the receiving window. A press walks down the child tree to find its target and leaves
 * that handle in g_pressed; a release reads it back, so both ends of a tap reach the same window
 * even if the finger slid away. The work runs under the State lock, which also covers g_pressed
 * and the double-tap fields kept in each window.
 */
#include "input.h"

#include <cstdlib>

#include "state.h"

namespace window {

using server::protocol::PointerAction;

// Two presses this close in time and place on a CS_DBLCLKS window make a double tap.
static constexpr auto double_tap_time = std::chrono::milliseconds(500);
static constexpr int double_tap_distance = 4;

namespace {
// The window of this program that got the last press, for its release.
HWND g_pressed = nullptr;
}

void deliver_pointer(HWND hwnd, PointerAction action, int x, int y)
{
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto root = state.find(hwnd);
    if (!root || root->parent)
        return;
    auto target = root;
    POINT point { x, y };
    if (action == PointerAction::Release && g_pressed) {
        // A pressed window that is gone or belongs to another root is passed over, and the release
        // goes to the root with the point as it came.
        if (auto pressed = state.find(g_pressed); pressed && state.root_of(pressed) == root && pressed != root) {
            POINT origin;
            state.root_of(pressed, &origin);
            target = pressed;
            // With the child 10, 20 inside the root, a release at 15, 50 becomes 5, 30.
            point = { x - origin.x, y - origin.y };
        }
    } else if (action == PointerAction::Press) {
        for (bool descended = true; descended;) {
            descended = false;
            auto children = state.children_of(target->handle);
            // Later children lie above earlier ones.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                auto& child = *it;
                if (!(child->style & WS_VISIBLE) || (child->style & WS_DISABLED))
                    continue;
                if (point.x >= child->rect.left && point.x < child->rect.right && point.y >= child->rect.top
                    && point.y < child->rect.bottom) {
                    point.x -= child->rect.left;
                    point.y -= child->rect.top;
                    target = child;
                    descended = true;
                    break;
                }
            }
        }
    }
    MSG message {};
    message.hwnd = target->handle;
    message.time = tick_count();
    message.pt = { root->rect.left + x, root->rect.top + y };
    // A release outside its window gives negative coordinates, so readers must sign-extend each
    // 16-bit half.
    message.lParam = MAKELPARAM(int16_t(point.x), int16_t(point.y));
    if (action == PointerAction::Press) {
        g_pressed = target->handle;
        message.message = WM_LBUTTONDOWN;
        message.wParam = MK_LBUTTON;
        auto now = Clock::now();
        bool double_tap = target->window_class && (target->window_class->style & CS_DBLCLKS)
            && now - target->last_press < double_tap_time
            && std::abs(point.x - target->last_press_point.x) <= double_tap_distance
            && std::abs(point.y - target->last_press_point.y) <= double_tap_distance;
        if (double_tap) {
            message.message = WM_LBUTTONDBLCLK;
            // Forgetting the time makes a third quick tap start a new pair instead of joining the
            // second.
            target->last_press = {};
        } else {
            target->last_press = now;
            target->last_press_point = point;
        }
    } else {
        g_pressed = nullptr;
        message.message = WM_LBUTTONUP;
        message.wParam = 0;
    }
    auto queue = state.queue_of(target->thread);
    if (!queue)
        return;
    queue->input.push_back(message);
    queue->wake();
}

} // namespace window
