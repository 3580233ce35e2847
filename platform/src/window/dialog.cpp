// DialogBoxParamW: a modal dialog made from a compiled dialog template. The dialog is a top-level
// window of the platform's "Dialog" class that draws its caption bar itself (windows have no frame
// of their own here), with one child per control of the template placed below that bar. Template
// units become pixels through the font's average character width and height, as on the device:
// x * width / 4, y * height / 8.
//
// The dialog procedure sees every message first; what it leaves (returns FALSE for) gets the
// default: WM_CLOSE becomes the IDCANCEL command, painting draws the background and the caption.
// Like MessageBoxW, the dialog runs its own message loop until EndDialog, with its owner disabled.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "host/api.h"
#include "host/resources.h"
#include "window/controls.h"
#include "windows.h"

namespace window {

namespace {

constexpr const char16_t* dialog_class = u"Dialog";
constexpr int caption_height = 26;

struct Dialog {
    const host::resources::DialogTemplate* dialog { nullptr };
    DLGPROC proc { nullptr };
    HFONT font { nullptr };
    std::u16string caption;
    bool ended { false };
    INT_PTR result { 0 };
    bool has_caption { false };
    bool ok_pressed { false };
};

int scale(int value, int numerator, int denominator)
{
    return int((int64_t(value) * numerator + (value >= 0 ? denominator / 2 : -denominator / 2)) / denominator);
}

// The dialog's words: DWL_MSGRESULT, then the manager's own state (GWL_USERDATA stays the program's).
constexpr int k_state_word = sizeof(LONG_PTR);

Dialog* dialog_of(HWND hwnd) { return reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, k_state_word)); }

void fill(HDC hdc, RECT rect, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, &rect, brush);
    DeleteObject(brush);
}

// WS_EX_CAPTIONOKBTN: the device's OK button at the right of the caption, the IDOK command.
bool has_ok_button(HWND hwnd, const Dialog& dialog)
{
    return dialog.has_caption && (DWORD(GetWindowLongW(hwnd, GWL_EXSTYLE)) & WS_EX_CAPTIONOKBTN);
}

RECT ok_button_rect(HWND hwnd)
{
    RECT client;
    GetClientRect(hwnd, &client);
    return { client.right - 48, 3, client.right - 4, caption_height - 3 };
}

void paint(HWND hwnd, Dialog& dialog)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    fill(hdc, client, RGB(64, 64, 64));
    fill(hdc, { 1, 1, client.right - 1, client.bottom - 1 }, GetSysColor(COLOR_BTNFACE));
    if (dialog.has_caption) {
        fill(hdc, { 1, 1, client.right - 1, caption_height }, RGB(40, 70, 130));
        HGDIOBJ old_font = SelectObject(hdc, dialog.font);
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, RGB(255, 255, 255));
        RECT caption { 8, 0, client.right - 8, caption_height };
        DrawTextW(hdc, dialog.caption.c_str(), int(dialog.caption.size()), &caption,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (has_ok_button(hwnd, dialog)) {
            RECT ok = ok_button_rect(hwnd);
            fill(hdc, ok, dialog.ok_pressed ? RGB(160, 170, 190) : RGB(70, 100, 160));
            DrawTextW(hdc, u"OK", 2, &ok, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        SelectObject(hdc, old_font);
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, k_state_word, LONG_PTR(create->lpCreateParams));
        return TRUE;
    }
    Dialog* dialog = dialog_of(hwnd);
    if (!dialog)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    if (dialog->proc && message != WM_CREATE && dialog->proc(hwnd, message, wparam, lparam))
        return message == WM_GETFONT ? LRESULT(dialog->font) : GetWindowLongPtrW(hwnd, DWL_MSGRESULT);
    switch (message) {
    case WM_PAINT:
        paint(hwnd, *dialog);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_GETFONT:
        return LRESULT(dialog->font);
    case WM_CLOSE:
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
        if (!has_ok_button(hwnd, *dialog))
            break;
        RECT ok = ok_button_rect(hwnd);
        POINT point { int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)) };
        bool on_button = PtInRect(&ok, point);
        bool was_pressed = dialog->ok_pressed;
        dialog->ok_pressed = message == WM_LBUTTONDOWN && on_button;
        InvalidateRect(hwnd, &ok, FALSE);
        UpdateWindow(hwnd);
        // Lifting the finger off the button it went down on does not count.
        if (message == WM_LBUTTONUP && was_pressed && on_button)
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return 0;
    }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_dialog_class()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = dialog_proc;
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.lpszClassName = dialog_class;
        RegisterClassW(&wc);
    });
}

HFONT dialog_font(const host::resources::DialogTemplate& dialog)
{
    LOGFONTW font {};
    // Points to pixels at the device's 96 dots per inch; 9 points without a FONT statement.
    int points = dialog.font_size ? dialog.font_size : 9;
    font.lfHeight = -scale(points, 96, 72);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = ANTIALIASED_QUALITY;
    std::u16string_view face = dialog.font_face ? dialog.font_face : u"Tahoma";
    std::copy_n(face.begin(), std::min<size_t>(face.size(), LF_FACESIZE - 1), font.lfFaceName);
    return CreateFontIndirectW(&font);
}

// The template-unit size in pixels: the average width of the Latin letters, and the line height.
SIZE base_units(HFONT font)
{
    HDC hdc = GetDC(nullptr);
    HGDIOBJ old_font = SelectObject(hdc, font);
    constexpr std::u16string_view letters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE extent {};
    GetTextExtentPoint32W(hdc, letters.data(), int(letters.size()), &extent);
    TEXTMETRICW metrics {};
    GetTextMetricsW(hdc, &metrics);
    SelectObject(hdc, old_font);
    ReleaseDC(nullptr, hdc);
    SIZE units { (extent.cx / 26 + 1) / 2, metrics.tmHeight };
    if (units.cx <= 0)
        units.cx = 6;
    if (units.cy <= 0)
        units.cy = 13;
    return units;
}

} // namespace

} // namespace window

using namespace window;

INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    API_ENTRY();
    const host::resources::DialogTemplate* resource = hInstance && lpTemplateName && IS_INTRESOURCE(lpTemplateName)
        ? host::resources::find_dialog(uint32_t(uintptr_t(lpTemplateName)))
        : nullptr;
    if (!resource)
        return host::fail(ERROR_RESOURCE_NAME_NOT_FOUND, -1);
    register_dialog_class();
    register_control_classes();

    Dialog dialog;
    dialog.dialog = resource;
    dialog.proc = lpDialogFunc;
    dialog.font = dialog_font(*resource);
    dialog.caption = resource->caption ? resource->caption : u"";
    dialog.has_caption = (resource->style & WS_CAPTION) == WS_CAPTION;
    SIZE units = base_units(dialog.font);
    auto to_x = [&](int v) { return scale(v, units.cx, 4); };
    auto to_y = [&](int v) { return scale(v, units.cy, 8); };

    int top = dialog.has_caption ? caption_height : 0;
    int width = to_x(resource->cx);
    int height = top + to_y(resource->cy);
    int screen_width = GetSystemMetrics(SM_CXSCREEN);
    int screen_height = GetSystemMetrics(SM_CYSCREEN);
    int x, y;
    if (resource->style & DS_CENTER) {
        x = (screen_width - width) / 2;
        y = (screen_height - height) / 2;
    } else {
        POINT origin { to_x(resource->x), to_y(resource->y) };
        if (hWndParent && !(resource->style & DS_ABSALIGN))
            ClientToScreen(hWndParent, &origin);
        x = origin.x;
        y = origin.y;
    }

    bool owner_was_enabled = hWndParent && IsWindow(hWndParent) && IsWindowEnabled(hWndParent);
    auto give_back = [&] {
        if (owner_was_enabled) {
            EnableWindow(hWndParent, TRUE);
            SetForegroundWindow(hWndParent);
        }
        DeleteObject(dialog.font);
    };
    if (owner_was_enabled)
        EnableWindow(hWndParent, FALSE);
    DWORD style = (resource->style & ~DWORD(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    HWND hwnd = CreateWindowExW(resource->ex_style, dialog_class, dialog.caption.c_str(), style, x, y, width, height,
        hWndParent, nullptr, hInstance, &dialog);
    if (!hwnd) {
        give_back();
        return -1;
    }
    for (size_t i = 0; i < resource->control_count; ++i) {
        const auto& control = resource->controls[i];
        HWND child = CreateWindowExW(control.ex_style, control.class_name, control.text, control.style | WS_CHILD,
            to_x(control.x), top + to_y(control.y), to_x(control.cx), to_y(control.cy), hwnd,
            reinterpret_cast<HMENU>(INT_PTR(control.id)), hInstance, nullptr);
        if (!child) {
            DestroyWindow(hwnd);
            give_back();
            return -1;
        }
        SendMessageW(child, WM_SETFONT, WPARAM(dialog.font), FALSE);
    }
    if (dialog.proc)
        dialog.proc(hwnd, WM_INITDIALOG, 0, dwInitParam);
    if (!dialog.ended) {
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
    }

    bool quit = false;
    WPARAM quit_code = 0;
    MSG msg;
    while (!dialog.ended) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The program's loop gets the quit afterwards; the dialog ends as its Cancel would.
            quit = got == 0;
            quit_code = msg.wParam;
            if (!dialog.ended) {
                dialog.ended = true;
                dialog.result = IDCANCEL;
            }
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyWindow(hwnd);
    give_back();
    if (quit)
        PostQuitMessage(int(quit_code));
    return dialog.result;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult)
{
    API_ENTRY();
    Dialog* dialog = nullptr;
    if (IsWindow(hDlg)) {
        WCHAR name[16] {};
        GetClassNameW(hDlg, name, 16);
        if (std::u16string_view(name) == dialog_class)
            dialog = dialog_of(hDlg);
    }
    if (!dialog)
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    dialog->ended = true;
    dialog->result = nResult;
    // Gone from the screen at once; the window itself goes when the dialog's loop sees the end.
    ShowWindow(hDlg, SW_HIDE);
    return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    API_ENTRY();
    for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetDlgCtrlID(child) == nIDDlgItem)
            return child;
    return host::fail(ERROR_CONTROL_ID_NOT_FOUND, nullptr);
}
