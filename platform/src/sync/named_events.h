// The device-wide table of named events: one shared mapping, run/events, that every process of the
// device maps. A named event exists while some process holds a handle to it; each slot remembers
// which processes hold it, so the references of a process that died without closing its handles
// are dropped the next time the name is looked up.
#pragma once

#include <memory>
#include <string_view>

#include "host/error.h"
#include "sync/event.h"

namespace host::sync {

enum class Disposition {
    Created,
    Opened,
};

struct NamedEventHandle {
    std::shared_ptr<Event> event;
    Disposition disposition;
};

// CreateEventW with a name: the existing event of that name (its state untouched) or a new one.
ErrorOr<NamedEventHandle> create_named_event(std::u16string_view name, bool manual, bool initially_signalled);
// OpenEventW: ERROR_FILE_NOT_FOUND when no process holds an event of that name.
ErrorOr<std::shared_ptr<Event>> open_named_event(std::u16string_view name);

} // namespace host::sync
