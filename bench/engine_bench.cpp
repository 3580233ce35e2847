// engine_bench: the update engine next to the host tools that do the same work, on the same warm
// files, in one run; each line prints both times and their ratio (other tool's time over the
// engine's: 1 or more means the engine is at least as fast). Then the peak memory of `devsim apply`
// for a small and a large package of the same shape.
//
//   engine_bench [--work DIR] [--mib N] [--large-mib N] [--only checksum|image|archive|startup|apply|memory]
//
// --work: where the scratch folder goes (default $TMPDIR or /tmp); --mib: the size of the checksummed
// package and of the system image (default 256); the archive is a third of it; --large-mib: the large
// package of the memory comparison (default 512; the small one is 16); --only: one comparison.
//
// Then whole `devsim` processes as a person runs them, each next to its anchor: `devsim get power`
// next to `python3 -S -c pass` (start-up, goal under half), `devsim apply` of a checksum-only package
// of `--mib` MiB next to `cat` + `rm` (goal 1.2x), and of a package holding an archive of 400 files
// next to `cat` + `unzip -o -qq` + `sync -f` (goal 1.0x).
//
// The engine runs in this process on a device made by `devsim init`, through the same CFirmware
// steps the updater's worker calls (Firm_CheckSum, Firm_Application, Firm_Kernel), with notifications
// going nowhere. Every time is the best of several runs; files are read once before, so both sides
// read from the page cache, and written data is synced between runs (untimed).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bench_support.h"
#include "engine/firmware.h"
#include "host/device.h"
#include "host/text.h"
#include "engine/message_catalogue.h"

using namespace bench;

namespace {

std::filesystem::path g_work;
std::filesystem::path g_device;

LRESULT quiet_send(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL quiet_post(HWND, UINT, WPARAM, LPARAM) { return TRUE; }

std::string bin(const char* name) { return (bin_dir() / name).string(); }

std::filesystem::path host_path(const std::string& device_name) { return g_device / "fs/NAND" / device_name; }

// Writes a package with fwpkg onto the device's "\NAND" and returns its device path.
std::u16string make_package(const std::string& device_name, const std::vector<std::string>& sections)
{
    std::vector<std::string> args = { bin("fwpkg"), "create", "-o", host_path(device_name).string(), "--model",
        "TAVRO Q8", "--version", "bench", "--updater", (g_work / "updater").string() };
    args.insert(args.end(), sections.begin(), sections.end());
    run_checked(args);
    return host::from_utf8("\\NAND\\" + device_name);
}

void warm(const std::filesystem::path& path) { run_checked({ "/bin/cat", path.string() }); }

// A CFirmware with the package open, as after the updater's Initialize.
CFirmware* open_engine(const std::u16string& package)
{
    g_pFirmware = new CFirmware();
    int result = g_pFirmware->Initialize(nullptr, package.c_str());
    if (result != FW_PACKAGE_READY)
        fail("Initialize answered " + std::to_string(result) + " for " + host::to_utf8(package));
    return g_pFirmware;
}

void close_engine()
{
    delete g_pFirmware;
    g_pFirmware = nullptr;
}

// Puts the package at its first section's data, as the worker is when it calls the section's step;
// returns the section's size.
DWORD at_first_section(CFirmware* firmware)
{
    if (SetFilePointer(firmware->m_hFile, PACKAGE_HEADER_SIZE + firmware->m_Header.programLength, nullptr, FILE_BEGIN)
        == INVALID_SET_FILE_POINTER)
        fail("cannot position the package");
    SectionHeader section {};
    DWORD read = 0;
    if (!ReadFile(firmware->m_hFile, &section, sizeof(section), &read, nullptr) || read != sizeof(section))
        fail("cannot read the first section header");
    firmware->m_dwSectionSize = section.size;
    firmware->m_nProgressBase = firmware->m_nProgress = 5;
    return section.size;
}

double mib_per_s(uint64_t bytes, double seconds) { return double(bytes) / double(MiB) / seconds; }

void report(const char* what, uint64_t bytes, double engine, const char* other_name, double other)
{
    double ratio = other / engine;
    printf("%-13s %5llu MiB   engine %7.3f s %6.0f MiB/s   %-22s %7.3f s %6.0f MiB/s   ratio %.2f  %s\n", what,
        (unsigned long long)(bytes / MiB), engine, mib_per_s(bytes, engine), other_name, other, mib_per_s(bytes, other),
        ratio, ratio >= 1.0 ? "ok (>= 1)" : "MISSED (< 1)");
    fflush(stdout);
}

void bench_checksum(const std::u16string& package, const std::filesystem::path& file, uint64_t bytes)
{
    warm(file);
    CFirmware* firmware = open_engine(package);
    auto times = compare(7,
        { [&] { firmware->m_nProgress = firmware->m_nProgressBase = 0; },
            [&] {
                if (!firmware->Firm_CheckSum())
                    fail("Firm_CheckSum refused the package");
            } },
        { {}, [&] { run_checked({ "/bin/cat", file.string() }); } });
    close_engine();
    report("checksum", bytes, times.first, "cat PKG > /dev/null", times.second);
}

void bench_system_image(const std::u16string& package, const std::filesystem::path& file,
    const std::filesystem::path& image, uint64_t bytes)
{
    warm(file);
    warm(image);
    auto dd_out = g_work / "dd.out";
    CFirmware* firmware = open_engine(package);
    DWORD size = 0;
    auto times = compare(3,
        { [&] {
             for (auto* name : { "nand.img", "dsk1.journal" })
                 std::filesystem::remove(g_device / "hw" / name);
             sync();
             size = at_first_section(firmware);
         },
            [&] {
                if (!firmware->Firm_Kernel(size))
                    fail("Firm_Kernel failed");
            } },
        { [&] {
             std::filesystem::remove(dd_out);
             sync();
         },
            [&] { run_checked({ "/bin/dd", "if=" + image.string(), "of=" + dd_out.string(), "bs=4096", "status=none" }); } });
    close_engine();
    std::filesystem::remove(dd_out);
    report("system image", bytes, times.first, "dd bs=4096", times.second);
}

void bench_archive(uint64_t bytes)
{
    // Program files, data files and media: mostly text-like data that deflates well, some that does not.
    auto tree = g_work / "app";
    int files = 0;
    uint64_t made = 0;
    while (made < bytes) {
        uint64_t size = std::min<uint64_t>(bytes - made, (files % 4 == 3) ? 3 * MiB : MiB + 4096 * files);
        auto name = tree / "bench" / ("folder" + std::to_string(files % 6)) / ("file" + std::to_string(files) + ".dat");
        write_data(name, size, files % 4 == 3 ? Content::Random : Content::Text, 100 + files);
        made += size;
        ++files;
    }
    auto zip = g_work / "app.zip";
    run_checked({ "/bin/sh", "-c", "cd '" + tree.string() + "' && zip -qr '" + zip.string() + "' bench" });
    remove_tree(tree);
    auto package = make_package("ARCHIVE.bin", { "--archive", zip.string() });
    warm(host_path("ARCHIVE.bin"));
    warm(zip);

    auto unzip_out = g_work / "unzipped";
    CFirmware* firmware = open_engine(package);
    DWORD size = 0;
    auto times = compare(3,
        { [&] {
             remove_tree(g_device / "fs/bench");
             sync();
             size = at_first_section(firmware);
         },
            [&] {
                if (!firmware->Firm_Application(size))
                    fail("Firm_Application failed");
            } },
        { [&] {
             remove_tree(unzip_out);
             std::filesystem::create_directories(unzip_out);
             sync();
         },
            [&] { run_checked({ "/usr/bin/unzip", "-o", "-qq", zip.string(), "-d", unzip_out.string() }); } });
    close_engine();
    remove_tree(unzip_out);
    remove_tree(g_device / "fs/bench");
    std::filesystem::remove(host_path("ARCHIVE.bin"));
    char label[64];
    snprintf(label, sizeof(label), "unzip -o -qq (%d files)", files);
    report("archive", bytes, times.first, label, times.second);
}

// A whole `devsim apply` next to what the same work costs the host's tools: the time of `devsim apply`
// over the anchor's, which must stay at or below `goal`.
void report_apply(const char* what, double devsim, const std::string& anchor_name, double anchor, double goal)
{
    double ratio = devsim / anchor;
    printf("%-13s devsim apply %7.3f s   %-34s %7.3f s   %.2fx the anchor  %s %.1fx)\n", what, devsim,
        anchor_name.c_str(), anchor, ratio, ratio <= goal ? "ok (<=" : "MISSED (>", goal);
    fflush(stdout);
}

// A device tool starts at once: `devsim get power` next to an interpreter that does nothing.
void bench_startup()
{
    std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "";
    if (python.empty()) {
        printf("start-up      skipped: no /usr/bin/python3 to compare with\n");
        return;
    }
    auto times = compare(30, { {}, [] { run_checked({ bin("devsim"), "-C", g_device.string(), "get", "power" }); } },
        { {}, [&] { run_checked({ python, "-S", "-c", "pass" }); } });
    double ratio = times.first / times.second;
    printf("start-up      devsim get power %6.1f ms   python3 -S -c pass %6.1f ms   %.2fx  %s\n", times.first * 1000,
        times.second * 1000, ratio, ratio < 0.5 ? "ok (< 0.5x)" : "MISSED (>= 0.5x)");
    fflush(stdout);
}

// `devsim apply` of a package whose only work is its checksum (an updater and the end mark), as a
// person runs it: the process starting, the checksum, the package deleted. The anchor reads the
// package with `cat` and deletes it with `rm`.
void bench_apply_checksum(uint64_t bytes)
{
    auto updater = g_work / "big-updater";
    write_data(updater, bytes, Content::Random, 11);
    auto original = g_work / "CHECKSUM.bin";
    run_checked({ bin("fwpkg"), "create", "-o", original.string(), "--model", "TAVRO Q8", "--version", "bench",
        "--updater", updater.string(), "--end" });
    std::filesystem::remove(updater);
    auto in_device = host_path("CHECKSUM.bin");
    auto on_host = g_work / "CHECKSUM.copy";
    auto place = [&](const std::filesystem::path& target) {
        std::filesystem::copy_file(original, target, std::filesystem::copy_options::overwrite_existing);
        warm(target);
        sync();
    };
    auto times = compare(9, { [&] { place(in_device); }, [&] { run_checked({ bin("devsim"), "-C", g_device.string(), "apply", "\\NAND\\CHECKSUM.bin" }); } },
        { [&] { place(on_host); },
            [&] {
                run_checked({ "/bin/cat", on_host.string() });
                run_checked({ "/bin/rm", on_host.string() });
            } });
    std::filesystem::remove(original);
    char label[64];
    snprintf(label, sizeof label, "cat + rm (%llu MiB)", (unsigned long long)(bytes / MiB));
    report_apply("apply sum", times.first, label, times.second, 1.2);
}

// `devsim apply` of a package whose one section is an in-place archive of 400 small files (10 MB
// packed and unpacked), next to `cat` of the package, `unzip -o -qq` of the archive and `sync -f` of
// what it wrote: the engine makes every unpacked file durable before it deletes the package, so
// the anchor syncs too.
void bench_apply_archive()
{
    constexpr int k_files = 400;
    auto tree = g_work / "many";
    for (int i = 0; i < k_files; ++i) {
        auto name = tree / "many" / ("folder" + std::to_string(i % 20)) / ("sub" + std::to_string(i % 3))
            / ("file" + std::to_string(i) + ".dat");
        write_data(name, 10 * 1000 * 1000 / k_files + (i % 7) * 64, Content::Random, 1000 + i);
    }
    auto zip = g_work / "many.zip";
    run_checked({ "/bin/sh", "-c", "cd '" + tree.string() + "' && zip -qr '" + zip.string() + "' many" });
    remove_tree(tree);
    auto original = g_work / "MANY.bin";
    run_checked({ bin("fwpkg"), "create", "-o", original.string(), "--model", "TAVRO Q8", "--version", "bench",
        "--updater", (g_work / "updater").string(), "--archive", zip.string() });
    auto in_device = host_path("MANY.bin");
    auto on_host = g_work / "MANY.copy";
    auto unzip_out = g_work / "unzipped-many";
    warm(zip);
    auto times = compare(9,
        { [&] {
             remove_tree(g_device / "fs/many");
             std::filesystem::copy_file(original, in_device, std::filesystem::copy_options::overwrite_existing);
             warm(in_device);
             sync();
         },
            [&] { run_checked({ bin("devsim"), "-C", g_device.string(), "apply", "\\NAND\\MANY.bin" }); } },
        { [&] {
             remove_tree(unzip_out);
             std::filesystem::create_directories(unzip_out);
             std::filesystem::copy_file(original, on_host, std::filesystem::copy_options::overwrite_existing);
             warm(on_host);
             sync();
         },
            [&] {
                run_checked({ "/bin/cat", on_host.string() });
                run_checked({ "/usr/bin/unzip", "-o", "-qq", zip.string(), "-d", unzip_out.string() });
                run_checked({ "/bin/sync", "-f", unzip_out.string() });
            } });
    remove_tree(g_device / "fs/many");
    remove_tree(unzip_out);
    for (auto& path : { original, on_host, zip })
        std::filesystem::remove(path);
    report_apply("apply archive", times.first, "cat + unzip -o -qq + sync -f (400 files)", times.second, 1.0);
}

// A package of every section kind, the system image and the two archives growing with `total`:
// what `devsim apply` holds in memory must not.
long apply_peak_kib(const std::string& name, uint64_t total)
{
    auto folder = g_work / name;
    uint64_t image = total * 45 / 100;
    uint64_t copied = std::max<uint64_t>(total * 8 / 100, 2 * MiB); // more than 1 MiB: through the temporary file
    uint64_t in_place = total - image - copied - MiB;
    write_data(folder / "eboot.nb0", 512 * 1024, Content::Random, 1);
    write_data(folder / "nk.bin", image, Content::Random, 2);
    write_data(folder / "copy" / name / "copied.bin", copied - 64 * 1024, Content::Random, 3);
    for (uint64_t i = 0, left = in_place - 64 * 1024; left > 0; ++i) {
        uint64_t size = std::min<uint64_t>(left, 64 * MiB);
        write_data(folder / "app" / name / ("part" + std::to_string(i) + ".bin"), size, Content::Random, 10 + uint32_t(i));
        left -= size;
    }
    {
        std::ofstream list(folder / "delete.txt", std::ios::binary);
        list << "\\Windows\\old.dll\r\n";
    }
    // Stored: the sizes are what they say, and the peak of inflating does not depend on them anyway.
    for (auto* part : { "copy", "app" })
        run_checked({ "/bin/sh", "-c", "cd '" + (folder / part).string() + "' && zip -0 -qr ../" + part + ".zip " + name });
    std::string device_name = name + ".bin";
    make_package(device_name, { "--delete-list", (folder / "delete.txt").string(), "--bootloader",
                                  (folder / "eboot.nb0").string(), "--system-image", (folder / "nk.bin").string(),
                                  "--archive-copy", (folder / "copy.zip").string(), "--archive", (folder / "app.zip").string() });
    uint64_t package_size = std::filesystem::file_size(host_path(device_name));
    remove_tree(folder);
    for (auto* file : { "nand.img", "dsk1.journal", "boot.img" })
        std::filesystem::remove(g_device / "hw" / file);

    auto out = g_work / (name + ".out");
    auto result = run_child({ bin("devsim"), "-C", g_device.string(), "apply", "\\NAND\\" + device_name }, out.string());
    std::ifstream lines(out);
    std::string line, last;
    while (std::getline(lines, line))
        last = line;
    if (result.status != 0 || last != "done")
        fail("devsim apply on " + device_name + " ended with status " + std::to_string(result.status) + ", last line '" + last + "'");
    printf("devsim apply  %5llu MiB package   %.1f s   peak memory %.1f MiB\n", (unsigned long long)(package_size / MiB),
        result.seconds, double(result.max_rss_kib) / 1024.0);
    fflush(stdout);
    remove_tree(g_device / "fs" / name);
    for (auto* file : { "nand.img", "dsk1.journal", "boot.img" })
        std::filesystem::remove(g_device / "hw" / file);
    return result.max_rss_kib;
}

uint64_t parse_mib(const char* text)
{
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (!end || *end || value == 0 || value > 3000)
        fail(std::string("a size in MiB from 1 to 3000, not '") + text + "'");
    return value * MiB;
}

} // namespace

int main(int argc, char** argv)
{
    const char* tmp = getenv("TMPDIR");
    std::filesystem::path work_parent = tmp && *tmp ? tmp : "/tmp";
    uint64_t bytes = 256 * MiB;
    uint64_t large = 512 * MiB;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 < argc && arg == "--work")
            work_parent = argv[++i];
        else if (i + 1 < argc && arg == "--mib")
            bytes = parse_mib(argv[++i]);
        else if (i + 1 < argc && arg == "--large-mib")
            large = parse_mib(argv[++i]);
        else if (i + 1 < argc && arg == "--only")
            only = argv[++i];
        else
            fail("usage: engine_bench [--work DIR] [--mib N] [--large-mib N] [--only checksum|image|archive|startup|apply|memory]");
    }
    std::string pattern = (work_parent / "engine-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        fail("cannot make a scratch folder in " + work_parent.string());
    g_work = pattern;
    g_device = g_work / "dev";
    printf("engine_bench: %ld cores, scratch folder %s\n", sysconf(_SC_NPROCESSORS_ONLN), g_work.c_str());
    fflush(stdout);

    run_checked({ bin("devsim"), "init", g_device.string() }, "/dev/null", "/dev/null");
    setenv("DEVSIM_ROOT", g_device.c_str(), 1);
    host::set_device_root(g_device);
    host::set_program_name("engine_bench");
    SelectMessageTable();
    g_dwProductId = 0x2201;
    g_pfnFirmSend = quiet_send;
    g_pfnFirmPost = quiet_post;
    write_data(g_work / "updater", 64 * 1024, Content::Random, 0);

    auto wanted = [&only](const char* name) { return only.empty() || only == name; };
    if (wanted("checksum") || wanted("image")) {
        // One package serves both: a system image section of `bytes`.
        auto image = g_work / "nk.bin";
        write_data(image, bytes, Content::Random, 7);
        auto package = make_package("IMAGE.bin", { "--system-image", image.string() });
        if (wanted("checksum"))
            bench_checksum(package, host_path("IMAGE.bin"), std::filesystem::file_size(host_path("IMAGE.bin")));
        if (wanted("image"))
            bench_system_image(package, host_path("IMAGE.bin"), image, bytes);
        std::filesystem::remove(host_path("IMAGE.bin"));
        std::filesystem::remove(image);
    }
    if (wanted("archive"))
        bench_archive(bytes / 3);
    if (wanted("startup"))
        bench_startup();
    if (wanted("apply")) {
        bench_apply_checksum(bytes);
        bench_apply_archive();
    }
    if (wanted("memory")) {
        long small_kib = apply_peak_kib("SMALL", 16 * MiB);
        long large_kib = apply_peak_kib("LARGE", large);
        double difference = double(large_kib - small_kib) / 1024.0;
        printf("peak memory   %llu MiB package minus 16 MiB package: %+.1f MiB  %s\n", (unsigned long long)(large / MiB),
            difference, difference < 4.0 ? "ok (< 4 MiB)" : "MISSED (>= 4 MiB)");
    }

    remove_tree(g_work);
    return 0;
}
