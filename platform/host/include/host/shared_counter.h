// Counters shared by every process of the device (a small mapped file in run/), bumped whenever a
// kind of shared state changes, so that a process keeps a cache of that state and reads state.db
// again only when the counter moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace host {

// The counter named `name` (e.g. "faults", "settings"); nullptr when run/ cannot hold it, in which
// case callers must not cache.
std::atomic<uint64_t>* shared_counter(std::string_view name);

} // namespace host
