/*
 * Splits text such as "hklm\Drivers\USB" at its first backslash, matches the front against a table
 * of hive names and leaves the rest to the store's split_path. The same table turns a hive id back
 * into its long name. The store's contents are not consulted, so a parsed path may name a key that
 * does not exist.
 */
#include "registry/key_path.h"

#include "host/text.h"

namespace host::registry {

namespace {

struct HiveName {
    std::string_view long_name;
    std::string_view short_name;
    store::KeyId id;
};

constexpr HiveName k_hives[] = {
    { "HKEY_CLASSES_ROOT", "HKCR", store::ClassesRoot },
    { "HKEY_CURRENT_USER", "HKCU", store::CurrentUser },
    { "HKEY_LOCAL_MACHINE", "HKLM", store::LocalMachine },
    { "HKEY_USERS", "HKU", store::Users },
};

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, whatever the locale; bytes of multi-byte UTF-8 characters
        // compare exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

ErrorOr<KeyPath> parse_key_path(std::string_view text)
{
    auto separator = text.find('\\');
    auto hive = text.substr(0, separator);
    if (text.empty())
        return Error::win32(ERROR_INVALID_PARAMETER, "empty key path");
    for (auto& candidate : k_hives) {
        if (equals_ascii_ignoring_case(hive, candidate.long_name) || equals_ascii_ignoring_case(hive, candidate.short_name)) {
            // Without a separator, npos + 1 would wrap to 0 and make the hive's name its own first
            // key.
            auto rest = separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
            auto parts = store::split_path(from_utf8(rest));
            if (parts.is_error())
                return Error::win32(ERROR_INVALID_PARAMETER, "a key name in " + std::string(text) + " is longer than 255 characters");
            return KeyPath { candidate.id, parts.release_value() };
        }
    }
    return Error::win32(ERROR_INVALID_PARAMETER,
        "unknown hive \"" + std::string(hive) + "\" in " + std::string(text) + " (HKLM, HKCU, HKCR or HKU)");
}

std::string_view hive_name(store::KeyId hive)
{
    for (auto& candidate : k_hives) {
        if (candidate.id == hive)
            return candidate.long_name;
    }
    // An id that is no hive gives an empty view.
    return {};
}

} // namespace host::registry
