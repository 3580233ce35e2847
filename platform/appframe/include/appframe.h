// The application framework: an application object with its message loop, windows as C++ objects,
// a frame window made from one resource number with a child view, a command bar holding the menu bar,
// and modal dialogs from dialog resources. Programs derive their classes from these and put one
// global application object in the program; the framework's WinMain runs it.
//
// Routing: a window's messages reach the virtual On... members below through WindowProc; a
// WM_COMMAND goes to the frame's view, then to the frame, then to the application (OnCommand of
// each, the first returning TRUE ends it).
#pragma once

#include "appframe_res.h"
#include "windows.h"

class CWnd;

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    // TRUE when the command was handled.
    virtual BOOL OnCommand(UINT nID) { return FALSE; }
};

// ==== The application ====
class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance() { return TRUE; }
    // The message loop; returns the quit code (after ExitInstance). With no main window it quits
    // at once, so a program whose window could not be made ends instead of waiting for ever.
    virtual int Run();
    virtual int ExitInstance();
    BOOL OnCommand(UINT nID) override;

    // The program's settings live under HKEY_CURRENT_USER\Software\<key>\<application name>.
    void SetRegistryKey(LPCWSTR lpszRegistryKey);
    // Opens (making it when missing) that key; NULL before SetRegistryKey or when it cannot be made.
    // The caller closes it.
    HKEY GetAppRegistryKey();

    HINSTANCE m_hInstance { nullptr };
    LPWSTR m_lpCmdLine { nullptr };
    int m_nCmdShow { SW_SHOWNORMAL };
    LPCWSTR m_pszAppName { nullptr };
    LPCWSTR m_pszRegistryKey { nullptr };
    LPCWSTR m_pszProfileName { nullptr };
    CWnd* m_pMainWnd { nullptr };

private:
    WCHAR m_szAppName[64] {};
    WCHAR m_szRegistryKey[128] {};
};

// The program's one application object.
CWinApp* AppGetApp();

// ==== Windows ====
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // lpszClassName NULL: the framework's plain window class (no background of its own drawing).
    virtual BOOL Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
        UINT nID, LPVOID lpParam = nullptr);
    BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
        int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
    // Lets a class change the window's class, styles or place before it is made.
    virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
    virtual BOOL DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) { ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::SendMessageW(m_hWnd, message, wParam, lParam); }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return ::PostMessageW(m_hWnd, message, wParam, lParam); }
    // The object of a framework window, or NULL.
    static CWnd* FromHandle(HWND hWnd);

    // Called on every message; the default calls the handlers below, then DefWindowProcW.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* pMsg) { return FALSE; }

    HWND m_hWnd { nullptr };

protected:
    virtual int OnCreate(LPCREATESTRUCTW lpCreateStruct) { return 0; }
    virtual void OnSize(UINT nType, int cx, int cy) {}
    virtual void OnPaint();
    virtual void OnClose();
    virtual void OnDestroy() {}
    // After the window's last message; frames delete their own object here.
    virtual void PostNcDestroy() {}
    // The message as it came, to DefWindowProcW.
    LRESULT Default();

private:
    friend LRESULT CALLBACK AppWndProc(HWND, UINT, WPARAM, LPARAM);
    UINT m_currentMessage { 0 };
    WPARAM m_currentWParam { 0 };
    LPARAM m_currentLParam { 0 };
};

// ==== The command bar ====
// The bar at the top of a frame holding its menu bar (the top-level menu titles of a menu
// resource) and the adornments (a close box, sending WM_CLOSE to the frame).
#define CBRS_SIZE_FIXED 0x0002L

class CCommandBar : public CWnd {
public:
    ~CCommandBar() override;
    BOOL Create(CWnd* pParentWnd, UINT nID = IDW_TOOLBAR);
    BOOL InsertMenuBar(UINT nMenuID);
    BOOL AddAdornments(DWORD dwFlags = 0);
    DWORD GetBarStyle() const { return m_dwStyle; }
    void SetBarStyle(DWORD dwStyle) { m_dwStyle = dwStyle; }
    int GetHeight() const { return 26; }
    HMENU GetMenu() const { return m_hMenu; }

protected:
    void OnPaint() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    RECT CloseBoxRect() const;
    HMENU m_hMenu { nullptr };
    DWORD m_dwStyle { 0 };
    BOOL m_bAdornments { FALSE };
    BOOL m_bClosePressed { FALSE };
};

// ==== Frames ====
#define FWS_ADDTOTITLE 0x00008000L

class CFrameWnd : public CWnd {
public:
    // Makes the frame from resource nIDResource: its title is string nIDResource and its
    // accelerators table nIDResource (when the program has them). FWS_ADDTOTITLE is the framework's
    // own style and never reaches the window. The frame is not shown.
    virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
        CWnd* pParentWnd = nullptr, LPVOID pContext = nullptr);
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // The child with the first pane's identifier.
    CWnd* GetActiveView() const;
    // Places the command bar (a child with IDW_TOOLBAR) at the top and the view under it.
    void RecalcLayout();

    HACCEL m_hAccelTable { nullptr };

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnSize(UINT nType, int cx, int cy) override { RecalcLayout(); }
    void OnDestroy() override;
    void PostNcDestroy() override;
    UINT m_nIDHelp { 0 };
};

// ==== Dialogs ====
class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // IDOK or IDCANCEL as the dialog ended; -1 when it could not be made.
    virtual INT_PTR DoModal();

protected:
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    void EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
};
