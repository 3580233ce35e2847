// The device-wide table of named events, in the shared mapping run/events.
//
// Layout: a header with the device-wide lock (a robust, process-shared mutex: a process that dies
// holding it leaves it usable) followed by a fixed number of slots. A slot holds the event's state
// (its futex word is shared, so a SetEvent in one process wakes the waiters of every other), its
// name as created, and the processes that hold handles to it with their counts.
#include "sync/named_events.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/device.h"
#include "host/state_db.h"
#include "host/text.h"
#include "sync/dispatch.h"
#include "sync/futex.h"
#include "windef.h"

namespace host::sync {

namespace {

constexpr uint32_t k_magic = 0x56455654; // "TVEV"
constexpr uint32_t k_version = 1;
constexpr uint32_t k_slots = 1024;
constexpr uint32_t k_holders = 8;

struct Holder {
    int32_t pid;
    uint32_t references;
};

struct Slot {
    EventState state;
    uint32_t in_use;
    uint32_t name_length;
    char16_t name[MAX_PATH];
    Holder holders[k_holders];
    // References of processes beyond the holder list: kept until closed, never collected.
    uint32_t untracked_references;
};

struct Table {
    uint32_t magic;
    uint32_t version;
    uint32_t slot_count;
    uint32_t reserved;
    pthread_mutex_t lock;
    Slot slots[k_slots];
};

ErrorOr<Table*> map_table()
{
    auto path = run_dir() / "events";
    int fd = open_device_file("run/events", O_RDWR | O_CREAT);
    if (fd < 0)
        return Error::from_errno(errno, "cannot open " + path.string());
    // The first process to get here lays the table out; the file lock keeps the others out until
    // it is ready.
    flock(fd, LOCK_EX);
    struct stat info {};
    fstat(fd, &info);
    bool fresh = static_cast<size_t>(info.st_size) < sizeof(Table);
    if (fresh && ftruncate(fd, sizeof(Table)) != 0) {
        int err = errno;
        flock(fd, LOCK_UN);
        ::close(fd);
        return Error::from_errno(err, "cannot size " + path.string());
    }
    void* map = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        int err = errno;
        flock(fd, LOCK_UN);
        ::close(fd);
        return Error::from_errno(err, "cannot map " + path.string());
    }
    auto* table = static_cast<Table*>(map);
    if (fresh || table->magic != k_magic || table->version != k_version || table->slot_count != k_slots) {
        std::memset(static_cast<void*>(table), 0, sizeof(Table));
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&table->lock, &attributes);
        pthread_mutexattr_destroy(&attributes);
        table->version = k_version;
        table->slot_count = k_slots;
        __atomic_store_n(&table->magic, k_magic, __ATOMIC_RELEASE);
    }
    flock(fd, LOCK_UN);
    ::close(fd);
    return table;
}

Table* g_table = nullptr;
std::once_flag g_table_once;
std::optional<Error> g_table_error;

ErrorOr<Table*> table()
{
    std::call_once(g_table_once, [] {
        auto mapped = map_table();
        if (mapped.is_error())
            g_table_error = mapped.release_error();
        else
            g_table = mapped.value();
    });
    if (!g_table)
        return *g_table_error;
    return g_table;
}

// A process that ended but whose parent has not collected it yet (a zombie: its parent was killed
// with it by a power cut, and whoever inherits it reaps when it gets to it) holds nothing either.
bool process_is_gone(int32_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    char stat[512];
    ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    stat[n] = 0;
    // "pid (name) S ...": the state follows the last ')'.
    const char* close = strrchr(stat, ')');
    return close && close[1] == ' ' && close[2] == 'Z';
}

uint32_t references_of(const Slot& slot)
{
    uint32_t total = slot.untracked_references;
    for (auto& holder : slot.holders)
        total += holder.references;
    return total;
}

// Drops the references of processes that ended without closing their handles; frees the slot when
// nothing holds it any more.
void collect(Slot& slot)
{
    if (!slot.in_use)
        return;
    for (auto& holder : slot.holders) {
        if (holder.references && process_is_gone(holder.pid))
            holder = {};
    }
    if (references_of(slot) == 0)
        slot.in_use = 0;
}

void add_reference(Slot& slot)
{
    int32_t pid = getpid();
    Holder* free_holder = nullptr;
    for (auto& holder : slot.holders) {
        if (holder.references && holder.pid == pid) {
            ++holder.references;
            return;
        }
        if (!holder.references && !free_holder)
            free_holder = &holder;
    }
    if (free_holder)
        *free_holder = { pid, 1 };
    else
        ++slot.untracked_references;
}

void drop_reference(Slot& slot)
{
    int32_t pid = getpid();
    for (auto& holder : slot.holders) {
        if (holder.references && holder.pid == pid) {
            if (--holder.references == 0)
                holder = {};
            if (references_of(slot) == 0)
                slot.in_use = 0;
            return;
        }
    }
    if (slot.untracked_references)
        --slot.untracked_references;
    if (references_of(slot) == 0)
        slot.in_use = 0;
}

bool name_matches(const Slot& slot, std::u16string_view name)
{
    return slot.in_use && slot.name_length == name.size()
        && std::u16string_view(slot.name, slot.name_length) == name;
}

// Event names are compared exactly, as the device does.
Slot* find_locked(Table& table, std::u16string_view name)
{
    for (auto& slot : table.slots) {
        if (!name_matches(slot, name))
            continue;
        collect(slot);
        return slot.in_use ? &slot : nullptr;
    }
    return nullptr;
}

void count_set(std::u16string_view name)
{
    auto& db = StateDb::the();
    std::lock_guard guard(db.lock());
    Statement statement(db.handle(),
        "INSERT INTO event_count (name, sets) VALUES (?1, 1) ON CONFLICT(name) DO UPDATE SET sets = sets + 1");
    statement.bind(1, to_utf8(name));
    (void)statement.run();
}

class NamedEvent final : public Event {
public:
    explicit NamedEvent(Slot& slot)
        : m_slot(slot)
        , m_name(slot.name, slot.name_length)
    {
    }
    ~NamedEvent() override
    {
        DeviceObjectsLock lock;
        drop_reference(m_slot);
    }

    void set() override
    {
        // The device tool shows how often each named event was set. Counted first, so whoever sees
        // the event set also sees the count.
        count_set(m_name);
        {
            DeviceObjectsLock lock;
            m_slot.state.set();
        }
        futex::wake_all(m_slot.state.word, true);
    }
    void reset() override
    {
        DeviceObjectsLock lock;
        m_slot.state.reset();
    }
    void pulse() override
    {
        {
            DeviceObjectsLock lock;
            m_slot.state.pulse();
        }
        futex::wake_all(m_slot.state.word, true);
    }

    std::atomic<uint32_t>& state_word() override { return m_slot.state.word; }
    bool device_wide() const override { return true; }
    void begin_wait(uint32_t& ticket) override { m_slot.state.begin_wait(ticket); }
    void end_wait() override { m_slot.state.end_wait(); }
    bool is_signalled(uint32_t ticket) override { return m_slot.state.is_signalled(ticket); }
    void consume(uint32_t ticket) override { m_slot.state.consume(ticket); }

private:
    Slot& m_slot;
    std::u16string m_name;
};

} // namespace

void lock_device_objects()
{
    auto mapped = table();
    if (mapped.is_error())
        return; // no named event can exist then, so nothing needs the lock
    int rc = pthread_mutex_lock(&mapped.value()->lock);
    // Its last holder died inside; the table's updates are single stores, so it is consistent.
    if (rc == EOWNERDEAD)
        pthread_mutex_consistent(&mapped.value()->lock);
}

void unlock_device_objects()
{
    auto mapped = table();
    if (!mapped.is_error())
        pthread_mutex_unlock(&mapped.value()->lock);
}

ErrorOr<NamedEventHandle> create_named_event(std::u16string_view name, bool manual, bool initially_signalled)
{
    Table* shared = TRY(table());
    DeviceObjectsLock lock;
    if (Slot* slot = find_locked(*shared, name)) {
        add_reference(*slot);
        return NamedEventHandle { std::make_shared<NamedEvent>(*slot), Disposition::Opened };
    }
    Slot* free_slot = nullptr;
    for (int pass = 0; pass < 2 && !free_slot; ++pass) {
        for (auto& slot : shared->slots) {
            if (pass == 1)
                collect(slot);
            if (!slot.in_use) {
                free_slot = &slot;
                break;
            }
        }
    }
    if (!free_slot)
        return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "the device's table of named events is full");
    std::memset(static_cast<void*>(free_slot), 0, sizeof(Slot));
    free_slot->state.initialise(manual, initially_signalled);
    free_slot->name_length = static_cast<uint32_t>(name.size());
    std::copy(name.begin(), name.end(), free_slot->name);
    free_slot->in_use = 1;
    add_reference(*free_slot);
    return NamedEventHandle { std::make_shared<NamedEvent>(*free_slot), Disposition::Created };
}

ErrorOr<std::shared_ptr<Event>> open_named_event(std::u16string_view name)
{
    Table* shared = TRY(table());
    DeviceObjectsLock lock;
    Slot* slot = find_locked(*shared, name);
    if (!slot)
        return Error::win32(ERROR_FILE_NOT_FOUND);
    add_reference(*slot);
    return std::shared_ptr<Event>(std::make_shared<NamedEvent>(*slot));
}

} // namespace host::sync
