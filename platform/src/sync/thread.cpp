// Threads: the record every thread of the program has, suspension at safe points, and the thread
// calls of the API.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "host/api.h"
#include "host/threads.h"
#include "sync/dispatch.h"
#include "sync/futex.h"
#include "winbase.h"

namespace host::threads {

namespace {

// Guards the map behind registry(). finish() takes it only after letting go of the dispatch lock,
// so the two are not nested there.
std::mutex g_registry_lock;
// Maps thread ids to records. The references are weak, so being listed here does not keep a record
// alive; a lookup can find an entry whose record is already gone.
std::map<DWORD, std::weak_ptr<Thread>>& registry()
{
    static auto* map = new std::map<DWORD, std::weak_ptr<Thread>>; // threads may outlive exit handlers
    return *map;
}

// The calling thread's record. The raw pointer has no destructor, so it stays usable while other
// thread-local objects are torn down; the holder owns the record and ends it when the thread ends.
thread_local Thread* t_current = nullptr;

struct Holder {
    std::shared_ptr<Thread> thread;
    // True for a thread that current() met without a record: nothing else ends that record, so the
    // destructor does. False for threads started by create_thread, which FinishOnExit ends.
    bool adopted = false;
    ~Holder()
    {
        if (thread && adopted)
            thread->finish(thread->m_pending_exit_code.load());
        t_current = nullptr;
    }
};
thread_local Holder t_holder;

// Names the calling thread, so it gives the right id only when run on the thread whose record is
// being filled in.
DWORD host_thread_id() { return static_cast<DWORD>(syscall(SYS_gettid)); }

// The device's priorities run from 0 (highest) to 255; SetThreadPriority's eight levels are the
// last eight of them.
constexpr int k_priority_base = 248;

} // namespace

Thread::Thread() = default;

Thread::~Thread() = default;

// Must run on the thread that the record describes, since the id is taken from the caller. The id
// is stored before the registry is touched because it is the key there.
void Thread::attach(const std::shared_ptr<Thread>& thread)
{
    thread->m_id.store(host_thread_id(), std::memory_order_release);
    std::lock_guard guard(g_registry_lock);
    registry()[thread->id()] = thread;
}

// Ends the record once: a second call finds m_ended set and leaves the first exit code alone. The
// state word changes under the dispatch lock together with the state, so a waiter that read the
// old word and found the thread running does not sleep through the end.
void Thread::finish(DWORD exit_code)
{
    {
        std::lock_guard guard(sync::dispatch_lock());
        if (m_ended)
            return;
        m_ended = true;
        m_exit_code = exit_code;
        m_state_word.fetch_add(1, std::memory_order_release);
    }
    futex::wake_all(m_state_word, false);
    std::lock_guard guard(g_registry_lock);
    auto it = registry().find(id());
    // Erases the entry only if it still leads to this record, so a different record filed under
    // the same id stays findable.
    if (it != registry().end() && it->second.lock().get() == this)
        registry().erase(it);
}

bool Thread::has_ended()
{
    std::lock_guard guard(sync::dispatch_lock());
    return m_ended;
}

// The code is handed out only once the thread has ended; a code already pending from ExitThread
// still reads as STILL_ACTIVE until finish() runs.
DWORD Thread::exit_code()
{
    std::lock_guard guard(sync::dispatch_lock());
    return m_ended ? m_exit_code : STILL_ACTIVE;
}

// The word is a generation count: it moves before the sleepers are woken, so a thread that read
// the old value and is just about to sleep returns at once instead of missing the wake.
void Thread::wake()
{
    m_wake_word.fetch_add(1, std::memory_order_release);
    futex::wake_all(m_wake_word, false);
}

// Only raises the count and returns the previous one. The thread itself stops when it next reaches
// hold_while_suspended(), at a safe point or at the end of a BlockedScope.
DWORD Thread::suspend()
{
    return m_suspend_count.fetch_add(1, std::memory_order_acq_rel);
}

// Returns the count before the call, and 0 for a thread that was not suspended. The exchange loop
// keeps the count from dropping below zero when several threads resume at once; a failed exchange
// reloads `count`.
DWORD Thread::resume()
{
    uint32_t count = m_suspend_count.load(std::memory_order_acquire);
    for (;;) {
        if (count == 0)
            return 0;
        if (m_suspend_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
            break;
    }
    // Only the step from 1 to 0 lets the thread go on. After two suspends, the first resume
    // returns 2 and wakes nobody, and the second returns 1 and wakes it.
    if (count == 1)
        futex::wake_all(m_suspend_count, false);
    return count;
}

// Runs on the suspended thread itself and returns once the count is zero. Each sleep names the
// count just read, so a resume between the load and the sleep is not lost; after a wake the count
// is read again, as another suspend may have come in.
void Thread::hold_while_suspended()
{
    uint32_t count = m_suspend_count.load(std::memory_order_acquire);
    if (count == 0)
        return;
    m_held.store(true, std::memory_order_release);
    while (count != 0) {
        futex::Word word { &m_suspend_count, count, false };
        futex::wait_any(std::span(&word, 1), std::nullopt);
        count = m_suspend_count.load(std::memory_order_acquire);
    }
    m_held.store(false, std::memory_order_release);
}

// Finds the caller's record, or makes one on the first call from a thread that create_thread did
// not start. The holder's shared pointer keeps the returned reference valid until the thread's
// locals are torn down.
Thread& current()
{
    if (t_current)
        return *t_current;
    auto thread = std::make_shared<Thread>();
    t_holder.thread = thread;
    t_holder.adopted = true;
    t_current = thread.get();
    Thread::attach(thread);
    return *thread;
}

std::shared_ptr<Thread> current_shared()
{
    // Called for its side effect: it fills t_holder if this thread had no record yet.
    current();
    return t_holder.thread;
}

// Gives nullptr both for an unknown id and for an entry whose record has already been destroyed.
std::shared_ptr<Thread> find(DWORD id)
{
    std::lock_guard guard(g_registry_lock);
    auto it = registry().find(id);
    return it == registry().end() ? nullptr : it->second.lock();
}

// A count rather than a flag, so scopes can nest on one thread.
BlockedScope::BlockedScope()
    : m_thread(current())
{
    m_thread.m_blocked.fetch_add(1, std::memory_order_acq_rel);
}

BlockedScope::~BlockedScope()
{
    // The thread stops counting as blocked before it holds, so a suspend made while it was blocked
    // takes effect here, before it returns to its caller.
    m_thread.m_blocked.fetch_sub(1, std::memory_order_acq_rel);
    m_thread.hold_while_suspended();
}

// `seen` has to be read before the caller checks whatever it waits for; a wake after that read
// then makes the generations differ and ends the wait. Returns false only if the generation has
// not moved when the wait gives up.
bool wait_for_wake(uint32_t seen, Deadline deadline)
{
    Thread& self = current();
    for (;;) {
        if (self.wake_generation() != seen)
            return true;
        futex::Word word { &self.wake_word(), seen, false };
        // Looks once more after the sleep gave up, so a wake arriving right at the deadline still
        // counts.
        if (!futex::wait_any(std::span(&word, 1), deadline))
            return self.wake_generation() != seen;
    }
}

// No deadline stands for INFINITE. Zero milliseconds gives a deadline of now, with which
// wait_for_objects still checks its objects once before timing out.
Deadline deadline_after(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

void wake_all(std::atomic<uint32_t>& word, bool device_wide) { futex::wake_all(word, device_wide); }

// The pseudo handle means whichever thread asks, so it is resolved before the handle table is
// consulted. The cast gives nullptr for an object that reports the Thread kind but is not a Thread
// record.
std::shared_ptr<Thread> thread_from_handle(HANDLE handle)
{
    if (handle == sync::current_thread_handle())
        return current_shared();
    auto object = HandleTable::the().get(handle);
    if (!object || object->kind() != ObjectKind::Thread)
        return nullptr;
    return std::dynamic_pointer_cast<Thread>(object);
}

namespace {

// Lives on the creator's stack, so the new thread copies what it needs out of it before setting
// `started`.
struct StartBlock {
    std::shared_ptr<Thread> thread;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::mutex lock;
    std::condition_variable started_signal;
    bool started = false;
};

// Ends the thread's record however the thread ends: a return from its routine, or ExitThread
// (which unwinds the stack through here).
struct FinishOnExit {
    Thread& thread;
    ~FinishOnExit() { thread.finish(thread.m_pending_exit_code.load()); }
};

void* thread_main(void* argument)
{
    auto* block = static_cast<StartBlock*>(argument);
    std::shared_ptr<Thread> thread = block->thread;
    LPTHREAD_START_ROUTINE routine = block->routine;
    LPVOID parameter = block->parameter;
    // Set before the routine can run, so current() finds this record instead of adopting the
    // thread with a second one.
    t_holder.thread = thread;
    t_holder.adopted = false;
    t_current = thread.get();
    Thread::attach(thread);
    {
        std::lock_guard guard(block->lock);
        block->started = true;
        block->started_signal.notify_one();
    }
    // The creator still owns `block` until it sees `started`; from here on it is gone.
    FinishOnExit finisher { *thread };
    // A thread created suspended stops here until it is resumed.
    thread->hold_while_suspended();
    DWORD code = routine(parameter);
    thread->m_pending_exit_code.store(code);
    return nullptr;
}

} // namespace

ErrorOr<std::shared_ptr<Thread>> create_thread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, SIZE_T stack_size,
    bool suspended)
{
    auto thread = std::make_shared<Thread>();
    // Counted before the thread exists, so it cannot slip into the routine before the suspension
    // is in place.
    if (suspended)
        thread->suspend();
    StartBlock block { thread, routine, parameter, {}, {}, false };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The device's stacks are small; the host's own code (SQLite, font rendering) runs on the same
    // stack, so a requested size only ever makes the stack larger than the host's default.
    size_t default_size = 0;
    pthread_attr_getstacksize(&attributes, &default_size);
    if (stack_size > default_size)
        pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t handle;
    int rc = pthread_create(&handle, &attributes, thread_main, &block);
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return Error::from_errno(rc == EAGAIN ? ENOMEM : rc, "cannot create a thread");
    std::unique_lock lock(block.lock);
    // Keeps `block` alive until the new thread has copied it. The thread attaches itself first, so
    // its id is also valid once this returns.
    block.started_signal.wait(lock, [&] { return block.started; });
    return thread;
}

} // namespace host::threads

namespace host {

// Reads the count first so that a thread nobody suspended passes without touching m_held.
void safe_point()
{
    threads::Thread& self = threads::current();
    if (self.suspend_count() != 0)
        self.hold_while_suspended();
}

} // namespace host

using host::threads::Thread;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    API_ENTRY();
    if (!lpStartAddress)
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    auto thread = host::threads::create_thread(lpStartAddress, lpParameter, dwStackSize,
        (dwCreationFlags & CREATE_SUSPENDED) != 0);
    if (thread.is_error())
        return host::fail(thread.error(), nullptr);
    if (lpThreadId)
        *lpThreadId = thread.value()->id();
    return host::HandleTable::the().add(thread.release_value());
}

DWORD SuspendThread(HANDLE hThread)
{
    API_ENTRY();
    auto thread = host::threads::thread_from_handle(hThread);
    if (!thread)
        return host::fail(ERROR_INVALID_HANDLE, static_cast<DWORD>(-1));
    DWORD previous = thread->suspend();
    // Suspending oneself takes effect at once.
    if (thread.get() == &host::threads::current())
        thread->hold_while_suspended();
    return previous;
}

DWORD ResumeThread(HANDLE hThread)
{
    API_ENTRY();
    auto thread = host::threads::thread_from_handle(hThread);
    if (!thread)
        return host::fail(ERROR_INVALID_HANDLE, static_cast<DWORD>(-1));
    return thread->resume();
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    API_ENTRY();
    // Threads of this process, and the main thread of a process this one started.
    auto thread = host::threads::waitable_from_handle(hThread);
    if (!thread || thread->kind() != host::ObjectKind::Thread)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpExitCode)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    *lpExitCode = thread->exit_code();
    return TRUE;
}

void ExitThread(DWORD dwExitCode)
{
    API_ENTRY();
    // Stored before the unwinding starts, because FinishOnExit, or the holder of an adopted
    // thread, reads it on the way out.
    host::threads::current().m_pending_exit_code.store(dwExitCode);
    // Unwinds the thread's stack (running destructors) and ends it; the record ends on the way out.
    pthread_exit(nullptr);
}

HANDLE GetCurrentThread()
{
    API_ENTRY();
    return host::sync::current_thread_handle();
}

DWORD GetCurrentThreadId()
{
    API_ENTRY();
    return host::threads::current().id();
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority)
{
    API_ENTRY();
    auto thread = host::threads::thread_from_handle(hThread);
    if (!thread)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    if (nPriority < THREAD_PRIORITY_TIME_CRITICAL || nPriority > THREAD_PRIORITY_IDLE)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    // Maps levels 0 to 7 onto 248 to 255; level 3, for example, is stored as 251.
    thread->set_priority(host::threads::k_priority_base + nPriority);
    return TRUE;
}

// Undoes the mapping of SetThreadPriority: 251 reads as 3, while a stored 100 lies below the base
// and reads as THREAD_PRIORITY_TIME_CRITICAL.
int GetThreadPriority(HANDLE hThread)
{
    API_ENTRY();
    auto thread = host::threads::thread_from_handle(hThread);
    if (!thread)
        return host::fail(ERROR_INVALID_HANDLE, THREAD_PRIORITY_ERROR_RETURN);
    int priority = thread->priority();
    // A real-time priority set with CeSetThreadPriority reads as the highest level.
    return priority >= host::threads::k_priority_base ? priority - host::threads::k_priority_base
                                                      : THREAD_PRIORITY_TIME_CRITICAL;
}

// Stores the device priority as given, in the same field SetThreadPriority writes, so the later of
// the two calls wins.
BOOL CeSetThreadPriority(HANDLE hThread, int nPriority)
{
    API_ENTRY();
    auto thread = host::threads::thread_from_handle(hThread);
    if (!thread)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    if (nPriority < 0 || nPriority > 255)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    thread->set_priority(nPriority);
    return TRUE;
}

// Returns the stored value without mapping: after SetThreadPriority with level 3 this gives 251.
int CeGetThreadPriority(HANDLE hThread)
{
    API_ENTRY();
    auto thread = host::threads::thread_from_handle(hThread);
    if (!thread)
        return host::fail(ERROR_INVALID_HANDLE, THREAD_PRIORITY_ERROR_RETURN);
    return thread->priority();
}
