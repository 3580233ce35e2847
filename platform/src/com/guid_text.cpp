// The braced text form of identifiers, "{B5C32E4B-6294-4154-B935-7EF182B60911}", as the registry
// keeps class keys: upper-case hexadecimal when written, either case when read.
#include <cstdio>

#include "host/api.h"
#include "objbase.h"

namespace {

int hex_digit(WCHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at text[at...]; false on anything else.
bool read_hex(LPCOLESTR text, int at, int digits, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        // Stops at the first character that is not a digit. A terminating null is one too, so the
        // loop never reads beyond it.
        int digit = hex_digit(text[at + i]);
        if (digit < 0)
            return false;
        // Earlier digits move up four bits: "1F" gives 1, then 1 << 4 | 15 = 31. Eight digits, the
        // longest run read here, just fill the 32 bits.
        value = value << 4 | uint32_t(digit);
    }
    return true;
}

} // namespace

// Returns the characters written, counting the terminating null, or 0 with the buffer untouched
// when it is null or too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    API_ENTRY();
    if (!lpsz || cchMax < CHARS_IN_GUID)
        return 0;
    char text[CHARS_IN_GUID + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rguid.Data1, rguid.Data2,
        rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3], rguid.Data4[4], rguid.Data4[5],
        rguid.Data4[6], rguid.Data4[7]);
    for (int i = 0; i < CHARS_IN_GUID; ++i)
        lpsz[i] = WCHAR(text[i]);
    return CHARS_IN_GUID;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    API_ENTRY();
    if (!pclsid)
        return E_INVALIDARG;
    if (!lpsz)
        return CO_E_CLASSSTRING;
    // Makes sure that the string is long enough before fixed positions such as lpsz[37] are read.
    for (int i = 0; i < CHARS_IN_GUID - 1; ++i) {
        if (!lpsz[i])
            return CO_E_CLASSSTRING;
    }
    if (lpsz[0] != u'{' || lpsz[9] != u'-' || lpsz[14] != u'-' || lpsz[19] != u'-' || lpsz[24] != u'-' || lpsz[37] != u'}'
        || lpsz[38] != 0)
        return CO_E_CLASSSTRING;
    // Filled locally, so *pclsid keeps its old value when a later group turns out bad.
    GUID guid;
    uint32_t value;
    if (!read_hex(lpsz, 1, 8, value))
        return CO_E_CLASSSTRING;
    guid.Data1 = value;
    if (!read_hex(lpsz, 10, 4, value))
        return CO_E_CLASSSTRING;
    guid.Data2 = WORD(value);
    if (!read_hex(lpsz, 15, 4, value))
        return CO_E_CLASSSTRING;
    guid.Data3 = WORD(value);
    // Where each byte's two digits start; the step from 22 to 25 passes over the dash at 24.
    static constexpr int byte_at[8] = { 20, 22, 25, 27, 29, 31, 33, 35 };
    for (int i = 0; i < 8; ++i) {
        if (!read_hex(lpsz, byte_at[i], 2, value))
            return CO_E_CLASSSTRING;
        guid.Data4[i] = BYTE(value);
    }
    *pclsid = guid;
    return S_OK;
}
