// The classes the platform serves itself, ahead of the registry.
#include "com/builtin_classes.h"
#include "media/media_classes.h"
#include "streams.h"

namespace host::com {

// Pairs class IDs with the functions that create their objects; the file source goes through a
// pointer that its own code fills in at start-up.
std::span<const BuiltinClass> builtin_classes()
{
    // Static because the returned span only points at the array.
    static const BuiltinClass classes[] = {
        { &CLSID_FilterGraph, media::create_filter_graph },
        { &CLSID_FilterMapper, media::create_filter_mapper },
        { &CLSID_SystemClock, media::create_system_clock },
        { &CLSID_MemoryAllocator, media::create_memory_allocator },
        { &CLSID_MediaFileSource, media::create_linked_file_source },
    };
    return classes;
}

} // namespace host::com

namespace host::media {

// Null is constant initialisation, done before k_linked in file_source.cpp assigns the factory, so
// the order of the files cannot undo that.
HRESULT (*file_source_factory)(IUnknown* outer, REFIID riid, void** object) = nullptr;

HRESULT create_linked_file_source(IUnknown* outer, REFIID riid, void** object)
{
    if (object)
        *object = nullptr;
    // Without a linked file source the class counts as unregistered, and AddSourceFilter passes
    // that failure on.
    return file_source_factory ? file_source_factory(outer, riid, object) : REGDB_E_CLASSNOTREG;
}

HRESULT create_memory_allocator(IUnknown* outer, REFIID riid, void** object)
{
    return create_object<CMemAllocator>(riid, object, u"CMemAllocator", outer, nullptr);
}

} // namespace host::media
