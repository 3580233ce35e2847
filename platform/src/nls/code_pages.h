// Code page conversion inside the host: which code pages the device has, and converting between
// them and UTF-16 with the C library's iconv. Used by the code-page calls (code_page_api.cpp); no
// hand-made tables: every mapping comes from iconv.
#pragma once

#include <string>
#include <string_view>

#include "host/error.h"
#include "windef.h"

namespace nls {

struct CodePage {
    UINT number;
    const char* iconv_name;
    bool is_utf8;
};

// The device's code page for a number, with CP_ACP, CP_THREAD_ACP and CP_OEMCP resolved through
// the device settings "acp" and "oemcp". ERROR_INVALID_PARAMETER for a code page the device lacks.
host::ErrorOr<const CodePage*> find_code_page(UINT number);

enum class Invalid {
    Replace, // invalid input becomes a default character
    Fail,    // invalid input fails with ERROR_NO_UNICODE_TRANSLATION
};

// Bytes -> UTF-16. Invalid or incomplete sequences become U+FFFD in UTF-8 and '?' in the other
// code pages, one per byte that cannot start a character.
host::ErrorOr<std::u16string> to_wide(const CodePage& page, std::string_view bytes, Invalid invalid);

struct Narrow {
    std::string bytes;
    bool used_default { false }; // a character had no mapping and was replaced
};

// UTF-16 -> bytes. A character without a mapping becomes `default_char` (its first byte) and sets
// used_default. In UTF-8 every character has a mapping; a lone surrogate becomes U+FFFD there, or
// fails with ERROR_NO_UNICODE_TRANSLATION when `invalid` says so.
host::ErrorOr<Narrow> to_narrow(const CodePage& page, std::u16string_view text, char default_char, Invalid invalid);

} // namespace nls
