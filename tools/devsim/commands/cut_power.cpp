// cut-power: pulls the battery. Every process of the device (its programs, their supervisors, the
// device server) ends at once with no clean-up, and the device is left off; `boot` starts it again.
#include <cstdio>

#include "command.h"
#include "host/power_cut.h"

namespace devsim {

namespace {

host::ErrorOr<int> cut_power_command(Invocation& invocation)
{
    if (!invocation.args.empty())
        return usage_error("cut-power takes no arguments");
    int ended = TRY(host::power::cut());
    printf("%d\n", ended);
    return 0;
}

} // namespace

DEVSIM_COMMAND(cut_power, {
    .name = "cut-power",
    .usage = "cut-power",
    .summary = "cut the power: every process of the device ends at once, the device is left off",
    .help = "Ends every process of the device at once, as pulling the battery would: its programs (also\n"
            "ones started by hand), their supervisors and the device server are all stopped, then all\n"
            "killed (SIGKILL), so none of them cleans up or sees another end. Prints how many processes\n"
            "ended. The device is left off (`get power` is off, as after its own power-off); `boot`\n"
            "starts it again, and finds what a device finds after a cut: files and NAND pages as far as\n"
            "their writes had come, no stale locks, the registry as of its last completed change.\n"
            "A fault point armed with --cut-power cuts the same way at a chosen call (devsim fault --help).",
    .handler = cut_power_command,
});

} // namespace devsim
