// One open of a stream device, as a HANDLE refers to it, and the routing of CreateFileW on a device
// name to the registered driver.
#pragma once

#include <memory>
#include <string>

#include "host/error.h"
#include "host/handles.h"
#include "host/stream_device.h"

namespace host::stream {

class DeviceHandle final : public KernelObject {
public:
    DeviceHandle(std::u16string name, std::unique_ptr<StreamOpen> open)
        : m_name(std::move(name))
        , m_open(std::move(open))
    {
    }
    ObjectKind kind() const override { return ObjectKind::StreamDevice; }
    const std::u16string& name() const { return m_name; }
    StreamOpen& open() { return *m_open; }

private:
    std::u16string m_name; // as the fault points name it, e.g. "DSK1:"
    std::unique_ptr<StreamOpen> m_open;
};

// Opens the device `name` ("DSK1:") through its driver: the `open:` fault point first, then the
// driver's own answer. A name without a driver is ERROR_FILE_NOT_FOUND.
ErrorOr<std::shared_ptr<DeviceHandle>> open_device(std::u16string_view name, DWORD access, DWORD share);

} // namespace host::stream
