/*
 * Keeps the registry in two SQLite tables: reg_key, whose rows point to their parent key, and
 * reg_value, whose rows belong to a key. Names are stored as first written and looked up through a
 * folded copy, which makes matching independent of case. The key and value functions neither lock
 * nor open a transaction themselves, so callers run them inside read_transaction or
 * write_transaction, which keeps their several statements consistent. Ids can outlive their rows,
 * hence the existence checks that answer ERROR_KEY_DELETED. Changes below a key also update its
 * written time.
 */
#include "registry/key_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "host/state_db.h"
#include "host/text.h"
#include "winerror.h"

namespace host::registry::store {

namespace {

// sqlite3_errmsg describes the connection's latest call, so this must run before another statement
// uses the connection.
Error io_error(sqlite3* db)
{
    return Error::win32(ERROR_REGISTRY_IO_FAILED, std::string("state.db: ") + sqlite3_errmsg(db));
}

sqlite3* connection() { return StateDb::the().handle(); }

// Seconds between 1601-01-01 (the device's time base) and 1970-01-01.
constexpr uint64_t k_filetime_unix_offset = 11644473600ull;

uint64_t now_filetime()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The result counts 100-nanosecond ticks, so nanoseconds are divided by 100 and the offset in
    // seconds is multiplied by 10,000,000. One second after the start of 1970 gives
    // 116444736010000000.
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
    return uint64_t(ticks) + k_filetime_unix_offset * 10000000ull;
}

ErrorOr<void> touch(KeyId key)
{
    Statement statement(connection(), "UPDATE reg_key SET written = ?2 WHERE id = ?1");
    statement.bind(1, key).bind(2, int64_t(now_filetime()));
    return statement.run();
}

// Has three outcomes: the child's id, an empty optional when there is no such child, or an error.
// step() is false both at the end of the rows and on failure, so failed() has to be asked before
// "not found" can be concluded; the other queries here follow the same pattern.
ErrorOr<std::optional<KeyId>> lookup_child(KeyId parent, std::u16string_view name)
{
    Statement statement(connection(), "SELECT id FROM reg_key WHERE parent = ?1 AND fold = ?2");
    statement.bind(1, parent).bind(2, folded_utf8(name));
    if (statement.step())
        return std::optional<KeyId>(statement.column_int(0));
    if (statement.failed())
        return io_error(connection());
    return std::optional<KeyId>();
}

// Columns are read by position, so each query that uses this must select name, type, data in that
// order.
StoredValue value_from_row(const Statement& statement)
{
    return StoredValue {
        from_utf8(statement.column_text(0)),
        uint32_t(statement.column_int(1)),
        statement.column_blob(2),
    };
}

// Expects the columns id, name, written in that order.
Subkey subkey_from_row(const Statement& statement)
{
    return Subkey { statement.column_int(0), from_utf8(statement.column_text(1)), uint64_t(statement.column_int(2)) };
}

} // namespace

ErrorOr<void> read_transaction(const std::function<ErrorOr<void>()>& fn)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    // Holding the connection's lock, a transaction still open can only be this thread's own.
    if (!sqlite3_get_autocommit(db.handle()))
        return fn();
    // A deferred transaction takes its snapshot at the first read, and the callback's later reads
    // then see that same state.
    TRY(db.exec("BEGIN DEFERRED"));
    auto result = fn();
    // A read changed nothing: ending it either way only releases its snapshot.
    auto ended = db.exec("COMMIT");
    // A transaction left open would make the next read_transaction take it for an enclosing one
    // and skip its own BEGIN. The callback's result is returned whether or not the COMMIT worked.
    if (ended.is_error())
        (void)db.exec("ROLLBACK");
    return result;
}

ErrorOr<void> write_transaction(const std::function<ErrorOr<void>()>& fn)
{
    return StateDb::the().transaction(fn);
}

ErrorOr<std::vector<std::u16string>> split_path(std::u16string_view path)
{
    std::vector<std::u16string> parts;
    size_t start = 0;
    // The last part has no backslash after it, so its end is the path's size and start then
    // becomes size + 1, which ends the loop. "Drivers\USB" has size 11: the parts start at 0 and
    // 8, then start is 12. Leading, doubled and trailing backslashes yield empty parts, which are
    // dropped, so "\a\\b\" gives a and b.
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (part.size() > k_max_key_name)
            return Error::win32(ERROR_INVALID_PARAMETER, "key name longer than 255 characters");
        if (!part.empty())
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// Relies on the hive ids forming one unbroken range from ClassesRoot to Users, with no ordinary
// key's id inside it.
bool is_hive(KeyId key) { return key >= ClassesRoot && key <= Users; }

// An id may still be held after its key was deleted. Without this check such a key would look like
// an existing one that has no subkeys or values.
ErrorOr<void> require_key(KeyId key)
{
    Statement statement(connection(), "SELECT 1 FROM reg_key WHERE id = ?1");
    statement.bind(1, key);
    if (statement.step())
        return {};
    if (statement.failed())
        return io_error(connection());
    return Error::win32(ERROR_KEY_DELETED, "the key was deleted");
}

// Descends one level per name, and an empty path gives the base itself. The error names the first
// part that is missing, not the whole path.
ErrorOr<KeyId> find_key(KeyId base, std::span<const std::u16string> path)
{
    TRY(require_key(base));
    KeyId key = base;
    for (auto& part : path) {
        auto child = TRY(lookup_child(key, part));
        if (!child)
            return Error::win32(ERROR_FILE_NOT_FOUND, "no key " + to_utf8(part));
        key = *child;
    }
    return key;
}

ErrorOr<CreatedKey> create_key(KeyId base, std::span<const std::u16string> path)
{
    TRY(require_key(base));
    // The flag tells whether the last part of the path was newly inserted. With A present, "A\B\C"
    // finds A, inserts B and C, and ends with C's id and true; an empty path returns the base and
    // false.
    CreatedKey result { base, false };
    for (auto& part : path) {
        auto child = TRY(lookup_child(result.id, part));
        if (child) {
            result = { *child, false };
            continue;
        }
        Statement insert(connection(), "INSERT INTO reg_key (parent, name, fold, written) VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, result.id).bind(2, to_utf8(part)).bind(3, folded_utf8(part)).bind(4, int64_t(now_filetime()));
        TRY(insert.run());
        // result.id is still the parent here, so its time must be updated before result moves on
        // to the new key. The update leaves the last insert rowid alone, but another INSERT placed
        // in between would change the id read next.
        TRY(touch(result.id));
        result = { sqlite3_last_insert_rowid(connection()), true };
    }
    return result;
}

ErrorOr<std::vector<std::u16string>> key_names(KeyId key)
{
    // Climbs from the key through its parents, counting depth upwards, and sorts by descending
    // depth so that the hive comes first. For USB under Drivers under a hive, the depths are 0, 1
    // and 2, read back as 2, 1, 0.
    Statement statement(connection(), R"sql(
        WITH RECURSIVE chain(id, parent, name, depth) AS (
            SELECT id, parent, name, 0 FROM reg_key WHERE id = ?1
            UNION ALL
            SELECT reg_key.id, reg_key.parent, reg_key.name, chain.depth + 1
                FROM reg_key JOIN chain ON reg_key.id = chain.parent
        ) SELECT name FROM chain ORDER BY depth DESC)sql");
    statement.bind(1, key);
    std::vector<std::u16string> names;
    while (statement.step())
        names.push_back(from_utf8(statement.column_text(0)));
    if (statement.failed())
        return io_error(connection());
    // The chain starts with the key's own row, so no names at all means that the row is gone; this
    // replaces a separate require_key.
    if (names.empty())
        return Error::win32(ERROR_KEY_DELETED, "the key was deleted");
    return names;
}

ErrorOr<void> delete_key(KeyId key)
{
    if (is_hive(key))
        return Error::win32(ERROR_ACCESS_DENIED, "a hive cannot be deleted");
    TRY(require_key(key));
    // Children go before their parents, one level at a time from the deepest: the cascades then
    // never have to recurse, however deep the tree is.
    static constexpr std::string_view subtree = R"sql(
        WITH RECURSIVE subtree(id, depth) AS (
            SELECT ?1, 0
            UNION ALL
            SELECT reg_key.id, subtree.depth + 1 FROM reg_key JOIN subtree ON reg_key.parent = subtree.id
        ) )sql";
    int64_t deepest = 0;
    {
        Statement statement(connection(), std::string(subtree) + "SELECT max(depth) FROM subtree");
        statement.bind(1, key);
        // An aggregate without grouping yields exactly one row, so a missing row can only be a
        // failure.
        if (!statement.step())
            return io_error(connection());
        deepest = statement.column_int(0);
    }
    // Read before the deletion, because the key's row holds the only link to the parent whose time
    // is updated at the end.
    KeyId parent = 0;
    {
        Statement statement(connection(), "SELECT parent FROM reg_key WHERE id = ?1");
        statement.bind(1, key);
        if (!statement.step())
            return io_error(connection());
        parent = statement.column_int(0);
    }
    {
        // The subtree is found through reg_key rows, so the values have to go while those rows
        // still exist.
        Statement statement(connection(),
            std::string(subtree) + "DELETE FROM reg_value WHERE key IN (SELECT id FROM subtree)");
        statement.bind(1, key);
        TRY(statement.run());
    }
    // The subtree is computed afresh in each pass, but depth counts from the deleted key, so
    // removing the deepest level does not renumber the others. A key with a child and a grandchild
    // has deepest 2 and takes passes 2, 1 and 0, the last removing the key itself.
    for (int64_t depth = deepest; depth >= 0; --depth) {
        Statement statement(connection(),
            std::string(subtree) + "DELETE FROM reg_key WHERE id IN (SELECT id FROM subtree WHERE depth = ?2)");
        statement.bind(1, key).bind(2, depth);
        TRY(statement.run());
    }
    return touch(parent);
}

ErrorOr<StoredValue> get_value(KeyId key, std::u16string_view name)
{
    TRY(require_key(key));
    Statement statement(connection(), "SELECT name, type, data FROM reg_value WHERE key = ?1 AND fold = ?2");
    statement.bind(1, key).bind(2, folded_utf8(name));
    if (statement.step())
        return value_from_row(statement);
    if (statement.failed())
        return io_error(connection());
    return Error::win32(ERROR_FILE_NOT_FOUND, "no value " + to_utf8(name));
}

ErrorOr<void> set_value(KeyId key, std::u16string_view name, uint32_t type, std::span<const uint8_t> data)
{
    // The limit counts UTF-16 units, not the UTF-8 bytes that are stored.
    if (name.size() > k_max_value_name)
        return Error::win32(ERROR_INVALID_PARAMETER, "value name too long");
    TRY(require_key(key));
    // An upsert, not a replace: the row keeps its rowid (the enumeration order) and first spelling.
    Statement statement(connection(), R"sql(
        INSERT INTO reg_value (key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5)
        ON CONFLICT (key, fold) DO UPDATE SET type = excluded.type, data = excluded.data)sql");
    statement.bind(1, key).bind(2, to_utf8(name)).bind(3, folded_utf8(name)).bind(4, int64_t(type)).bind_blob(5, data);
    TRY(statement.run());
    return touch(key);
}

ErrorOr<void> delete_value(KeyId key, std::u16string_view name)
{
    TRY(require_key(key));
    Statement statement(connection(), "DELETE FROM reg_value WHERE key = ?1 AND fold = ?2");
    statement.bind(1, key).bind(2, folded_utf8(name));
    TRY(statement.run());
    // A DELETE that matches nothing still succeeds, so the row count is what reveals a missing
    // value. It has to be read before touch, whose UPDATE would replace the count.
    if (sqlite3_changes(connection()) == 0)
        return Error::win32(ERROR_FILE_NOT_FOUND, "no value " + to_utf8(name));
    return touch(key);
}

ErrorOr<std::vector<Subkey>> subkeys(KeyId key)
{
    TRY(require_key(key));
    Statement statement(connection(), "SELECT id, name, written FROM reg_key WHERE parent = ?1 ORDER BY fold");
    statement.bind(1, key);
    std::vector<Subkey> list;
    while (statement.step())
        list.push_back(subkey_from_row(statement));
    if (statement.failed())
        return io_error(connection());
    return list;
}

ErrorOr<std::vector<StoredValue>> values(KeyId key)
{
    TRY(require_key(key));
    Statement statement(connection(), "SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY rowid");
    statement.bind(1, key);
    std::vector<StoredValue> list;
    while (statement.step())
        list.push_back(value_from_row(statement));
    if (statement.failed())
        return io_error(connection());
    return list;
}

// Uses the same order as subkeys(), so an index is a position in that list and an empty optional
// means past its end. Positions are not stable: after subkey 0 is deleted, the former subkey 1
// answers to index 0.
ErrorOr<std::optional<Subkey>> subkey_at(KeyId key, uint32_t index)
{
    TRY(require_key(key));
    Statement statement(connection(),
        "SELECT id, name, written FROM reg_key WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    statement.bind(1, key).bind(2, int64_t(index));
    if (statement.step())
        return std::optional<Subkey>(subkey_from_row(statement));
    if (statement.failed())
        return io_error(connection());
    return std::optional<Subkey>();
}

// Follows the order of values(): overwriting a value keeps its rowid and so its index, while
// deleting one moves the later values down.
ErrorOr<std::optional<StoredValue>> value_at(KeyId key, uint32_t index)
{
    TRY(require_key(key));
    Statement statement(connection(),
        "SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
    statement.bind(1, key).bind(2, int64_t(index));
    if (statement.step())
        return std::optional<StoredValue>(value_from_row(statement));
    if (statement.failed())
        return io_error(connection());
    return std::optional<StoredValue>();
}

ErrorOr<KeyInfo> info(KeyId key)
{
    KeyInfo result {};
    {
        // This first query also serves as the existence check.
        Statement statement(connection(), "SELECT written FROM reg_key WHERE id = ?1");
        statement.bind(1, key);
        if (!statement.step())
            return statement.failed() ? io_error(connection()) : Error::win32(ERROR_KEY_DELETED, "the key was deleted");
        result.written = uint64_t(statement.column_int(0));
    }
    for (auto& subkey : TRY(subkeys(key))) {
        ++result.subkeys;
        // Name lengths are UTF-16 units without a terminator, while value data is measured in
        // bytes. Subkeys "USB" and "Drivers" give a count of 2 and a maximum of 7; without entries
        // the fields stay 0.
        result.max_subkey_name = std::max(result.max_subkey_name, uint32_t(subkey.name.size()));
    }
    for (auto& value : TRY(values(key))) {
        ++result.values;
        result.max_value_name = std::max(result.max_value_name, uint32_t(value.name.size()));
        result.max_value_data = std::max(result.max_value_data, uint32_t(value.data.size()));
    }
    return result;
}

ErrorOr<void> flush()
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    if (!sqlite3_get_autocommit(db.handle()))
        return {}; // inside a transaction: its commit is the flush
    // A passive checkpoint copies what it can from the write-ahead log into the database without
    // waiting for readers or writers, so success does not promise that the whole log was moved.
    return db.exec("PRAGMA wal_checkpoint(PASSIVE)");
}

} // namespace host::registry::store
