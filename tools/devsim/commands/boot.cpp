// boot: starts the device the way its start-up does: the programs of the start-up list in the
// device registry, in order. The list is data: under HKLM\Init, each REG_SZ value "LaunchNN" names
// a program by its device path, and the programs are started in ascending order of NN (values of
// other names, such as "DependNN", are not looked at here). `init` writes a new device's list.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "dsk/flash_window.h"
#include "host/physmem.h"
#include "host/process.h"
#include "host/registry.h"
#include "host/settings.h"
#include "host/text.h"
#include "windows.h"

namespace devsim {

namespace {

constexpr std::string_view k_init_key = "HKLM\\Init";

struct Launch {
    uint32_t order;
    std::string path;
};

// "Launch50" -> 50; nullopt for any other name.
std::optional<uint32_t> launch_order(const std::string& name)
{
    constexpr std::string_view prefix = "Launch";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 4)
        return std::nullopt;
    if (!std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return std::nullopt;
    auto digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return uint32_t(std::strtoul(digits.c_str(), nullptr, 10));
}

host::ErrorOr<std::vector<Launch>> startup_list()
{
    auto listing = host::registry::list(k_init_key);
    if (listing.is_error())
        return failure("no start-up list: the device has no key " + std::string(k_init_key) + " (devsim init makes one)");
    std::vector<Launch> launches;
    for (auto& value : listing.value().values) {
        auto order = launch_order(value.name);
        if (!order)
            continue;
        if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
            fprintf(stderr, "devsim boot: %s\\%s is not text; skipped\n", std::string(k_init_key).c_str(), value.name.c_str());
            continue;
        }
        auto path = TRY(host::registry::get_sz(k_init_key, value.name));
        launches.push_back({ *order, path });
    }
    std::stable_sort(launches.begin(), launches.end(), [](auto& a, auto& b) { return a.order < b.order; });
    return launches;
}

host::ErrorOr<int> boot_command(Invocation& invocation)
{
    if (!invocation.args.empty())
        return usage_error("boot takes no arguments");

    auto records = TRY(host::process::list());
    std::vector<std::string> running;
    for (auto& record : records) {
        if (record.running)
            running.push_back(std::to_string(record.id) + " " + record.path);
    }
    if (!running.empty()) {
        std::string list;
        for (auto& entry : running)
            list += (list.empty() ? "" : ", ") + entry;
        return failure("the device is already running (" + list + "); nothing started");
    }

    // A boot area or system image whose programming was cut leaves nothing that could start.
    auto unfinished = TRY(devices::dsk::unfinished_areas());
    if (!unfinished.empty()) {
        std::string areas;
        for (auto area : unfinished)
            areas += (areas.empty() ? "the " : " and the ") + std::string(devices::dsk::area_name(area));
        return failure(areas + (unfinished.size() > 1 ? " are" : " is")
            + " incomplete: the player does not start; recovery needed (devsim recover)");
    }

    auto launches = TRY(startup_list());
    if (launches.empty())
        return failure("the start-up list under " + std::string(k_init_key) + " names no program; nothing started");

    // A device that was powered off comes back on when it boots, its display controller out of
    // reset: a layer a player left on before the power went does not show over the start-up.
    TRY(host::physmem::reset_lcdc());
    TRY(host::settings::set("power", "on"));
    for (auto& launch : launches) {
        auto id = host::process::start(host::from_utf8(launch.path), u"");
        if (id.is_error()) {
            fprintf(stderr, "devsim boot: cannot start %s: %s; going on\n", launch.path.c_str(),
                describe_win32(id.error().code()).c_str());
            continue;
        }
        printf("%lld\t%s\n", (long long)id.value(), launch.path.c_str());
        fflush(stdout);
    }
    return 0;
}

} // namespace

DEVSIM_COMMAND(boot, {
    .name = "boot",
    .usage = "boot",
    .summary = "start the device's boot programs, as its start-up does",
    .help = "Starts the programs of the device's start-up list, in order, each without a command line,\n"
            "and prints one line per program started: its id (as `ps` and `wait` know it), a tab, its\n"
            "device path. The list is in the registry: the text values LaunchNN under HKLM\\Init, started\n"
            "in ascending order of NN; a new device lists \\Windows\\TAVRO_LAUNCHER.exe (Launch80) and\n"
            "\\Windows\\linkplacer.exe (Launch90). A listed program that cannot be started is one line on\n"
            "stderr and the rest are started. A device powered off is powered on first. On a device that\n"
            "is already running (any of its programs still runs) boot says so and starts nothing.\n"
            "A device whose boot area or system image was being programmed when its power went cannot\n"
            "start: boot prints one line (\"the system image is incomplete: the player does not start;\n"
            "recovery needed\"), starts nothing and exits 1 until `devsim recover` programs the area.",
    .handler = boot_command,
});

} // namespace devsim
