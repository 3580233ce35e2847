#include "media/media_classes.h"
namespace host::media {
HRESULT create_file_source(IUnknown*, REFIID, void** object) { *object = nullptr; return E_NOTIMPL; }
}
