/*
 * Decides whether a file, device, allocation, window or registry call should be made to fail,
 * according to faults kept as rows in state.db. Arming, removing and clearing change the table
 * first and then raise a shared counter; a process keeps its own copy of the armed rows and reads
 * them again once the counter has moved. The should_fail functions leave early while the counter
 * still shows a generation known to be empty. Otherwise check picks the matching rows from the
 * copy and counts the call against them in the database, so "the nth call" is counted across
 * processes.
 */
#include "host/faults.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "host/power_cut.h"
#include "host/shared_counter.h"
#include "host/state_db.h"
#include "host/text.h"

namespace host::faults {

namespace {

struct KindName {
    Kind kind;
    std::string_view name;
};
// These names both parse a fault point and fill the kind column, so renaming one makes rows
// already stored under the old name unreadable; the reload skips them.
constexpr KindName k_kinds[] = {
    { Kind::Open, "open" },
    { Kind::Create, "create" },
    { Kind::Read, "read" },
    { Kind::ReadShort, "read-short" },
    { Kind::Write, "write" },
    { Kind::WriteShort, "write-short" },
    { Kind::Seek, "seek" },
    { Kind::Delete, "delete" },
    { Kind::Ioctl, "ioctl" },
    { Kind::Alloc, "alloc" },
    { Kind::Window, "window" },
    { Kind::Registry, "reg" },
};

// The target (or ioctl code) that matches every call.
constexpr std::string_view k_any_target = "*";
// Goes into the signed code column as -1 and is compared as uint64_t, where it is the largest
// value and equals no 32-bit ioctl code.
constexpr int64_t k_any_code = -1;

std::string_view name_of(Kind kind)
{
    for (auto& entry : k_kinds) {
        if (entry.kind == kind)
            return entry.name;
    }
    return "?";
}

// Device paths are compared in one spelling: backslashes, one leading, none doubled or trailing,
// folded case. Device names ("DSK1:") are only folded.
std::string canonical_target(std::u16string_view target)
{
    std::u16string out;
    bool is_device_name = !target.empty() && target.back() == u':' && target.find(u'\\') == std::u16string_view::npos
        && target.find(u'/') == std::u16string_view::npos;
    if (is_device_name)
        return folded_utf8(target);
    // Starting with a backslash makes the loop swallow any leading ones: "Windows//a.txt/" and
    // "\Windows\a.txt" both become "\Windows\a.txt" before folding.
    out += u'\\';
    for (char16_t c : target) {
        if (c == u'/')
            c = u'\\';
        if (c == u'\\' && !out.empty() && out.back() == u'\\')
            continue;
        out += c;
    }
    // The size test keeps the root as a single backslash.
    while (out.size() > 1 && out.back() == u'\\')
        out.pop_back();
    return folded_utf8(out);
}

// Looked up once it exists: every file read and device request asks for it.
std::atomic<uint64_t>* generation_counter()
{
    static std::atomic<std::atomic<uint64_t>*> s_counter { nullptr };
    auto* counter = s_counter.load(std::memory_order_acquire);
    // A failed lookup is not remembered, so the next call tries again.
    if (!counter) {
        counter = shared_counter("faults");
        s_counter.store(counter, std::memory_order_release);
    }
    return counter;
}

// Only the columns needed for matching; nth, count and seen stay in the database, where other
// processes change them too.
struct Armed {
    int64_t id;
    Kind kind;
    std::string target;
    uint64_t code;
};

std::mutex g_cache_lock;
// UINT64_MAX stands for "never loaded". This and g_armed are used under g_cache_lock.
uint64_t g_cached_generation = UINT64_MAX;
std::vector<Armed> g_armed;
// The generation at which nothing was armed: while the counter still shows it, a call needs neither
// the lock nor its target spelled out.
std::atomic<uint64_t> g_idle_generation { UINT64_MAX };

std::optional<Kind> parse_kind(std::string_view name)
{
    for (auto& entry : k_kinds) {
        if (entry.name == name)
            return entry.kind;
    }
    return std::nullopt;
}

// Without a counter there is nothing to announce, because reload_if_changed then reads the table
// on every call.
void bump_generation()
{
    if (auto* counter = generation_counter())
        counter->fetch_add(1);
}

// The caller holds g_cache_lock; the database lock is taken inside it.
void reload_if_changed()
{
    auto* counter = generation_counter();
    // Read before the query: a change that lands in between leaves the older generation cached, so
    // the next call reloads. Reading it afterwards could hide that change.
    uint64_t generation = counter ? counter->load(std::memory_order_acquire) : 0;
    if (counter && generation == g_cached_generation)
        return;
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement statement(db.handle(), "SELECT id, kind, target, code FROM fault");
    std::vector<Armed> armed;
    while (statement.step()) {
        auto kind = parse_kind(statement.column_text(1));
        if (!kind)
            continue;
        armed.push_back({ statement.column_int(0), *kind, statement.column_text(2),
            static_cast<uint64_t>(statement.column_int(3)) });
    }
    g_armed = std::move(armed);
    g_cached_generation = generation;
    // UINT64_MAX keeps the shortcut closed while something is armed or no counter exists.
    g_idle_generation.store(counter && g_armed.empty() ? generation : UINT64_MAX, std::memory_order_release);
}

bool nothing_armed()
{
    auto* counter = generation_counter();
    return counter && counter->load(std::memory_order_acquire) == g_idle_generation.load(std::memory_order_acquire);
}

enum class Outcome {
    Pass,
    Fail,
    CutPower,
};

// Counts one matching call against the fault and says what becomes of the call.
Outcome count_call(int64_t id)
{
    bool fire = false;
    bool cut = false;
    auto& db = StateDb::the();
    // One transaction for the increment and the read, so that no other process counts in between
    // and two calls cannot both take the same number.
    auto result = db.transaction([&]() -> ErrorOr<void> {
        Statement update(db.handle(), "UPDATE fault SET seen = seen + 1 WHERE id = ?1");
        update.bind(1, id);
        TRY(update.run());
        Statement query(db.handle(), "SELECT seen, nth, count, cut FROM fault WHERE id = ?1");
        query.bind(1, id);
        // The fault was removed after this process cached it; the call passes.
        if (!query.step())
            return {};
        int64_t seen = query.column_int(0);
        int64_t nth = query.column_int(1);
        int64_t count = query.column_int(2);
        // With nth 3 and count 2, calls 3 and 4 fire and call 5 passes; with count 0, every call
        // from the third on fires.
        fire = seen >= nth && (count == 0 || seen < nth + count);
        cut = query.column_int(3) != 0;
        if (fire) {
            Statement fired(db.handle(), "UPDATE fault SET fired = fired + 1 WHERE id = ?1");
            fired.bind(1, id);
            TRY(fired.run());
        }
        return {};
    });
    if (result.is_error() || !fire)
        return Outcome::Pass;
    return cut ? Outcome::CutPower : Outcome::Fail;
}

std::atomic<bool> g_ignored { false };

bool check(Kind kind, const std::string& target, uint64_t code)
{
    if (g_ignored.load(std::memory_order_relaxed))
        return false;
    // Only ids are collected under the cache lock; the database transactions follow after it is
    // released.
    std::vector<int64_t> matches;
    {
        std::lock_guard guard(g_cache_lock);
        reload_if_changed();
        if (g_armed.empty())
            return false;
        for (auto& armed : g_armed) {
            if (armed.kind != kind)
                continue;
            if (kind == Kind::Alloc) {
                // An alloc fault has no target: its code is a threshold, and requests of that many
                // bytes or more match.
                if (code >= armed.code)
                    matches.push_back(armed.id);
            } else if (armed.target == k_any_target
                || (armed.target == target && (kind != Kind::Ioctl || armed.code == uint64_t(k_any_code) || armed.code == code))) {
                matches.push_back(armed.id);
            }
        }
    }
    bool fire = false;
    for (int64_t id : matches) {
        // Counted and committed first: the count must outlive the cut.
        auto outcome = count_call(id);
        if (outcome == Outcome::CutPower)
            host::power::cut_from_inside();
        // No early exit after a hit, since one call must advance the count of each fault it
        // matches.
        fire |= outcome == Outcome::Fail;
    }
    return fire;
}

} // namespace

ErrorOr<void> add(std::string_view point, uint32_t nth, uint32_t count, Action action)
{
    // Split at the first colon only, as the target may contain colons itself.
    auto colon = point.find(':');
    if (colon == std::string_view::npos)
        return Error::win32(ERROR_INVALID_PARAMETER, "a fault point is KIND:TARGET, got '" + std::string(point) + "'");
    auto kind = parse_kind(point.substr(0, colon));
    if (!kind)
        return Error::win32(ERROR_INVALID_PARAMETER,
            "unknown fault kind '" + std::string(point.substr(0, colon))
                + "' (open, create, read, read-short, write, write-short, seek, delete, ioctl, alloc, window, reg)");
    std::string_view rest = point.substr(colon + 1);
    if (nth == 0)
        return Error::win32(ERROR_INVALID_PARAMETER, "--nth counts from 1");
    std::string target;
    int64_t code = 0;
    if (*kind == Kind::Alloc) {
        if (rest.substr(0, 2) != ">=")
            return Error::win32(ERROR_INVALID_PARAMETER, "an alloc fault is alloc:>=BYTES");
        std::string number(rest.substr(2));
        char* end = nullptr;
        // Base 0 takes decimal, 0x hexadecimal and 0-prefixed octal: "0x1000" gives 4096.
        code = static_cast<int64_t>(std::strtoull(number.c_str(), &end, 0));
        // Trailing text such as "4096k" is refused, and so is an empty number, which would
        // otherwise parse as 0.
        if (number.empty() || *end)
            return Error::win32(ERROR_INVALID_PARAMETER, "an alloc fault is alloc:>=BYTES");
    } else if (*kind == Kind::Ioctl) {
        // ioctl:DSK1:0x00222804
        auto device_end = rest.find(':');
        if (device_end == std::string_view::npos || device_end + 1 >= rest.size())
            return Error::win32(ERROR_INVALID_PARAMETER, "an ioctl fault is ioctl:DEVICE:CODE, e.g. ioctl:DSK1:0x00222804");
        // The colon stays with the device: "DSK1:0x00222804" splits into "DSK1:" and "0x00222804",
        // and the final colon is what makes canonical_target treat it as a device name.
        target = canonical_target(from_utf8(rest.substr(0, device_end + 1)));
        std::string number(rest.substr(device_end + 1));
        if (number == k_any_target) {
            code = k_any_code;
        } else {
            char* end = nullptr;
            code = static_cast<int64_t>(std::strtoull(number.c_str(), &end, 0));
            if (*end)
                return Error::win32(ERROR_INVALID_PARAMETER, "bad ioctl code '" + number + "'");
        }
    } else if (*kind == Kind::Registry) {
        if (rest != k_any_target)
            return Error::win32(ERROR_INVALID_PARAMETER, "a registry fault counts every change: reg:*");
        target = std::string(k_any_target);
    } else if (rest == k_any_target) {
        target = std::string(k_any_target);
    } else {
        if (rest.empty())
            return Error::win32(ERROR_INVALID_PARAMETER, "the fault point names no target");
        target = canonical_target(from_utf8(rest));
    }
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement insert(db.handle(),
        "INSERT INTO fault (point, kind, target, code, nth, count, cut) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // The point is kept as typed for list(), next to the parsed fields used for matching; seen and
    // fired start at their column default of 0.
    insert.bind(1, point).bind(2, name_of(*kind)).bind(3, target).bind(4, code).bind(5, int64_t(nth)).bind(6, int64_t(count));
    insert.bind(7, int64_t(action == Action::CutPower ? 1 : 0));
    TRY(insert.run());
    // Raised after the insert, so a process that notices the new generation also finds the row.
    bump_generation();
    return {};
}

ErrorOr<std::vector<Fault>> list()
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement statement(db.handle(), "SELECT id, point, nth, count, seen, fired, cut FROM fault ORDER BY id");
    std::vector<Fault> faults;
    while (statement.step()) {
        faults.push_back({ statement.column_int(0), statement.column_text(1), uint32_t(statement.column_int(2)),
            uint32_t(statement.column_int(3)), uint32_t(statement.column_int(4)), uint32_t(statement.column_int(5)),
            statement.column_int(6) != 0 });
    }
    // step() returns false both at the end and on an error; without this test a partial list would
    // look complete.
    if (statement.failed())
        return Error::win32(ERROR_REGISTRY_IO_FAILED, "state.db: cannot list faults");
    return faults;
}

ErrorOr<void> clear()
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement statement(db.handle(), "DELETE FROM fault");
    TRY(statement.run());
    bump_generation();
    return {};
}

ErrorOr<bool> remove(int64_t id)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement query(db.handle(), "SELECT id FROM fault WHERE id = ?1");
    query.bind(1, id);
    // An unknown id is reported as false, not as an error, and leaves the generation alone.
    if (!query.step())
        return false;
    Statement statement(db.handle(), "DELETE FROM fault WHERE id = ?1");
    statement.bind(1, id);
    TRY(statement.run());
    bump_generation();
    return true;
}

bool should_fail(Kind kind, std::u16string_view target)
{
    if (nothing_armed())
        return false;
    return check(kind, canonical_target(target), 0);
}

bool should_fail_ioctl(std::u16string_view device, DWORD code)
{
    if (nothing_armed())
        return false;
    return check(Kind::Ioctl, canonical_target(device), code);
}

bool should_fail_alloc(size_t bytes)
{
    if (nothing_armed())
        return false;
    // The size travels in the code argument, and the empty target is not compared.
    return check(Kind::Alloc, {}, bytes);
}

bool should_fail_registry_change()
{
    if (nothing_armed())
        return false;
    return check(Kind::Registry, std::string(k_any_target), 0);
}

// Nothing here turns it back on; from then on this process neither fails calls nor counts them.
void ignore_in_this_process() { g_ignored = true; }

} // namespace host::faults
