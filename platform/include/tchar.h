// Wide-character string and formatting calls of the device's C library.
//
// WCHAR is a 16-bit type here, so these are overloads on WCHAR beside the host's own wchar_t
// functions; the system's code calls them exactly as it would on the device.
#pragma once

#include <cstdarg>

#include "windef.h"

size_t wcslen(const WCHAR* s);
size_t wcsnlen(const WCHAR* s, size_t maxlen);
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t count);
WCHAR* wcscat(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, size_t count);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* haystack, const WCHAR* needle);
WCHAR* wcsstr(WCHAR* haystack, const WCHAR* needle);
long wcstol(const WCHAR* s, WCHAR** end, int base);
unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base);
int _wtoi(const WCHAR* s);
WCHAR towupper(WCHAR c);
WCHAR towlower(WCHAR c);
WCHAR* _wcsupr(WCHAR* s);
WCHAR* _wcslwr(WCHAR* s);

// printf-style formatting: %s is a wide string, %hs or %S a narrow one, %c a wide character; flags
// '-', '0', width, precision and the l/h size prefixes; conversions d i u x X c s p %.
// wsprintfW writes at most 1024 characters including the NUL, as on the device.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
// Bounded forms: write at most count characters including the NUL; return the length written, or
// -1 when the text was cut (the buffer then holds a NUL-terminated prefix).
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// Safe-string variants: S_OK, or STRSAFE_E_INSUFFICIENT_BUFFER with a cut, NUL-terminated result.
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
HRESULT StringCchCopyW(LPWSTR dst, size_t cchDest, LPCWSTR src);
HRESULT StringCchCopyNW(LPWSTR dst, size_t cchDest, LPCWSTR src, size_t cchToCopy);
HRESULT StringCchCatW(LPWSTR dst, size_t cchDest, LPCWSTR src);
HRESULT StringCchPrintfW(LPWSTR dst, size_t cchDest, LPCWSTR format, ...);
HRESULT StringCchVPrintfW(LPWSTR dst, size_t cchDest, LPCWSTR format, va_list args);
HRESULT StringCchLengthW(LPCWSTR s, size_t cchMax, size_t* pcch);

#define _tcslen wcslen
#define _tcscpy wcscpy
#define _tcsncpy wcsncpy
#define _tcscat wcscat
#define _tcscmp wcscmp
#define _tcsicmp _wcsicmp
#define _tcschr wcschr
#define _tcsrchr wcsrchr
#define _stprintf swprintf
#define _sntprintf _snwprintf
#define wsprintf wsprintfW
