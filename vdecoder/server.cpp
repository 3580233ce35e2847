// The library's in-process server: the class table and the four entry points. The mechanics are
// the base classes' server code.
#include "picture_times.h"
#include "vcudecoder.h"

CFactoryTemplate g_Templates[] = {
    { u"vcudecoder", &CLSID_vcudecoder, vcudecoder::CreateInstance, nullptr, &g_sudVcuDecoder },
};
int g_cTemplates = 1;

extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID reserved)
{
    // The record pool outlives every decoder but not the code that owns it.
    if (reason == DLL_PROCESS_DETACH)
        timestamp_records::ReleaseFree();
    return DllEntryPoint(static_cast<HINSTANCE>(module), reason, reserved);
}

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
