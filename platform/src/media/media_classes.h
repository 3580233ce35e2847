// The media classes the platform serves itself (see com/builtin_classes.h): each creates its object
// and queries it for the interface asked, as a class factory's CreateInstance does.
#pragma once

#include <new>
#include <utility>

#include "objbase.h"

namespace host::media {

HRESULT create_filter_mapper(IUnknown* outer, REFIID riid, void** object);
HRESULT create_system_clock(IUnknown* outer, REFIID riid, void** object);
HRESULT create_filter_graph(IUnknown* outer, REFIID riid, void** object);
HRESULT create_memory_allocator(IUnknown* outer, REFIID riid, void** object);
// The file source reads containers with libavformat, so it is a library of its own
// (`platform_file_source`) that only programs that play link: linked in, it sets the factory, and
// without it the class is not registered.
extern HRESULT (*file_source_factory)(IUnknown* outer, REFIID riid, void** object);
HRESULT create_linked_file_source(IUnknown* outer, REFIID riid, void** object);

// Creates a base-class object through its non-delegating unknown, as the library server code does.
template<typename T, typename... Args>
HRESULT create_object(REFIID riid, void** object, Args&&... args)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    auto* created = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!created)
        return E_OUTOFMEMORY;
    created->NonDelegatingAddRef();
    HRESULT hr = created->NonDelegatingQueryInterface(riid, object);
    created->NonDelegatingRelease();
    return hr;
}

} // namespace host::media
