// fault: arms, lists and clears the fault points device programs honour.
#include <cstdio>

#include "command.h"
#include "host/faults.h"

namespace devsim {

namespace {

// Takes the whole argument list, with the word "add" still at index 0, so parsing starts at 1.
// Options and the point may come in any order; an option given twice keeps its last value, while a
// second point is refused.
host::ErrorOr<int> add(const Args& args)
{
    std::optional<std::string> point;
    // The defaults fail just the next matching call. With --nth 3 --count 2 calls 3 and 4 fail;
    // with --nth 3 --count 0 every call from the third on does.
    uint32_t nth = 1;
    uint32_t count = 1;
    auto action = host::faults::Action::Fail;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--cut-power") {
            action = host::faults::Action::CutPower;
        } else if (args[i] == "--nth" || args[i] == "--count") {
            // Noted before option_value is handed the index, since args[i] need not be the
            // option's name afterwards.
            bool is_nth = args[i] == "--nth";
            auto text = TRY(option_value(args, i));
            auto number = parse_number(text);
            // Zero is refused for --nth alone; for --count it is a valid value that means no
            // limit.
            if (!number || (is_nth && *number == 0))
                return usage_error(std::string(is_nth ? "--nth counts calls from 1" : "--count is a number (0 = every call)")
                    + ", got '" + text + "'");
            (is_nth ? nth : count) = uint32_t(*number);
        } else if (!point) {
            // Stored as typed: whether it has the form KIND:TARGET is decided by host::faults::add
            // below.
            point = args[i];
        } else {
            return usage_error("unexpected argument '" + args[i] + "'");
        }
    }
    // Can be checked only after the loop, as the options may stand before the point.
    if (!point)
        return usage_error("fault add takes a point KIND:TARGET");
    if (auto added = host::faults::add(*point, nth, count, action); added.is_error()) {
        // A point that does not parse is the user's typo, like any other usage error.
        if (added.error().code() == ERROR_INVALID_PARAMETER)
            return usage_error(added.error().text());
        // Any other error goes to the caller unchanged, so that it is not reported as a mistake in
        // the command line.
        return added.release_error();
    }
    return 0;
}

host::ErrorOr<int> list()
{
    auto faults = TRY(host::faults::list());
    // An ordinary point prints six tab-separated fields; a cut point adds a seventh, which brings
    // its own tab. With nothing armed, nothing is printed and the status is still 0.
    for (auto& fault : faults)
        printf("%lld\t%s\tnth=%u\tcount=%u\tseen=%u\tfired=%u%s\n", (long long)fault.id, fault.point.c_str(), fault.nth,
            fault.count, fault.seen, fault.fired, fault.cut_power ? "\tcut-power" : "");
    return 0;
}

host::ErrorOr<int> fault_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.empty())
        return usage_error("fault takes add, remove, list or clear");
    if (args[0] == "add")
        return add(args);
    if (args[0] == "remove") {
        // A wrong number of arguments and an id that is not a number both end as nullopt and share
        // one usage error; args[1] is read only once the size is known to be 2.
        auto id = args.size() == 2 ? parse_number(args[1]) : std::nullopt;
        if (!id)
            return usage_error("fault remove takes the id `fault list` prints");
        // A well-formed id that matches no point is a failure, not a usage error; TRY passes on
        // errors of the removal itself.
        if (!TRY(host::faults::remove(int64_t(*id))))
            return failure("no fault point " + args[1]);
        return 0;
    }
    // Must stay below add and remove, which take arguments and have returned by now.
    if (args.size() > 1)
        return usage_error("fault " + args[0] + " takes no arguments");
    if (args[0] == "list")
        return list();
    if (args[0] == "clear") {
        TRY(host::faults::clear());
        return 0;
    }
    return usage_error("fault takes add, remove, list or clear, not '" + args[0] + "'");
}

} // namespace

DEVSIM_COMMAND(fault, {
    .name = "fault",
    .usage = "fault add POINT [--nth N] [--count C] [--cut-power]\n"
             "fault remove ID\n"
             "fault list\n"
             "fault clear",
    .summary = "arm, disarm, list or clear fault points",
    .help = "A fault point makes a platform call of a device program fail, so failure paths can be\n"
            "reached. POINT is KIND:TARGET:\n"
            "  open|create|read|read-short|write|write-short|seek|delete:DEVICEPATH   e.g. read:\\NAND\\TAVRO_Q8_FW.bin\n"
            "  open:DEVICE                e.g. open:DSK1:\n"
            "  ioctl:DEVICE:CODE          e.g. ioctl:DSK1:0x00222804\n"
            "  alloc:>=BYTES              e.g. alloc:>=1048576\n"
            "  window:CLASS               creating a window of that class, e.g. window:CommandBar\n"
            "  reg:*                      a registry change (a value set or deleted, a key deleted)\n"
            "The target * matches every call of its kind (read:*, write:*, ...; ioctl:DSK1:* every\n"
            "request to DSK1:), so an uninterrupted run armed with --nth 1000000000 counts them all.\n"
            "--nth N fails the Nth matching call from now on (default 1); --count C that many calls in a\n"
            "row (default 1; 0 = every call from then on). Programs already running see a new point at\n"
            "their next matching call.\n"
            "--cut-power: the matching call does not fail; the device's power goes at it instead, before\n"
            "it takes effect, as `devsim cut-power` cuts it (every process of the device ends at once).\n"
            "Once fired it stays armed but counted out; `fault clear` before the next boot if it should\n"
            "not count the next boot's calls.\n"
            "`fault list` prints one armed point per line, tab-separated: id, point, nth=, count=,\n"
            "seen= (matching calls so far), fired= (calls made to fail or cut at), and `cut-power` for a\n"
            "cut point. `fault remove ID` disarms the point of that id, `fault clear` all.",
    .handler = fault_command,
});

} // namespace devsim
