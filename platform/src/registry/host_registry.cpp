// The host-side registry calls (host/registry.h) over the same store as the platform's Reg* calls.
#include <optional>

#include "host/registry.h"
#include "host/text.h"
#include "registry/key_path.h"
#include "registry/key_store.h"
#include "registry/value_data.h"
#include "winreg.h"

namespace host::registry {

namespace {

Error no_key(std::string_view key) { return Error::win32(ERROR_FILE_NOT_FOUND, "no key " + std::string(key)); }

Error no_value(std::string_view key, std::string_view name)
{
    if (name.empty())
        return Error::win32(ERROR_FILE_NOT_FOUND, "no default value under " + std::string(key));
    return Error::win32(ERROR_FILE_NOT_FOUND, "no value " + std::string(name) + " under " + std::string(key));
}

// The key named by `text`, with a missing one reported by the name the caller used.
ErrorOr<store::KeyId> find(const KeyPath& path, std::string_view text)
{
    // The store's own error names just the part it stopped at: for "HKLM\Drivers\USB" without a
    // Drivers key it says "no key Drivers". The message is therefore rebuilt with the caller's
    // whole text, while other errors, such as ERROR_KEY_DELETED or a database failure, pass
    // through unchanged.
    auto key = store::find_key(path.hive, path.parts);
    if (key.is_error() && key.error().code() == ERROR_FILE_NOT_FOUND)
        return no_key(text);
    return key;
}

// Takes the stored value by value so that its data can be moved instead of copied; callers that
// are done with theirs pass it with std::move.
Value to_value(store::StoredValue stored) { return Value { to_utf8(stored.name), stored.type, std::move(stored.data) }; }

std::string joined(const std::vector<std::u16string>& names)
{
    std::string out;
    for (auto& name : names) {
        // The separator goes before each name that follows earlier text, so {"A", "B", "C"} gives
        // "A\B\C", and an empty list gives an empty string.
        if (!out.empty())
            out += '\\';
        out += to_utf8(name);
    }
    return out;
}

} // namespace

ErrorOr<Value> get_value(std::string_view key, std::string_view value_name)
{
    auto path = TRY(parse_key_path(key));
    // The callback can return only success or an error, so the value leaves it through this
    // variable. TRY returns on failure, and the callback's one success path sets it first, which
    // is why it can be dereferenced below without a test.
    std::optional<store::StoredValue> found;
    // Finding the key and reading its value share one transaction, so both see the same state and
    // no writer can delete the key between the two steps.
    TRY(store::read_transaction([&]() -> ErrorOr<void> {
        auto id = TRY(find(path, key));
        auto value = store::get_value(id, from_utf8(value_name));
        if (value.is_error())
            return value.error().code() == ERROR_FILE_NOT_FOUND ? no_value(key, value_name) : value.release_error();
        found = value.release_value();
        return {};
    }));
    return to_value(std::move(*found));
}

ErrorOr<uint32_t> get_dword(std::string_view key, std::string_view value_name)
{
    auto value = TRY(get_value(key, value_name));
    // set_value below stores whatever length it is given under whatever type, so a REG_DWORD of 3
    // bytes can exist. The size has to be tested along with the type before the data is read as a
    // number.
    if (value.type != REG_DWORD || value.data.size() != 4) {
        return Error::win32(ERROR_INVALID_DATATYPE,
            "value " + std::string(value_name) + " under " + std::string(key) + " is " + type_name(value.type)
                + " of " + std::to_string(value.data.size()) + " bytes, not REG_DWORD");
    }
    return dword_of(value.data);
}

ErrorOr<std::string> get_sz(std::string_view key, std::string_view value_name)
{
    auto value = TRY(get_value(key, value_name));
    // REG_EXPAND_SZ is accepted as text too, but its variable references are returned as stored;
    // nothing is expanded here.
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
        return Error::win32(ERROR_INVALID_DATATYPE,
            "value " + std::string(value_name) + " under " + std::string(key) + " is " + type_name(value.type)
                + ", not REG_SZ");
    }
    auto text = utf16_of(value.data);
    // Stored text may lack a terminator or carry data after it. "ab\0cd" is cut to "ab"; without a
    // NUL, find gives npos and substr keeps the whole text.
    return to_utf8(text.substr(0, text.find(u'\0')));
}

ErrorOr<KeyListing> list(std::string_view key)
{
    auto path = TRY(parse_key_path(key));
    KeyListing listing;
    TRY(store::read_transaction([&]() -> ErrorOr<void> {
        auto id = TRY(find(path, key));
        // The path is rebuilt from the stored names, so the listing shows the spelling kept in the
        // store, not the one the caller typed. It is read in the same transaction as the subkeys
        // and values, so the three parts agree.
        listing.path = joined(TRY(store::key_names(id)));
        for (auto& subkey : TRY(store::subkeys(id)))
            listing.subkeys.push_back(to_utf8(subkey.name));
        for (auto& value : TRY(store::values(id)))
            listing.values.push_back(to_value(std::move(value)));
        return {};
    }));
    return listing;
}

// Answers false for a malformed path and for a database failure as well as for a missing key, so
// false alone does not prove that the key is absent.
bool key_exists(std::string_view key)
{
    auto path = parse_key_path(key);
    if (path.is_error())
        return false;
    return !store::read_transaction([&]() -> ErrorOr<void> {
        TRY(find(path.value(), key));
        return {};
    }).is_error();
}

// Missing parents are created along the way, and a key that already exists counts as success.
ErrorOr<void> create_key(std::string_view key)
{
    auto path = TRY(parse_key_path(key));
    return store::write_transaction([&]() -> ErrorOr<void> {
        TRY(store::create_key(path.hive, path.parts));
        return {};
    });
}

ErrorOr<void> set_value(std::string_view key, std::string_view value_name, DWORD type, std::span<const uint8_t> data)
{
    auto path = TRY(parse_key_path(key));
    auto name = from_utf8(value_name);
    return store::write_transaction([&]() -> ErrorOr<void> {
        // Writing a value creates its key when needed, unlike delete_value, which fails on a
        // missing key. Both steps belong to one write transaction, so another connection does not
        // see the new key before its value.
        auto created = TRY(store::create_key(path.hive, path.parts));
        return store::set_value(created.id, name, type, data);
    });
}

ErrorOr<void> set_dword(std::string_view key, std::string_view value_name, uint32_t data)
{
    return set_value(key, value_name, REG_DWORD, dword_bytes(data));
}

ErrorOr<void> set_sz(std::string_view key, std::string_view value_name, std::string_view text)
{
    return set_value(key, value_name, REG_SZ, sz_bytes(from_utf8(text)));
}

ErrorOr<void> set_binary(std::string_view key, std::string_view value_name, std::span<const uint8_t> data)
{
    return set_value(key, value_name, REG_BINARY, data);
}

ErrorOr<void> set_multi_sz(std::string_view key, std::string_view value_name, const std::vector<std::string>& strings)
{
    // Each string ends with a NUL and an empty one ends the list, so none of them can be empty.
    std::vector<uint8_t> data;
    for (auto& string : strings) {
        if (string.empty())
            return Error::win32(ERROR_INVALID_PARAMETER, "REG_MULTI_SZ cannot hold an empty string");
        auto bytes = sz_bytes(from_utf8(string));
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    // The explicit length 1 matters: built from the bare literal, the view would stop at the NUL
    // and be empty. {"a", "bc"} becomes a, NUL, b, c, NUL, NUL, which is 12 bytes; an empty vector
    // becomes a single NUL of 2 bytes.
    append_utf16le(data, std::u16string_view(u"\0", 1));
    return set_value(key, value_name, REG_MULTI_SZ, data);
}

ErrorOr<void> delete_value(std::string_view key, std::string_view value_name)
{
    auto path = TRY(parse_key_path(key));
    return store::write_transaction([&]() -> ErrorOr<void> {
        auto id = TRY(find(path, key));
        auto deleted = store::delete_value(id, from_utf8(value_name));
        if (deleted.is_error() && deleted.error().code() == ERROR_FILE_NOT_FOUND)
            return no_value(key, value_name);
        return deleted;
    });
}

ErrorOr<void> delete_key(std::string_view key)
{
    auto path = TRY(parse_key_path(key));
    // split_path drops empty parts, so "HKLM" and "HKLM\" both arrive here without parts. The
    // store refuses hives too, but testing first gives an error that names the hive and starts no
    // transaction.
    if (path.parts.empty())
        return Error::win32(ERROR_ACCESS_DENIED, "cannot delete the hive " + std::string(hive_name(path.hive)));
    return store::write_transaction([&]() -> ErrorOr<void> { return store::delete_key(TRY(find(path, key))); });
}

} // namespace host::registry
