// Fault points: failures armed in state.db that the platform's calls honour, so that every failure
// path of the system can be reached in a test. A point is KIND:TARGET; the target "*" matches every
// call of its kind (for ioctl, "ioctl:DEVICE:*" every request to one device), so that an
// uninterrupted run can count all of them and a cut can be aimed at any one. It fails the Nth matching call
// from the moment it was armed, and `count` calls in a row from there (0 = every call from then on).
// Checking is cheap while nothing is armed: a generation counter in run/ says when to look again.
// A point armed with the cut action does not fail its call: the device's power goes at that call,
// before it takes effect (host/power_cut.h), so a test can cut an update at a chosen place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "windef.h"

namespace host::faults {

enum class Kind {
    Open,        // opening a device path, or a device name
    Create,      // creating a file
    Read,
    ReadShort,   // the read succeeds with fewer bytes than asked
    Write,
    WriteShort,  // the write succeeds with fewer bytes than asked
    Seek,
    Delete,
    Ioctl,       // ioctl:DEVICE:CODE
    Alloc,       // alloc:>=BYTES
    Window,      // window:CLASS, creating a window of that class
    Registry,    // reg:*, a registry change: a value set or deleted, a key deleted
};

struct Fault {
    int64_t id;
    std::string point;  // as given to add(), e.g. "read:\NAND\TAVRO_Q8_FW.bin"
    uint32_t nth;
    uint32_t count;
    uint32_t seen;      // matching calls since it was armed
    uint32_t fired;
    bool cut_power;     // the power goes instead of the call failing
};

enum class Action {
    Fail,
    CutPower,
};

// Parses and arms a point; errors name what is wrong with it.
ErrorOr<void> add(std::string_view point, uint32_t nth = 1, uint32_t count = 1, Action action = Action::Fail);
ErrorOr<std::vector<Fault>> list();
ErrorOr<void> clear();
// Disarms one point by its id; false when there is no such point.
ErrorOr<bool> remove(int64_t id);

// True when this call must fail. `target` is the canonical device path ("\NAND\x") or device name
// ("DSK1:"); matching ignores case.
bool should_fail(Kind kind, std::u16string_view target);
bool should_fail_ioctl(std::u16string_view device, DWORD code);
bool should_fail_alloc(size_t bytes);
// A registry change. Changes are counted over the whole registry: the only target is "*".
bool should_fail_registry_change();

// For tools that reach into a device from outside (devsim push and pull): from now on this process's
// calls neither fail at armed points nor count as matching calls, so a point armed with --nth stays
// aimed at the device's own programs.
void ignore_in_this_process();

} // namespace host::faults
