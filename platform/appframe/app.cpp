// The application object and the framework's WinMain: InitInstance, then the message loop.
#include <algorithm>
#include <string>
#include <string_view>

#include "appframe.h"

namespace {

// Holds the one application object and drives the program's life from start to exit. The
// constructor publishes the object here, so it must exist before WinMain asks for it, which a
// global object ensures. WinMain fills in the start-up values and a missing name, then runs
// InitInstance and, if that succeeds, Run.
CWinApp* g_pApp = nullptr;

// Cuts text to fit and always terminates it: a 64-character buffer takes at most 63. Null text
// gives an empty string; size must be at least 1, since size - 1 is unsigned.
void copy_text(LPCWSTR text, WCHAR* buffer, size_t size)
{
    std::u16string_view view(text ? text : u"");
    size_t count = std::min(view.size(), size - 1);
    std::copy_n(view.begin(), count, buffer);
    buffer[count] = 0;
}

} // namespace

CWinApp* AppGetApp() { return g_pApp; }

CWinApp::CWinApp(LPCWSTR lpszAppName)
{
    g_pApp = this;
    if (lpszAppName) {
        copy_text(lpszAppName, m_szAppName, std::size(m_szAppName));
        m_pszAppName = m_szAppName;
    }
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey)
{
    copy_text(lpszRegistryKey, m_szRegistryKey, std::size(m_szRegistryKey));
    m_pszRegistryKey = m_szRegistryKey;
    // Takes the name as it is now, so the name must be set first; inside InitInstance, WinMain has
    // already supplied one.
    m_pszProfileName = m_pszAppName;
}

HKEY CWinApp::GetAppRegistryKey()
{
    if (!m_pszRegistryKey || !m_pszProfileName)
        return nullptr;
    std::u16string path = u"Software\\";
    path += m_pszRegistryKey;
    path += u"\\";
    path += m_pszProfileName;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, &disposition) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

BOOL CWinApp::OnCommand(UINT nID)
{
    if (nID == ID_APP_EXIT && m_pMainWnd && m_pMainWnd->m_hWnd) {
        m_pMainWnd->SendMessage(WM_CLOSE);
        return TRUE;
    }
    return FALSE;
}

int CWinApp::Run()
{
    if (!m_pMainWnd || !IsWindow(m_pMainWnd->m_hWnd)) {
        // The main window was never made (or is gone): nothing would ever end the loop.
        m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    MSG msg {};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // An accelerator keystroke is used up here and must not be dispatched as well. The pointer
        // is tested on each pass because a destroyed main frame clears it.
        if (m_pMainWnd && m_pMainWnd->PreTranslateMessage(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    int code = ExitInstance();
    // A nonzero ExitInstance result wins: quit code 2 with result 0 returns 2, with result 3
    // returns 3.
    return code ? code : int(msg.wParam);
}

int CWinApp::ExitInstance() { return 0; }

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    CWinApp* app = AppGetApp();
    if (!app)
        return -1;
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    if (!app->m_pszAppName) {
        // Without a name of its own the application is called after its program file.
        static WCHAR name[MAX_PATH];
        if (GetModuleFileNameW(nullptr, name, MAX_PATH)) {
            std::u16string_view path(name);
            // "\Apps\Tool.exe" becomes "Tool". The separate string lets the result be copied back
            // over the buffer it came from.
            std::u16string base(path.substr(path.find_last_of(u'\\') == std::u16string_view::npos ? 0 : path.find_last_of(u'\\') + 1));
            if (auto dot = base.find_last_of(u'.'); dot != std::u16string::npos)
                base.resize(dot);
            copy_text(base.c_str(), name, std::size(name));
            app->m_pszAppName = name;
        }
    }
    if (!app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            app->m_pMainWnd->DestroyWindow();
        app->ExitInstance();
        return -1;
    }
    return app->Run();
}
