// linkplacer's classes on the application framework, in this process: the program's resources as
// compiled in, the frame WinMain leaves behind (hidden, with its command bar and view), the menu bar
// drawn once the frame is shown, and the about box opened by its command.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/faults.h"
#include "host/session.h"
#include "host/text.h"
#include "resource.h"
#include "shortcut.h"
#include "test_device.h"
#include "../tools/tool_runner.h"

CShortcutApp theApp;

namespace {

using namespace std::chrono_literals;

std::string utf8(std::u16string_view text) { return host::to_utf8(text); }

std::vector<host::session::ScreenText> screen_texts()
{
    auto texts = host::session::texts();
    return texts.is_error() ? std::vector<host::session::ScreenText> {} : texts.release_value();
}

const host::session::ScreenText* find(const std::vector<host::session::ScreenText>& texts, std::u16string_view text)
{
    for (auto& found : texts)
        if (found.text == text)
            return &found;
    return nullptr;
}

// Until the text is on screen (or a minute went by: the machines that run this are busy).
std::optional<host::session::ScreenText> wait_for_text(std::u16string_view text)
{
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        auto texts = screen_texts();
        if (auto* found = find(texts, text))
            return *found;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

std::string all_texts()
{
    std::string out;
    for (auto& text : screen_texts())
        out += utf8(text.text) + "\n";
    return out;
}

// A screenshot of the device through devsim, kept in the device root (TAVRO_KEEP_TEST_DEVICE keeps it).
host::session::ScreenPixels screencap(const char* name)
{
    auto file = test::device_root() / name;
    auto result = tools_test::run_tool(test::device_root(), "devsim",
        { "-C", test::device_root().string(), "screencap", file.string() });
    EXPECT_EQ(result.status, 0) << result.err;
    auto pixels = host::session::capture();
    return pixels.is_error() ? host::session::ScreenPixels {} : pixels.release_value();
}

TEST(LinkplacerResources, CompiledIntoTheProgram)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WCHAR text[64];
    ASSERT_EQ(LoadStringW(instance, 128, text, 64), 10);
    EXPECT_EQ(std::u16string_view(text), u"linkplacer");

    HMENU menu = LoadMenuW(instance, MAKEINTRESOURCEW(128));
    ASSERT_TRUE(menu);
    struct Item {
        int popup;
        int position;
        UINT id;
        const char16_t* text;
    };
    const Item items[] = {
        { 0, 0, ID_APP_EXIT, u"끝내기(&X)" },
        { 1, 0, ID_EDIT_UNDO, nullptr },
        { 1, 1, 0, nullptr }, // separator
        { 1, 2, ID_EDIT_CUT, nullptr },
        { 1, 3, ID_EDIT_COPY, nullptr },
        { 1, 4, ID_EDIT_PASTE, nullptr },
        { 2, 0, ID_APP_ABOUT, u"linkplacer 정보(&A)..." },
    };
    const char16_t* titles[] = { u"파일(&F)", u"편집(&E)", u"도움말(&H)" };
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(GetMenuStringW(menu, UINT(i), text, 64, MF_BYPOSITION), int(std::u16string_view(titles[i]).size()));
        EXPECT_EQ(std::u16string_view(text), titles[i]) << "title " << i;
    }
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(menu, 0)), 1);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(menu, 1)), 5);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(menu, 2)), 1);
    for (size_t i = 0; i < std::size(items); ++i) {
        const Item& item = items[i];
        EXPECT_EQ(GetMenuItemID(GetSubMenu(menu, item.popup), item.position), item.id) << "item " << i;
        if (item.text) {
            ASSERT_GT(GetMenuStringW(menu, item.id, text, 64, MF_BYCOMMAND), 0) << "item " << i;
            EXPECT_EQ(std::u16string_view(text), item.text) << "item " << i;
        }
    }
    EXPECT_EQ(GetMenuState(GetSubMenu(menu, 1), 1, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));

    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(128));
    ASSERT_TRUE(accelerators);
    ACCEL table[16];
    ASSERT_EQ(CopyAcceleratorTableW(accelerators, table, 16), 9);
    EXPECT_EQ(table[0].fVirt, FVIRTKEY | FCONTROL | FNOINVERT);
    EXPECT_EQ(table[0].key, 'Q');
    EXPECT_EQ(table[0].cmd, ID_APP_EXIT);
    EXPECT_TRUE(DestroyAcceleratorTable(accelerators));

    // A destroyed menu takes its popups with it; their handles are then refused, not followed.
    HMENU popup = GetSubMenu(menu, 2);
    EXPECT_TRUE(DestroyMenu(menu));
    SetLastError(0);
    EXPECT_EQ(GetMenuItemCount(popup), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_MENU_HANDLE));
}

TEST(LinkplacerResources, FailuresOfTheLoaders)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WCHAR text[8] = u"xxxxxxx";
    auto check = [](const char* name, auto call, DWORD error) {
        SetLastError(0);
        bool failed = !call();
        EXPECT_TRUE(failed) << name;
        EXPECT_EQ(GetLastError(), error) << name;
    };
    check("menu not in the program", [&] { return LoadMenuW(instance, MAKEINTRESOURCEW(129)) != nullptr; }, ERROR_RESOURCE_NAME_NOT_FOUND);
    check("menu of no module", [&] { return LoadMenuW(nullptr, MAKEINTRESOURCEW(128)) != nullptr; }, ERROR_RESOURCE_NAME_NOT_FOUND);
    check("string not in the program", [&] { return LoadStringW(instance, 129, text, 8) != 0; }, ERROR_RESOURCE_NAME_NOT_FOUND);
    check("accelerators not in the program", [&] { return LoadAcceleratorsW(instance, MAKEINTRESOURCEW(1)) != nullptr; },
        ERROR_RESOURCE_NAME_NOT_FOUND);
    check("dialog not in the program", [&] { return DialogBoxParamW(instance, MAKEINTRESOURCEW(101), nullptr, nullptr, 0) != -1; },
        ERROR_RESOURCE_NAME_NOT_FOUND);
    check("forged menu", [&] { return GetMenuItemCount(reinterpret_cast<HMENU>(0x12345)) != -1; }, ERROR_INVALID_MENU_HANDLE);
    check("forged accelerators", [&] { return DestroyAcceleratorTable(reinterpret_cast<HACCEL>(0x12345)) != FALSE; },
        ERROR_INVALID_HANDLE);

    // A short buffer gets what fits and its NUL.
    EXPECT_EQ(LoadStringW(instance, 128, text, 5), 4);
    EXPECT_EQ(std::u16string_view(text), u"link");
}

TEST(LinkplacerFrame, WinMainCopiesQuitsAndLeavesTheFrameUnshown)
{
    test::write_host_file("\\Windows\\TAVRO Launcher.lnk", "29#\"\\Windows\\TAVRO_LAUNCHER.exe\"");
    std::filesystem::create_directories(test::host_path("\\Windows\\Desktop"));

    ASSERT_EQ(WinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(u""), SW_SHOWNORMAL), 0);
    EXPECT_EQ(test::read_host_file(test::host_path("\\Windows\\Desktop\\TAVRO Launcher.lnk")),
        "29#\"\\Windows\\TAVRO_LAUNCHER.exe\"");

    // The application's settings key, under the name the program goes by.
    EXPECT_EQ(std::u16string_view(theApp.m_pszRegistryKey), u"로컬 응용 프로그램 마법사에서 생성된 응용 프로그램");
    EXPECT_EQ(std::u16string_view(theApp.m_pszProfileName), u"shortcut_framework_test");
    HKEY key = theApp.GetAppRegistryKey();
    ASSERT_TRUE(key);
    RegCloseKey(key);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\로컬 응용 프로그램 마법사에서 생성된 응용 프로그램\\shortcut_framework_test", 0, 0, &opened),
        ERROR_SUCCESS);
    RegCloseKey(opened);

    // The frame is the main window, made from resource 128, not shown; its bar and view are in place.
    ASSERT_TRUE(theApp.m_pMainWnd);
    HWND frame = theApp.m_pMainWnd->m_hWnd;
    ASSERT_TRUE(IsWindow(frame));
    EXPECT_FALSE(IsWindowVisible(frame));
    WCHAR title[32];
    GetWindowTextW(frame, title, 32);
    EXPECT_EQ(std::u16string_view(title), u"linkplacer");
    EXPECT_EQ(DWORD(GetWindowLongW(frame, GWL_STYLE)) & ~DWORD(WS_VISIBLE), DWORD(WS_OVERLAPPEDWINDOW));
    HWND bar = GetDlgItem(frame, IDW_TOOLBAR);
    HWND view = GetDlgItem(frame, IDW_PANE_FIRST);
    ASSERT_TRUE(bar && view);
    RECT frame_rect, bar_rect, view_rect;
    GetWindowRect(frame, &frame_rect);
    GetWindowRect(bar, &bar_rect);
    GetWindowRect(view, &view_rect);
    EXPECT_EQ(bar_rect.top, frame_rect.top);
    EXPECT_EQ(view_rect.top, bar_rect.bottom);
    EXPECT_EQ(view_rect.bottom, frame_rect.bottom);
    EXPECT_EQ(view_rect.right - view_rect.left, frame_rect.right - frame_rect.left);
    EXPECT_EQ(DWORD(GetWindowLongW(view, GWL_STYLE)), 0x50800000u); // visible bordered child

    // Shown, the command bar draws the menu titles (without their & marks) at the top of the screen.
    ShowWindow(frame, SW_SHOW);
    UpdateWindow(frame);
    for (auto* menu_title : { u"파일(F)", u"편집(E)", u"도움말(H)" }) {
        auto found = wait_for_text(menu_title);
        ASSERT_TRUE(found) << utf8(menu_title) << " is not on screen:\n" << all_texts();
        EXPECT_GE(found->rect.top, bar_rect.top);
        EXPECT_LE(found->rect.bottom, bar_rect.bottom);
    }
    screencap("screen-frame.png");

    // The about command, as the help menu sends it, opens the about box over the frame. The box runs
    // its own loop here while another thread looks at the screen and taps its OK.
    std::vector<std::u16string> seen;
    std::thread user([&] {
        auto caption = wait_for_text(u"linkplacer 정보");
        auto version = wait_for_text(u"linkplacer 버전 1.0");
        auto ok = wait_for_text(u"OK");
        if (caption)
            seen.push_back(caption->text);
        if (version)
            seen.push_back(version->text);
        screencap("screen-about.png");
        if (ok)
            (void)host::session::tap((ok->rect.left + ok->rect.right) / 2, (ok->rect.top + ok->rect.bottom) / 2);
        else
            PostMessageW(frame, WM_QUIT, 0, 0); // ends the box, so the test ends too
    });
    ASSERT_TRUE(PostMessageW(frame, WM_COMMAND, MAKEWPARAM(ID_APP_ABOUT, 0), 0));
    MSG msg;
    ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
    DispatchMessageW(&msg); // returns when the box has ended
    user.join();
    EXPECT_EQ(seen, (std::vector<std::u16string> { u"linkplacer 정보", u"linkplacer 버전 1.0" }));
    EXPECT_FALSE(find(screen_texts(), u"linkplacer 버전 1.0")) << "the about box is still up";
    EXPECT_TRUE(IsWindowEnabled(frame));

    // The file menu's exit ends the frame, and with it the program's loop.
    SendMessageW(frame, WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
}

// A frame whose window cannot be made gets no WM_NCDESTROY: it must still delete itself and stop
// being the main window, or the program's loop would look at a frame that is gone (or keep one
// nobody frees).
TEST(LinkplacerFrame, AFrameWhoseWindowCannotBeMadeEndsWithIt)
{
    struct CountedFrame : CFrameWnd {
        bool* deleted { nullptr };
        ~CountedFrame() override { *deleted = true; }
    };
    bool deleted = false;
    auto* frame = new CountedFrame;
    frame->deleted = &deleted;
    theApp.m_pMainWnd = frame;
    ASSERT_FALSE(host::faults::add("window:AppFrame").is_error());
    EXPECT_FALSE(frame->LoadFrame(IDR_MAINFRAME));
    (void)host::faults::clear();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

} // namespace
