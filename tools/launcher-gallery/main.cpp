// launcher-gallery: the launcher's reinstall warning in each of its six languages, as PNG files, for
// a person to review layout and translations.
//
//     launcher-gallery OUTDIR
//
// It makes a throwaway device, installs the real TAVRO_LAUNCHER (from the folder of this program)
// and, for each language, sets the device's language and starts the launcher the way the device
// boots it; with nothing else on the device the launcher shows the warning. The screen is taken as it appears, then with a finger on OK (the
// pressed face); lifting the finger ends the launcher. OUTDIR gets LANG-NN-what.png and index.html,
// one row per screen, one column per language.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/device.h"
#include "host/gdi.h"
#include "host/process.h"
#include "host/session.h"
#include "host/settings.h"
#include "host/state_db.h"
#include "host/text.h"

namespace {

namespace fs = std::filesystem;

struct Language {
    const char* tag;
    const char* id;
    const char16_t* warning;
};
const Language k_languages[] = {
    { "en", "0x0409", u"Please reinstall firmware to run system properly." },
    { "de", "0x0407", u"Bitte installieren Sie die Firmware neu, damit das System korrekt ausgeführt wird." },
    { "he", "0x040d", u".אנא בצע עדכון מחדש ע\"מ להריץ את המערכת כנדרש" },
    { "ja", "0x0411", u"ファームウエアアップデートを行うと使用可能になります。" },
    { "ko", "0x0412", u"펌웨어 업데이트를 하셔야 정상적으로 사용 가능합니다." },
    { "ru", "0x0419", u"Обновите прошивку для запуска система должным образом." },
};
const char* const k_screens[] = { "01-warning", "02-warning-ok-pressed" };

// The OK button's centre on the screen: the panel at (200, 150), the button at (155, 63)-(245, 96).
constexpr int k_ok_x = 200 + 200;
constexpr int k_ok_y = 150 + 79;

fs::path bin_dir()
{
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

bool make_device(const fs::path& root)
{
    for (auto* dir : { "fs/NAND", "fs/Windows", "fs/Program Files", "fs/SD Card", "hw", "log", "run" })
        fs::create_directories(root / dir);
    if (host::StateDb::create(root / "state.db").is_error())
        return false;
    setenv("DEVSIM_ROOT", root.c_str(), 1);
    host::set_device_root(root);
    std::error_code ec;
    fs::copy_file(bin_dir() / "TAVRO_LAUNCHER", root / "fs/Windows/TAVRO_LAUNCHER.exe", fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool on_screen(const std::u16string& text)
{
    for (int tries = 0; tries < 600; ++tries) {
        auto texts = host::session::texts();
        if (!texts.is_error()) {
            for (auto& shown : texts.value()) {
                if (shown.text == text)
                    return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool shoot(const fs::path& out, const Language& language, const char* name)
{
    // The panel repaints after a press; give it the moment a person would.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto screen = host::session::capture();
    if (screen.is_error())
        return false;
    auto& pixels = screen.value();
    host::gdi::Surface surface { pixels.pixels.data(), pixels.width, pixels.height, pixels.width };
    auto file = out / (std::string(language.tag) + "-" + name + ".png");
    if (host::gdi::write_png(file, surface).is_error()) {
        fprintf(stderr, "launcher-gallery: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

bool shoot_language(const fs::path& out, const Language& language)
{
    if (host::settings::set("lang", language.id).is_error())
        return false;
    auto id = host::process::start(u"\\Windows\\TAVRO_LAUNCHER.exe", u"");
    if (id.is_error()) {
        fprintf(stderr, "launcher-gallery: cannot start the launcher: %s\n", id.error().describe().c_str());
        return false;
    }
    bool ok = on_screen(language.warning);
    if (!ok)
        fprintf(stderr, "launcher-gallery: the %s warning did not appear\n", language.tag);
    ok = ok && shoot(out, language, k_screens[0]);
    ok = ok && !host::session::pointer(host::session::PointerAction::Press, k_ok_x, k_ok_y).is_error();
    ok = ok && shoot(out, language, k_screens[1]);
    (void)host::session::pointer(host::session::PointerAction::Release, k_ok_x, k_ok_y);
    auto ended = host::process::wait(id.value(), std::chrono::seconds(60));
    if (ended.is_error() || ended.value().running) {
        fprintf(stderr, "launcher-gallery: the launcher did not end on OK\n");
        return false;
    }
    return ok;
}

void write_index(const fs::path& out)
{
    std::ofstream html(out / "index.html");
    html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>TAVRO_LAUNCHER screens</title>\n"
         << "<style>body{font-family:sans-serif} td{padding:4px;vertical-align:top} img{width:400px}</style>"
         << "</head><body>\n<table>\n<tr><th></th>";
    for (const Language& language : k_languages)
        html << "<th>" << language.tag << "</th>";
    html << "</tr>\n";
    for (auto* name : k_screens) {
        html << "<tr><td>" << name << "</td>";
        for (const Language& language : k_languages) {
            std::string file = std::string(language.tag) + "-" + name + ".png";
            html << "<td><a href=\"" << file << "\"><img src=\"" << file << "\"></a></td>";
        }
        html << "</tr>\n";
    }
    html << "</table>\n</body></html>\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: launcher-gallery OUTDIR\n");
        return 2;
    }
    fs::path out = argv[1];
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
        fprintf(stderr, "launcher-gallery: cannot make %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    host::set_program_name("launcher-gallery");
    std::string pattern = (fs::temp_directory_path() / "launcher-gallery-XXXXXX").string();
    if (!mkdtemp(pattern.data()) || !make_device(pattern)) {
        fprintf(stderr, "launcher-gallery: cannot make a device to run on\n");
        return 1;
    }
    bool ok = true;
    for (const Language& language : k_languages) {
        if (!shoot_language(out, language)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        write_index(out);
        printf("%s: %zu screens in each of %zu languages, index.html\n", out.c_str(), std::size(k_screens),
            std::size(k_languages));
    }
    if (!std::getenv("TAVRO_KEEP_TEST_DEVICE"))
        fs::remove_all(pattern, ec);
    return ok ? 0 : 1;
}
