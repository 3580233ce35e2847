// set / get: the device's hardware settings (AC power, USB cable, power key, memory card, USB client,
// language, OEM string, ...). Every setting the host defines can be read; each is written in its own
// kind of value, checked (view/device_settings.cpp) so a typo never reaches a device program.
#include <cstdio>

#include "command.h"
#include "host/settings.h"
#include "view/device_settings.h"

namespace devsim {

namespace {

host::ErrorOr<int> set_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.size() != 2)
        return usage_error("set takes a setting and its value");
    TRY(change_setting(args[0], args[1]));
    return 0;
}

host::ErrorOr<int> get_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.size() > 1)
        return usage_error("get takes one setting, or none to list them all");
    if (args.empty()) {
        for (auto& definition : host::settings::definitions())
            printf("%.*s\t%s\n", int(definition.name.size()), definition.name.data(),
                host::settings::get(definition.name).c_str());
        return 0;
    }
    auto* definition = find_setting(args[0]);
    if (!definition)
        return usage_error("no setting '" + args[0] + "' (" + known_setting_names() + ")");
    printf("%s\n", host::settings::get(definition->name).c_str());
    return 0;
}

} // namespace

DEVSIM_COMMAND(set, {
    .name = "set",
    .usage = "set ac|cable|powerkey|sd on|off\n"
             "set usb-client NAME\n"
             "set usb-clients NAME,NAME,...|none\n"
             "set lang ID\n"
             "set oem TEXT\n"
             "set SETTING VALUE",
    .summary = "change a hardware setting (AC power, cable, keys, card, USB client, language, OEM string)",
    .help = "Changes a setting of the device's hardware; device programs see it at their next call.\n"
            "  ac          external power connected: on | off\n"
            "  cable       USB cable to a computer: on | off\n"
            "  powerkey    power key held down: on | off\n"
            "  sd          memory card inserted: on | off (a card taken out keeps its files in hw/sdcard)\n"
            "  usb-client  current USB function client (Mass_Storage_Class, Serial_Class, MtpClient)\n"
            "  usb-clients the clients the port offers, in the order it lists them, comma-separated\n"
            "              (Mass_Storage_Class,Serial_Class,MtpClient; none for a port without clients)\n"
            "  lang        default language identifier (0x0409 English, 0x0412 Korean, ...)\n"
            "  oem         OEM information string\n"
            "  storage     capacity of the internal storage (4G, 512M, or bytes); writes past it fail\n"
            "              with disk full, the memory card is not counted\n"
            "Any other setting that `devsim get` lists can be set too; on/off settings take on or off,\n"
            "numeric ones a number (0x for hexadecimal).",
    .handler = set_command,
});

DEVSIM_COMMAND(get, {
    .name = "get",
    .usage = "get power|ac|cable|usb-client|lang|SETTING\n"
             "get",
    .summary = "print a hardware setting, or all of them",
    .help = "Prints the value of one setting (power tells whether the device has been powered off), or,\n"
            "without a name, every setting and its value, tab-separated, one per line.",
    .handler = get_command,
});

} // namespace devsim
