// Sleep and the tick count.
#include <sched.h>
#include <time.h>

#include <thread>

#include "host/api.h"
#include "host/threads.h"
#include "winbase.h"

void Sleep(DWORD dwMilliseconds)
{
    API_ENTRY();
    host::threads::BlockedScope blocked;
    if (dwMilliseconds == 0) {
        // Gives the rest of the time slice to another ready thread.
        sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// Milliseconds since the device booted (the host's boot), wrapping after 49.7 days as on the device.
DWORD GetTickCount()
{
    API_ENTRY();
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    uint64_t milliseconds = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
    return static_cast<DWORD>(milliseconds);
}
