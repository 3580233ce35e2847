/*
 * Lazily makes one Thread per calling thread under its kernel thread id, shared so that other
 * holders can outlive the thread.
 */
#include "thread_shim.h"

#include <unistd.h>

namespace window::shim {

std::shared_ptr<Thread> current_shared()
{
    thread_local std::shared_ptr<Thread> thread = std::make_shared<Thread>(DWORD(::gettid()));
    return thread;
}

Thread& current() { return *current_shared(); }

bool wait_for_wake(uint32_t seen, Deadline deadline) { return current().wait(seen, deadline); }

} // namespace window::shim
