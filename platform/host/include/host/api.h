// Helpers for the API edge: every platform call starts with API_ENTRY() (the safe point at which a
// suspended thread stops, see threads.h) and turns host errors into the device's results here.
#pragma once

#include "host/error.h"
#include "winbase.h"

namespace host {

// Called at the start (and after the blocking part) of every platform call: a thread that another
// thread suspended stops here until it is resumed.
void safe_point();

inline void set_last_error(const Error& error) { SetLastError(error.code()); }
// The last error of a call that succeeds and still reports something (ERROR_ALREADY_EXISTS), or
// clears it so that a result of 0 can be told from a failure.
inline void set_last_error(DWORD code) { SetLastError(code); }

// A call's failure at the edge: the device's last error, and the value the call documents for
// failure (FALSE, 0, a null handle...).
template<typename T = BOOL>
T fail(DWORD code, T result = T {})
{
    set_last_error(code);
    return result;
}
template<typename T = BOOL>
T fail(const Error& error, T result = T {})
{
    set_last_error(error);
    return result;
}

} // namespace host

#define API_ENTRY() ::host::safe_point()
