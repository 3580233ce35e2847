// Waiting for kernel objects: WaitForSingleObject, WaitForMultipleObjects and the host's own waits.
//
// A wait reads the state word of every object it waits for, then checks their states under the
// dispatch lock, and sleeps on the words only if nothing was ready: whoever changes a state bumps
// the word afterwards, so a change between the check and the sleep ends the sleep at once.
#include <algorithm>
#include <optional>
#include <vector>

#include "host/api.h"
#include "host/threads.h"
#include "sync/dispatch.h"
#include "sync/futex.h"
#include "winbase.h"

namespace host::sync {

std::mutex& dispatch_lock()
{
    static auto* lock = new std::mutex; // threads may still wait while the process exits
    return *lock;
}

} // namespace host::sync

namespace host::threads {

namespace {

// The object behind GetCurrentProcess() as a wait sees it: the calling process never ends while it
// waits for itself.
class CurrentProcess final : public Waitable {
public:
    ObjectKind kind() const override { return ObjectKind::Process; }
    std::atomic<uint32_t>& state_word() override { return m_word; }
    bool is_signalled(uint32_t) override { return false; }

private:
    std::atomic<uint32_t> m_word { 0 };
};

} // namespace

std::shared_ptr<Waitable> waitable_from_handle(HANDLE handle)
{
    if (handle == sync::current_thread_handle())
        return current_shared();
    if (handle == sync::current_process_handle()) {
        static auto* self = new std::shared_ptr<Waitable>(std::make_shared<CurrentProcess>());
        return *self;
    }
    auto object = HandleTable::the().get(handle);
    if (!object)
        return nullptr;
    Waitable* waitable = object->as_waitable();
    if (!waitable)
        return nullptr;
    return std::shared_ptr<Waitable>(object, waitable);
}

ErrorOr<DWORD> wait_for_objects(std::span<const HANDLE> handles, WaitMode mode, Deadline deadline,
    std::optional<uint32_t> interrupt)
{
    if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS)
        return Error::win32(ERROR_INVALID_PARAMETER, "no objects, or more than a wait takes");
    std::vector<std::shared_ptr<Waitable>> objects;
    objects.reserve(handles.size());
    bool any_device_wide = false;
    for (HANDLE handle : handles) {
        auto object = waitable_from_handle(handle);
        if (!object)
            return Error::win32(ERROR_INVALID_HANDLE, "not an object a thread can wait for");
        // Waiting for all of several copies of one object could take one signal twice.
        if (mode == WaitMode::All) {
            for (auto& earlier : objects) {
                if (earlier.get() == object.get())
                    return Error::win32(ERROR_INVALID_PARAMETER, "one object twice in a wait for all");
            }
        }
        any_device_wide |= object->device_wide();
        objects.push_back(std::move(object));
    }

    Thread& self = current();
    std::vector<uint32_t> tickets(objects.size());
    std::vector<futex::Word> words(objects.size() + (interrupt ? 1 : 0));

    auto locked = [&](auto&& body) {
        std::lock_guard dispatch(sync::dispatch_lock());
        std::optional<sync::DeviceObjectsLock> device;
        if (any_device_wide)
            device.emplace();
        return body();
    };

    locked([&] {
        for (size_t i = 0; i < objects.size(); ++i)
            objects[i]->begin_wait(tickets[i]);
        return 0;
    });
    // Blocked from the moment the objects count this thread among their waiters (a pulse releases
    // exactly those) until it is no longer counted; the safe point comes last.
    std::optional<BlockedScope> blocked;
    blocked.emplace();

    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        for (size_t i = 0; i < objects.size(); ++i) {
            auto& word = objects[i]->state_word();
            words[i] = { &word, word.load(std::memory_order_acquire), objects[i]->device_wide() };
        }
        if (interrupt)
            words.back() = { &self.wake_word(), self.wake_generation(), false };

        std::optional<DWORD> satisfied = locked([&]() -> std::optional<DWORD> {
            if (mode == WaitMode::Any) {
                for (size_t i = 0; i < objects.size(); ++i) {
                    if (objects[i]->is_signalled(tickets[i])) {
                        objects[i]->consume(tickets[i]);
                        return WAIT_OBJECT_0 + DWORD(i);
                    }
                }
                return std::nullopt;
            }
            for (size_t i = 0; i < objects.size(); ++i) {
                if (!objects[i]->is_signalled(tickets[i]))
                    return std::nullopt;
            }
            for (size_t i = 0; i < objects.size(); ++i)
                objects[i]->consume(tickets[i]);
            return WAIT_OBJECT_0;
        });
        if (satisfied) {
            result = *satisfied;
            break;
        }
        if (interrupt && self.wake_generation() != *interrupt) {
            result = WAIT_OBJECT_0 + DWORD(objects.size());
            break;
        }
        if (deadline && Clock::now() >= *deadline)
            break;
        futex::wait_any(words, deadline);
    }

    locked([&] {
        for (auto& object : objects)
            object->end_wait();
        return 0;
    });
    blocked.reset();
    return result;
}

} // namespace host::threads

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    API_ENTRY();
    auto result = host::threads::wait_for_objects(std::span(&hHandle, 1), host::threads::WaitMode::Any,
        host::threads::deadline_after(dwMilliseconds));
    return result.is_error() ? host::fail<DWORD>(result.error(), WAIT_FAILED) : result.value();
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    API_ENTRY();
    if (!lpHandles && nCount != 0)
        return host::fail<DWORD>(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    auto result = host::threads::wait_for_objects(std::span(lpHandles, nCount),
        bWaitAll ? host::threads::WaitMode::All : host::threads::WaitMode::Any,
        host::threads::deadline_after(dwMilliseconds));
    return result.is_error() ? host::fail<DWORD>(result.error(), WAIT_FAILED) : result.value();
}
