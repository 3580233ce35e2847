// The library's in-process server: the class table and the four entry points. The mechanics are
// the base classes' server code.
#include "panelrenderer.h"

CFactoryTemplate g_Templates[] = {
    { u"panelrenderer", &CLSID_panelrenderer, panelrenderer::CreateInstance, nullptr, &g_sudPanelRenderer },
};
int g_cTemplates = 1;

extern "C" BOOL WINAPI DllMain(HANDLE module, DWORD reason, LPVOID reserved)
{
    return DllEntryPoint(static_cast<HINSTANCE>(module), reason, reserved);
}

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
