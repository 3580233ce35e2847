// events: how often SetEvent was called on each named event, as state.db counts them.
#include <cstdio>

#include "command.h"
#include "host/state_db.h"

namespace devsim {

namespace {

// Prints rows as they are read, in name order, so that two runs can be compared. With no events
// counted it prints nothing and still returns 0.
host::ErrorOr<int> events_command(Invocation& invocation)
{
    if (!invocation.args.empty())
        return usage_error("events takes no arguments");
    auto& db = host::StateDb::the();
    // Taken before the statement is made, so the statement is destroyed first and the lock covers
    // its whole life.
    std::lock_guard guard(db.lock());
    host::Statement statement(db.handle(), "SELECT name, sets FROM event_count ORDER BY name");
    while (statement.step())
        printf("%s\t%lld\n", statement.column_text(0).c_str(), (long long)statement.column_int(1));
    // The loop ends the same way after the last row and on an error; only this check tells them
    // apart. Rows already printed stay printed.
    if (statement.failed())
        return failure("cannot read the event counts from state.db");
    return 0;
}

} // namespace

DEVSIM_COMMAND(events, {
    .name = "events",
    .usage = "events",
    .summary = "print how often each named event was set",
    .help = "Prints one line per named event that a device program has set, tab-separated: the event's\n"
            "name and how often SetEvent was called on it (for example the updater's\n"
            "\"BackLightChangeEvent\" and \"PowerManager/ReloadActivityTimeouts\").",
    .handler = events_command,
});

} // namespace devsim
