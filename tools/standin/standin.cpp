// devsim-standin: stands in for a device program that is not part of this system. It logs its start
// and command line to the debug output, shows one full-screen window saying what it stands for, and
// stays up until that window is closed (its Close button, or WM_CLOSE from another program).
//
// Installed at "\Program Files\TavroApp\TAVRO_MAIN.exe" it owns a window of the main application's
// class, so programs that look for the main application (the upgrade program's WM_LAUNCH_NOTIFY)
// find it; anywhere else its class is "TavroStandIn". Its title is "stand-in NAME" with NAME the file
// name it was started as.
#include <cstring>
#include <string>

#include "windows.h"

namespace {

const WCHAR c_szMainAppPath[] = u"\\Program Files\\TavroApp\\TAVRO_MAIN.exe";
const WCHAR c_szMainAppClass[] = u"E3C34CF2-FAFC-4769-A619-02D3C3B6C053";
const WCHAR c_szStandInClass[] = u"TavroStandIn";
constexpr UINT WM_LAUNCH_NOTIFY = 0x40A;
const RECT c_rcClose = { 340, 380, 460, 420 };

std::u16string s_path;
std::u16string s_commandLine;

void Log(const std::u16string& text) { OutputDebugStringW((u"stand-in " + s_path + u": " + text).c_str()); }

void Paint(HWND hWnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hWnd, &ps);
    RECT rcAll = { 0, 0, 800, 480 };
    HBRUSH hBack = CreateSolidBrush(RGB(40, 48, 56));
    FillRect(hdc, &rcAll, hBack);
    DeleteObject(hBack);
    HBRUSH hButton = CreateSolidBrush(RGB(90, 110, 130));
    FillRect(hdc, &c_rcClose, hButton);
    DeleteObject(hButton);

    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, RGB(255, 255, 255));
    RECT rcTitle = { 0, 150, 800, 190 };
    std::u16string title = u"Stand-in for " + s_path;
    DrawTextW(hdc, title.c_str(), -1, &rcTitle, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    RECT rcLine = { 0, 200, 800, 240 };
    std::u16string line = u"Command line: [" + s_commandLine + u"]";
    DrawTextW(hdc, line.c_str(), -1, &rcLine, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    RECT rcClose = c_rcClose;
    DrawTextW(hdc, u"Close", -1, &rcClose, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    EndPaint(hWnd, &ps);
}

LRESULT CALLBACK StandInProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_PAINT:
        Paint(hWnd);
        return 0;
    case WM_LBUTTONUP: {
        POINT pt = { (LONG)(short)LOWORD(lParam), (LONG)(short)HIWORD(lParam) };
        if (PtInRect(&c_rcClose, pt))
            DestroyWindow(hWnd);
        return 0;
    }
    case WM_LAUNCH_NOTIFY:
        Log(u"WM_LAUNCH_NOTIFY " + std::u16string(wParam == 1 ? u"1" : u"0"));
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int)
{
    WCHAR szPath[MAX_PATH] = {};
    DWORD cch = GetModuleFileNameW(NULL, szPath, MAX_PATH);
    s_path.assign(szPath, cch);
    s_commandLine = lpCmdLine ? lpCmdLine : u"";
    Log(u"started [" + s_commandLine + u"]");

    bool bMainApp = _wcsicmp(szPath, c_szMainAppPath) == 0;
    LPCWSTR pszClass = bMainApp ? c_szMainAppClass : c_szStandInClass;
    std::u16string title = u"stand-in " + s_path.substr(s_path.rfind(u'\\') + 1);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = StandInProc;
    wc.hInstance = hInstance;
    wc.hbrBackground = (HBRUSH)GetStockObject(HOLLOW_BRUSH);
    wc.lpszClassName = pszClass;
    RegisterClassW(&wc);
    HWND hWnd = CreateWindowExW(0, pszClass, title.c_str(), WS_VISIBLE, 0, 0, 800, 480, NULL, NULL, hInstance, NULL);
    if (!hWnd) {
        Log(u"cannot create its window");
        return 1;
    }
    UpdateWindow(hWnd);

    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    Log(u"ended");
    return 0;
}
