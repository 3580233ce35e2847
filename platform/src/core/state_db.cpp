#include "host/state_db.h"

#include <sqlite3.h>

#include "host/device.h"

namespace host {

// The whole schema of state.db, in one place. Names of registry keys and values are stored as
// given and, folded, as the lookup key: the device compares them without regard to case.
// Key ids are never reused (AUTOINCREMENT): an open key handle holds its id, and must find it gone,
// not taken by a newer key, once its key was deleted. Deleting a key removes its subtree through the
// cascades. Values keep their rowid when overwritten, which is the order they are enumerated in.
static constexpr std::string_view k_schema = R"sql(
CREATE TABLE IF NOT EXISTS reg_key (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER REFERENCES reg_key(id) ON DELETE CASCADE,  -- NULL for the roots of the hives
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    written INTEGER NOT NULL DEFAULT 0,  -- last change of the key or its values, FILETIME units
    UNIQUE (parent, fold)
);
CREATE TABLE IF NOT EXISTS reg_value (
    key INTEGER NOT NULL REFERENCES reg_key(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (key, fold)
);
INSERT OR IGNORE INTO reg_key (id, parent, name, fold) VALUES
    (1, NULL, 'HKEY_CLASSES_ROOT', 'hkey_classes_root'),
    (2, NULL, 'HKEY_CURRENT_USER', 'hkey_current_user'),
    (3, NULL, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
    (4, NULL, 'HKEY_USERS', 'hkey_users');
CREATE TABLE IF NOT EXISTS setting (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS fault (
    id INTEGER PRIMARY KEY,
    point TEXT NOT NULL,       -- KIND:TARGET as armed
    kind TEXT NOT NULL,
    target TEXT NOT NULL,      -- folded device path or device name; ioctl: "DSK1:" ; alloc: ""
    code INTEGER,              -- ioctl code, or the byte threshold of alloc
    nth INTEGER NOT NULL,
    count INTEGER NOT NULL,
    seen INTEGER NOT NULL DEFAULT 0,
    fired INTEGER NOT NULL DEFAULT 0,
    cut INTEGER NOT NULL DEFAULT 0  -- 1: the call cuts the device's power instead of failing
);
CREATE TABLE IF NOT EXISTS event_count (
    name TEXT PRIMARY KEY,     -- a named event, as created
    sets INTEGER NOT NULL      -- how often SetEvent was called on it
);
CREATE TABLE IF NOT EXISTS process (
    id INTEGER PRIMARY KEY,
    pid INTEGER,
    supervisor INTEGER,        -- the process that waits for it and completes exit_code if it cannot
    path TEXT NOT NULL,        -- device path of the program
    cmdline TEXT NOT NULL,
    started TEXT NOT NULL,
    exit_code INTEGER          -- NULL while it runs
);
)sql";

Statement::Statement(sqlite3* db, std::string_view sql)
    : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
        m_stmt = nullptr;
        m_failed = true;
    }
}

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

Statement& Statement::bind(int index, int64_t value)
{
    if (m_stmt)
        sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text)
{
    if (m_stmt)
        sqlite3_bind_text(m_stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind_blob(int index, std::span<const uint8_t> data)
{
    if (m_stmt)
        sqlite3_bind_blob(m_stmt, index, data.empty() ? "" : static_cast<const void*>(data.data()), int(data.size()),
            SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind_null(int index)
{
    if (m_stmt)
        sqlite3_bind_null(m_stmt, index);
    return *this;
}

bool Statement::step()
{
    if (!m_stmt || m_failed)
        return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        m_failed = true;
    return false;
}

ErrorOr<void> Statement::run()
{
    if (!m_stmt)
        return Error::win32(ERROR_REGISTRY_IO_FAILED, std::string("state.db: ") + sqlite3_errmsg(m_db));
    int rc;
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) { }
    if (rc != SQLITE_DONE) {
        m_failed = true;
        return Error::win32(ERROR_REGISTRY_IO_FAILED, std::string("state.db: ") + sqlite3_errmsg(m_db));
    }
    return {};
}

int64_t Statement::column_int(int index) const { return sqlite3_column_int64(m_stmt, index); }

std::string Statement::column_text(int index) const
{
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    int size = sqlite3_column_bytes(m_stmt, index);
    return text ? std::string(text, size) : std::string();
}

std::vector<uint8_t> Statement::column_blob(int index) const
{
    auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, index));
    int size = sqlite3_column_bytes(m_stmt, index);
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(m_stmt, index) == SQLITE_NULL; }

ErrorOr<sqlite3*> open_state_db(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    // Never through a link: the registry is written through this file.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        if (db)
            sqlite3_close(db);
        return Error::win32(ERROR_REGISTRY_IO_FAILED, "cannot open " + path.string() + ": " + message);
    }
    // Several processes of the device write at once: WAL lets readers go on, the busy timeout makes
    // writers queue instead of failing.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr,
        nullptr, nullptr);
    return db;
}

StateDb& StateDb::the()
{
    static StateDb* instance = [] {
        auto path = state_db_path();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            fatal("no device at " + device_root().string() + " (state.db is missing; create one with `devsim init`)");
        auto db = open_state_db(path);
        if (db.is_error())
            fatal(db.error().describe());
        return new StateDb(db.value()); // lives as long as the process; threads may use it at exit
    }();
    return *instance;
}

ErrorOr<void> StateDb::create(const std::filesystem::path& path)
{
    sqlite3* db = TRY(open_state_db(path));
    char* message = nullptr;
    std::string schema = "BEGIN;" + std::string(k_schema) + "COMMIT;";
    int rc = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    // A device made before faults could cut the power gets the column (an error: it has it).
    sqlite3_exec(db, "ALTER TABLE fault ADD COLUMN cut INTEGER NOT NULL DEFAULT 0", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        return Error::win32(ERROR_REGISTRY_IO_FAILED, "cannot create " + path.string() + ": " + text);
    return {};
}

ErrorOr<void> StateDb::exec(std::string_view sql)
{
    std::lock_guard guard(m_lock);
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    std::string error = message ? message : "";
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        return Error::win32(ERROR_REGISTRY_IO_FAILED, "state.db: " + error);
    return {};
}

ErrorOr<void> StateDb::transaction(const std::function<ErrorOr<void>()>& fn)
{
    std::lock_guard guard(m_lock);
    if (m_depth > 0) {
        ++m_depth;
        auto result = fn();
        --m_depth;
        return result;
    }
    TRY(exec("BEGIN IMMEDIATE"));
    ++m_depth;
    auto result = fn();
    --m_depth;
    if (result.is_error()) {
        (void)exec("ROLLBACK");
        return result;
    }
    auto committed = exec("COMMIT");
    if (committed.is_error())
        (void)exec("ROLLBACK");
    return committed;
}

} // namespace host
