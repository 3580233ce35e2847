#include "fuzz_device.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/firmware.h"
#include "host/device.h"
#include "host/faults.h"
#include "host/state_db.h"
#include "engine/message_catalogue.h"

namespace fuzzdev {

namespace fs = std::filesystem;

namespace {

fs::path g_scratch;
fs::path g_root;

struct Entry {
    fs::file_type type;
    uintmax_t size;
    fs::file_time_type modified;
    bool operator==(const Entry&) const = default;
};
std::map<fs::path, Entry> g_before;

// What the engine, its drivers and the platform may change: everything else must stay.
bool is_device_owned(const fs::path& relative)
{
    auto first = relative.begin();
    if (first == relative.end())
        return false;
    std::string top = first->string();
    return top == "dev" && ++first != relative.end()
        && (*first == "fs" || *first == "hw" || *first == "log" || *first == "run" || first->string().rfind("state.db", 0) == 0);
}

std::map<fs::path, Entry> snapshot()
{
    std::map<fs::path, Entry> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(g_scratch, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::path relative = it->path().lexically_relative(g_scratch);
        if (is_device_owned(relative)) {
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        auto status = it->symlink_status();
        Entry entry { status.type(), 0, {} };
        // Folders count by their entries (the device root's own time moves with state.db's journal).
        if (status.type() == fs::file_type::regular) {
            entry.size = it->file_size();
            entry.modified = fs::last_write_time(it->path(), ec);
        }
        entries[relative] = entry;
    }
    return entries;
}

void plant(const fs::path& folder)
{
    fs::create_directories(folder);
    std::ofstream(folder / "keep.txt") << "must stay\n";
}

// The window's side of the notifications: what the engine sends must make sense to it.
LRESULT checking_send(HWND, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_FW_PROGRESS && (lparam < 0 || lparam > 100)) {
        fprintf(stderr, "fuzz: progress %ld sent, outside 0..100\n", (long)lparam);
        abort();
    }
    if (message == WM_FW_ERROR) {
        bool known = false;
        for (int i = 0; i < MESSAGE_COUNT; ++i)
            known = known || (LPARAM)g_pMessageTable[i] == lparam;
        if (!known || wparam < FW_ERROR_NOTICE || wparam > FW_ERROR_RETRY) {
            fprintf(stderr, "fuzz: WM_FW_ERROR kind %lu with a text outside the message table\n", (unsigned long)wparam);
            abort();
        }
    }
    return 0;
}
BOOL quiet_post(HWND, UINT, WPARAM, LPARAM) { return TRUE; }

} // namespace

void initialize()
{
    if (!g_root.empty())
        return;
    // Every input makes and removes folders: on a memory file system that costs next to nothing.
    std::error_code ec;
    const char* tmp = getenv("TAVRO_FUZZ_TMP");
    fs::path parent = tmp && *tmp ? fs::path(tmp) : fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    auto base = parent / "tavro-fuzz-XXXXXX";
    std::string pattern = base.string();
    if (!mkdtemp(pattern.data())) {
        perror("mkdtemp");
        abort();
    }
    g_scratch = pattern;
    g_root = g_scratch / "dev";
    for (auto* dir : { "fs", "hw", "log", "run" })
        fs::create_directories(g_root / dir);
    if (host::StateDb::create(g_root / "state.db").is_error()) {
        fprintf(stderr, "fuzz: cannot make state.db\n");
        abort();
    }
    plant(g_root / "sentinel");
    plant(g_scratch / "outside");
    setenv("DEVSIM_ROOT", g_root.c_str(), 1);
    host::set_device_root(g_root);
    host::set_program_name("fuzz");
    // The scratch folder goes when the process ends normally; a crash leaves it for a look.
    atexit([] {
        std::error_code ec;
        for (auto& entry : fs::recursive_directory_iterator(g_scratch, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(g_scratch, ec);
    });

    // The player has a small fraction of the host's memory: allocations from 64 MiB up fail there, and
    // here too, so that inputs declaring huge sections stay quick (TAVRO_FUZZ_ALLOC_LIMIT=BYTES moves
    // the limit, 0 lifts it).
    uint64_t limit = 64ull << 20;
    if (const char* text = getenv("TAVRO_FUZZ_ALLOC_LIMIT"); text && *text)
        limit = strtoull(text, nullptr, 0);
    if (limit && host::faults::add("alloc:>=" + std::to_string(limit), 1, 0).is_error()) {
        fprintf(stderr, "fuzz: cannot arm the allocation limit\n");
        abort();
    }

    SelectMessageTable();
    g_dwProductId = 0x2201;
    g_pfnFirmSend = checking_send;
    g_pfnFirmPost = quiet_post;
    reset();
    g_before = snapshot();
}

void reset()
{
    std::error_code ec;
    auto files = g_root / "fs";
    for (auto& entry : fs::recursive_directory_iterator(files, ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& entry : fs::directory_iterator(files, ec))
        fs::remove_all(entry.path(), ec);
    for (auto* dir : { "NAND", "Windows", "Program Files" })
        fs::create_directories(files / dir, ec);
    for (auto* name : { "nand.img", "boot.img", "boot.img.new", "dsk1.journal" })
        fs::remove(g_root / "hw" / name, ec);
    // Every input logs; the log would fill the disk over a long run.
    fs::resize_file(g_root / "log" / "debug.log", 0, ec);
}

void check_confinement()
{
    auto after = snapshot();
    if (after == g_before)
        return;
    for (auto& [path, entry] : after) {
        auto it = g_before.find(path);
        if (it == g_before.end())
            fprintf(stderr, "fuzz: appeared outside the device's file system: %s\n", path.c_str());
        else if (!(it->second == entry))
            fprintf(stderr, "fuzz: changed outside the device's file system: %s\n", path.c_str());
    }
    for (auto& [path, entry] : g_before) {
        if (!after.count(path))
            fprintf(stderr, "fuzz: removed outside the device's file system: %s\n", path.c_str());
    }
    abort();
}

void write_device_file(const std::string& device_path, const uint8_t* data, size_t size)
{
    std::string relative = device_path;
    for (auto& c : relative) {
        if (c == '\\')
            c = '/';
    }
    std::ofstream out(g_root / "fs" / relative.substr(1), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) {
        fprintf(stderr, "fuzz: cannot write %s\n", device_path.c_str());
        abort();
    }
}

} // namespace fuzzdev
