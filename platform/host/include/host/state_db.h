// state.db: the device's shared state (registry, hardware settings, armed faults, event counts,
// started programs). One SQLite connection per process, in WAL mode with a busy timeout, so every
// process of the device can read and write it at once. Only parameterised statements are used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace host {

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are 1-based, as in SQLite.
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind_blob(int index, std::span<const uint8_t> data);
    Statement& bind_null(int index);

    // true while a row is available; throws nothing: a failure ends the rows and sets error().
    bool step();
    // Runs a statement that returns no rows.
    ErrorOr<void> run();

    int64_t column_int(int index) const;
    std::string column_text(int index) const;
    std::vector<uint8_t> column_blob(int index) const;
    bool column_is_null(int index) const;
    bool failed() const { return m_failed; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt { nullptr };
    bool m_failed { false };
};

class StateDb {
public:
    // The process's connection to the current device's state.db.
    static StateDb& the();
    // Creates (or upgrades) the schema of a new device's state.db.
    static ErrorOr<void> create(const std::filesystem::path& path);

    sqlite3* handle() { return m_db; }
    // Runs fn inside one write transaction (BEGIN IMMEDIATE), committing when it returns without an
    // error. Nested calls on the same thread join the outer transaction.
    ErrorOr<void> transaction(const std::function<ErrorOr<void>()>& fn);
    // Serialises use of the connection between threads of the process.
    std::recursive_mutex& lock() { return m_lock; }

    ErrorOr<void> exec(std::string_view sql);

private:
    explicit StateDb(sqlite3* db)
        : m_db(db)
    {
    }
    sqlite3* m_db;
    std::recursive_mutex m_lock;
    int m_depth { 0 };
};

ErrorOr<sqlite3*> open_state_db(const std::filesystem::path& path);

} // namespace host
