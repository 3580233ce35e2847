// Text helpers of the host: UTF-16 <-> UTF-8 for host-side storage (paths, registry names in
// state.db, log lines) and the device's case-insensitive comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "windef.h"

namespace host {

std::string to_utf8(std::u16string_view text);
// Bytes that are no UTF-8 character (stray, cut short, over-long forms, encoded surrogates) become
// U+FFFD one byte at a time; they are never decoded into the character they imitate.
std::u16string from_utf8(std::string_view text);
// True when every byte belongs to a well-formed UTF-8 character.
bool is_valid_utf8(std::string_view text);
// Length of a NUL-terminated device string; nullptr counts as empty.
size_t wide_length(const WCHAR* text);
std::u16string_view wide_view(const WCHAR* text);

// Simple case folding of one UTF-16 unit, the way the device compares file and registry names.
char16_t fold_case(char16_t c);
std::u16string fold_case(std::u16string_view text);
bool equals_ignoring_case(std::u16string_view a, std::u16string_view b);
// Folded UTF-8, the key under which case-insensitive names are stored and looked up.
std::string folded_utf8(std::u16string_view text);

// A number typed by a person (tool arguments): decimal, or hexadecimal after 0x; a leading zero
// does not make "0409" octal. No sign, nothing after the digits, at most `max`.
std::optional<uint64_t> parse_number(std::string_view text, uint64_t max = UINT32_MAX);
// A size typed by a person: a number as above, optionally followed by K, M, G or T (or KiB, MiB, GiB,
// TiB), all powers of 1024: "512M", "4GiB", "1048576".
std::optional<uint64_t> parse_size(std::string_view text);

} // namespace host
