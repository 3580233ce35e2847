// register: registers a server library stored in the device through its own DllRegisterServer (or
// removes it with DllUnregisterServer), in devsim-media (media_program.h), as a device program
// would: the decoder's registration opens the codec.
#include <cstdio>

#include "command.h"
#include "media_program.h"
#include "windows.h"

namespace devsim {

namespace {

host::ErrorOr<void> register_server(const std::string& device_path, bool unregister)
{
    auto path = host::from_utf8(device_path);
    HMODULE library = LoadLibraryW(path.c_str());
    if (!library)
        return failure(device_path + ": " + describe_win32(GetLastError()));
    const char16_t* entry = unregister ? u"DllUnregisterServer" : u"DllRegisterServer";
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddressW(library, entry));
    if (!function) {
        FreeLibrary(library);
        return failure(device_path + " has no " + host::to_utf8(entry));
    }
    HRESULT hr = function();
    FreeLibrary(library);
    if (FAILED(hr))
        return failure(device_path + ": " + host::to_utf8(entry) + " failed with " + hex32(uint32_t(hr)));
    return {};
}

} // namespace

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

} // namespace devsim
