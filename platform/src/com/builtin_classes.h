// Classes the platform itself serves (the filter graph, the filter mapper, the system clock, the
// memory allocator, the file source), found by CoCreateInstance before the registry is asked.
#pragma once

#include <span>

#include "objbase.h"

namespace host::com {

struct BuiltinClass {
    const CLSID* clsid;
    // Creates the object and queries it for the interface, as IClassFactory::CreateInstance does.
    HRESULT (*create)(IUnknown* outer, REFIID riid, void** object);
};

// Defined by the media folder, which owns every built-in class.
std::span<const BuiltinClass> builtin_classes();

} // namespace host::com
