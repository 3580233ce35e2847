// Scenario tests of fwupgrader: a fresh device per test (devsim init in a scratch folder), the real
// program pushed to where the launcher writes it, packages made with fwpkg, and the user's side of
// the screen through devsim (texts, taps, screenshots, settings, registry, log).
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "../tools/tool_runner.h"
#include "host/gdi.h"

namespace updater_test {

using namespace tools_test;

inline const std::string k_program = "\\Program Files\\TavroApp\\fwupgrader.exe";
inline const std::string k_package = "\\NAND\\TAVRO_Q8_FW.bin";

// Generous: the machines that run the tests are small and shared. They only matter on failure.
constexpr double k_wait_seconds = 90;

// A text on screen as `devsim texts` prints it.
struct ScreenText {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    std::string text;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "RGB(" << c.r << "," << c.g << "," << c.b << ")";
}

// The screen's colours.
constexpr Rgb k_background { 133, 199, 223 };
constexpr Rgb k_background_box { 126, 172, 189 };
constexpr Rgb k_box_panel { 85, 85, 85 };
constexpr Rgb k_strip { 255, 255, 255 };
constexpr Rgb k_track { 205, 233, 243 };
constexpr Rgb k_fill { 152, 126, 118 };

class Screenshot {
public:
    explicit Screenshot(host::gdi::OwnedSurface pixels)
        : m_pixels(std::move(pixels))
    {
    }
    Rgb at(int x, int y) const
    {
        uint32_t p = m_pixels.pixel(x, y);
        return { int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF) };
    }
    int width() const { return m_pixels.width(); }
    int height() const { return m_pixels.height(); }

private:
    host::gdi::OwnedSurface m_pixels;
};

// Package contents, as fwpkg takes them.
struct PackageRecipe {
    std::string model { "TAVRO Q8" };
    std::string version { "1.23" };
    std::vector<std::string> sections; // fwpkg section options, e.g. {"--bootloader", FILE}
    std::vector<std::string> extra;    // other fwpkg options
};

// A fresh device and the user's side of it; the scenarios of each program build on it.
class DeviceScenario : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        m_device = scratch("device");
        auto init = run("devsim", { "init", m_device.string() });
        ASSERT_EQ(init.status, 0) << init.err;
        // The program's own updater copy inside a package is never run here: a small stand-in keeps
        // packages small.
        spit(scratch("updater-stand-in"), std::string(4096, 'U'));
        spit(scratch("eboot.nb0"), std::string(3000, 'E'));
    }


    ToolResult devsim(std::vector<std::string> args)
    {
        args.insert(args.begin(), { "-C", m_device.string() });
        return run("devsim", args);
    }

    std::string devsim_ok(const std::vector<std::string>& args)
    {
        auto result = devsim(args);
        EXPECT_EQ(result.status, 0) << "devsim " << join(args) << ": " << result.err;
        return result.out;
    }

    // Writes a package with fwpkg and pushes it to `device_path`.
    void push_package(const PackageRecipe& recipe, const std::string& device_path = k_package)
    {
        std::vector<std::string> args = { "create", "-o", scratch("package.bin").string(), "--model", recipe.model,
            "--version", recipe.version, "--updater", scratch("updater-stand-in").string() };
        args.insert(args.end(), recipe.extra.begin(), recipe.extra.end());
        args.insert(args.end(), recipe.sections.begin(), recipe.sections.end());
        auto created = run("fwpkg", args);
        ASSERT_EQ(created.status, 0) << created.err;
        devsim_ok({ "push", scratch("package.bin").string(), device_path });
    }

    void push_bootloader_package() { push_package({ .sections = { "--bootloader", scratch("eboot.nb0").string() } }); }

    // Starts fwupgrader with a command line; returns its program id.
    std::string start(const std::string& command_line = k_package)
    {
        auto out = devsim_ok({ "start", k_program, command_line });
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    ::testing::AssertionResult wait_text(const std::string& text, double seconds = k_wait_seconds)
    {
        auto result = devsim({ "wait-text", text, "--timeout", std::to_string(seconds) });
        if (result.status == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << text << "\" not on screen: " << result.err
                                             << "on screen:\n" << devsim({ "texts" }).out;
    }

    std::vector<ScreenText> texts()
    {
        std::vector<ScreenText> found;
        for (auto& line : lines_of(devsim_ok({ "texts" }))) {
            auto fields = split(line, '\t');
            if (fields.size() < 6)
                continue;
            found.push_back({ std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]), std::stoi(fields[4]),
                fields[5] });
        }
        return found;
    }

    std::vector<std::string> text_lines()
    {
        std::vector<std::string> lines;
        for (auto& text : texts())
            lines.push_back(text.text);
        return lines;
    }

    std::optional<ScreenText> find_text(const std::string& text)
    {
        for (auto& found : texts()) {
            if (found.text == text)
                return found;
        }
        return std::nullopt;
    }

    void tap(int x, int y) { devsim_ok({ "tap", std::to_string(x), std::to_string(y) }); }

    // Taps the middle of a text on screen, e.g. a button's label.
    void tap_text(const std::string& text)
    {
        auto found = find_text(text);
        ASSERT_TRUE(found) << "\"" << text << "\" is not on screen\n" << device_report();
        tap(found->centre_x(), found->centre_y());
    }

    // Waits until the button labelled by `label` can be pressed: the face beside the label turns
    // from grey to blue. The confirmation's OK is grey until the power poll has seen the adaptor,
    // and a tap on a grey face does nothing.
    ::testing::AssertionResult wait_enabled(const ScreenText& label, double seconds = k_wait_seconds)
    {
        int x = label.centre_x() - 30;
        int y = label.centre_y();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        Rgb face {};
        do {
            face = screenshot().at(x, y);
            if (face.b > face.r + 30)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "the face of \"" << label.text << "\" is " << face
                                             << ", not the blue of a button that can be pressed\n" << device_report();
    }

    // What a failure message needs to tell what the device was doing: the texts on screen, the
    // windows, the programs and the end of the debug log.
    std::string device_report(size_t log_lines_kept = 25)
    {
        auto lines = log_lines();
        std::string log;
        for (size_t i = lines.size() > log_lines_kept ? lines.size() - log_lines_kept : 0; i < lines.size(); ++i)
            log += "  " + lines[i] + "\n";
        return "on screen:\n" + devsim({ "texts" }).out + "windows:\n" + devsim({ "windows" }).out
            + "programs:\n" + devsim({ "ps", "-a" }).out + "power: " + devsim({ "get", "power" }).out
            + "debug log (last lines):\n" + log;
    }

    Screenshot screenshot()
    {
        auto file = scratch("screen.png");
        devsim_ok({ "screencap", file.string() });
        auto pixels = host::gdi::read_png(file);
        EXPECT_FALSE(pixels.is_error()) << "cannot read " << file;
        if (pixels.is_error())
            return Screenshot(host::gdi::OwnedSurface(800, 480));
        return Screenshot(pixels.release_value());
    }

    // Takes screenshots until the pixel has the colour, or the time is up.
    ::testing::AssertionResult wait_pixel(int x, int y, Rgb expected, double seconds = k_wait_seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        Rgb seen {};
        do {
            seen = screenshot().at(x, y);
            if (seen == expected)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << seen << ", not " << expected;
    }

    // Waits for the program to end; its full exit code as `devsim ps -a` shows it ("exit -1").
    std::string wait_exit(const std::string& id, double seconds = k_wait_seconds)
    {
        auto waited = devsim({ "wait", id, "--timeout", std::to_string(seconds) });
        EXPECT_NE(waited.status, 124) << "program " << id << " is still running";
        for (auto& line : lines_of(devsim_ok({ "ps", "-a" }))) {
            auto fields = split(line, '\t');
            if (fields.size() > 2 && fields[0] == id)
                return fields[2];
        }
        return "unknown";
    }

    bool running(const std::string& id)
    {
        for (auto& line : lines_of(devsim_ok({ "ps" }))) {
            auto fields = split(line, '\t');
            if (fields.size() > 2 && fields[0] == id)
                return fields[2] == "running";
        }
        return false;
    }

    std::string reg_get(const std::string& key, const std::string& value)
    {
        auto result = devsim({ "reg", "get", key, value });
        if (result.status != 0)
            return "(missing)";
        auto lines = lines_of(result.out);
        return lines.empty() ? "" : lines[0];
    }

    // The value once it reads `expected`, or what it read last after `seconds`. The program switches
    // the time-outs off after its window is up (saving the user's values durably first), so a check
    // made as soon as the screen shows must allow it that moment.
    std::string reg_get_when(const std::string& key, const std::string& value, const std::string& expected,
        double seconds = 5)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string got = reg_get(key, value);
        while (got != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            got = reg_get(key, value);
        }
        return got;
    }

    std::vector<std::string> log_lines() { return lines_of(slurp(m_device / "log" / "debug.log")); }

    static std::vector<std::string> split(const std::string& line, char separator)
    {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t end = line.find(separator, start);
            fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                return fields;
            start = end + 1;
        }
    }

    static std::string join(const std::vector<std::string>& args)
    {
        std::string text;
        for (auto& arg : args)
            text += (text.empty() ? "" : " ") + arg;
        return text;
    }

    std::filesystem::path m_device;
};

// fwupgrader already where the launcher writes it.
class UpdaterScenario : public DeviceScenario {
protected:
    void SetUp() override
    {
        DeviceScenario::SetUp();
        if (HasFatalFailure())
            return;
        devsim_ok({ "push", (bin_dir() / "fwupgrader").string(), k_program });
    }
};

} // namespace updater_test
