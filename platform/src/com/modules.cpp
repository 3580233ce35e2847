// LoadLibraryW, FreeLibrary, GetProcAddressW/A: libraries are shared objects stored in the device's
// files. A library is loaded once per process and counted; its handle is a slot of the handle table
// of kind Module, so a stale or forged module handle is an error, never a dangling pointer. The
// library leaves the platform's symbols undefined and binds to the program's one copy of them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "com/modules.h"
#include "host/api.h"
#include "host/debug_log.h"
#include "host/handles.h"
#include "host/paths.h"
#include "host/text.h"
#include "process/program.h"
#include "winbase.h"

namespace host::modules {

namespace {

typedef BOOL(WINAPI* DllMainEntry)(HANDLE, DWORD, LPVOID);

class Module final : public KernelObject {
public:
    Module(std::u16string path, void* library)
        : m_path(std::move(path))
        , m_library(library)
    {
    }
    ObjectKind kind() const override { return ObjectKind::Module; }
    const std::u16string& path() const { return m_path; }
    void* library() const { return m_library; }
    int m_count { 1 };

private:
    std::u16string m_path;
    void* m_library;
};

// The loader lock. Recursive, because a library's process-attach entry may load other libraries or
// ask for its own file name.
std::recursive_mutex& loader_lock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// Loaded libraries by folded device path.
std::map<std::string, HMODULE>& loaded()
{
    static auto* table = new std::map<std::string, HMODULE>;
    return *table;
}

std::shared_ptr<Module> module_of(HMODULE handle)
{
    return HandleTable::the().get_as<Module>(handle, ObjectKind::Module);
}

std::u16string file_name_of(std::u16string_view path) { return std::u16string(path.substr(path.rfind(u'\\') + 1)); }

// A bare file name is looked for beside the program, then in "\Windows", as the device does.
ErrorOr<std::u16string> locate(std::u16string_view name)
{
    if (name.find(u'\\') != std::u16string_view::npos || name.find(u'/') != std::u16string_view::npos)
        return paths::canonical(name);
    const std::u16string& program = process::module_path();
    std::u16string candidates[] = {
        program.substr(0, program.rfind(u'\\') + 1) + std::u16string(name),
        u"\\Windows\\" + std::u16string(name),
    };
    for (auto& candidate : candidates) {
        auto path = paths::canonical(candidate);
        if (path.is_error())
            continue;
        auto host_path = paths::to_host(path.value());
        struct stat info;
        if (!host_path.is_error() && ::lstat(host_path.value().c_str(), &info) == 0)
            return path.release_value();
    }
    return Error::win32(ERROR_MOD_NOT_FOUND);
}

// Only regular files that begin like a shared object are handed to the dynamic loader.
ErrorOr<std::string> checked_host_path(const std::u16string& path)
{
    auto host_path = paths::to_host(path);
    if (host_path.is_error())
        return host_path.error().code() == ERROR_ACCESS_DENIED ? host_path.release_error() : Error::win32(ERROR_MOD_NOT_FOUND);
    int fd = ::open(host_path.value().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Error::win32(ERROR_MOD_NOT_FOUND) : Error::from_errno(errno);
    struct stat info;
    unsigned char magic[4] = {};
    bool is_library = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::read(fd, magic, 4) == 4
        && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
    ::close(fd);
    if (!is_library)
        return Error::win32(S_ISDIR(info.st_mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT);
    return host_path.value().string();
}

ErrorOr<HMODULE> load(std::u16string_view name)
{
    auto path = TRY(locate(name));
    if (equals_ignoring_case(path, process::module_path()))
        return process::module_handle();
    std::lock_guard guard(loader_lock());
    std::string key = folded_utf8(path);
    if (auto it = loaded().find(key); it != loaded().end()) {
        if (auto module = module_of(it->second)) {
            module->m_count++;
            return it->second;
        }
    }
    auto host_path = TRY(checked_host_path(path));
    void* library = ::dlopen(host_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        debug_print_utf8("LoadLibraryW: " + to_utf8(path) + ": " + (why ? why : "not loadable"));
        return Error::win32(ERROR_BAD_EXE_FORMAT);
    }
    HMODULE handle = reinterpret_cast<HMODULE>(HandleTable::the().add(std::make_shared<Module>(path, library)));
    loaded()[key] = handle;
    if (auto entry = reinterpret_cast<DllMainEntry>(::dlsym(library, "DllMain"))) {
        if (!entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
            debug_print_utf8("LoadLibraryW: " + to_utf8(path) + ": process attach failed");
            loaded().erase(key);
            HandleTable::the().close(handle);
            ::dlclose(library);
            return Error::win32(ERROR_DLL_INIT_FAILED);
        }
    }
    return handle;
}

} // namespace

std::optional<std::u16string> path_of(HMODULE handle)
{
    if (auto module = module_of(handle))
        return module->path();
    return std::nullopt;
}

HMODULE find(std::u16string_view name)
{
    std::lock_guard guard(loader_lock());
    for (auto& [key, handle] : loaded()) {
        auto module = module_of(handle);
        if (module && (equals_ignoring_case(name, module->path()) || equals_ignoring_case(name, file_name_of(module->path()))))
            return handle;
    }
    return nullptr;
}

} // namespace host::modules

using namespace host::modules;

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    API_ENTRY();
    if (!lpLibFileName || !*lpLibFileName)
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    auto module = host::modules::load(host::wide_view(lpLibFileName));
    if (module.is_error())
        return host::fail(module.error(), nullptr);
    return module.value();
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    API_ENTRY();
    if (hLibModule && hLibModule == host::process::module_handle())
        return TRUE;
    std::lock_guard guard(loader_lock());
    auto module = module_of(hLibModule);
    if (!module)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    if (--module->m_count > 0)
        return TRUE;
    if (auto entry = reinterpret_cast<DllMainEntry>(::dlsym(module->library(), "DllMain")))
        entry(hLibModule, DLL_PROCESS_DETACH, nullptr);
    loaded().erase(host::folded_utf8(module->path()));
    host::HandleTable::the().close(hLibModule);
    ::dlclose(module->library());
    return TRUE;
}

FARPROC GetProcAddressA(HMODULE hModule, LPCSTR lpProcName)
{
    API_ENTRY();
    void* library = nullptr;
    if (!hModule || hModule == host::process::module_handle()) {
        library = ::dlopen(nullptr, RTLD_NOW);
    } else if (auto module = module_of(hModule)) {
        library = module->library();
    } else {
        return host::fail(ERROR_INVALID_HANDLE, nullptr);
    }
    // Exports by ordinal do not exist here: every entry is found by its name.
    if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000)
        return host::fail(ERROR_PROC_NOT_FOUND, nullptr);
    void* address = ::dlsym(library, lpProcName);
    if (!address)
        return host::fail(ERROR_PROC_NOT_FOUND, nullptr);
    return reinterpret_cast<FARPROC>(address);
}

FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName)
{
    if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000)
        return GetProcAddressA(hModule, reinterpret_cast<LPCSTR>(lpProcName));
    std::string name;
    for (const WCHAR* c = lpProcName; *c; ++c) {
        if (*c > 0x7F)
            return host::fail(ERROR_PROC_NOT_FOUND, nullptr);
        name += char(*c);
    }
    return GetProcAddressA(hModule, name.c_str());
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule)
{
    API_ENTRY();
    // Thread attach and detach calls are never made, so there is nothing to switch off.
    if (hLibModule != host::process::module_handle() && !module_of(hLibModule))
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}
