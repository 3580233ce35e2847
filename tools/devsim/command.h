// devsim's command table. A command is one source file that declares itself with DEVSIM_COMMAND:
//
//     static host::ErrorOr<int> events(devsim::Invocation& invocation) { ... }
//     DEVSIM_COMMAND(events, {
//         .name = "events",
//         .usage = "events",
//         .help = "Prints how often SetEvent was called on each named event ...",
//         .handler = events,
//     });
//
// main() finds the command by name, answers --help from the table, selects and opens the device for
// commands that need one, and turns an error result into one line on stderr: status 2 for a usage
// error, 1 for anything else. A handler returns the exit status it wants on success.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_calls.h"
#include "host/error.h"
#include "host/text.h"

namespace devsim {

using Args = std::vector<std::string>;

enum class NeedsDevice {
    Yes, // the device is selected (-C, DEVSIM_ROOT, the current folder) and must exist
    No,  // the command finds its own folder (init)
};

// How --help is recognised: anywhere among the arguments, or only right after the command name (for
// commands that pass the rest on to a device program untouched).
enum class HelpOption {
    Anywhere,
    FirstOnly,
};

struct Invocation;

struct Command {
    std::string_view name;
    std::string_view usage;   // one or more lines, each a complete form without "devsim -C DIR"
    std::string_view summary; // one line for the overview
    std::string_view help;    // the rest of `devsim NAME --help`
    host::ErrorOr<int> (*handler)(Invocation&);
    NeedsDevice needs_device { NeedsDevice::Yes };
    HelpOption help_option { HelpOption::Anywhere };
};

struct Invocation {
    const Command& command;
    Args args;                  // after the command name
    std::filesystem::path root; // the selected device, absolute
};

// The table, sorted by name.
std::span<const Command* const> commands();

struct Registration {
    explicit Registration(const Command& command);
};

#define DEVSIM_COMMAND(identifier, ...)                                                                  \
    static const ::devsim::Command devsim_command_##identifier = __VA_ARGS__;                           \
    [[maybe_unused]] static const ::devsim::Registration devsim_registration_##identifier { devsim_command_##identifier }

// Errors the way main() reports them.
inline host::Error failure(std::string text) { return host::Error::win32(ERROR_GEN_FAILURE, std::move(text)); }
inline host::Error usage_error(std::string text) { return host::Error::win32(ERROR_BAD_COMMAND, std::move(text)); }

// Argument helpers shared by the commands.
using host::parse_number; // "0x2201" or "8705"; nullopt for junk or values above max
// "on" / "off"; nullopt otherwise.
std::optional<bool> parse_switch(std::string_view text);
// Takes the value of an option at args[i] ("--nth 3"), advancing i; a usage error when it is missing.
host::ErrorOr<std::string> option_value(const Args& args, size_t& i);
std::string hex32(uint32_t value); // "0x00002201"

// The folder of the devsim binary, where the build puts the system's programs too.
std::filesystem::path bin_dir();
// True when DIR holds a device (state.db and fs/).
bool is_device(const std::filesystem::path& dir);

} // namespace devsim
