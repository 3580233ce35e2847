// The filter records the filter mapper keeps in the device registry, for tools and tests
// (`devsim filters`). Device programs reach the same records through IFilterMapper.
#pragma once

#include <string>
#include <vector>

#include "guiddef.h"
#include "windef.h"

namespace host::filters {

struct PinRecord {
    std::u16string name;
    bool rendered {};
    bool output {};
    bool zero {};
    bool many {};
    CLSID connects_to_filter {};
    std::u16string connects_to_pin;
    std::vector<std::pair<GUID, GUID>> types; // major type, subtype; GUID_NULL matches anything
};

struct FilterRecord {
    CLSID clsid {};
    std::u16string name;
    DWORD merit {};
    std::vector<PinRecord> pins;
};

// Every registered filter, highest merit first (equal merits by name).
std::vector<FilterRecord> registered();

// "{B5C32E4B-6294-4154-B935-7EF182B60911}"
std::u16string braced(const GUID& guid);

} // namespace host::filters
