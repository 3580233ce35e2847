// The control classes of dialogs (controls.cpp) and the dialog manager (dialog.cpp).
#pragma once

namespace window {

// Registers "STATIC" and "BUTTON" once per program.
void register_control_classes();

} // namespace window
