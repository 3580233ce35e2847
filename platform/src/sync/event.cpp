// Events: their state machine, the unnamed events of the process, and the event calls of the API.
#include "sync/event.h"

#include "host/api.h"
#include "host/text.h"
#include "sync/dispatch.h"
#include "sync/futex.h"
#include "sync/named_events.h"
#include "winbase.h"

namespace host::sync {

// Runs before any waiter can reach the event, so a relaxed store of the word is enough.
void EventState::initialise(bool manual, bool initially_signalled)
{
    word.store(0, std::memory_order_relaxed);
    manual_reset = manual;
    signalled = initially_signalled;
    waiters = 0;
    pulse_generation = 0;
    pulse_left = 0;
}

void EventState::set()
{
    signalled = 1;
    // A waiter that read the word before this change finds it different from its expected value
    // and does not go to sleep, so the wake-up is not lost.
    word.fetch_add(1, std::memory_order_release);
}

// The word stays as it is because a reset releases nobody. Tickets left from a pulse also survive
// it.
void EventState::reset() { signalled = 0; }

// A pulse releases the waiters present at that moment (all of them for a manual-reset event, one for
// an auto-reset event) and leaves the event reset. Each of them carries the generation it started
// waiting in; a newer generation with tickets left lets it through.
void EventState::pulse()
{
    // With nobody waiting the pulse is lost. With three waiters of generation 0 on a manual-reset
    // event, the generation becomes 1 and three tickets are left; a thread that begins waiting
    // afterwards carries 1 and is not let through.
    if (waiters > 0) {
        ++pulse_generation;
        pulse_left = manual_reset ? waiters : 1;
    }
    signalled = 0;
    word.fetch_add(1, std::memory_order_release);
}

void EventState::begin_wait(uint32_t& ticket)
{
    ++waiters;
    ticket = pulse_generation;
}

// Must pair with one begin_wait: the count is unsigned and would wrap below zero.
void EventState::end_wait() { --waiters; }

bool EventState::is_signalled(uint32_t ticket) const
{
    // Testing for a different generation, not a smaller one, keeps this working when the counter
    // wraps.
    return signalled || (pulse_left > 0 && ticket != pulse_generation);
}

// Call only after is_signalled() said yes, under the same hold of the lock, or another waiter may
// have taken the signal. A standing signal is used before any pulse ticket.
void EventState::consume(uint32_t ticket)
{
    if (signalled) {
        if (!manual_reset)
            signalled = 0;
        return;
    }
    if (pulse_left > 0)
        --pulse_left;
}

namespace {

class LocalEvent final : public Event {
public:
    LocalEvent(bool manual, bool initially_signalled) { m_state.initialise(manual, initially_signalled); }

    void set() override
    {
        {
            std::lock_guard guard(dispatch_lock());
            m_state.set();
        }
        // Woken after the lock is released, so the waiters do not run straight into it. All are
        // woken even for an auto-reset event: one consumes the signal and the rest check again.
        futex::wake_all(m_state.word, false);
    }
    void reset() override
    {
        std::lock_guard guard(dispatch_lock());
        m_state.reset();
    }
    void pulse() override
    {
        {
            std::lock_guard guard(dispatch_lock());
            m_state.pulse();
        }
        futex::wake_all(m_state.word, false);
    }

    std::atomic<uint32_t>& state_word() override { return m_state.word; }
    // The wait hooks take no lock themselves; the waiting code must hold the dispatch lock around
    // them.
    void begin_wait(uint32_t& ticket) override { m_state.begin_wait(ticket); }
    void end_wait() override { m_state.end_wait(); }
    bool is_signalled(uint32_t ticket) override { return m_state.is_signalled(ticket); }
    void consume(uint32_t ticket) override { m_state.consume(ticket); }

private:
    EventState m_state;
};

std::shared_ptr<Event> event_from_handle(HANDLE handle)
{
    auto object = HandleTable::the().get(handle);
    // The kind is checked first because the static cast below checks nothing.
    if (!object || object->kind() != ObjectKind::Event)
        return nullptr;
    return std::static_pointer_cast<Event>(object);
}

} // namespace

} // namespace host::sync

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    API_ENTRY();
    if (!lpName || !*lpName) {
        // Cleared so that an old ERROR_ALREADY_EXISTS is not taken for an answer about this event.
        host::set_last_error(ERROR_SUCCESS);
        return host::HandleTable::the().add(std::make_shared<host::sync::LocalEvent>(bManualReset, bInitialState));
    }
    auto name = host::wide_view(lpName);
    if (name.size() >= MAX_PATH)
        return host::fail(ERROR_FILENAME_EXCED_RANGE, nullptr);
    // If the name exists, that event keeps its own reset mode and state; both arguments count only
    // for a new one.
    auto named = host::sync::create_named_event(name, bManualReset, bInitialState);
    if (named.is_error())
        return host::fail(named.error(), nullptr);
    HANDLE handle = host::HandleTable::the().add(named.value().event);
    // Callers tell a new event from an existing one by the last error.
    host::set_last_error(named.value().disposition == host::sync::Disposition::Opened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    API_ENTRY();
    // Unlike creation, opening needs a name, as an unnamed event cannot be found.
    if (!lpName || !*lpName)
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    auto name = host::wide_view(lpName);
    if (name.size() >= MAX_PATH)
        return host::fail(ERROR_FILENAME_EXCED_RANGE, nullptr);
    auto event = host::sync::open_named_event(name);
    if (event.is_error())
        return host::fail(event.error(), nullptr);
    return host::HandleTable::the().add(event.release_value());
}

BOOL SetEvent(HANDLE hEvent)
{
    API_ENTRY();
    auto event = host::sync::event_from_handle(hEvent);
    if (!event)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    API_ENTRY();
    auto event = host::sync::event_from_handle(hEvent);
    if (!event)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    event->reset();
    return TRUE;
}

BOOL PulseEvent(HANDLE hEvent)
{
    API_ENTRY();
    auto event = host::sync::event_from_handle(hEvent);
    if (!event)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    // Succeeds even when no thread was waiting and the pulse released nobody.
    event->pulse();
    return TRUE;
}
