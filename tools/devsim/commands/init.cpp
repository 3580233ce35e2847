// init: makes a ready device in a folder, as the player is when it leaves the factory: the folders of
// its file system, a fresh state.db with the registry defaults and hardware settings, and the
// system's programs installed from the build.
//
// An existing device may be initialised again: its layout is completed, registry defaults, settings
// and programs are put back to a new device's (so a rebuilt program gets installed), armed faults are
// cleared, and every other file and registry key stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "command.h"
#include "display_config.h"
#include "host/device.h"
#include "host/faults.h"
#include "host/registry.h"
#include "host/settings.h"
#include "host/state_db.h"
#include "media_program.h"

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
    std::optional<uint64_t> storage; // bytes; the setting's default when not given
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
        } else if (arg == "--storage") {
            auto text = TRY(option_value(args, i));
            auto size = host::parse_size(text);
            if (!size || *size == 0)
                return usage_error("--storage is a size such as 4G, 512M or 1048576, not '" + text + "'");
            options.storage = *size;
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

// A folder of the device, relative to its root ("fs/Windows/Desktop"). An existing device may hold
// links planted on the host; none is followed, so nothing is made or written outside the device.
host::ErrorOr<void> make_folder(const std::string& relative)
{
    int fd = host::open_device_folder(relative);
    if (fd < 0) {
        int err = errno;
        return failure("cannot create " + (host::device_root() / relative).string() + ": "
            + (err == ELOOP ? std::string("it is a link, which a device does not hold") : std::string(strerror(err))));
    }
    ::close(fd);
    return {};
}

// Writes a file of the device whole (relative to its root), refusing links as make_folder does.
host::ErrorOr<void> write_device_file(const std::string& relative, const std::string& bytes, mode_t mode)
{
    auto path = (host::device_root() / relative).string();
    int fd = host::open_device_file(relative, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        int err = errno;
        return failure("cannot write " + path + ": "
            + (err == ELOOP ? std::string("it is a link, which a device does not hold") : std::string(strerror(err))));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return failure("cannot write " + path + ": " + strerror(err));
        }
        done += size_t(n);
    }
    fchmod(fd, mode);
    ::close(fd);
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

    // The start-up list `boot` follows: the launcher first, then the desktop shortcut installer.
    TRY(set_sz("HKLM\\Init", "Launch80", "\\Windows\\TAVRO_LAUNCHER.exe"));
    TRY(set_sz("HKLM\\Init", "Launch90", "\\Windows\\linkplacer.exe"));

    // The display driver's HDMI output: off, at the size it offers when a screen is plugged in.
    const std::string display = "HKLM\\" DISPLAY_DRIVER_KEY;
    TRY(set_dword(display, DISPLAY_HDMI_SET, 0));
    TRY(set_dword(display, DISPLAY_HDMI_WIDTH, 1280));
    TRY(set_dword(display, DISPLAY_HDMI_HEIGHT, 720));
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
        { "usb-clients", "Mass_Storage_Class,Serial_Class,MtpClient" },
        { "lang", lang },
        { "power", "on" },
    };
    for (auto& [name, value] : values)
        TRY(host::settings::set(name, value));
    // Without --storage a device made again keeps its capacity; a new one gets the default.
    if (options.storage)
        TRY(host::settings::set("storage", std::to_string(*options.storage)));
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

// In-process server libraries: stored in \\Windows under the same name, then registered.
constexpr const char* k_filter_libraries[] = { "vcudecoder.dll", "panelrenderer.dll" };

host::ErrorOr<void> install_programs(const fs::path& root)
{
    for (auto& program : k_programs) {
        auto source = bin_dir() / program.binary;
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            fprintf(stderr, "devsim init: note: %s is not built yet (%s); \\Windows\\%s not installed\n",
                program.binary, source.c_str(), program.name);
            continue;
        }
        std::ifstream in(source, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof())
            return failure("cannot read " + source.string());
        TRY(write_device_file(std::string("fs/Windows/") + program.name, bytes, 0755));
    }
    // The system's filter libraries, stored and registered as the platform does at install. A library
    // that cannot register (no "VCU1:" on this device) is a note, not a failed init.
    for (auto* library : k_filter_libraries) {
        auto source = bin_dir() / library;
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            fprintf(stderr, "devsim init: note: %s is not built yet (%s); not installed\n", library, source.c_str());
            continue;
        }
        std::ifstream in(source, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof())
            return failure("cannot read " + source.string());
        TRY(write_device_file(std::string("fs/Windows/") + library, bytes, 0755));
        // Registration loads the library, whose decoder opens the codec: it runs in devsim-media, which
        // says what failed on stderr itself.
        auto status = run_media_program(root, { "register", std::string("\\Windows\\") + library }, true);
        if (status.is_error())
            fprintf(stderr, "devsim init: note: %s\n", status.error().text().c_str());
        else if (status.value() != 0)
            fprintf(stderr, "devsim init: note: %s is not registered\n", library);
    }
    // The launcher's shortcut: the length of the target text, '#', then the quoted target.
    std::string target = "\"\\Windows\\TAVRO_LAUNCHER.exe\"";
    TRY(write_device_file("fs/Windows/TAVRO Launcher.lnk", std::to_string(target.size()) + '#' + target, 0644));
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

    fs::create_directories(dir, ec);
    host::set_device_root(dir);
    for (auto* sub : { "fs", "hw", "log", "run" })
        TRY(make_folder(sub));
    for (auto* folder : { "NAND", "Windows", "Windows/Desktop", "Program Files" })
        TRY(make_folder(std::string("fs/") + folder));
    if (options.sd)
        TRY(make_folder("fs/SD Card"));

    TRY(host::StateDb::create(dir / "state.db"));
    TRY(host::StateDb::the().transaction([&]() -> host::ErrorOr<void> {
        TRY(write_registry_defaults(options));
        TRY(write_settings(options));
        return {};
    }));
    TRY(host::faults::clear());
    TRY(install_programs(dir));

    printf("%s: device ready (product %s, lang 0x%04x, ac %s, sd %s)\n", dir.c_str(), hex32(options.product).c_str(),
        options.lang, options.ac ? "on" : "off", options.sd ? "on" : "off");
    return 0;
}

} // namespace

DEVSIM_COMMAND(init, {
    .name = "init",
    .usage = "init DIR [--product 0x2201] [--lang 0x0409] [--oem TEXT] [--ac on|off] [--sd on|off] [--storage SIZE]",
    .summary = "make a ready device in DIR",
    .help = "Makes a new device in DIR (a new or empty folder): its file system fs/ with \\NAND, \\Windows,\n"
            "\\Windows\\Desktop, \\Program Files and \\SD Card (when the card is in), hw/, log/, run/ and a\n"
            "fresh state.db holding the registry defaults (USB product identifier, USB clients, backlight\n"
            "and power time-outs) and the hardware settings: AC power as --ac (default off), cable off,\n"
            "power key up, memory card as --sd (default on), USB client Mass_Storage_Class, language\n"
            "--lang, OEM string --oem (default the host's), internal storage of --storage bytes (a number\n"
            "with K, M or G for KiB, MiB, GiB; default 4G: writes that would need more fail with disk full;\n"
            "the memory card is not counted). The launcher and linkplacer are installed in\n"
            "\\Windows from the build's bin folder together with the shortcut \\Windows\\TAVRO Launcher.lnk;\n"
            "a program not built yet is skipped with a note. The decoder library vcudecoder.dll is stored in\n"
            "\\Windows and registered, so `play` decodes through it.\n"
            "DIR may also be an existing device: it is put back to a new device's registry defaults,\n"
            "settings and programs, armed faults are cleared, and all other files and keys stay (and the\n"
            "storage size, unless --storage is given). A link planted in the device folder is refused, never\n"
            "followed.",
    .handler = init_command,
    .needs_device = NeedsDevice::No,
});

} // namespace devsim
