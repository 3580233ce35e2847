// The soft input panel: shown or hidden, from the device setting "sip"; a docked panel of fixed size
// along the bottom of the screen.
#include "host/api.h"
#include "host/settings.h"
#include "sipapi.h"

namespace {

// The panel's height on the screen; its width is the screen's.
constexpr LONG k_panel_height = 160;

bool valid_record(const SIPINFO* info)
{
    return info && info->cbSize == sizeof(SIPINFO);
}

} // namespace

BOOL SipGetInfo(SIPINFO* pSipInfo)
{
    API_ENTRY();
    if (!valid_record(pSipInfo))
        return host::fail(ERROR_INVALID_PARAMETER);
    LONG width = static_cast<LONG>(host::settings::get_number("screen-width"));
    LONG height = static_cast<LONG>(host::settings::get_number("screen-height"));
    bool shown = host::settings::get_bool("sip");
    pSipInfo->fdwFlags = SIPF_DOCKED | (shown ? SIPF_ON : 0);
    pSipInfo->rcSipRect = { 0, height - k_panel_height, width, height };
    pSipInfo->rcVisibleDesktop = { 0, 0, width, shown ? height - k_panel_height : height };
    pSipInfo->dwImDataSize = 0;
    pSipInfo->pvImData = 0;
    return TRUE;
}

BOOL SipSetInfo(SIPINFO* pSipInfo)
{
    API_ENTRY();
    if (!valid_record(pSipInfo))
        return host::fail(ERROR_INVALID_PARAMETER);
    if (auto result = host::settings::set("sip", (pSipInfo->fdwFlags & SIPF_ON) ? "on" : "off"); result.is_error())
        return host::fail(result.error(), FALSE);
    return TRUE;
}
