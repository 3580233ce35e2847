// System parameters and metrics: fixed facts about the device, answered from its settings.
#include <cstring>
#include <string>

#include "host/api.h"
#include "host/settings.h"
#include "host/text.h"
#include "winuser.h"

namespace {

// The platform type a device of this kind reports; nothing on the device decides on it.
constexpr char16_t k_platform_type[] = u"MediaPlayer";

// Copies text and its NUL into a buffer of `size_in_bytes` bytes, or fails leaving it untouched.
host::ErrorOr<void> copy_text(std::u16string_view text, UINT size_in_bytes, PVOID buffer)
{
    size_t needed = (text.size() + 1) * sizeof(WCHAR);
    if (needed > size_in_bytes)
        return host::Error::win32(ERROR_INSUFFICIENT_BUFFER);
    auto* out = static_cast<WCHAR*>(buffer);
    std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
    out[text.size()] = 0;
    return {};
}

} // namespace

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni)
{
    API_ENTRY();
    switch (uiAction) {
    case SPI_GETOEMINFO:
    case SPI_GETPLATFORMTYPE:
        if (!pvParam)
            return host::fail(ERROR_INVALID_PARAMETER, FALSE);
        if (auto copied = copy_text(uiAction == SPI_GETOEMINFO ? host::from_utf8(host::settings::get("oem"))
                                                               : std::u16string(k_platform_type),
                uiParam, pvParam);
            copied.is_error())
            return host::fail(copied.error());
        return TRUE;
    default:
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    }
}

int GetSystemMetrics(int nIndex)
{
    API_ENTRY();
    switch (nIndex) {
    case SM_CXSCREEN:
        return static_cast<int>(host::settings::get_number("screen-width"));
    case SM_CYSCREEN:
        return static_cast<int>(host::settings::get_number("screen-height"));
    default:
        return 0;
    }
}
