// Wide-character string and formatting calls of the device's C library.
//
// WCHAR is a 16-bit type here, so these are overloads on WCHAR beside the host's own wchar_t
// functions; the system's code calls them exactly as it would on the device.
#pragma once

// The host's C headers come first: their std:: names must refer to the wchar_t functions only, or
// the C++ library's own uses of them (&std::wcstol in <string>) become ambiguous.
#include <cstdarg>
#include <cwchar>
#include <cwctype>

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
// The device's long is 32 bits: wcstol, wcstoul and _wtoi clamp to the 32-bit range.
long wcstol(const WCHAR* s, WCHAR** end, int base);
unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base);
int _wtoi(const WCHAR* s);
WCHAR towupper(WCHAR c);
WCHAR towlower(WCHAR c);
WCHAR* _wcsupr(WCHAR* s);
WCHAR* _wcslwr(WCHAR* s);

// printf-style formatting, as the device's library does it: %s is a wide string (WCHAR*), %hs and
// %S narrow ones (char*, widened byte by byte), %c a wide character, %hc and %C narrow ones; %ls/%ws
// and %lc/%wc are wide too. Conversions d i u x X o p c s % (and e f g); flags '-' '0' '+' ' ' '#';
// width and precision, also as '*'; size prefixes h, hh, l (32 bits, the device's long), ll and
// I64 (64 bits), I32, I and z (pointer-sized). A null string prints "(null)". %n writes nothing.
// wsprintfW writes at most 1024 characters including the NUL, as on the device.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
// Bounded forms: write at most count characters including the NUL; return the length written, or
// -1 when the text was cut (the buffer then holds a NUL-terminated prefix). With no buffer and a
// count of 0 they return the length the text needs.
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);

// Safe-string variants: S_OK, or STRSAFE_E_INSUFFICIENT_BUFFER with a cut, NUL-terminated result.
// A count of 0 or above STRSAFE_MAX_CCH is STRSAFE_E_INVALID_PARAMETER.
#define STRSAFE_MAX_CCH 2147483647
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
#define _tcsncat wcsncat
#define _tcscmp wcscmp
#define _tcsncmp wcsncmp
#define _tcsicmp _wcsicmp
#define _tcsnicmp _wcsnicmp
#define _tcschr wcschr
#define _tcsrchr wcsrchr
#define _tcsstr wcsstr
#define _tcstol wcstol
#define _tcstoul wcstoul
#define _ttoi _wtoi
#define _tcsupr _wcsupr
#define _tcslwr _wcslwr
#define _totupper towupper
#define _totlower towlower
#define _stprintf swprintf
#define _sntprintf _snwprintf
#define _vsntprintf _vsnwprintf
#define wsprintf wsprintfW
#define wvsprintf wvsprintfW
#define StringCchCopy StringCchCopyW
#define StringCchCopyN StringCchCopyNW
#define StringCchCat StringCchCatW
#define StringCchPrintf StringCchPrintfW
#define StringCchVPrintf StringCchVPrintfW
#define StringCchLength StringCchLengthW
