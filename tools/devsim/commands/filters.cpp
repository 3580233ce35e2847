// filters: the filter records of the device registry, as the filter mapper keeps them.
#include <cstdio>

#include "command.h"
#include "host/filters.h"
#include "host/text.h"

namespace devsim {

namespace {

// Prints the records from host::filters::registered() as tab-separated text, each filter followed
// by its pins. Pin lines begin with a tab, so their first field is empty, which tells them from
// filter lines.
host::ErrorOr<int> filters_command(Invocation& invocation)
{
    if (!invocation.args.empty())
        return usage_error("filters takes no arguments");
    // Nothing is sorted here: the order is the one registered() returns. With no filters, nothing
    // is printed and the status is still 0.
    for (auto& filter : host::filters::registered()) {
        std::printf("%s\t%s\t%s\n", host::to_utf8(host::filters::braced(filter.clsid)).c_str(), hex32(filter.merit).c_str(),
            host::to_utf8(filter.name).c_str());
        for (auto& pin : filter.pins) {
            std::printf("\tpin\t%s\t%s\t%zu types\n", host::to_utf8(pin.name).c_str(), pin.output ? "output" : "input", pin.types.size());
        }
    }
    return 0;
}

} // namespace

DEVSIM_COMMAND(filters, {
    .name = "filters",
    .usage = "filters",
    .summary = "list the filters registered in the device, highest merit first",
    .help = "One line per filter (class identifier, merit, name, tab-separated), then one line per pin\n"
            "(name, direction, number of media types).",
    .handler = filters_command,
});

} // namespace devsim
