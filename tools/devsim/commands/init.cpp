// init: makes a ready device in a folder, as the player is when it leaves the factory: the folders of
// its file system, a fresh state.db with the registry defaults and hardware settings, and the
// system's programs installed from the build.
//
// An existing device may be initialised again: its layout is completed, registry defaults, settings
// and programs are put back to a new device's (so a rebuilt program gets installed), armed faults are
// cleared, and every other file and registry key stays.
#include <cstdio>
#include <fstream>

#include "command.h"
#include "host/device.h"
#include "host/faults.h"
#include "host/registry.h"
#include "host/settings.h"
#include "host/state_db.h"

namespace devsim {

namespace {

namespace fs = std::filesystem;

struct Options {
    fs::path dir;
    uint32_t product { 0x2201 };
    uint32_t lang { 0x0409 };
    std::optional<std::string> oem;
    bool ac { false };
    bool sd { true };
};

host::ErrorOr<Options> parse(const Args& args)
{
    Options options;
    bool have_dir = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--product") {
            auto text = TRY(option_value(args, i));
            auto id = parse_number(text);
            if (!id)
                return usage_error("--product is a USB product identifier such as 0x2201, not '" + text + "'");
            options.product = uint32_t(*id);
        } else if (arg == "--lang") {
            auto text = TRY(option_value(args, i));
            auto id = parse_number(text, 0xFFFF);
            if (!id)
                return usage_error("--lang is a language identifier such as 0x0409, not '" + text + "'");
            options.lang = uint32_t(*id);
        } else if (arg == "--oem") {
            options.oem = TRY(option_value(args, i));
        } else if (arg == "--ac" || arg == "--sd") {
            auto text = TRY(option_value(args, i));
            auto on = parse_switch(text);
            if (!on)
                return usage_error(arg + " is on or off, not '" + text + "'");
            (arg == "--ac" ? options.ac : options.sd) = *on;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else if (!have_dir) {
            options.dir = arg;
            have_dir = true;
        } else {
            return usage_error("init takes one folder");
        }
    }
    if (!have_dir)
        return usage_error("init takes the folder of the new device");
    return options;
}

// The folder must be new, empty, or a device already.
host::ErrorOr<void> check_folder(const fs::path& dir)
{
    std::error_code ec;
    auto status = fs::status(dir, ec);
    if (!fs::exists(status))
        return {};
    if (!fs::is_directory(status))
        return failure(dir.string() + " exists and is not a folder");
    if (is_device(dir))
        return {};
    if (!fs::is_empty(dir, ec))
        return failure(dir.string() + " is not empty and not a device; choose a new or empty folder");
    return {};
}

host::ErrorOr<void> make_folder(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return failure("cannot create " + path.string() + ": " + ec.message());
    return {};
}

// Registry values of a new device. The USB product identifier is the one value that differs between
// models; the rest is what the firmware image ships with.
host::ErrorOr<void> write_registry_defaults(const Options& options)
{
    using namespace host::registry;
    const std::string usb = "HKLM\\Drivers\\USB\\FunctionDrivers";
    TRY(set_sz(usb, "DefaultClientDriver", "Mass_Storage_Class"));
    TRY(set_dword(usb + "\\Mass_Storage_Class", "idProduct", options.product));
    TRY(set_sz(usb + "\\Mass_Storage_Class", "Description", "USB Mass Storage Class"));
    TRY(set_sz(usb + "\\Serial_Class", "Description", "USB Serial Class"));
    TRY(set_sz(usb + "\\MtpClient", "Description", "Media Transfer Protocol"));

    // Backlight time-outs in seconds; "Use*" switch the time-out on for battery and external power.
    const std::string backlight = "HKCU\\ControlPanel\\Backlight";
    TRY(set_dword(backlight, "UseBattery", 1));
    TRY(set_dword(backlight, "UseExt", 1));
    TRY(set_dword(backlight, "BatteryTimeout", 30));
    TRY(set_dword(backlight, "OldBatteryTimeout", 30));
    TRY(set_dword(backlight, "ACTimeout", 60));
    TRY(set_dword(backlight, "OldACTimeout", 60));

    // Power manager time-outs in seconds (0: never).
    const std::string power = "HKLM\\System\\CurrentControlSet\\Control\\Power\\TimeOuts";
    TRY(set_dword(power, "BattUserIdle", 60));
    TRY(set_dword(power, "BattSystemIdle", 120));
    TRY(set_dword(power, "BattSuspend", 300));
    TRY(set_dword(power, "ACUserIdle", 300));
    TRY(set_dword(power, "ACSystemIdle", 600));
    TRY(set_dword(power, "ACSuspend", 0));

    // How the next power-off is carried out; the updater sets 1 before it powers the device off.
    TRY(set_dword("HKLM\\Drivers\\Builtin\\Pio", "OffType", 0));

    // The display driver's HDMI output: off, at the size it offers when a screen is plugged in.
    const std::string display = "HKLM\\Drivers\\Display\\Norvik\\CONFIG";
    TRY(set_dword(display, "HDMISet", 0));
    TRY(set_dword(display, "HDMIWidth", 1280));
    TRY(set_dword(display, "HDMIHeight", 720));
    return {};
}

host::ErrorOr<void> write_settings(const Options& options)
{
    char lang[8];
    snprintf(lang, sizeof lang, "0x%04x", options.lang);
    std::pair<std::string_view, std::string> values[] = {
        { "ac", options.ac ? "on" : "off" },
        { "cable", "off" },
        { "powerkey", "off" },
        { "sd", options.sd ? "on" : "off" },
        { "usb-client", "Mass_Storage_Class" },
        { "lang", lang },
        { "power", "on" },
    };
    for (auto& [name, value] : values)
        TRY(host::settings::set(name, value));
    // Without --oem the host's default OEM string stands; a device made with --oem keeps its own.
    std::string oem;
    for (auto& definition : host::settings::definitions()) {
        if (definition.name == "oem")
            oem = definition.default_value;
    }
    TRY(host::settings::set("oem", options.oem.value_or(oem)));
    return {};
}

// The system's programs, as the firmware image installs them. A program that is not built yet is
// skipped with a note; it arrives with later builds (init again to install it).
struct Program {
    const char* binary; // in the build's bin folder
    const char* name;   // in \Windows
};
constexpr Program k_programs[] = {
    { "TAVRO_LAUNCHER", "TAVRO_LAUNCHER.exe" },
    { "linkplacer", "linkplacer.exe" },
};

host::ErrorOr<void> install_programs(const fs::path& windows)
{
    for (auto& program : k_programs) {
        auto source = bin_dir() / program.binary;
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            fprintf(stderr, "devsim init: note: %s is not built yet (%s); \\Windows\\%s not installed\n",
                program.binary, source.c_str(), program.name);
            continue;
        }
        auto target = windows / program.name;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return failure("cannot install " + target.string() + ": " + ec.message());
        fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                | fs::perms::others_read | fs::perms::others_exec, ec);
    }
    // The launcher's shortcut: the length of the target text, '#', then the quoted target.
    std::string target = "\"\\Windows\\TAVRO_LAUNCHER.exe\"";
    std::ofstream shortcut(windows / "TAVRO Launcher.lnk", std::ios::binary | std::ios::trunc);
    shortcut << target.size() << '#' << target;
    if (!shortcut)
        return failure("cannot write " + (windows / "TAVRO Launcher.lnk").string());
    return {};
}

host::ErrorOr<int> init_command(Invocation& invocation)
{
    Options options = TRY(parse(invocation.args));
    std::error_code ec;
    fs::path dir = fs::absolute(options.dir, ec).lexically_normal();
    if (dir.has_filename() == false)
        dir = dir.parent_path();
    TRY(check_folder(dir));

    for (auto* sub : { "fs", "hw", "log", "run" })
        TRY(make_folder(dir / sub));
    fs::path files = dir / "fs";
    for (auto* folder : { "NAND", "Windows", "Windows/Desktop", "Program Files" })
        TRY(make_folder(files / folder));
    if (options.sd)
        TRY(make_folder(files / "SD Card"));

    TRY(host::StateDb::create(dir / "state.db"));
    host::set_device_root(dir);
    TRY(host::StateDb::the().transaction([&]() -> host::ErrorOr<void> {
        TRY(write_registry_defaults(options));
        TRY(write_settings(options));
        return {};
    }));
    TRY(host::faults::clear());
    TRY(install_programs(files / "Windows"));

    printf("%s: device ready (product %s, lang 0x%04x, ac %s, sd %s)\n", dir.c_str(), hex32(options.product).c_str(),
        options.lang, options.ac ? "on" : "off", options.sd ? "on" : "off");
    return 0;
}

} // namespace

DEVSIM_COMMAND(init, {
    .name = "init",
    .usage = "init DIR [--product 0x2201] [--lang 0x0409] [--oem TEXT] [--ac on|off] [--sd on|off]",
    .summary = "make a ready device in DIR",
    .help = "Makes a new device in DIR (a new or empty folder): its file system fs/ with \\NAND, \\Windows,\n"
            "\\Windows\\Desktop, \\Program Files and \\SD Card (when the card is in), hw/, log/, run/ and a\n"
            "fresh state.db holding the registry defaults (USB product identifier, USB clients, backlight\n"
            "and power time-outs) and the hardware settings: AC power as --ac (default off), cable off,\n"
            "power key up, memory card as --sd (default on), USB client Mass_Storage_Class, language\n"
            "--lang, OEM string --oem (default the host's). The launcher and linkplacer are installed in\n"
            "\\Windows from the build's bin folder together with the shortcut \\Windows\\TAVRO Launcher.lnk;\n"
            "a program not built yet is skipped with a note.\n"
            "DIR may also be an existing device: it is put back to a new device's registry defaults,\n"
            "settings and programs, armed faults are cleared, and all other files and keys stay.",
    .handler = init_command,
    .needs_device = NeedsDevice::No,
});

} // namespace devsim
