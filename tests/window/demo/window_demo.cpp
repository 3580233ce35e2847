// A device program that shows what the window system does, for people and for the scenario test:
// a top-most window with a coloured rectangle, a Korean and a Hebrew text and a tap counter. Another
// program finds it by class "WindowDemo" and title "Window Demo"; WM_DEMO_ASK (WM_USER + 1) is
// answered with 0x1234 + wParam. WM_CLOSE ends it.
//
// With the command line "box" it shows a message box instead and returns the button tapped.
#include <string>

#include "windows.h"
#include "wingdi.h"
#include "winuser.h"

namespace {

constexpr UINT WM_DEMO_ASK = WM_USER + 1;

const char16_t* const korean = u"펌웨어 업데이트를 하셔야 정상적으로 사용 가능합니다.";
const char16_t* const hebrew = u".אנא בצע עדכון מחדש ע\"מ להריץ את המערכת כנדרש";

// Written by demo_proc and read by paint; both run on the thread that dispatches the messages, so
// it needs no lock.
int g_taps = 0;
// Both fonts live from WM_CREATE to WM_DESTROY, and paint borrows them without creating or
// deleting any.
HFONT g_korean_font = nullptr;
HFONT g_latin_font = nullptr;

HFONT make_font(const char16_t* face, int height, int weight)
{
    LOGFONTW font {};
    // A negative height asks for the character height without internal leading; a positive one
    // would mean the full cell height.
    font.lfHeight = height;
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = ANTIALIASED_QUALITY;
    // Stops at LF_FACESIZE - 1 characters; since the structure starts zeroed, the name stays
    // terminated even when it is cut short.
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i)
        font.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&font);
}

void paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    // The class brush is hollow, so erasing paints nothing and this fill supplies the whole
    // background.
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(hdc, &client, white);
    DeleteObject(white);
    // In client coordinates. With the window at 100,80 the block's top left corner lands on screen
    // pixel 120,100, which the demo test samples.
    RECT block { 20, 20, 220, 120 };
    HBRUSH blue = CreateSolidBrush(RGB(30, 120, 220));
    FillRect(hdc, &block, blue);
    DeleteObject(blue);

    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, RGB(0, 0, 0));
    // The previous font is kept so that it can be selected again before EndPaint; the device
    // context must not go on holding a font that WM_DESTROY deletes.
    HGDIOBJ old_font = SelectObject(hdc, g_korean_font);
    RECT korean_rect { 20, 140, 580, 180 };
    DrawTextW(hdc, korean, -1, &korean_rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    SelectObject(hdc, g_latin_font);
    RECT hebrew_rect { 20, 190, 580, 230 };
    DrawTextW(hdc, hebrew, -1, &hebrew_rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // Shows the last digit only, so the tenth tap reads "taps: 0" again.
    std::u16string taps = u"taps: " + std::u16string(1, char16_t(u'0' + g_taps % 10));
    RECT taps_rect { 240, 20, 580, 60 };
    DrawTextW(hdc, taps.c_str(), -1, &taps_rect, DT_LEFT | DT_TOP | DT_SINGLELINE);
    SelectObject(hdc, old_font);
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK demo_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE:
        g_korean_font = make_font(u"굴림", -22, FW_BOLD);
        g_latin_font = make_font(u"Tahoma", -22, FW_NORMAL);
        // Returning -1 makes CreateWindowExW fail, and WinMain then returns 2.
        return (g_korean_font && g_latin_font) ? 0 : -1;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_LBUTTONUP: {
        ++g_taps;
        // Must match the counter's rectangle in paint: BeginPaint clips to the invalid area, so a
        // smaller one would leave part of the old digit on screen.
        RECT taps_rect { 240, 20, 580, 60 };
        InvalidateRect(hwnd, &taps_rect, TRUE);
        return 0;
    }
    case WM_DEMO_ASK:
        // A wparam of 5 gives 0x1239, the answer the finder child in the demo test expects.
        return 0x1234 + LRESULT(wparam);
    case WM_CLOSE:
        // DestroyWindow sends WM_DESTROY, which frees the fonts and posts the quit that ends
        // WinMain's loop.
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        DeleteObject(g_korean_font);
        DeleteObject(g_latin_font);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nShowCmd)
{
    // The whole command line has to equal "box"; with anything else, even an extra space, the
    // window opens.
    if (std::u16string_view(lpCmdLine) == u"box")
        return MessageBoxW(nullptr, u"Firmware upgrade finished.\n펌웨어 업데이트가 완료되었습니다.", u"FIRMWAREUPDATE",
            MB_OKCANCEL | MB_ICONINFORMATION);
    WNDCLASSW wc {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = demo_proc;
    wc.hInstance = hInstance;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
    wc.lpszClassName = u"WindowDemo";
    if (!RegisterClassW(&wc))
        return 1;
    // The demo test relies on this class, title, position and size.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOANIMATION, u"WindowDemo", u"Window Demo", WS_VISIBLE, 100, 80,
        600, 300, nullptr, nullptr, hInstance, nullptr);
    if (!hwnd)
        return 2;
    ShowWindow(hwnd, nShowCmd);
    UpdateWindow(hwnd);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return int(msg.wParam);
}
