// The locks that guard the state of waitable objects. Every object of the process is guarded by the
// dispatch lock; objects shared by every process of the device (named events) also by the
// device-wide lock, which is always taken after the dispatch lock.
#pragma once

#include <mutex>

#include "windef.h"

namespace host::sync {

// The pseudo handles of GetCurrentThread and GetCurrentProcess, the device's values: the handle
// table never hands them out (its handles are multiples of 4), and every call that takes a thread or
// process handle understands them.
inline HANDLE current_thread_handle() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(0x41)); }
inline HANDLE current_process_handle() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(0x42)); }

std::mutex& dispatch_lock();

// The device-wide lock (a robust process-shared mutex in run/): a process that dies holding it does
// not block the device.
void lock_device_objects();
void unlock_device_objects();

class DeviceObjectsLock {
public:
    DeviceObjectsLock() { lock_device_objects(); }
    ~DeviceObjectsLock() { unlock_device_objects(); }
    DeviceObjectsLock(const DeviceObjectsLock&) = delete;
    DeviceObjectsLock& operator=(const DeviceObjectsLock&) = delete;
};

} // namespace host::sync
