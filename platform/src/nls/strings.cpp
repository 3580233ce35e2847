// The wide-string calls of the device's C library, on 16-bit WCHAR text.
//
// Case-insensitive comparison folds with host::fold_case, the same folding the file system and the
// registry use for names, so "\NAND\Eboot.ROM" compares equal to "\nand\EBOOT.rom" everywhere.
// Numbers are read as the device reads them: `long` is 32 bits there, so wcstol and wcstoul clamp
// to the 32-bit range.
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale.h>

#include "host/api.h"
#include "host/text.h"
#include "tchar.h"

namespace {

size_t length_of(const WCHAR* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

int compare_units(char16_t a, char16_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

locale_t text_locale()
{
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

WCHAR upper_of(WCHAR c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? WCHAR(c - 32) : c;
    if ((c >= 0xD800 && c <= 0xDFFF) || !text_locale())
        return c;
    wint_t upper = towupper_l(static_cast<wint_t>(c), text_locale());
    return upper <= 0xFFFF ? WCHAR(upper) : c;
}

bool is_space(WCHAR c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

int digit_value(WCHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    return 99;
}

// The common part of wcstol and wcstoul: sign, base prefix and digits, saturating at `limit`
// (the magnitude). `end` gets the first unread character, or s when no digits were found.
struct Parsed {
    uint64_t magnitude { 0 };
    bool negative { false };
    bool overflow { false };
};

Parsed parse_number(const WCHAR* s, WCHAR** end, int base, uint64_t limit)
{
    Parsed parsed;
    const WCHAR* p = s;
    if (end)
        *end = const_cast<WCHAR*>(s);
    if (!s || base < 0 || base == 1 || base > 36)
        return parsed;
    while (is_space(*p))
        ++p;
    if (*p == u'+' || *p == u'-') {
        parsed.negative = *p == u'-';
        ++p;
    }
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digit_value(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    const WCHAR* digits = p;
    while (digit_value(*p) < base) {
        uint64_t next = parsed.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(*p));
        if (next > limit) {
            parsed.overflow = true;
            next = limit;
        }
        parsed.magnitude = next;
        ++p;
    }
    if (p == digits) {
        parsed.negative = false;
        return parsed;
    }
    if (end)
        *end = const_cast<WCHAR*>(p);
    return parsed;
}

} // namespace

size_t wcslen(const WCHAR* s)
{
    API_ENTRY();
    return length_of(s);
}

size_t wcsnlen(const WCHAR* s, size_t maxlen)
{
    API_ENTRY();
    size_t n = 0;
    while (n < maxlen && s[n])
        ++n;
    return n;
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src)
{
    API_ENTRY();
    std::memmove(dst, src, (length_of(src) + 1) * sizeof(WCHAR));
    return dst;
}

WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t count)
{
    API_ENTRY();
    // As in C: copies at most count characters and fills the rest of the count with NULs; a source
    // of count characters or more leaves dst unterminated.
    size_t i = 0;
    for (; i < count && src[i]; ++i)
        dst[i] = src[i];
    for (; i < count; ++i)
        dst[i] = 0;
    return dst;
}

WCHAR* wcscat(WCHAR* dst, const WCHAR* src)
{
    API_ENTRY();
    size_t at = length_of(dst);
    std::memmove(dst + at, src, (length_of(src) + 1) * sizeof(WCHAR));
    return dst;
}

WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, size_t count)
{
    API_ENTRY();
    size_t at = length_of(dst);
    size_t i = 0;
    for (; i < count && src[i]; ++i)
        dst[at + i] = src[i];
    dst[at + i] = 0;
    return dst;
}

int wcscmp(const WCHAR* a, const WCHAR* b)
{
    API_ENTRY();
    for (size_t i = 0;; ++i) {
        if (a[i] != b[i] || !a[i])
            return compare_units(a[i], b[i]);
    }
}

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count)
{
    API_ENTRY();
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i] || !a[i])
            return compare_units(a[i], b[i]);
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b)
{
    API_ENTRY();
    for (size_t i = 0;; ++i) {
        char16_t fa = host::fold_case(a[i]);
        char16_t fb = host::fold_case(b[i]);
        if (fa != fb || !fa)
            return compare_units(fa, fb);
    }
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count)
{
    API_ENTRY();
    for (size_t i = 0; i < count; ++i) {
        char16_t fa = host::fold_case(a[i]);
        char16_t fb = host::fold_case(b[i]);
        if (fa != fb || !fa)
            return compare_units(fa, fb);
    }
    return 0;
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c)
{
    API_ENTRY();
    // The terminating NUL is part of the string: searching for 0 finds it.
    for (;; ++s) {
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}

WCHAR* wcschr(WCHAR* s, WCHAR c)
{
    return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c)
{
    API_ENTRY();
    const WCHAR* found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (!*s)
            return found;
    }
}

WCHAR* wcsrchr(WCHAR* s, WCHAR c)
{
    return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsstr(const WCHAR* haystack, const WCHAR* needle)
{
    API_ENTRY();
    if (!*needle)
        return haystack;
    for (; *haystack; ++haystack) {
        size_t i = 0;
        while (needle[i] && haystack[i] == needle[i])
            ++i;
        if (!needle[i])
            return haystack;
    }
    return nullptr;
}

WCHAR* wcsstr(WCHAR* haystack, const WCHAR* needle)
{
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(haystack), needle));
}

long wcstol(const WCHAR* s, WCHAR** end, int base)
{
    API_ENTRY();
    // The device's long is 32 bits: out-of-range values clamp to its limits.
    Parsed parsed = parse_number(s, end, base, uint64_t(INT32_MAX) + 1);
    if (!parsed.negative && parsed.magnitude > uint64_t(INT32_MAX)) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (parsed.overflow) {
        errno = ERANGE;
        return parsed.negative ? INT32_MIN : INT32_MAX;
    }
    return parsed.negative ? -static_cast<long>(parsed.magnitude) : static_cast<long>(parsed.magnitude);
}

unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base)
{
    API_ENTRY();
    Parsed parsed = parse_number(s, end, base, UINT32_MAX);
    if (parsed.overflow) {
        errno = ERANGE;
        return UINT32_MAX;
    }
    // As in C, a minus sign negates in the unsigned type: "-1" is 0xFFFFFFFF.
    uint32_t value = static_cast<uint32_t>(parsed.magnitude);
    return parsed.negative ? static_cast<uint32_t>(0u - value) : value;
}

int _wtoi(const WCHAR* s)
{
    API_ENTRY();
    if (!s)
        return 0;
    Parsed parsed = parse_number(s, nullptr, 10, uint64_t(INT32_MAX) + 1);
    if (!parsed.negative && parsed.magnitude > uint64_t(INT32_MAX))
        return INT32_MAX;
    return parsed.negative ? static_cast<int>(-static_cast<int64_t>(parsed.magnitude))
                           : static_cast<int>(parsed.magnitude);
}

WCHAR towupper(WCHAR c)
{
    API_ENTRY();
    return upper_of(c);
}

WCHAR towlower(WCHAR c)
{
    API_ENTRY();
    return host::fold_case(c);
}

WCHAR* _wcsupr(WCHAR* s)
{
    API_ENTRY();
    for (WCHAR* p = s; *p; ++p)
        *p = upper_of(*p);
    return s;
}

WCHAR* _wcslwr(WCHAR* s)
{
    API_ENTRY();
    for (WCHAR* p = s; *p; ++p)
        *p = host::fold_case(*p);
    return s;
}
