/*
 * Reports a refusal in two places: a prefixed line goes to the debug log, then the Win32 code and
 * reason become the Error to return.
 */
#include "host/refusal.h"

#include <cstdio>

#include "host/debug_log.h"

namespace host {

std::string hex(uint32_t value)
{
    // Ten characters and the terminator fit; 26 gives 0x0000001A.
    char text[16];
    snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

Error Refusal::operator()(DWORD code, std::string why) const
{
    debug_print_utf8(std::string(m_prefix) + ": " + why);
    return Error::win32(code, std::move(why));
}

Error Refusal::operator()(DWORD request, DWORD code, std::string why) const
{
    const char* name = m_request_name ? m_request_name(request) : "request";
    debug_print_utf8(std::string(m_prefix) + ": " + name + ": " + why);
    return Error::win32(code, std::move(why));
}

} // namespace host
