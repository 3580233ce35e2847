// play_bench: the whole playback pipeline (file source -> vcudecoder -> panelrenderer on the device
// models) next to ffmpeg doing the same decode and scale on the same clip, in one run, as pictures
// per second and their ratio (pipeline over ffmpeg: 1 or more means the pipeline is at least as fast);
// then the peak memory of a playback next to the physical memory the pools hold meanwhile.
//
//   play_bench [--work DIR] [--seconds N] [--size WxH] [--runs N]
//
// The clip is made here with ffmpeg: H.264 (libx264, B pictures) of testsrc2 at --size (640x360)
// for --seconds (10) at 30 pictures a second. The pipeline side is `devsim play CLIP --clock off`
// (no reference clock: every picture goes on the layer as soon as it is scaled); the other side is
// `ffmpeg -threads 1 -i CLIP -vf scale=800:480 -pix_fmt rgb565le -f null -`. Both are whole processes
// timed from start to exit, best of --runs (5) rounds taken in turns.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bench_support.h"

using namespace bench;

extern char** environ;

namespace {

std::string bin(const char* name) { return (bin_dir() / name).string(); }

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number after `key` in `text`, or -1.
double number_after(const std::string& text, const std::string& key)
{
    size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

// "VmHWM" of a process in KiB (its peak resident memory so far), or 0.
long vm_hwm_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The device server of `device` (argv: devsim-server DEVICE_ROOT ...), or -1 when none runs.
pid_t server_pid(const std::filesystem::path& device)
{
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
        size_t first_end = cmdline.find('\0');
        if (first_end == std::string::npos)
            continue;
        std::string program = cmdline.substr(0, first_end);
        std::string root = cmdline.substr(first_end + 1, cmdline.find('\0', first_end + 1) - first_end - 1);
        if (program.size() >= 13 && program.compare(program.size() - 13, 13, "devsim-server") == 0
            && std::filesystem::path(root) == device)
            found = pid;
    }
    closedir(proc);
    return found;
}

// Bytes of each pool held by blocks now, from the device's bookkeeping in state.db.
std::map<std::string, long long> pool_use(sqlite3* db)
{
    std::map<std::string, long long> use;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT pool, SUM(size) FROM physmem_block GROUP BY pool", -1, &query, nullptr) != SQLITE_OK)
        return use;
    while (sqlite3_step(query) == SQLITE_ROW)
        use[reinterpret_cast<const char*>(sqlite3_column_text(query, 0))] = sqlite3_column_int64(query, 1);
    sqlite3_finalize(query);
    return use;
}

struct Watched {
    ChildResult result;
    long server_hwm_kib { 0 };
    std::map<std::string, long long> pool_peak;
};

// Runs `argv` like run_child, and every 10 ms meanwhile notes the pools' use and the server's peak.
Watched run_watched(const std::vector<std::string>& argv, const std::string& out, const std::filesystem::path& device)
{
    Watched watched;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((device / "state.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail("cannot read " + (device / "state.db").string());
    sqlite3_busy_timeout(db, 50);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0)
        fail("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    pid_t server = -1;
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            fail("wait4: " + std::string(strerror(errno)));
        for (auto& [pool, bytes] : pool_use(db))
            watched.pool_peak[pool] = std::max(watched.pool_peak[pool], bytes);
        if (server < 0)
            server = server_pid(device);
        if (server > 0)
            watched.server_hwm_kib = std::max(watched.server_hwm_kib, vm_hwm_kib(server));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watched.result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    watched.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    watched.result.max_rss_kib = usage.ru_maxrss;
    sqlite3_close(db);
    return watched;
}

} // namespace

int main(int argc, char** argv)
{
    const char* tmp = getenv("TMPDIR");
    std::filesystem::path work_parent = tmp && *tmp ? tmp : "/tmp";
    int seconds = 10, runs = 5;
    std::string size = "640x360";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 < argc && arg == "--work")
            work_parent = argv[++i];
        else if (i + 1 < argc && arg == "--seconds")
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && arg == "--size")
            size = argv[++i];
        else if (i + 1 < argc && arg == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
        else
            fail("usage: play_bench [--work DIR] [--seconds N] [--size WxH] [--runs N]");
    }
    std::string pattern = (work_parent / "play-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        fail("cannot make a scratch folder in " + work_parent.string());
    std::filesystem::path work = pattern;
    auto device = work / "dev";
    auto clip = work / "clip.mp4";
    printf("play_bench: %ld cores, scratch folder %s\n", sysconf(_SC_NPROCESSORS_ONLN), work.c_str());
    fflush(stdout);

    run_checked({ "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=" + size + ":rate=30", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "veryfast",
        "-bf", "2", "-g", "60", "-pix_fmt", "yuv420p", clip.string() });
    run_checked({ bin("devsim"), "init", device.string() }, "/dev/null", "/dev/null");
    run_checked({ bin("devsim"), "-C", device.string(), "push", clip.string(), "\\NAND\\clip.mp4" });
    auto count_out = work / "count.txt";
    run_checked({ "/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                    "stream=nb_read_frames", "-of", "csv=p=0", clip.string() },
        count_out.string());
    long clip_pictures = std::atol(slurp(count_out).c_str());
    if (clip_pictures <= 0)
        fail("ffprobe counted no pictures in the clip");

    const std::vector<std::string> pipeline = { bin("devsim"), "-C", device.string(), "play", "\\NAND\\clip.mp4", "--clock", "off" };
    const std::vector<std::string> reference = { "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i",
        clip.string(), "-vf", "scale=800:480", "-pix_fmt", "rgb565le", "-f", "null", "-" };
    auto play_out = work / "play.txt";
    long presented = 0;
    double run_rate = 0;
    // Best wall time and best processor time of each side over the rounds, the sides taking turns.
    ChildResult best_pipeline { 0, 1e30, 0, 1e30 }, best_reference { 0, 1e30, 0, 1e30 };
    for (int round = 0; round < runs; ++round) {
        auto played = run_checked(pipeline, play_out.string());
        std::string text = slurp(play_out);
        presented = long(number_after(text, " presented "));
        run_rate = std::max(run_rate, number_after(text, " s, "));
        auto decoded = run_checked(reference, "/dev/null");
        best_pipeline.seconds = std::min(best_pipeline.seconds, played.seconds);
        best_pipeline.cpu_seconds = std::min(best_pipeline.cpu_seconds, played.cpu_seconds);
        best_reference.seconds = std::min(best_reference.seconds, decoded.seconds);
        best_reference.cpu_seconds = std::min(best_reference.cpu_seconds, decoded.cpu_seconds);
    }
    if (presented <= 0)
        fail("devsim play presented no pictures: " + slurp(play_out));
    const double pipeline_rate = double(presented) / best_pipeline.seconds;
    const double ffmpeg_rate = double(clip_pictures) / best_reference.seconds;
    const double ratio = pipeline_rate / ffmpeg_rate;
    const double pipeline_cpu_rate = double(presented) / best_pipeline.cpu_seconds;
    const double ffmpeg_cpu_rate = double(clip_pictures) / best_reference.cpu_seconds;
    const double cpu_ratio = pipeline_cpu_rate / ffmpeg_cpu_rate;
    printf("clip          %s H.264, %ld pictures (%d s at 30/s)\n", size.c_str(), clip_pictures, seconds);
    printf("pipeline      devsim play --clock off   %ld pictures in %.3f s   %6.1f pictures/s   (from Run to the end: %.1f/s)\n",
        presented, best_pipeline.seconds, pipeline_rate, run_rate);
    printf("ffmpeg        -threads 1 scale=800:480 rgb565le   %ld pictures in %.3f s   %6.1f pictures/s\n", clip_pictures,
        best_reference.seconds, ffmpeg_rate);
    printf("ratio         %.2f  %s\n", ratio, ratio >= 0.9 ? "ok (>= 0.9)" : "MISSED (< 0.9)");
    // What the pipeline costs the processor, waits left out: the renderer waits 12 ms before it gives
    // the display buffer that went off screen back, and with two buffers that bounds the wall rate.
    printf("processor     pipeline %.3f s (%.1f pictures per processor second), ffmpeg %.3f s (%.1f)   ratio %.2f  %s\n",
        best_pipeline.cpu_seconds, pipeline_cpu_rate, best_reference.cpu_seconds, ffmpeg_cpu_rate, cpu_ratio,
        cpu_ratio >= 0.9 ? "ok (>= 0.9)" : "MISSED (< 0.9)");
    printf("display bound two display buffers, each given back 12 ms after the next is shown: at most %.0f pictures/s\n",
        1000.0 / 12.0);
    fflush(stdout);

    // Memory: one playback at the clip's own pace, watched.
    auto watched = run_watched({ bin("devsim"), "-C", device.string(), "play", "\\NAND\\clip.mp4" }, play_out.string(), device);
    if (watched.result.status != 0)
        fail("devsim play ended with status " + std::to_string(watched.result.status) + ": " + slurp(play_out));
    long long pools_total = 0;
    std::string pools_text;
    for (auto& [pool, bytes] : watched.pool_peak) {
        pools_total += bytes;
        char part[64];
        snprintf(part, sizeof part, "%s%s %.1f", pools_text.empty() ? "" : ", ", pool.c_str(), double(bytes) / double(MiB));
        pools_text += part;
    }
    printf("peak memory   devsim play %.1f MiB (VmHWM), device server %s; the pools held at most %.1f MiB (%s MiB)\n",
        double(watched.result.max_rss_kib) / 1024.0,
        watched.server_hwm_kib ? (std::to_string(watched.server_hwm_kib / 1024) + " MiB").c_str() : "not running",
        double(pools_total) / double(MiB), pools_text.c_str());
    fflush(stdout);
    remove_tree(work);
    return 0;
}
