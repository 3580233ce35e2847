// MessageBoxW: a modal box on the screen, drawn by the platform like any window (so its texts are on
// screen for tools to read), top-most above the program's windows. It runs its own message loop —
// the program's other windows keep getting their messages, sends and timers — until one of its
// buttons is tapped: pressed and released on the same button, the way a push button works.
#include <algorithm>
#include <vector>

#include "host/api.h"
#include "host/text.h"
#include "window.h"
#include "wingdi.h"

namespace window {

namespace {

// Window class name shared by register_box_class and the CreateWindowExW call in MessageBoxW; the
// two must match or the box cannot be created.
constexpr const char16_t* box_class = u"MessageBoxWindow";

// Layout, in pixels.
constexpr int caption_height = 26;
constexpr int margin = 16;
constexpr int icon_size = 32;
constexpr int button_width = 88;
constexpr int button_height = 32;
constexpr int button_gap = 12;
constexpr int minimum_width = 260;
// Wrapping width for the text alone. With an icon the widest wrapped text gives 16 * 2 + 32 + 16 +
// 520 = 600 pixels, before the limit to the screen width.
constexpr int text_width_limit = 520;

// One push button. buttons_for leaves `rect` empty; lay_out fills it in client coordinates, which
// painting and hit testing both use.
struct Button {
    int id;
    const char16_t* label;
    RECT rect;
};

// State of one box, living on MessageBoxW's stack. The window holds only a raw pointer to it, so
// the window must be destroyed before this goes out of scope.
struct Box {
    std::u16string text;
    std::u16string caption;
    UINT type { MB_OK };
    std::vector<Button> buttons;
    RECT text_rect {};
    RECT icon_rect {};
    // Index into `buttons` of the one being held down, or -1 for none.
    int pressed { -1 };
    // Zero while the box is open. A button's id ends the loop in MessageBoxW and becomes its
    // return value, so no button may have id 0.
    int result { 0 };
    HFONT font { nullptr };
};

// Unknown types fall into the default and get a lone OK, so the list is never empty; lay_out
// relies on that when it subtracts one from the count.
std::vector<Button> buttons_for(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return { { IDOK, u"OK", {} }, { IDCANCEL, u"Cancel", {} } };
    case MB_ABORTRETRYIGNORE:
        return { { IDABORT, u"Abort", {} }, { IDRETRY, u"Retry", {} }, { IDIGNORE, u"Ignore", {} } };
    case MB_YESNOCANCEL:
        return { { IDYES, u"Yes", {} }, { IDNO, u"No", {} }, { IDCANCEL, u"Cancel", {} } };
    case MB_YESNO:
        return { { IDYES, u"Yes", {} }, { IDNO, u"No", {} } };
    case MB_RETRYCANCEL:
        return { { IDRETRY, u"Retry", {} }, { IDCANCEL, u"Cancel", {} } };
    default:
        return { { IDOK, u"OK", {} } };
    }
}

// The mark drawn for an MB_ICON* style, and its colour.
const char16_t* icon_mark(UINT type, COLORREF& color)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        color = RGB(200, 40, 40);
        return u"X";
    case MB_ICONQUESTION:
        color = RGB(40, 90, 200);
        return u"?";
    case MB_ICONEXCLAMATION:
        color = RGB(230, 170, 20);
        return u"!";
    case MB_ICONASTERISK:
        color = RGB(40, 90, 200);
        return u"i";
    }
    return nullptr;
}

HFONT box_font()
{
    LOGFONTW font {};
    // A negative height asks for the character height, without the internal leading, rather than
    // the cell height.
    font.lfHeight = -15;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = ANTIALIASED_QUALITY;
    std::u16string_view face = u"Tahoma";
    // The terminating zero comes from the zero-initialized LOGFONTW, since only the letters are
    // copied.
    std::copy(face.begin(), face.end(), font.lfFaceName);
    return CreateFontIndirectW(&font);
}

// Sizes the box around its text and buttons; returns its window rectangle, centred on the screen.
RECT lay_out(Box& box, int screen_width, int screen_height)
{
    // DT_CALCRECT draws nothing: it wraps at the right edge given here and writes the size needed
    // back into the rectangle.
    RECT measured { 0, 0, text_width_limit, 0 };
    HDC hdc = GetDC(nullptr);
    HGDIOBJ old_font = SelectObject(hdc, box.font);
    if (!box.text.empty())
        DrawTextW(hdc, box.text.c_str(), int(box.text.size()), &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    RECT caption { 0, 0, 0, 0 };
    DrawTextW(hdc, box.caption.c_str(), int(box.caption.size()), &caption, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(hdc, old_font);
    ReleaseDC(nullptr, hdc);

    COLORREF unused;
    bool icon = icon_mark(box.type, unused) != nullptr;
    int text_width = measured.right - measured.left;
    // A short text still reserves the full height of the icon, so the buttons never overlap it.
    int text_height = std::max<int>(measured.bottom - measured.top, icon ? icon_size : 0);
    // Three buttons take 3 * 88 + 2 * 12 = 288 pixels, making the box at least 320 wide with its
    // margins. Two take 188, or 220 with margins, so minimum_width wins.
    int buttons_width = int(box.buttons.size()) * button_width + int(box.buttons.size() - 1) * button_gap;
    int width = std::max({ minimum_width, margin * 2 + (icon ? icon_size + margin : 0) + text_width,
        margin * 2 + buttons_width, margin * 2 + int(caption.right - caption.left) });
    width = std::min(width, screen_width);
    int height = std::min(caption_height + margin + text_height + margin + button_height + margin, screen_height);

    int text_left = margin + (icon ? icon_size + margin : 0);
    box.icon_rect = { margin, caption_height + margin, margin + icon_size, caption_height + margin + icon_size };
    box.text_rect = { text_left, caption_height + margin, width - margin, caption_height + margin + text_height };
    // The row is centred as a whole: two buttons in a 260-pixel box start at (260 - 188) / 2 = 36
    // and 136.
    int x = (width - buttons_width) / 2;
    // Measured up from the final height, so the buttons stay inside the box even when a long text
    // was cut to the screen height.
    int y = height - margin - button_height;
    for (auto& button : box.buttons) {
        button.rect = { x, y, x + button_width, y + button_height };
        x += button_width + button_gap;
    }
    int left = (screen_width - width) / 2;
    int top = (screen_height - height) / 2;
    return { left, top, left + width, top + height };
}

void fill(HDC hdc, RECT rect, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, &rect, brush);
    DeleteObject(brush);
}

void paint(HWND hwnd, Box& box)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    // Filling everything dark and then the inside one pixel smaller leaves a one-pixel frame.
    fill(hdc, client, RGB(64, 64, 64));
    fill(hdc, { 1, 1, client.right - 1, client.bottom - 1 }, RGB(236, 236, 236));
    fill(hdc, { 1, 1, client.right - 1, caption_height }, RGB(40, 70, 130));
    HGDIOBJ old_font = SelectObject(hdc, box.font);
    SetBkMode(hdc, TRANSPARENT);

    SetTextColor(hdc, RGB(255, 255, 255));
    RECT caption { margin / 2, 0, client.right - margin / 2, caption_height };
    DrawTextW(hdc, box.caption.c_str(), int(box.caption.size()), &caption, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);

    COLORREF icon_color = 0;
    // Drawn before the text colour turns black, so the mark comes out white on its coloured
    // square.
    if (const char16_t* mark = icon_mark(box.type, icon_color)) {
        fill(hdc, box.icon_rect, icon_color);
        RECT rect = box.icon_rect;
        DrawTextW(hdc, mark, 1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }

    SetTextColor(hdc, RGB(0, 0, 0));
    RECT text = box.text_rect;
    if (!box.text.empty())
        DrawTextW(hdc, box.text.c_str(), int(box.text.size()), &text, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);

    for (size_t i = 0; i < box.buttons.size(); ++i) {
        auto& button = box.buttons[i];
        bool pressed = int(i) == box.pressed;
        fill(hdc, button.rect, RGB(90, 90, 90));
        fill(hdc, { button.rect.left + 1, button.rect.top + 1, button.rect.right - 1, button.rect.bottom - 1 },
            pressed ? RGB(160, 170, 190) : RGB(250, 250, 250));
        RECT label = button.rect;
        DrawTextW(hdc, button.label, -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(hdc, old_font);
    EndPaint(hwnd, &ps);
}

// Right and bottom edges are exclusive, as in PtInRect. A point in the gap between buttons or
// elsewhere gives -1.
int button_at(const Box& box, POINT point)
{
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        const RECT& r = box.buttons[i].rect;
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom)
            return int(i);
    }
    return -1;
}

LRESULT CALLBACK box_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Still null for messages that arrive before WM_NCCREATE has stored the pointer; those get the
    // default handling below.
    auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, GWL_USERDATA));
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWL_USERDATA, LONG_PTR(create->lpCreateParams));
        // Returning FALSE here would make CreateWindowExW fail.
        return TRUE;
    }
    if (!box)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    // The casts keep the sign, so a point left of or above the window stays negative instead of
    // becoming a large positive one. Only the mouse cases use it.
    POINT point { int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam)) };
    switch (message) {
    case WM_PAINT:
        paint(hwnd, *box);
        return 0;
    case WM_ERASEBKGND:
        return 1; // the paint covers everything
    case WM_LBUTTONDOWN:
    // The second press of a quick double tap counts as an ordinary press.
    case WM_LBUTTONDBLCLK:
        box->pressed = button_at(*box, point);
        if (box->pressed >= 0) {
            InvalidateRect(hwnd, &box->buttons[size_t(box->pressed)].rect, FALSE);
            // Paints at once, so the pressed look shows without waiting for the queue to empty.
            UpdateWindow(hwnd);
        }
        return 0;
    case WM_LBUTTONUP: {
        int pressed = box->pressed;
        // Cleared before the repaint below, which would otherwise draw the button as still
        // pressed.
        box->pressed = -1;
        if (pressed < 0)
            return 0;
        InvalidateRect(hwnd, &box->buttons[size_t(pressed)].rect, FALSE);
        UpdateWindow(hwnd);
        // Lifting the finger off the button it went down on does not count.
        if (button_at(*box, point) == pressed)
            box->result = box->buttons[size_t(pressed)].id;
        return 0;
    }
    case WM_CLOSE:
        // Closing the box is its Cancel button, or OK when it has no Cancel.
        box->result = IDCANCEL;
        for (auto& button : box->buttons)
            if (button.id == IDCANCEL)
                return 0;
        // A single button here can only be OK, because the loop above has already returned for any
        // box with a Cancel.
        box->result = box->buttons.size() == 1 ? box->buttons[0].id : IDCANCEL;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_box_class()
{
    static std::once_flag once;
    // Several threads may open boxes at the same time; the class is registered by just one of
    // them.
    std::call_once(once, [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = box_proc;
        wc.lpszClassName = box_class;
        RegisterClassW(&wc);
    });
}

}

} // namespace window

using namespace window;

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    API_ENTRY();
    // The screen size for centring comes from the server connection, so without one the call fails
    // with 0 before anything is created.
    auto connection = Connection::get();
    if (connection.is_error())
        return host::fail(connection.error(), 0);
    register_box_class();
    Box box;
    box.text = host::wide_view(lpText);
    // Only a null caption becomes "Error"; an empty one stays empty.
    box.caption = lpCaption ? std::u16string(host::wide_view(lpCaption)) : u"Error";
    box.type = uType;
    box.buttons = buttons_for(uType);
    box.font = box_font();
    RECT rect = lay_out(box, int(connection.value()->screen_width()), int(connection.value()->screen_height()));

    // The owner takes no taps while its box is up.
    bool owner_was_enabled = hWnd && IsWindow(hWnd) && IsWindowEnabled(hWnd);
    // Remembering the earlier state means an owner the program had disabled itself is not enabled
    // when the box closes.
    if (owner_was_enabled)
        EnableWindow(hWnd, FALSE);
    // The last argument reaches box_proc as lpCreateParams in WM_NCCREATE, which ties the window
    // to this Box.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, box_class, box.caption.c_str(), WS_POPUP | WS_VISIBLE, rect.left, rect.top,
        rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr, &box);
    if (!hwnd) {
        if (owner_was_enabled)
            EnableWindow(hWnd, TRUE);
        DeleteObject(box.font);
        return 0;
    }
    UpdateWindow(hwnd);

    bool quit = false;
    WPARAM quit_code = 0;
    MSG msg;
    // The result is set by box_proc during dispatch, so it is tested again after each message.
    while (!box.result) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // WM_QUIT ends the box as its Cancel would; the program's loop gets the quit afterwards.
            quit = got == 0;
            quit_code = msg.wParam;
            // Sent rather than posted, so box_proc has set the result before the loop is left.
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyWindow(hwnd);
    // Painting selects this font, so it is deleted only once the window is gone.
    DeleteObject(box.font);
    if (owner_was_enabled) {
        EnableWindow(hWnd, TRUE);
        SetForegroundWindow(hWnd);
    }
    // GetMessageW has already removed the WM_QUIT from the queue; posting it again with the same
    // code lets the caller's own loop end too.
    if (quit)
        PostQuitMessage(int(quit_code));
    return box.result;
}
