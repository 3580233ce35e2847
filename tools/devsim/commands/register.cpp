// register: registers a server library stored in the device through its own DllRegisterServer (or
// removes it with DllUnregisterServer), inside devsim, as a device program would.
#include <cstdio>

#include "command.h"

namespace devsim {

namespace {

host::ErrorOr<int> register_command(Invocation& invocation)
{
    auto& args = invocation.args;
    bool unregister = false;
    std::string path;
    for (auto& arg : args) {
        if (arg == "--unregister")
            unregister = true;
        else if (path.empty())
            path = arg;
        else
            return usage_error("register takes one DEVICEPATH");
    }
    if (path.empty())
        return usage_error("register takes DEVICEPATH");
    TRY(register_server(path, unregister));
    std::printf("%s %s\n", unregister ? "unregistered" : "registered", path.c_str());
    return 0;
}

} // namespace

DEVSIM_COMMAND(register_server, {
    .name = "register",
    .usage = "register DEVICEPATH [--unregister]",
    .summary = "register a server library stored in the device (its DllRegisterServer)",
    .help = "Loads the library from the device and calls its DllRegisterServer, which writes its class keys\n"
            "and its filter records into the device registry; --unregister calls DllUnregisterServer.",
    .handler = register_command,
});

} // namespace devsim
