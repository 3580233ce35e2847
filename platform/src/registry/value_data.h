// Registry data as the device stores it: little-endian DWORDs and NUL-terminated UTF-16LE text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host::registry {

inline std::vector<uint8_t> dword_bytes(uint32_t value)
{
    return { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
}

inline uint32_t dword_of(std::span<const uint8_t> data)
{
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
}

inline void append_utf16le(std::vector<uint8_t>& out, std::u16string_view text)
{
    for (char16_t c : text) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
}

// Text with its terminator, as REG_SZ holds it.
inline std::vector<uint8_t> sz_bytes(std::u16string_view text)
{
    std::vector<uint8_t> out;
    append_utf16le(out, text);
    append_utf16le(out, std::u16string_view(u"\0", 1));
    return out;
}

// The UTF-16 units of the data (an odd last byte is dropped).
inline std::u16string utf16_of(std::span<const uint8_t> data)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        text += char16_t(data[i] | data[i + 1] << 8);
    return text;
}

} // namespace host::registry
