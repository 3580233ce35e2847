// The registry's keys and values in state.db (tables reg_key and reg_value). Keys are addressed by
// their row id; the hives are the fixed rows 1-4. Every function here expects to run inside one of
// the two transactions below, so that a platform call or a host command is one atomic step however
// many processes of the device use the registry at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"

namespace host::registry::store {

using KeyId = int64_t;

enum Hive : KeyId {
    ClassesRoot = 1,
    CurrentUser = 2,
    LocalMachine = 3,
    Users = 4,
};

// Longest key name (one path component) and value name, in UTF-16 units.
constexpr size_t k_max_key_name = 255;
constexpr size_t k_max_value_name = 16383;

// A read runs on one snapshot; a write holds the database's write lock (BEGIN IMMEDIATE) from its
// first statement, so read-check-write sequences inside it cannot interleave with another writer.
// Both join a transaction the calling thread already has open.
ErrorOr<void> read_transaction(const std::function<ErrorOr<void>()>& fn);
ErrorOr<void> write_transaction(const std::function<ErrorOr<void>()>& fn);

// Splits a key path at backslashes. Empty parts (a leading, trailing or doubled backslash) are
// skipped; a part longer than k_max_key_name is ERROR_INVALID_PARAMETER.
ErrorOr<std::vector<std::u16string>> split_path(std::u16string_view path);

// ERROR_KEY_DELETED when the key is gone (deleted by this or another process).
ErrorOr<void> require_key(KeyId key);
bool is_hive(KeyId key);

// The key below `base` along `path`: ERROR_FILE_NOT_FOUND when a part is missing.
ErrorOr<KeyId> find_key(KeyId base, std::span<const std::u16string> path);
struct CreatedKey {
    KeyId id;
    bool created; // false when the whole path already existed
};
// Creates every missing key along `path`.
ErrorOr<CreatedKey> create_key(KeyId base, std::span<const std::u16string> path);
// The names from the hive ("HKEY_LOCAL_MACHINE") down to the key, as first spelled.
ErrorOr<std::vector<std::u16string>> key_names(KeyId key);
// Deletes the key with everything below it; ERROR_ACCESS_DENIED for a hive.
ErrorOr<void> delete_key(KeyId key);

struct StoredValue {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
};
// ERROR_FILE_NOT_FOUND when there is no such value. An empty name is the default value.
ErrorOr<StoredValue> get_value(KeyId key, std::u16string_view name);
// Overwriting keeps the name's first spelling and the value's place in the enumeration order.
ErrorOr<void> set_value(KeyId key, std::u16string_view name, uint32_t type, std::span<const uint8_t> data);
ErrorOr<void> delete_value(KeyId key, std::u16string_view name);

struct Subkey {
    KeyId id;
    std::u16string name;
    uint64_t written; // FILETIME units
};
// Direct subkeys sorted by folded name; values in the order they were first set.
ErrorOr<std::vector<Subkey>> subkeys(KeyId key);
ErrorOr<std::vector<StoredValue>> values(KeyId key);
// The index-th entry of the lists above, or nothing past their end.
ErrorOr<std::optional<Subkey>> subkey_at(KeyId key, uint32_t index);
ErrorOr<std::optional<StoredValue>> value_at(KeyId key, uint32_t index);

struct KeyInfo {
    uint32_t subkeys;
    uint32_t max_subkey_name;  // UTF-16 units, without the terminator
    uint32_t values;
    uint32_t max_value_name;   // UTF-16 units, without the terminator
    uint32_t max_value_data;   // bytes
    uint64_t written;          // FILETIME units
};
ErrorOr<KeyInfo> info(KeyId key);

// Writes buffered changes through to the disk.
ErrorOr<void> flush();

} // namespace host::registry::store
