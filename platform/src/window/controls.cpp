// The two control classes dialogs are made of: "STATIC" (a text, left, centred or right) and
// "BUTTON" (a push button that reports BN_CLICKED to its parent when pressed and released on it).
// Both draw with the font WM_SETFONT gave them, kept in their first window word.
#include <mutex>

#include "host/api.h"
#include "window/controls.h"
#include "windows.h"

namespace window {

namespace {

// Two window procedures share one fallback and keep their state in extra window words, the font
// first and the pressed flag after it, so no object is allocated per control. Messages that
// static_proc or button_proc does not handle go to common, and from there to DefWindowProcW, which
// also stores the control's text. Input only changes the flag and asks for a repaint; painting
// reads the words, style and text afresh each time.
constexpr int k_font_word = 0;
constexpr int k_pressed_word = sizeof(LONG_PTR);

HFONT control_font(HWND hwnd) { return reinterpret_cast<HFONT>(GetWindowLongPtrW(hwnd, k_font_word)); }

// The buffer has one extra unit for the terminator, and the resize to the copied count drops it
// again: "OK" gives length 2, a buffer of 3 and a result of 2. A failed read copies 0 units and
// gives an empty string.
std::u16string text_of(HWND hwnd)
{
    int length = GetWindowTextLengthW(hwnd);
    std::u16string text(size_t(length) + 1, u'\0');
    text.resize(size_t(GetWindowTextW(hwnd, text.data(), length + 1)));
    return text;
}

void fill(HDC hdc, RECT rect, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, &rect, brush);
    DeleteObject(brush);
}

LRESULT common(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_SETFONT:
        // The handle is only borrowed: nothing here deletes it, so its owner must keep the font
        // alive while the control can still paint.
        SetWindowLongPtrW(hwnd, k_font_word, LONG_PTR(wparam));
        if (LOWORD(lparam))
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return LRESULT(control_font(hwnd));
    // Claiming the erase is right only because both WM_PAINT handlers fill the entire client area
    // themselves.
    case WM_ERASEBKGND:
        return 1; // painted whole
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK static_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_PAINT)
        return common(hwnd, message, wparam, lparam);
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return 0;
    RECT client;
    GetClientRect(hwnd, &client);
    fill(hdc, client, GetSysColor(COLOR_BTNFACE));
    LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    // The low two style bits choose the alignment: 1 centres, 2 goes right, and 0 or 3 stays left.
    UINT format = DT_WORDBREAK | ((style & 3) == SS_CENTER ? DT_CENTER : (style & 3) == SS_RIGHT ? DT_RIGHT : DT_LEFT);
    if (style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    // Stays null when no font was set; the text then uses the device context's own font and the
    // restore below is skipped.
    HGDIOBJ old_font = control_font(hwnd) ? SelectObject(hdc, control_font(hwnd)) : nullptr;
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    std::u16string text = text_of(hwnd);
    if (!text.empty())
        DrawTextW(hdc, text.c_str(), int(text.size()), &client, format);
    if (old_font)
        SelectObject(hdc, old_font);
    EndPaint(hwnd, &ps);
    return 0;
}

bool inside(HWND hwnd, LPARAM lparam)
{
    RECT client;
    GetClientRect(hwnd, &client);
    // Coordinates are signed 16-bit values: 0xFFFF becomes -1, left of the button, not 65535.
    // PtInRect leaves out the right and bottom edges, so in a width of 50, x 49 is inside and 50
    // is not.
    POINT point { int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)) };
    return PtInRect(&client, point);
}

LRESULT CALLBACK button_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        if (!hdc)
            return 0;
        RECT client;
        GetClientRect(hwnd, &client);
        bool pressed = GetWindowLongPtrW(hwnd, k_pressed_word) != 0;
        bool is_default = (GetWindowLongW(hwnd, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
        fill(hdc, client, RGB(64, 64, 64));
        int border = is_default ? 2 : 1;
        // What stays dark around this inner fill is the border: a default button of 100 by 30 is
        // filled from 2 to 98 and from 2 to 28.
        fill(hdc, { border, border, client.right - border, client.bottom - border },
            pressed ? RGB(160, 170, 190) : RGB(250, 250, 250));
        HGDIOBJ old_font = control_font(hwnd) ? SelectObject(hdc, control_font(hwnd)) : nullptr;
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
        std::u16string text = text_of(hwnd);
        if (!text.empty())
            DrawTextW(hdc, text.c_str(), int(text.size()), &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (old_font)
            SelectObject(hdc, old_font);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
    // A quick second tap that arrives as a double click must set the flag too, or its release
    // would not count.
    case WM_LBUTTONDBLCLK:
        SetWindowLongPtrW(hwnd, k_pressed_word, 1);
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        return 0;
    case WM_LBUTTONUP: {
        bool was_pressed = GetWindowLongPtrW(hwnd, k_pressed_word) != 0;
        // Cleared and repainted before the parent is told, since the parent may run a long handler
        // or a loop of its own inside WM_COMMAND.
        SetWindowLongPtrW(hwnd, k_pressed_word, 0);
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        // Lifting the finger off the button it went down on does not count.
        if (was_pressed && inside(hwnd, lparam))
            SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED), LPARAM(hwnd));
        return 0;
    }
    }
    return common(hwnd, message, wparam, lparam);
}

} // namespace

void register_control_classes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = static_proc;
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.lpszClassName = u"STATIC";
        RegisterClassW(&wc);
        // The same structure is reused, so both classes get two extra words; STATIC uses just the
        // first.
        wc.lpfnWndProc = button_proc;
        wc.lpszClassName = u"BUTTON";
        RegisterClassW(&wc);
    });
}

} // namespace window
