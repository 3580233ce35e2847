/*
 * Keeps one database row per program start and turns rows back into Record values. A row is
 * inserted at the start, possibly without a pid, gets its process ids from set_record_pids, and is
 * closed by the first exit code written. Whether a program runs is not stored: each read works it
 * out from the exit code and the liveness of the two processes. The database functions hold the
 * StateDb lock to their end, so threads do not mix their statements on the shared connection.
 */
#include "process/records.h"

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <fstream>

#include "host/state_db.h"
#include "host/text.h"

namespace host::process {

namespace {

std::string now_utc()
{
    std::time_t now = std::time(nullptr);
    std::tm parts {};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Reads columns by position, so the numbers must follow the order in k_columns.
Record record_from(Statement& row)
{
    Record record;
    record.id = row.column_int(0);
    record.pid = row.column_is_null(1) ? 0 : int(row.column_int(1));
    record.path = row.column_text(2);
    record.command_line = row.column_text(3);
    record.started = row.column_text(4);
    if (!row.column_is_null(5))
        record.exit_code = uint32_t(row.column_int(5));
    // Until its supervisor is gone too, a program that ended may still get its code recorded. A
    // record without a code once both are gone ended without saying how (killed together).
    int supervisor = row.column_is_null(6) ? 0 : int(row.column_int(6));
    // A pid of 0 is a start that has not reported its process yet and counts as running. With no
    // code, a dead program and supervisor 0, the result is false.
    record.running = !record.exit_code
        && (record.pid == 0 || process_is_alive(record.pid) || process_is_alive(supervisor));
    return record;
}

constexpr const char* k_columns = "SELECT id, pid, path, cmdline, started, exit_code, supervisor FROM process";

} // namespace

bool process_is_alive(int pid)
{
    // kill takes 0 and negative ids as process groups, so they must be answered before the call.
    if (pid <= 0)
        return false;
    // Other errors prove nothing: EPERM means the process exists under another user.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    // The third field of /proc/PID/stat is the state; Z is a process that ended but was not reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name may itself hold ')', so the last one counts: in "12 (a) b) Z 1" the Z stands two
    // characters after it.
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size())
        return text[close + 2] != 'Z' && text[close + 2] != 'X';
    return true;
}

ErrorOr<int64_t> insert_record(std::u16string_view device_path, std::u16string_view command_line, int pid)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement insert(db.handle(), "INSERT INTO process (pid, path, cmdline, started) VALUES (?1, ?2, ?3, ?4)");
    if (pid > 0)
        insert.bind(1, int64_t(pid));
    else
        insert.bind_null(1);
    insert.bind(2, to_utf8(device_path)).bind(3, to_utf8(command_line)).bind(4, now_utc());
    TRY(insert.run());
    // The row id belongs to the connection, so the lock must be held since the insert, or another
    // thread's row could be returned.
    Statement id(db.handle(), "SELECT last_insert_rowid()");
    if (!id.step())
        return Error::win32(ERROR_REGISTRY_IO_FAILED, "state.db: cannot record the start");
    return id.column_int(0);
}

ErrorOr<void> set_record_pids(int64_t id, int pid, int supervisor)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement update(db.handle(), "UPDATE process SET pid = ?2, supervisor = ?3 WHERE id = ?1");
    update.bind(1, id).bind(2, int64_t(pid)).bind(3, int64_t(supervisor));
    return update.run();
}

void delete_record(int64_t id)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement remove(db.handle(), "DELETE FROM process WHERE id = ?1");
    remove.bind(1, id);
    (void)remove.run();
}

ErrorOr<void> complete_record(int64_t id, uint32_t exit_code)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement update(db.handle(), "UPDATE process SET exit_code = ?2 WHERE id = ?1 AND exit_code IS NULL");
    // Widened to 64 bits: 0xFFFFFFFF is stored as 4294967295, and the cast on reading gives the
    // same 32 bits back.
    update.bind(1, id).bind(2, int64_t(exit_code));
    return update.run();
}

ErrorOr<std::optional<uint32_t>> recorded_exit_code(int64_t id)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement query(db.handle(), "SELECT exit_code FROM process WHERE id = ?1");
    query.bind(1, id);
    if (!query.step()) {
        // step() is false both for no row and for a failure; failed() tells them apart.
        if (query.failed())
            return Error::win32(ERROR_REGISTRY_IO_FAILED, "state.db: cannot read a process record");
        return Error::win32(ERROR_NOT_FOUND, "no process record " + std::to_string(id));
    }
    if (query.column_is_null(0))
        return std::optional<uint32_t>();
    return std::optional<uint32_t>(uint32_t(query.column_int(0)));
}

ErrorOr<std::vector<Record>> list()
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement query(db.handle(), std::string(k_columns) + " ORDER BY id");
    std::vector<Record> records;
    while (query.step())
        records.push_back(record_from(query));
    if (query.failed())
        return Error::win32(ERROR_REGISTRY_IO_FAILED, "state.db: cannot list the process records");
    return records;
}

ErrorOr<Record> record(int64_t id)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement query(db.handle(), std::string(k_columns) + " WHERE id = ?1");
    query.bind(1, id);
    if (query.step())
        return record_from(query);
    if (query.failed())
        return Error::win32(ERROR_REGISTRY_IO_FAILED, "state.db: cannot read a process record");
    return Error::win32(ERROR_NOT_FOUND, "no process record " + std::to_string(id));
}

} // namespace host::process
