// devsim: drives a simulated device from the host, in the manner of the device bridges people know.
// Global options come before the command: `devsim [-C DIR] COMMAND ARGS...`.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "host/device.h"

namespace devsim {

namespace {

// Gathers the commands in one sorted table and runs the one named on the command line.
// Registration objects fill the table, and commands() lends it to the lookup and the help output.
// run() reads the global options, finds the command, answers a help request, checks for a device
// if the command needs one, and only then calls the handler. The exit status is the handler's own
// value, 2 for a usage error or 1 for another failure.
std::vector<const Command*>& table()
{
    // Built on first use, so a Registration constructed during static initialisation in another
    // source file finds a live list whatever the order of initialisation.
    static std::vector<const Command*> list;
    return list;
}

// Puts the prefix before each line of a usage text that may hold several forms separated by line
// feeds.
void print_usage_lines(FILE* out, const Command& command, std::string_view prefix)
{
    std::string_view usage = command.usage;
    while (!usage.empty()) {
        auto end = usage.find('\n');
        auto line = usage.substr(0, end);
        fprintf(out, "%.*s%.*s\n", int(prefix.size()), prefix.data(), int(line.size()), line.data());
        // For "a\nb" the first round prints "a" and leaves "b". The second finds no line feed,
        // prints the rest and empties the view, which ends the loop.
        usage = end == std::string_view::npos ? std::string_view() : usage.substr(end + 1);
    }
}

void print_overview()
{
    printf("usage: devsim [-C DIR] COMMAND [ARGS...]\n\n"
           "The device is DIR (-C), else $DEVSIM_ROOT, else the current folder.\n\ncommands:\n");
    // The name column is at least 10 wide and grows to the longest name, so the summaries line up.
    int width = 10;
    for (auto* command : commands())
        width = std::max(width, int(command->name.size()));
    // The first number pads the name and the second limits how much is read, since a string_view
    // need not end in a zero byte.
    for (auto* command : commands())
        printf("  %-*.*s %.*s\n", width, int(command->name.size()), command->name.data(), int(command->summary.size()),
            command->summary.data());
    printf("\ndevsim COMMAND --help tells more.\n");
}

void print_help(const Command& command)
{
    printf("usage:\n");
    print_usage_lines(stdout, command, "  devsim ");
    printf("\n%.*s\n", int(command.help.size()), command.help.data());
}

// A FirstOnly command sees a help option only as its first argument; later ones stay ordinary
// arguments for its handler. For other commands a help option counts in any position.
bool wants_help(const Command& command, const Args& args)
{
    if (args.empty())
        return false;
    if (command.help_option == HelpOption::FirstOnly)
        return args[0] == "--help" || args[0] == "-h";
    return std::any_of(args.begin(), args.end(), [](auto& arg) { return arg == "--help" || arg == "-h"; });
}

// Picks the folder by precedence: -C, then a non-empty DEVSIM_ROOT, then the current folder.
std::filesystem::path select_root(const std::optional<std::string>& option)
{
    std::filesystem::path root;
    if (option)
        root = *option;
    else if (const char* env = std::getenv("DEVSIM_ROOT"); env && *env)
        root = env;
    else
        root = std::filesystem::current_path();
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    // Normalising works on the text alone: "/a/./b/../dev" becomes "/a/dev" without resolving
    // links. If no absolute path can be formed, the folder is used as given.
    return ec ? root : absolute.lexically_normal();
}

} // namespace

// The span looks straight into the table, so a later registration can leave it dangling; do not
// keep one across an insertion.
std::span<const Command* const> commands() { return table(); }

// Inserts at the sorted position, so "record" lands between "play" and "view". Only the address is
// kept, so the command must live as long as the table is used.
Registration::Registration(const Command& command)
{
    auto& list = table();
    auto at = std::lower_bound(list.begin(), list.end(), &command, [](auto* a, auto* b) { return a->name < b->name; });
    list.insert(at, &command);
}

int run(int argc, char** argv)
{
    host::set_program_name("devsim");
    std::optional<std::string> root_option;
    int index = 1;
    while (index < argc) {
        std::string_view arg = argv[index];
        if (arg == "-C") {
            if (index + 1 >= argc) {
                fprintf(stderr, "devsim: -C needs a device folder\n");
                return 2;
            }
            // A repeated -C replaces the earlier one.
            root_option = argv[index + 1];
            index += 2;
        } else if (arg.substr(0, 2) == "-C" && arg.size() > 2) {
            // The joined form: "-C/tmp/dev" selects "/tmp/dev".
            root_option = std::string(arg.substr(2));
            ++index;
        } else if (arg == "--help" || arg == "-h" || arg == "help") {
            // Only the bare word `help` looks at the argument after it; `--help` and `-h` in this
            // place print the list of commands.
            if (arg == "help" && index + 1 < argc) {
                for (auto* command : commands()) {
                    if (command->name == argv[index + 1]) {
                        print_help(*command);
                        return 0;
                    }
                }
                fprintf(stderr, "devsim: unknown command '%s' (devsim --help lists them)\n", argv[index + 1]);
                return 2;
            }
            print_overview();
            return 0;
        } else {
            // The first argument that is no global option names the command. Whatever follows
            // belongs to it, so a -C after the command is not read here.
            break;
        }
    }
    if (index >= argc) {
        fprintf(stderr, "devsim: no command (devsim --help lists them)\n");
        return 2;
    }
    std::string_view name = argv[index];
    const Command* command = nullptr;
    for (auto* candidate : commands()) {
        if (candidate->name == name)
            command = candidate;
    }
    if (!command) {
        fprintf(stderr, "devsim: unknown command '%.*s' (devsim --help lists them)\n", int(name.size()), name.data());
        return 2;
    }
    Invocation invocation { *command, Args(argv + index + 1, argv + argc), select_root(root_option) };
    // Answered before the device check, so help works without a device.
    if (wants_help(*command, invocation.args)) {
        print_help(*command);
        return 0;
    }
    if (command->needs_device == NeedsDevice::Yes) {
        if (!is_device(invocation.root)) {
            fprintf(stderr, "devsim %.*s: no device at %s (make one with `devsim init DIR`, select it with -C DIR)\n",
                int(name.size()), name.data(), invocation.root.c_str());
            return 1;
        }
        // Must come before the handler runs, since handlers reach the device through the host
        // layer rather than by a path passed in each call.
        host::set_device_root(invocation.root);
        // Device programs started from here find the same device.
        setenv("DEVSIM_ROOT", invocation.root.c_str(), 1);
    }

    auto result = command->handler(invocation);
    // Sends out the buffered output before an error is written, so the two keep their order when
    // they share a terminal or file.
    fflush(stdout);
    if (!result.is_error())
        return result.value();
    // This one error code marks a misuse of the command line; it adds the hint about --help and
    // changes the status from 1 to 2.
    bool usage = result.error().code() == ERROR_BAD_COMMAND;
    fprintf(stderr, "devsim %.*s: %s%s\n", int(name.size()), name.data(), result.error().text().c_str(),
        usage ? (" (devsim " + std::string(name) + " --help)").c_str() : "");
    return usage ? 2 : 1;
}

} // namespace devsim

int main(int argc, char** argv) { return devsim::run(argc, argv); }
