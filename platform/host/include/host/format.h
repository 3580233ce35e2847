// printf-style formatting of device text: the one implementation behind wsprintfW, swprintf,
// StringCchPrintfW and the kernel debug print. %s is a wide string, %hs/%S a narrow one (widened
// byte by byte); "l" is the device's 32-bit long. The full rules: platform/src/nls/README.md.
#pragma once

#include <cstdarg>
#include <string>

#include "windef.h"

namespace host {

std::u16string vformat(const WCHAR* format, va_list args);
std::u16string format(const WCHAR* format, ...);

} // namespace host
