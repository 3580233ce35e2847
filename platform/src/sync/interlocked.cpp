// Interlocked operations: sequentially consistent, as the device's are full barriers.
#include "host/api.h"
#include "winbase.h"

// Returns the value after the addition: a count going from 0 to 1 gives 1.
LONG InterlockedIncrement(LONG volatile* lpAddend)
{
    API_ENTRY();
    return __atomic_add_fetch(lpAddend, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* lpAddend)
{
    API_ENTRY();
    return __atomic_sub_fetch(lpAddend, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* Target, LONG Value)
{
    API_ENTRY();
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

// Returns the previous value in both cases. On a mismatch the builtin writes the value found into
// Comparand; on a match Comparand already equals it.
LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand)
{
    API_ENTRY();
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}
