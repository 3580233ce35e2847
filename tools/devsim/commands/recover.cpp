// recover: the maker's factory download. A player whose boot area or system image was being
// programmed when its power went starts nothing (`boot` refuses it); the maker's download tool
// programs the area again over the boot ROM, outside the player's own software, from an image on the
// host. Here it is "DSK1:"'s own programming (devices/dsk/flash_window.h) called from devsim.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "command.h"
#include "dsk/flash_window.h"
#include "host/process.h"

namespace devsim {

namespace {

host::ErrorOr<std::vector<uint8_t>> read_image(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return failure("cannot read " + file);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return failure("cannot read " + file);
    return image;
}

host::ErrorOr<int> recover_command(Invocation& invocation)
{
    const Args& args = invocation.args;
    if (args.size() != 2 || (args[0] != "--system-image" && args[0] != "--boot-loader"))
        return usage_error("recover --system-image FILE | recover --boot-loader FILE");
    // The download tool talks to the boot ROM: the player's own software is not running.
    for (auto& record : TRY(host::process::list())) {
        if (record.running)
            return failure("the device is running (" + record.path + "): cut its power first");
    }
    auto image = TRY(read_image(args[1]));
    bool boot_loader = args[0] == "--boot-loader";
    if (boot_loader && image.size() > devices::dsk::k_boot_area_size)
        return failure(args[1] + " does not fit the boot area (4 MiB)");
    if (image.empty())
        return failure(args[1] + " is empty");
    if (boot_loader)
        TRY(devices::dsk::recover_boot_area(image));
    else
        TRY(devices::dsk::recover_system_image(image));
    printf("recovered: %zu bytes of %s\n", image.size(), boot_loader ? "boot loader in the boot area" : "system image from page 8");
    return 0;
}

} // namespace

DEVSIM_COMMAND(recover, {
    .name = "recover",
    .usage = "recover --system-image FILE\n"
             "recover --boot-loader FILE",
    .summary = "the maker's factory download: program the system image or the boot area again",
    .help = "A player whose power went while its boot area or system image was being programmed does not\n"
            "start (`devsim boot` says which area is incomplete). The maker's download tool programs the\n"
            "area again from an image on the host, as the update would have, and the player starts:\n"
            "  --system-image FILE  FILE from page 8 of the NAND, in whole 4096-byte blocks (the last\n"
            "                       padded with zeros, as `fwpkg create` pads it in a package)\n"
            "  --boot-loader FILE   the boot area replaced by FILE (at most 4 MiB)\n"
            "The area's record of an unfinished programming is removed, so `boot` starts the device again\n"
            "(an update that was in progress then resumes). The device must not be running. Prints one\n"
            "line, \"recovered: ...\"; status 1 when the file cannot be read or the disk is held.",
    .handler = recover_command,
});

} // namespace devsim
