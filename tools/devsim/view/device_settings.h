// The hardware settings a person changes, checked the one way for `devsim set` and for the view's
// page: a value of the wrong kind is refused before anything is stored, and taking the memory card
// out or putting it back moves its files as the slot would.
#pragma once

#include <string>
#include <string_view>

#include "host/error.h"
#include "host/settings.h"

namespace devsim {

// The setting's definition, or nullptr for a name the host does not define.
const host::settings::Definition* find_setting(std::string_view name);
// "ac, cable, powerkey, ..." for usage errors.
std::string known_setting_names();
// Checks `value` as the setting's kind wants it (on/off, language identifier, size, number, text),
// stores it in the form readers expect, and moves the memory card for "sd". A usage error (nothing
// changed) for an unknown name or a value of the wrong kind.
host::ErrorOr<void> change_setting(std::string_view name, const std::string& value);

} // namespace devsim
