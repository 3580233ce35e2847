// fwupgrader-gallery: every screen of fwupgrader in each of its six languages, as PNG files, for a
// person to review layout and translations.
//
//     fwupgrader-gallery OUTDIR
//
// It runs fwupgrader's own window and screen code on a throwaway device and takes the screen after
// each state: the system's boxes of the early exits, the confirmation (OK held back, then offered),
// the progress at a few percents, every message the engine or the shell can show, and the finished
// box. OUTDIR gets LANG-NN-what.png files and index.html, one row per screen, one column per
// language.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/firmware.h"
#include "engine/package_builder.h"
#include "host/device.h"
#include "host/gdi.h"
#include "host/session.h"
#include "host/settings.h"
#include "host/state_db.h"
#include "host/text.h"
#include "engine/message_catalogue.h"
#include "updater/progress_screen.h"
#include "updater/update_screen.h"
#include "updater/updater.h"
#include "windows.h"

namespace {

struct Language {
    const char* tag;
    const char* id;
};
const Language k_languages[] = {
    { "en", "0x0409" }, { "de", "0x0407" }, { "he", "0x040d" }, { "ja", "0x0411" }, { "ko", "0x0412" }, { "ru", "0x0419" },
};

const char16_t k_package_path[] = u"\\NAND\\TAVRO_Q8_FW.bin";

// A package the engine accepts: header, a small updater stand-in, one end section.
std::string gallery_package()
{
    return PackageBuilder().version(u"2.05").program(std::string(16, 'U')).section(SECTION_END, "").section_info(0).build();
}

// A throwaway device: the folders, a fresh state.db, the package and an installed-version record.
bool make_device(const std::filesystem::path& root)
{
    for (auto* dir : { "fs/NAND", "fs/Windows", "fs/Program Files/TavroApp", "hw", "log", "run" })
        std::filesystem::create_directories(root / dir);
    if (host::StateDb::create(root / "state.db").is_error())
        return false;
    setenv("DEVSIM_ROOT", root.c_str(), 1);
    host::set_device_root(root);
    std::ofstream(root / "fs/NAND/TAVRO_Q8_FW.bin", std::ios::binary) << gallery_package();
    std::ofstream(root / "fs/Program Files/TavroApp/TR_PROGRAMVER.dat") << "ProgramVersion=1.40\nProgramBuildDate=20240312\n";
    return true;
}

class Gallery {
public:
    explicit Gallery(std::filesystem::path out)
        : m_out(std::move(out))
    {
    }

    bool run()
    {
        for (const Language& language : k_languages) {
            if (!shoot_language(language))
                return false;
        }
        write_index();
        printf("%s: %zu screens in each of %zu languages, index.html\n", m_out.c_str(), m_names.size(),
            std::size(k_languages));
        return true;
    }

private:
    void pump()
    {
        MSG msg;
        for (int round = 0; round < 3; ++round) {
            if (m_hWnd)
                UpdateWindow(m_hWnd);
            while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }

    bool shoot(const Language& language, const std::string& name)
    {
        pump();
        auto screen = host::session::capture();
        if (screen.is_error()) {
            fprintf(stderr, "fwupgrader-gallery: cannot take the screen: %s\n", screen.error().describe().c_str());
            return false;
        }
        auto& pixels = screen.value();
        host::gdi::Surface surface { pixels.pixels.data(), pixels.width, pixels.height, pixels.width };
        std::string file = std::string(language.tag) + "-" + name + ".png";
        if (auto written = host::gdi::write_png(m_out / file, surface); written.is_error()) {
            fprintf(stderr, "fwupgrader-gallery: cannot write %s\n", (m_out / file).c_str());
            return false;
        }
        if (std::find(m_names.begin(), m_names.end(), name) == m_names.end())
            m_names.push_back(name);
        return true;
    }

    // The system's box of an early exit, shown the way the program shows it (no window of its own
    // yet), taken, and tapped away.
    bool shoot_system_box(const Language& language, int nMessage, const std::string& name)
    {
        std::thread box([&] { MessageBoxW(NULL, g_pMessageTable[nMessage], NULL, MB_OK); });
        std::u16string text = g_pMessageTable[nMessage];
        bool shown = false;
        for (int tries = 0; tries < 400 && !shown; ++tries) {
            auto texts = host::session::texts();
            for (auto& t : texts.is_error() ? std::vector<host::session::ScreenText> {} : texts.value())
                shown = shown || t.text == text;
            if (!shown)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        bool ok = shown && shoot(language, name);
        // The box's button: the last text drawn in it.
        auto texts = host::session::texts();
        if (!texts.is_error() && !texts.value().empty()) {
            auto& button = texts.value().back();
            (void)host::session::tap((button.rect.left + button.rect.right) / 2, (button.rect.top + button.rect.bottom) / 2);
        }
        box.join();
        return ok;
    }

    bool shoot_language(const Language& language)
    {
        if (host::settings::set("lang", language.id).is_error())
            return false;
        SelectMessageTable();
        g_dwProductId = 0x2201;

        if (!shoot_system_box(language, MSG_WRONG_DEVICE, "01-wrong-device") || !shoot_system_box(language, MSG_WRONG_PATH, "02-wrong-path"))
            return false;

        std::memset(g_szPackagePath, 0, sizeof(g_szPackagePath));
        std::memcpy(g_szPackagePath, k_package_path, sizeof(k_package_path));
        g_pFirmware = new CFirmware();
        g_pUpdateScreen = new CUpdateScreen();
        m_hWnd = CreateUpdaterWindow(GetModuleHandleW(NULL));
        if (!m_hWnd) {
            fprintf(stderr, "fwupgrader-gallery: the updater window cannot be created\n");
            return false;
        }
        // The screen changes only when the gallery says so.
        KillTimer(m_hWnd, TIMER_ACPOLL);
        bool ok = shoot(language, "03-confirm");
        EnableFirstButton(TRUE);
        g_pUpdateScreen->Repaint();
        ok = ok && shoot(language, "04-confirm-with-power");

        g_pUpdateScreen->SetScreen(SCREEN_UPDATING);
        g_pUpdateScreen->Repaint();
        for (int percent : { 0, 5, 37, 64, 100 }) {
            SendMessageW(m_hWnd, WM_FW_PROGRESS, 0, percent);
            char name[32];
            snprintf(name, sizeof(name), "05-progress-%03d", percent);
            ok = ok && shoot(language, name);
        }

        // Every message with the kind it comes with; the codes as the engine writes them.
        wcscpy(g_pMessageTable[MSG_SHORT_CODE] + g_nShortCodeSlot, u"0002");
        wcscpy(g_pMessageTable[MSG_LONG_CODE] + g_nLongCodeSlot, u"(SPL-0004)");
        struct Shown {
            int message;
            int kind;
        };
        const Shown messages[] = { { 4, 0 }, { 5, 0 }, { 6, 2 }, { 7, 1 }, { 8, 2 }, { 9, 3 }, { 10, 2 }, { 11, 2 },
            { 12, 1 }, { 13, 1 }, { 14, 1 } };
        for (const Shown& shown : messages) {
            SendMessageW(m_hWnd, WM_FW_ERROR, shown.kind, LPARAM(g_pMessageTable[shown.message]));
            char name[32];
            snprintf(name, sizeof(name), "06-message-%02d", shown.message);
            ok = ok && shoot(language, name);
        }

        g_pUpdateScreen->SetScreen(SCREEN_UPDATING);
        SendMessageW(m_hWnd, WM_FW_DONE, 0, 0);
        ok = ok && shoot(language, "07-finished");

        // The controller's own end, then the window.
        SendMessageW(m_hWnd, WM_DESTROY, 0, 0);
        DestroyWindow(m_hWnd);
        m_hWnd = NULL;
        pump();
        delete g_pUpdateScreen;
        g_pUpdateScreen = NULL;
        return ok;
    }

    void write_index()
    {
        std::ofstream html(m_out / "index.html");
        html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>fwupgrader screens</title>\n"
             << "<style>body{font-family:sans-serif} td{padding:4px;vertical-align:top} img{width:400px}</style>"
             << "</head><body>\n<table>\n<tr><th></th>";
        for (const Language& language : k_languages)
            html << "<th>" << language.tag << "</th>";
        html << "</tr>\n";
        for (auto& name : m_names) {
            html << "<tr><td>" << name << "</td>";
            for (const Language& language : k_languages) {
                std::string file = std::string(language.tag) + "-" + name + ".png";
                html << "<td><a href=\"" << file << "\"><img src=\"" << file << "\"></a></td>";
            }
            html << "</tr>\n";
        }
        html << "</table>\n</body></html>\n";
    }

    std::filesystem::path m_out;
    HWND m_hWnd { NULL };
    std::vector<std::string> m_names;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: fwupgrader-gallery OUTDIR\n");
        return 2;
    }
    std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
        fprintf(stderr, "fwupgrader-gallery: cannot make %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    host::set_program_name("fwupgrader-gallery");
    std::string pattern = (std::filesystem::temp_directory_path() / "fwupgrader-gallery-XXXXXX").string();
    if (!mkdtemp(pattern.data()) || !make_device(pattern)) {
        fprintf(stderr, "fwupgrader-gallery: cannot make a device to run on\n");
        return 1;
    }
    bool ok = Gallery(out).run();
    if (!std::getenv("TAVRO_KEEP_TEST_DEVICE"))
        std::filesystem::remove_all(pattern, ec);
    return ok ? 0 : 1;
}
