// The page as the player's console: files dropped on it, the buttons that run devsim commands, the
// screen recorder and the session recorder. Commands run as `devsim` children (devsim_child.h), so
// each does exactly what it does typed in a terminal; what they print goes to the page's log.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <httplib.h>

#include "device_calls.h"
#include "host/session.h"
#include "host/settings.h"
#include "host/text.h"
#include "view/devsim_child.h"
#include "view/folder_zip.h"
#include "view/request_gate.h"
#include "view/http_answers.h"
#include "view/session_script.h"
#include "view/uploads.h"
#include "view/view_server.h"
#include "view/view_state.h"

namespace devsim::view {

namespace {

using Clock = std::chrono::steady_clock;

// Lines of the view's own log kept for the page.
constexpr size_t k_console_lines = 40;
// The hardware a recorded session puts back first.
constexpr const char* k_script_hardware[] = { "ac", "cable", "powerkey", "sd", "usb-client", "lang" };
// /record passes this to number() as the maximum. Its handler waits for the recording to end
// before it answers, so the bound also limits how long a request is held up.
constexpr uint64_t k_most_record_seconds = 10;

// HTTP status for a device error of an upload or a command.
int status_of(DWORD code)
{
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return 507;
    case Uploads::k_too_large:
        return 413;
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
        return 409;
    // These answer 400 because the request itself is at fault. ERROR_BAD_COMMAND is also the code
    // that /upload/chunk keeps out of the log.
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_NAME:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILENAME_EXCED_RANGE:
        return 400;
    default:
        return 500;
    }
}

std::optional<uint64_t> number(const httplib::Request& request, const char* name, uint64_t max = UINT64_MAX)
{
    // A parameter that is absent and one that does not parse both give nullopt, so a handler with
    // an optional parameter asks has_param first.
    auto text = single(request, name);
    return text ? host::parse_number(*text, max) : std::nullopt;
}

std::span<const uint8_t> body_of(const httplib::Request& request)
{
    // A view of the request's own bytes, not a copy: it is valid only as long as the request is.
    return { reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size() };
}

std::string wall_clock(const char* format)
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    // The reentrant form, because say() runs on request threads and on the playback thread at
    // once.
    localtime_r(&now, &local);
    char text[64];
    // Formats must fit 64 bytes with the terminator, as strftime leaves the buffer unspecified
    // otherwise; the longest one used here gives 19 characters.
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// A recording's folder, removed when its download has been sent.
struct ScratchFolder {
    std::filesystem::path path;
    // /record holds the folder by shared_ptr, so its early returns remove it just as the end of
    // the download does. The path stays empty until mkdtemp has succeeded, and then there is
    // nothing to remove.
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

} // namespace

// Adds a line with the time in front to the log and drops the oldest ones beyond k_console_lines.
// It takes m_console_lock itself, so a caller must have released that lock.
void ViewServer::say(const std::string& line)
{
    {
        std::lock_guard guard(m_console_lock);
        m_console.push_back(wall_clock("%H:%M:%S ") + line);
        while (m_console.size() > k_console_lines)
            m_console.pop_front();
    }
    // Called after the lock is released, since view_json() takes the same lock to write out the
    // log.
    take_state();
}

// Returns JSON members without the braces around them, for a caller to place inside an object.
// Everything it calls runs under m_console_lock, so none of it may call say().
std::string ViewServer::view_json()
{
    std::lock_guard guard(m_console_lock);
    std::string json = "\"console\":[";
    bool first = true;
    for (auto& line : m_console) {
        json += (first ? "" : ",") + json_string(line);
        first = false;
    }
    json += "],\"recording\":" + std::string(m_script->recording() ? "true" : "false") + ",\"actions\":"
        + std::to_string(m_script->actions()) + ",\"playing\":" + json_string(m_playing) + ",\"upload_limit\":"
        + std::to_string(m_options.upload_limit) + ",\"chunk\":" + std::to_string(k_upload_chunk);
    return json;
}

// Runs one devsim command and returns when it has ended. Each line goes to the log as it arrives
// and, when `output` is given, is collected there as well. An error means the child could not be
// run to an end; a command that failed by itself comes back as a nonzero status. `args` must not
// be empty, because front() names the command in the log.
host::ErrorOr<int> ViewServer::run_devsim(const std::vector<std::string>& args, std::string* output)
{
    std::string shown = "$ devsim";
    for (auto& word : args)
        shown += " " + shell_quoted(word);
    say(shown);
    auto status = m_children->run(args, [&](const std::string& line) {
        say(line);
        if (output)
            *output += line + "\n";
    });
    if (!status.is_error() && status.value() != 0)
        say("devsim " + args.front() + " ended with status " + std::to_string(status.value()));
    return status;
}

// Starts a clip on a thread of its own and returns without waiting for it to end. A nonempty
// m_playing marks the player as taken, and the thread clears it when the child has ended.
void ViewServer::play(const std::u16string& path)
{
    std::string clip = host::to_utf8(path);
    std::string busy;
    {
        // Test and claim happen under one lock, so of two clips finishing together only one gets
        // the player. The refusal is logged after the block because say() needs the same lock.
        std::lock_guard guard(m_console_lock);
        if (m_playing.empty())
            m_playing = clip;
        else
            busy = m_playing;
    }
    if (!busy.empty()) {
        // Two playbacks would fight over the screen's layer.
        say("not played: " + busy + " is still playing (drop it again when it has ended)");
        return;
    }
    std::vector<std::string> args { "play", clip };
    // The session gets the playback when it is asked for, whereas commands from the buttons are
    // added only after they have succeeded.
    m_script->command(Clock::now(), args, true);
    std::lock_guard guard(m_console_lock);
    // The thread copies `args`, which is gone once play() returns. Its first say() waits until the
    // lock held around emplace_back is released.
    m_background.emplace_back([this, args] {
        std::string shown = "$ devsim play " + shell_quoted(args[1]);
        say(shown);
        // The second callback receives the child's process id, which /cut-power reads from
        // m_player to end the playback.
        auto status = m_children->run(args, [this](const std::string& line) { say(line); }, [this](pid_t pid) {
            std::lock_guard guard(m_console_lock);
            m_player = pid;
        });
        {
            std::lock_guard guard(m_console_lock);
            // Cleared whether the clip ended well or not; until then play() turns every other clip
            // away.
            m_playing.clear();
            m_player = 0;
        }
        if (status.is_error())
            say("cannot play: " + status.error().text());
        else
            say(status.value() == 0 ? "the clip has ended" : "devsim play ended with status " + std::to_string(status.value()));
    });
}

// Registers the handlers on m_http. They run after this function has returned, so they capture the
// local helpers by copy, and the server object must outlive them. Uploads and settings are reached
// under m_device_lock, the log and the player's state under m_console_lock.
void ViewServer::install_console_routes()
{
    // After the last chunk: the log says what happened, the session remembers it, a clip plays.
    auto finished = [this](const Uploads::Finished& done) {
        std::string path = host::to_utf8(done.path);
        say("pushed " + done.name + " to " + path + " (" + std::to_string(done.size) + " bytes)");
        m_script->dropped(Clock::now(), done.name, done.size, path);
        if (done.kind == DropKind::Package)
            say("a firmware package: the launcher finds it at " + path + " when the device boots"
                + (done.note.empty() ? "" : "; " + done.note));
        else if (done.kind == DropKind::Clip)
            play(done.path);
    };
    auto answer_upload = [](httplib::Response& response, uint64_t written, bool done, const std::string& head) {
        // `head` is either empty or a run of members ending in a comma. Empty, with 1024 bytes
        // written, gives {"written":1024,"done":false}.
        response.set_content("{" + head + "\"written\":" + std::to_string(written) + ",\"done\":" + (done ? "true" : "false") + "}",
            "application/json");
    };

    m_http->Post("/upload", [this, finished, answer_upload](const httplib::Request& request, httplib::Response& response) {
        auto name = single(request, "name");
        auto size = number(request, "size");
        // Without a folder parameter the file goes to \NAND\. One that is there but empty, or that
        // single() does not accept, becomes an empty string and is refused below.
        std::string folder = request.has_param("folder") ? single(request, "folder").value_or("") : "\\NAND\\";
        if (!name || !size || folder.empty())
            return refuse(response, 400, "upload takes name, size and folder once each, and the first chunk as its body");
        auto now = Clock::now();
        // A placeholder, so that the result outlives the locked block that assigns it.
        host::ErrorOr<Uploads::Started> started = host::Error::win32(ERROR_GEN_FAILURE);
        {
            // The lock covers the upload's own work only. Logging, and finished(), which may start
            // a playback, come after it is released.
            std::lock_guard guard(m_device_lock);
            started = m_uploads->begin(*name, *size, folder, m_options.upload_limit, body_of(request), now);
        }
        if (started.is_error()) {
            say("not pushed: " + started.error().text());
            return refuse(response, status_of(started.error().code()), started.error().text());
        }
        auto& upload = started.value();
        answer_upload(response, upload.written, upload.finished.has_value(),
            "\"id\":" + std::to_string(upload.id) + ",\"kind\":" + json_string(kind_name(upload.kind)) + ",\"path\":"
                + json_string(host::to_utf8(upload.path)) + ",");
        // A file that fits in the first chunk is complete already, so it gets its follow-up here
        // and needs no /upload/chunk request.
        if (upload.finished)
            finished(*upload.finished);
        else
            say("pushing " + *name + " (" + std::string(kind_name(upload.kind)) + ") to " + host::to_utf8(upload.path));
    });

    m_http->Post("/upload/chunk", [this, finished, answer_upload](const httplib::Request& request, httplib::Response& response) {
        auto id = number(request, "id");
        auto offset = number(request, "offset");
        if (!id || !offset)
            return refuse(response, 400, "a chunk takes id and offset once each, and its bytes as the body");
        host::ErrorOr<Uploads::Progress> progress = host::Error::win32(ERROR_GEN_FAILURE);
        {
            std::lock_guard guard(m_device_lock);
            progress = m_uploads->append(*id, *offset, body_of(request), Clock::now());
        }
        if (progress.is_error()) {
            // ERROR_BAD_COMMAND is answered with 400 but not logged; the log line tells of an
            // upload that was given up.
            if (progress.error().code() != ERROR_BAD_COMMAND)
                say("not pushed, nothing left behind: " + progress.error().text());
            return refuse(response, status_of(progress.error().code()), progress.error().text());
        }
        answer_upload(response, progress.value().written, progress.value().finished.has_value(), "");
        if (progress.value().finished)
            finished(*progress.value().finished);
    });

    m_http->Post("/upload/cancel", [this](const httplib::Request& request, httplib::Response& response) {
        auto id = number(request, "id");
        if (!id)
            return refuse(response, 400, "cancel takes the upload's id");
        bool cancelled;
        {
            std::lock_guard guard(m_device_lock);
            cancelled = m_uploads->cancel(*id);
        }
        if (!cancelled)
            return refuse(response, 400, "no upload " + std::to_string(*id));
        say("upload cancelled, nothing left behind");
        response.set_content("cancelled\n", "text/plain");
    });

    // A devsim command from a button; recorded in the session when it did what it was asked.
    auto command = [this](httplib::Response& response, const std::vector<std::string>& args) {
        // Taken before the command runs, so a command that needs three seconds enters the session
        // at the moment it was asked for, not three seconds late.
        auto asked = Clock::now();
        std::string output;
        auto status = run_devsim(args, &output);
        if (status.is_error())
            return refuse(response, 500, status.error().text());
        // Exit status 2 is answered as a bad request, any other nonzero one as a conflict. The
        // body is what the command printed, so the page can show the reason.
        if (status.value() != 0)
            return refuse(response, status.value() == 2 ? 400 : 409, output.empty() ? "failed" : output);
        m_script->command(asked, args);
        response.set_content(output, "text/plain; charset=utf-8");
    };
    m_http->Post("/boot", [command](const httplib::Request&, httplib::Response& response) { command(response, { "boot" }); });
    m_http->Post("/cut-power", [this, command](const httplib::Request&, httplib::Response& response) {
        // The view's own playback is a process of this device too.
        pid_t player;
        {
            // The id is copied out and the lock released before end(), because the playback thread
            // needs this lock to log and to clear its state.
            std::lock_guard guard(m_console_lock);
            player = m_player;
        }
        // 0 means that no playback is known. The player is ended before cut-power starts.
        if (player > 0)
            m_children->end(player);
        command(response, { "cut-power" });
    });
    m_http->Post("/fault/add", [command](const httplib::Request& request, httplib::Response& response) {
        auto point = single(request, "point");
        // Absent and unreadable differ: without nth the value is 1, while nth=abc gives nullopt
        // and a 400. count and cut work the same way.
        auto nth = request.has_param("nth") ? number(request, "nth") : std::optional<uint64_t>(1);
        auto count = request.has_param("count") ? number(request, "count") : std::optional<uint64_t>(1);
        auto cut = request.has_param("cut") ? single(request, "cut") : std::optional<std::string>("off");
        if (!point || point->empty() || point->size() > 512 || !nth || !count || !cut || (*cut != "on" && *cut != "off"))
            return refuse(response, 400, "fault/add takes point, and nth, count (numbers) and cut (on|off) at most once each");
        // With only point=x this runs `fault add x --nth 1 --count 1`.
        std::vector<std::string> args { "fault", "add", *point, "--nth", std::to_string(*nth), "--count", std::to_string(*count) };
        if (*cut == "on")
            args.push_back("--cut-power");
        command(response, args);
    });
    m_http->Post("/fault/remove", [command](const httplib::Request& request, httplib::Response& response) {
        auto id = number(request, "id");
        if (!id)
            return refuse(response, 400, "fault/remove takes the point's id");
        command(response, { "fault", "remove", std::to_string(*id) });
    });

    // Records into a scratch folder, zips the pictures and sends the zip, all within one request.
    // A failure at any step answers 500, and the scratch folder goes with the last reference to
    // it.
    m_http->Post("/record", [this](const httplib::Request& request, httplib::Response& response) {
        auto seconds = number(request, "seconds", k_most_record_seconds);
        if (!seconds || *seconds == 0)
            return refuse(response, 400, "record takes seconds, 1 to " + std::to_string(k_most_record_seconds));
        auto scratch = std::make_shared<ScratchFolder>();
        // mkdtemp writes the final name over the X's, so this has to be a modifiable string, and
        // it is the real path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "devsim-view-recording-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return refuse(response, 500, "no scratch folder for the recording");
        scratch->path = pattern;
        // The pictures get a subfolder of their own, so that the zip, written beside it, is not
        // inside the folder being packed.
        auto status = run_devsim({ "record", (scratch->path / "pictures").string(), "--seconds", std::to_string(*seconds) });
        if (status.is_error() || status.value() != 0)
            return refuse(response, 500, "the recording failed (the page's log says why)");
        auto zip = scratch->path / "recording.zip";
        if (auto zipped = zip_folder(scratch->path / "pictures", zip); zipped.is_error())
            return refuse(response, 500, zipped.error().text());
        std::error_code ec;
        // The size is given to the content provider up front. A failure here is held in `ec` and
        // checked together with the stream below.
        auto size = std::filesystem::file_size(zip, ec);
        auto input = std::make_shared<std::ifstream>(zip, std::ios::binary);
        if (ec || !*input)
            return refuse(response, 500, "cannot read " + zip.string());
        response.set_header("Content-Disposition", "attachment; filename=\"recording-" + wall_clock("%Y%m%d-%H%M%S") + ".zip\"");
        // Sent from the file; the folder goes when the answer has gone.
        response.set_content_provider(
            size, "application/zip",
            [input](size_t offset, size_t length, httplib::DataSink& sink) {
                // httplib calls this again with a higher offset until the whole size is sent, and
                // each call sends at most 64 KiB: a zip of 150,000 bytes goes as 65,536, 65,536
                // and 18,928.
                std::vector<char> buffer(std::min<size_t>(length, 1 << 16));
                input->seekg(std::streamoff(offset));
                input->read(buffer.data(), std::streamsize(buffer.size()));
                // Returning false ends the transfer, so a file that yields no more bytes cannot
                // keep the provider being called forever.
                return input->gcount() > 0 && sink.write(buffer.data(), size_t(input->gcount()));
            },
            [scratch](bool) {});
    });

    m_http->Post("/script/start", [this](const httplib::Request&, httplib::Response& response) {
        std::vector<std::pair<std::string, std::string>> hardware;
        {
            // The settings are read in one locked block, then given to the script as the state it
            // puts back first.
            std::lock_guard guard(m_device_lock);
            for (auto name : k_script_hardware)
                hardware.emplace_back(name, host::settings::get(name));
        }
        m_script->start(Clock::now(), hardware, wall_clock("%Y-%m-%d %H:%M:%S"));
        say("recording the session as a script");
        response.set_content("recording\n", "text/plain");
    });
    m_http->Post("/script/stop", [this](const httplib::Request&, httplib::Response& response) {
        // Recording stops before the number of actions is read for the log line.
        m_script->stop();
        say("the session's script is ready: " + std::to_string(m_script->actions()) + " actions");
        response.set_content("stopped\n", "text/plain");
    });
    m_http->Get("/script.sh", [this](const httplib::Request&, httplib::Response& response) {
        // The attachment header makes the browser save the script under this name instead of
        // showing it.
        response.set_header("Content-Disposition", "attachment; filename=\"devsim-session.sh\"");
        response.set_content(m_script->text(), "text/x-shellscript; charset=utf-8");
    });
}

} // namespace devsim::view
