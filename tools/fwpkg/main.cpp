// fwpkg: firmware packages on the host. `create` writes one, `info` shows one, `verify` checks one
// the way a device would.
#include <cstdio>
#include <cstring>

#include "fwpkg.h"

namespace fwpkg {

namespace {

// The text views point at string literals, so they stay valid for the whole run.
struct Command {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
    // Receives the arguments behind the command name. It is not called when one of them asks for
    // help, because run() answers that itself.
    host::ErrorOr<int> (*handler)(const Args&);
};

// run() looks commands up here and print_overview lists them in this order. A new command needs an
// entry here, and its name added to the two messages in run() that spell the commands out.
const Command k_commands[] = {
    { "create",
        "fwpkg create -o OUT --model TEXT --version TEXT [--updater FILE] [--count N] [--accept BITS] SECTION...",
        "Writes a firmware package: the 76-byte header, the updater program, then the sections in the\n"
        "order given. SECTION is one of:\n"
        "  --delete-list FILE    type 0, a list of files to delete (CR LF lines)\n"
        "  --bootloader FILE     type 2, the boot loader image\n"
        "  --system-image FILE   type 3, the system image, padded with zeros to a multiple of 4096\n"
        "  --archive-copy ZIP    type 6, an application archive the device copies out first\n"
        "  --archive ZIP         type 7, an application archive unpacked in place; must be last\n"
        "  --empty TYPE          a section header of any type with no data (types 1, 4, 5)\n"
        "  --end                 type 8, the end of the section list\n"
        "--model (at most 9 characters) and --version (at most 19) go into the header as UTF-16.\n"
        "--updater defaults to the fwupgrader built beside fwpkg. --count (0-255) defaults to the\n"
        "number of sections other than end headers. --accept sets bits 8-31 of the section info word\n"
        "(0, 0x100 and anything with bit 31 are usable). The data is streamed, never held whole.",
        create_command },
    { "info", "fwpkg info PKG",
        "Prints every header field and every section: the offset of its section header, its size,\n"
        "its type, and whether the engine would carry it out (the section count and the end header\n"
        "decide). A problem the engine would stop at is shown on a 'malformed:' line.",
        info_command },
    { "verify", "fwpkg verify PKG [--product ID]",
        "Checks a package as a device does: size (more than 76 bytes, exactly 76 + data length), the\n"
        "model against the product identifier (without --product: any known product), the acceptance\n"
        "bits, the checksum over every byte behind the header, the place of the updater program, and\n"
        "the section walk (section count, end header, empty types 1/4/5, system images padded to 4096,\n"
        "the type-7 archive last, no unknown types). Exit 0 only for an intact package usable on that\n"
        "product; otherwise one line names the first problem and the exit status is 1.",
        verify_command },
};

void print_overview(FILE* out)
{
    fprintf(out, "usage:\n");
    // A string_view need not end in a NUL, so its length is passed as the precision, which printf
    // expects as an int.
    for (auto& command : k_commands)
        fprintf(out, "  %.*s\n", int(command.usage.size()), command.usage.data());
    fprintf(out, "fwpkg COMMAND --help tells more.\n");
}

}

// Turns the outcome into the exit status: 0 for help, the handler's own value when it succeeds, 2
// for a usage error and 1 for every other error. Help goes to stdout, errors to stderr.
int run(int argc, char** argv)
{
    // This has to come before argv[1] is used: with argc 1 that entry is null, and a string_view
    // cannot be built from null.
    if (argc < 2) {
        fprintf(stderr, "fwpkg: no command (create, info, verify; fwpkg --help)\n");
        return 2;
    }
    std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_overview(stdout);
        return 0;
    }
    for (auto& command : k_commands) {
        if (command.name != name)
            continue;
        // argc is at least 2 here, so the range is valid; with exactly 2 it is empty and the
        // handler sees no arguments.
        Args args(argv + 2, argv + argc);
        // The whole list is searched before the handler runs, so "verify --product --help" prints
        // the help instead of complaining about the product number. It also means a file named
        // "-h" has to be given as "./-h".
        for (auto& arg : args) {
            if (arg == "--help" || arg == "-h") {
                printf("usage: %.*s\n\n%.*s\n", int(command.usage.size()), command.usage.data(), int(command.help.size()),
                    command.help.data());
                return 0;
            }
        }
        auto result = command.handler(args);
        if (!result.is_error())
            return result.value();
        // The error code alone separates wrong usage from a failed command. A handler must
        // therefore build the first kind with usage_error(), or the user gets status 1 and no
        // pointer to the help.
        if (result.error().code() == ERROR_BAD_COMMAND) {
            fprintf(stderr, "fwpkg %.*s: %s (fwpkg %.*s --help)\n", int(name.size()), name.data(), result.error().text().c_str(),
                int(name.size()), name.data());
            return 2;
        }
        fprintf(stderr, "fwpkg %.*s: %s\n", int(name.size()), name.data(), result.error().text().c_str());
        return 1;
    }
    fprintf(stderr, "fwpkg: unknown command '%.*s' (create, info, verify)\n", int(name.size()), name.data());
    return 2;
}

} // namespace fwpkg

int main(int argc, char** argv) { return fwpkg::run(argc, argv); }
