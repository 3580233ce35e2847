// SetSystemPowerState: the power manager's state requests, kept in the device setting "power".
#include <string>

#include "host/api.h"
#include "host/debug_log.h"
#include "host/settings.h"
#include "host/text.h"
#include "pm.h"

namespace {

// The state a request asks for: by name when one is given, else by the flags.
DWORD requested_state(LPCWSTR name, DWORD flags)
{
    if (name) {
        auto text = host::wide_view(name);
        if (host::equals_ignoring_case(text, u"on"))
            return POWER_STATE_ON;
        if (host::equals_ignoring_case(text, u"off"))
            return POWER_STATE_OFF;
        return 0;
    }
    return flags & (POWER_STATE_ON | POWER_STATE_OFF | POWER_STATE_CRITICAL | POWER_STATE_BOOT | POWER_STATE_IDLE
                       | POWER_STATE_SUSPEND | POWER_STATE_RESET);
}

} // namespace

DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options)
{
    API_ENTRY();
    DWORD state = requested_state(pwsSystemState, StateFlags);
    const char* value = nullptr;
    if (state == POWER_STATE_OFF)
        value = "off";
    else if (state == POWER_STATE_ON)
        value = "on";
    else
        return ERROR_NOT_SUPPORTED;
    if (auto result = host::settings::set("power", value); result.is_error())
        return result.error().code();
    host::debug_print_utf8(std::string("power: system power state ") + value);
    return ERROR_SUCCESS;
}
