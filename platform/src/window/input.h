// Taps from the server turned into the mouse messages of the window under the finger.
#pragma once

#include "server/protocol.h"
#include "windef.h"

namespace window {

// `x`, `y`: relative to the top-level window `hwnd`. The press goes to the deepest visible, enabled
// child under the point; the release to the window that got the press.
void deliver_pointer(HWND hwnd, server::protocol::PointerAction action, int x, int y);

}
