// The device's language: one setting ("lang", a language identifier such as 0x0409 or 0x0412) serves
// as the system and the user default, since the player has a single user. Locale identifiers are
// the language identifier with the default sort order.
#include "host/api.h"
#include "host/settings.h"
#include "winnls.h"

namespace {

LANGID device_language()
{
    return static_cast<LANGID>(host::settings::get_number("lang") & 0xFFFF);
}

} // namespace

LANGID GetSystemDefaultLangID()
{
    API_ENTRY();
    return device_language();
}

LANGID GetUserDefaultLangID()
{
    API_ENTRY();
    return device_language();
}

LCID GetSystemDefaultLCID()
{
    API_ENTRY();
    return MAKELCID(device_language(), SORT_DEFAULT);
}

LCID GetUserDefaultLCID()
{
    API_ENTRY();
    return MAKELCID(device_language(), SORT_DEFAULT);
}
