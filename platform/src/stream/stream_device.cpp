// The registry of stream-device drivers and the opening of a device by name.
#include <map>
#include <mutex>

#include "host/faults.h"
#include "host/text.h"
#include "stream/stream_handle.h"

namespace host {

namespace {

struct Registration {
    std::function<std::unique_ptr<StreamDriver>()> factory;
    std::unique_ptr<StreamDriver> driver; // made at the first open, kept for the process's life
};

// Registrations happen in static initialisers of other translation units: the map is made on first
// use so that their order does not matter.
std::mutex& registry_lock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<std::string, Registration>& registry()
{
    static auto* map = new std::map<std::string, Registration>;
    return *map;
}

} // namespace

void register_stream_driver(std::u16string name, std::function<std::unique_ptr<StreamDriver>()> factory)
{
    std::lock_guard guard(registry_lock());
    registry()[folded_utf8(name)] = Registration { std::move(factory), nullptr };
}

namespace stream {

ErrorOr<std::shared_ptr<DeviceHandle>> open_device(std::u16string_view name, DWORD access, DWORD share)
{
    StreamDriver* driver = nullptr;
    {
        std::lock_guard guard(registry_lock());
        auto it = registry().find(folded_utf8(name));
        if (it == registry().end())
            return Error::win32(ERROR_FILE_NOT_FOUND, "no driver for " + to_utf8(name));
        if (!it->second.driver)
            it->second.driver = it->second.factory();
        driver = it->second.driver.get();
    }
    if (!driver)
        return Error::win32(ERROR_FILE_NOT_FOUND, "no driver for " + to_utf8(name));
    if (faults::should_fail(faults::Kind::Open, name))
        return Error::win32(ERROR_DEV_NOT_EXIST, "fault point open");
    auto open = TRY(driver->open(access, share));
    if (!open)
        return Error::win32(ERROR_GEN_FAILURE, "the driver gave no open");
    return std::make_shared<DeviceHandle>(std::u16string(name), std::move(open));
}

} // namespace stream

} // namespace host
