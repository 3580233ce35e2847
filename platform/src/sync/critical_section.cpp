// Critical sections: recursive locks inside the caller's CRITICAL_SECTION, as on the device (the
// owner may enter again; each entry needs its leave).
#include <pthread.h>

#include <new>

#include "host/api.h"
#include "host/threads.h"
#include "winbase.h"

namespace {

pthread_mutex_t* lock_of(LPCRITICAL_SECTION section) { return reinterpret_cast<pthread_mutex_t*>(section->opaque); }

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque), "the lock fits the opaque bytes");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "the lock's alignment");

}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    API_ENTRY();
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (lpCriticalSection->opaque) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    API_ENTRY();
    pthread_mutex_destroy(lock_of(lpCriticalSection));
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    API_ENTRY();
    if (pthread_mutex_trylock(lock_of(lpCriticalSection)) == 0)
        return;
    // Blocking for the lock is a wait like any other: a suspension that arrived meanwhile takes
    // effect once the lock is ours.
    host::threads::BlockedScope blocked;
    pthread_mutex_lock(lock_of(lpCriticalSection));
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    API_ENTRY();
    pthread_mutex_unlock(lock_of(lpCriticalSection));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    API_ENTRY();
    return pthread_mutex_trylock(lock_of(lpCriticalSection)) == 0;
}
