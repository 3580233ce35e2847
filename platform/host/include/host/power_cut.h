// A power cut: every process of the device ends at once, with no clean-up, as pulling the battery
// would end them, and the device is left off ("power" setting "off", as its own power-off leaves it).
//
// The processes of a device are its programs (started through host/process.h or by hand, both
// recorded in state.db's process table), their supervisors, the device server, and the host's own
// programs started as processes of the device with k_device_process_mark in their environment (a
// playback in devsim-media). They are found
// in /proc by the device root their environment names, all stopped first (SIGSTOP, repeated until no
// new one appears, so none of them sees another end and reacts), then killed (SIGKILL). What the
// next boot finds is what a device finds after a cut: files and NAND as far as their writes had come
// (see platform/src/files/README.md for what the storage promises), no locks held (flocks and the
// robust device lock go with their holders), a state.db whose unfinished transaction is rolled back
// when it is next opened, a stale server socket that the next server replaces.
#pragma once

#include "host/error.h"

namespace host::power {

// Set (to 1) in the environment of a host program that runs as a process of the device.
inline constexpr const char* k_device_process_mark = "DEVSIM_DEVICE_PROCESS=";

// Cuts the power of the current device from outside it (devsim cut-power); the calling process is
// not one of the device's. Returns the number of processes ended.
ErrorOr<int> cut();

// Cuts the power from inside a process of the device (a fault point armed with the cut action):
// every other process ends as with cut(), then this one. Never returns.
[[noreturn]] void cut_from_inside();

} // namespace host::power
