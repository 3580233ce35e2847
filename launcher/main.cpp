// TAVRO_LAUNCHER: the first program of the player's own software after every boot. It decides what
// runs next and stays, with an invisible window, while the upgrade program it started runs; when
// nothing else can run it shows the reinstall warning.
#include "launcher/launcher.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
{
    g_hInstance = hInstance;
    HWND hWnd = CreateLauncherWindow(hInstance);
    if (!hWnd)
        return 0;
    if (!RunBootSequence(hWnd))
        return 0;

    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
