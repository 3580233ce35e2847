// What the engine tests share: packages and zips built in code, a recorder in place of the window,
// and one call that runs the engine on the test device from Initialize to the worker's end.
#pragma once

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/firmware.h"
#include "engine/package_builder.h"
#include "host/faults.h"
#include "host/settings.h"
#include "host/text.h"
#include "test_device.h"
#include "engine/message_catalogue.h"

namespace enginetest {

inline const std::string k_package = "\\NAND\\TAVRO_Q8_FW.bin";
inline const std::u16string k_package_w = u"\\NAND\\TAVRO_Q8_FW.bin";

// ---- packages -------------------------------------------------------------------------------------

// Packages are made with PackageBuilder (engine/package_builder.h).

inline std::string pattern(size_t size, unsigned seed = 1)
{
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345;
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

// ---- zips -----------------------------------------------------------------------------------------

struct ZipEntry {
    std::string name;
    std::string data;
    bool directory { false };
    int host { 0 };          // version-made-by host byte: 0 DOS, 3 Unix, ...
    bool store { false };    // stored rather than deflated
    bool utf8_name { false }; // general-purpose bit 11: the name is UTF-8
};

inline std::string make_zip(const std::vector<ZipEntry>& entries)
{
    static int s_counter = 0;
    auto path = std::filesystem::temp_directory_path()
        / ("tavro-zip-" + std::to_string(getpid()) + "-" + std::to_string(++s_counter) + ".zip");
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_TRUE(zip);
    for (auto& entry : entries) {
        zip_fileinfo info {};
        if (entry.directory)
            info.external_fa = entry.host == 3 ? (0040755u << 16) : 0x10;
        else
            info.external_fa = entry.host == 3 ? (0100644u << 16) : 0x20;
        int method = entry.store || entry.directory ? 0 : Z_DEFLATED;
        EXPECT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                      Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                      (static_cast<uLong>(entry.host) << 8) | 20, entry.utf8_name ? 0x0800 : 0, 0),
            ZIP_OK);
        if (!entry.data.empty()) {
            EXPECT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
        }
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    std::string bytes = test::read_host_file(path);
    std::filesystem::remove(path);
    return bytes;
}

// One stored entry, its data sized so that the whole zip is exactly `zip_size` bytes.
inline std::string make_zip_of_size(size_t zip_size, const std::string& name)
{
    std::string probe = make_zip({ { name, std::string(16, 'x'), false, 0, true } });
    size_t overhead = probe.size() - 16;
    std::string zip = make_zip({ { name, pattern(zip_size - overhead, 7), false, 0, true } });
    EXPECT_EQ(zip.size(), zip_size);
    return zip;
}

// ---- the window ------------------------------------------------------------------------------------

struct Notification {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    std::u16string text; // the entry shown, for WM_FW_ERROR
    bool posted;
};

inline std::mutex& notification_lock()
{
    static std::mutex lock;
    return lock;
}
inline std::vector<Notification>& notifications()
{
    static std::vector<Notification> list;
    return list;
}
// Called for each notification as it arrives, on the engine's thread (tests arm faults from here).
inline std::function<void(const Notification&)>& on_notification()
{
    static std::function<void(const Notification&)> callback;
    return callback;
}

inline void record(const Notification& n)
{
    {
        std::lock_guard guard(notification_lock());
        notifications().push_back(n);
    }
    if (on_notification())
        on_notification()(n);
}

inline LRESULT record_send(HWND, UINT message, WPARAM wparam, LPARAM lparam)
{
    Notification n { message, wparam, lparam, {}, false };
    if (message == WM_FW_ERROR)
        n.text = reinterpret_cast<LPCWSTR>(lparam);
    record(n);
    return 0;
}

inline BOOL record_post(HWND, UINT message, WPARAM wparam, LPARAM lparam)
{
    record({ message, wparam, lparam, {}, true });
    return TRUE;
}

inline std::vector<int> progress_values(const std::vector<Notification>& list)
{
    std::vector<int> out;
    for (auto& n : list) {
        if (n.message == WM_FW_PROGRESS)
            out.push_back(static_cast<int>(n.lparam));
    }
    return out;
}

struct ErrorShown {
    WPARAM kind;
    std::u16string text;
    bool operator==(const ErrorShown&) const = default;
};
inline void PrintTo(const ErrorShown& shown, std::ostream* out)
{
    std::string text = host::to_utf8(shown.text);
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;)
        text.replace(at, 1, "\\n");
    *out << "{kind " << shown.kind << ", \"" << text << "\"}";
}
inline std::vector<ErrorShown> errors(const std::vector<Notification>& list)
{
    std::vector<ErrorShown> out;
    for (auto& n : list) {
        if (n.message == WM_FW_ERROR)
            out.push_back({ n.wparam, n.text });
    }
    return out;
}
inline bool done_posted(const std::vector<Notification>& list)
{
    for (auto& n : list) {
        if (n.message == WM_FW_DONE && n.posted)
            return true;
    }
    return false;
}

// English texts the engine shows.
inline std::u16string message(int id) { return g_pMessageTable[id]; }
inline std::u16string long_code(const char16_t* code) { return std::u16string(u"Firmware upgrade failed\n") + code; }
inline std::u16string short_code(const char16_t* code) { return std::u16string(u"Cannot find firmware file.\n") + code; }

// ---- running the engine ----------------------------------------------------------------------------

struct Run {
    int initialize { -1 };
    DWORD exit_code { 0xFFFFFFFF };
    bool package_open { false }; // after the worker ended
    std::vector<Notification> events;
    std::vector<int> progress() const { return progress_values(events); }
    std::vector<ErrorShown> shown() const { return errors(events); }
    bool done() const { return done_posted(events); }
};

inline void arm(const std::string& point, uint32_t nth = 1, uint32_t count = 1)
{
    auto result = host::faults::add(point, nth, count);
    ASSERT_FALSE(result.is_error()) << point << ": " << result.error().describe();
}

inline std::string utf8(const std::u16string& text) { return host::to_utf8(text); }

// Writes the package, opens it with the engine, runs `before_start` (arm faults here: the header read
// is behind us), then runs the worker on this thread.
inline Run run_package(const std::string& package, std::function<void()> before_start = {}, DWORD product = 0x2201)
{
    test::write_host_file(k_package, package);
    {
        std::lock_guard guard(notification_lock());
        notifications().clear();
    }
    g_pfnFirmSend = record_send;
    g_pfnFirmPost = record_post;
    g_dwProductId = product;
    // Chosen once, as the program does: the code slots are worked out from the texts as they are
    // before any code is written into them.
    if (!g_pMessageTable)
        SelectMessageTable();
    Run run;
    g_pFirmware = new CFirmware();
    run.initialize = g_pFirmware->Initialize(reinterpret_cast<HWND>(0x1234), k_package_w.c_str());
    if (run.initialize == FW_PACKAGE_READY) {
        if (before_start)
            before_start();
        run.exit_code = CFirmware::Firm_Start(g_pFirmware);
        run.package_open = g_pFirmware->m_hFile != INVALID_HANDLE_VALUE;
    }
    delete g_pFirmware;
    EXPECT_FALSE(host::faults::clear().is_error());
    std::lock_guard guard(notification_lock());
    run.events = notifications();
    return run;
}

// Lines of the debug log written since `from` (a count taken before) that contain `text`.
inline std::vector<std::string> log_lines_since(size_t from, const std::string& text = {})
{
    auto lines = test::debug_log_lines();
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) {
        if (text.empty() || lines[i].find(text) != std::string::npos)
            out.push_back(lines[i]);
    }
    return out;
}

// ---- the NAND disk -----------------------------------------------------------------------------------

struct JournalLine {
    uint32_t code;
    uint32_t page;
    uint32_t count;
    uint32_t bytes;
    bool ok;
};

inline std::vector<JournalLine> journal()
{
    std::ifstream in(test::device_root() / "hw" / "dsk1.journal");
    std::vector<JournalLine> out;
    for (std::string line; std::getline(in, line);) {
        JournalLine entry {};
        char result[32] = {};
        if (sscanf(line.c_str(), "code=0x%x page=%u count=%u bytes=%u %31s", &entry.code, &entry.page, &entry.count,
                &entry.bytes, result)
            == 5) {
            entry.ok = std::string(result) == "ok";
            out.push_back(entry);
        }
    }
    return out;
}

inline std::string nand_pages(uint32_t first_page, uint32_t count)
{
    std::ifstream in(test::device_root() / "hw" / "nand.img", std::ios::binary);
    std::string out(static_cast<size_t>(count) * 512, '\0');
    in.seekg(static_cast<std::streamoff>(first_page) * 512);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

inline std::string boot_area() { return test::read_host_file(test::device_root() / "hw" / "boot.img"); }

inline bool device_file_exists(const std::string& device_path) { return std::filesystem::exists(test::host_path(device_path)); }

// Puts the device back as a test found it: no faults, no hardware images, no package, no left-overs.
inline void reset_device()
{
    ASSERT_FALSE(host::faults::clear().is_error());
    std::error_code ec;
    for (auto* name : { "nand.img", "boot.img", "dsk1.journal" })
        std::filesystem::remove(test::device_root() / "hw" / name, ec);
    auto fs = test::device_root() / "fs";
    for (auto& entry : std::filesystem::directory_iterator(fs, ec)) {
        for (auto& inner : std::filesystem::recursive_directory_iterator(entry.path(), ec))
            std::filesystem::permissions(inner.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(entry.path(), ec);
    }
    for (auto* dir : { "NAND", "Windows", "Program Files" })
        std::filesystem::create_directories(fs / dir, ec);
    on_notification() = nullptr;
}

class EngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        reset_device();
        // Chosen once, as the program does: the code slots are worked out from the texts as they are
        // before any code is written into them.
        if (!g_pMessageTable)
            SelectMessageTable();
    }
    void TearDown() override { reset_device(); }
};

} // namespace enginetest
