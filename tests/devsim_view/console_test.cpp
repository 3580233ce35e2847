// The page as the player's console, below the browser: what a dropped file is and where it goes,
// uploads through the view onto this program's device (chunks, the limit, a full storage with
// nothing left behind), and the session script's lines for taps, holds and drops.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "test_device.h"
#include "host/text.h"
#include "view/devsim_child.h"
#include "view/dropped_file.h"
#include "view/session_script.h"
#include "view_fixture.h"

namespace {

using namespace std::chrono_literals;
using devsim::view::DropKind;
using test::ViewServerTest;

std::vector<uint8_t> package_head(const std::u16string& model, uint32_t data_length)
{
    std::vector<uint8_t> bytes(76, 0);
    std::memcpy(bytes.data(), model.data(), model.size() * 2);
    std::memcpy(bytes.data() + 60, &data_length, 4);
    return bytes;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return { text.begin(), text.end() }; }

TEST(DroppedFile, KindAndDestination)
{
    std::vector<uint8_t> ts(3 * 188 + 10, 0);
    ts[0] = ts[188] = ts[376] = 0x47;
    struct Case {
        const char* what;
        std::vector<uint8_t> first;
        std::string name;
        uint32_t product;
        uint64_t size;
        DropKind kind;
        std::u16string path; // empty: refused
        bool note;
    };
    const Case cases[] = {
        { "Q8 package on a Q8", package_head(u"TAVRO Q8", 100), "fw.bin", 0x2201, 176, DropKind::Package, u"\\NAND\\TAVRO_Q8_FW.bin", false },
        { "Q8 package on a Q8 of the other identifier", package_head(u"TAVRO Q8", 100), "x", 0x2203, 176, DropKind::Package,
            u"\\NAND\\TAVRO_Q8_FW.bin", false },
        { "K7 package on a K7", package_head(u"TAVRO K7", 0), "k7.bin", 0x2207, 76, DropKind::Package, u"\\NAND\\TAVRO_K7_FW.bin", false },
        { "Q8S package on a Q8: where the Q8 looks, with a warning", package_head(u"TAVRO Q8S", 100), "fw.bin", 0x2201, 176,
            DropKind::Package, u"\\NAND\\TAVRO_Q8_FW.bin", true },
        { "package whose size is not its header's", package_head(u"TAVRO Q8", 100), "fw.bin", 0x2201, 177, DropKind::Package,
            u"\\NAND\\TAVRO_Q8_FW.bin", true },
        { "model in another case is no package", package_head(u"tavro q8", 100), "fw.bin", 0x2201, 176, DropKind::Other,
            u"\\SD Card\\docs\\fw.bin", false },
        { "package on a device of no known product", package_head(u"TAVRO Q8", 100), "fw.bin", 0x1234, 176, DropKind::Package, u"", false },
        { "MP4", bytes_of(std::string_view("\0\0\0\x20" "ftypisom", 12)), "film.mp4", 0x2201, 1000, DropKind::Clip, u"\\NAND\\film.mp4", false },
        { "Matroska", bytes_of("\x1A\x45\xDF\xA3...."), "film.mkv", 0x2201, 1000, DropKind::Clip, u"\\NAND\\film.mkv", false },
        { "transport stream", ts, "tv.ts", 0x2201, 1000, DropKind::Clip, u"\\NAND\\tv.ts", false },
        { "H.264 elementary stream", bytes_of(std::string_view("\0\0\0\1\x67\x42", 6)), "a.264", 0x2201, 6, DropKind::Clip, u"\\NAND\\a.264", false },
        { "text to the chosen folder", bytes_of("hello"), "notes.txt", 0x2201, 5, DropKind::Other, u"\\SD Card\\docs\\notes.txt", false },
        { "a name that is a path", bytes_of("hello"), "..\\boot.ini", 0x2201, 5, DropKind::Other, u"", false },
        { "a name with a slash", bytes_of("hello"), "a/b", 0x2201, 5, DropKind::Other, u"", false },
        { "no name", bytes_of("hello"), "", 0x2201, 5, DropKind::Other, u"", false },
    };
    for (size_t index = 0; index < std::size(cases); ++index) {
        auto& c = cases[index];
        DropKind kind = devsim::view::sniff_kind(c.first);
        EXPECT_EQ(kind, c.kind) << "case " << index << " (" << c.what << ")";
        auto where = devsim::view::destination_of(kind, c.first, c.name, "\\SD Card\\docs", c.product, c.size);
        if (c.path.empty()) {
            EXPECT_FALSE(where.destination) << "case " << index << " (" << c.what << ")";
            EXPECT_FALSE(where.error.empty()) << "case " << index << " (" << c.what << ")";
            continue;
        }
        ASSERT_TRUE(where.destination) << "case " << index << " (" << c.what << "): " << where.error;
        EXPECT_EQ(host::to_utf8(where.destination->path), host::to_utf8(c.path)) << "case " << index << " (" << c.what << ")";
        EXPECT_EQ(!where.destination->note.empty(), c.note) << "case " << index << " (" << c.what << "): " << where.destination->note;
    }
}

class UploadTest : public ViewServerTest {
protected:
    httplib::Result send(const std::string& path, const std::string& body)
    {
        return client().Post(with_token(path).c_str(), body, "application/octet-stream");
    }
};

TEST_F(UploadTest, ChunksArriveInOrderAndNothingIsLeftOfARefusal)
{
    ASSERT_FALSE(host::settings::set("storage", "4G").is_error());
    // An ordinary file in two chunks, into a folder the upload makes.
    std::string content = std::string(devsim::view::k_upload_chunk, 'a') + "tail";
    auto first = send("/upload?name=data.bin&size=" + std::to_string(content.size()) + "&folder=%5CNAND%5Cnew%5C",
        content.substr(0, devsim::view::k_upload_chunk));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_NE(first->body.find("\"kind\":\"file\",\"path\":\"\\\\NAND\\\\new\\\\data.bin\""), std::string::npos) << first->body;
    auto id = first->body.substr(first->body.find("\"id\":") + 5);
    id = id.substr(0, id.find(','));
    // A chunk out of order is refused and changes nothing.
    auto wrong = send("/upload/chunk?id=" + id + "&offset=5", "tail");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    auto last = send("/upload/chunk?id=" + id + "&offset=" + std::to_string(devsim::view::k_upload_chunk), "tail");
    ASSERT_TRUE(last);
    ASSERT_EQ(last->status, 200) << last->body;
    EXPECT_NE(last->body.find("\"done\":true"), std::string::npos);
    EXPECT_EQ(test::read_host_file(test::host_path("\\NAND\\new\\data.bin")), content);

    struct Refusal {
        const char* what;
        std::string storage;
        std::string query;
        int status;
        const char* says;
    };
    const Refusal refusals[] = {
        { "larger than the free storage", "3M", "name=big.bin&size=4194304&folder=%5CNAND%5Cdeep%5Cer%5C", 507, "disk full (error 112)" },
        { "larger than the view takes", "4G", "name=huge.bin&size=" + std::to_string((512ull << 20) + 1) + "&folder=%5CNAND%5Cdeep%5Cer%5C",
            413, "up to 512 MiB" },
        { "no size", "4G", "name=x.bin&folder=%5CNAND%5C", 400, "size" },
    };
    for (auto& refusal : refusals) {
        ASSERT_FALSE(host::settings::set("storage", refusal.storage).is_error());
        auto before = std::filesystem::exists(test::host_path("\\NAND\\deep"));
        auto result = send("/upload?" + refusal.query, std::string(1000, 'x'));
        ASSERT_TRUE(result) << refusal.what;
        EXPECT_EQ(result->status, refusal.status) << refusal.what << ": " << result->body;
        EXPECT_NE(result->body.find(refusal.says), std::string::npos) << refusal.what << ": " << result->body;
        EXPECT_FALSE(before);
        EXPECT_FALSE(std::filesystem::exists(test::host_path("\\NAND\\deep"))) << refusal.what << ": a folder was left behind";
    }
    ASSERT_FALSE(host::settings::set("storage", "4G").is_error());

    // A cancelled upload leaves nothing either.
    auto started = send("/upload?name=gone.bin&size=2000000&folder=%5CNAND%5C", std::string(1000, 'g'));
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body;
    EXPECT_TRUE(std::filesystem::exists(test::host_path("\\NAND\\gone.bin")));
    auto cancel_id = started->body.substr(started->body.find("\"id\":") + 5);
    cancel_id = cancel_id.substr(0, cancel_id.find(','));
    auto cancelled = send("/upload/cancel?id=" + cancel_id, "");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, 200);
    EXPECT_FALSE(std::filesystem::exists(test::host_path("\\NAND\\gone.bin")));
}

host::session::ScreenWindow window(uint32_t handle, RECT rect) { return { handle, 1, u"p", u"c", u"t", rect, true }; }
host::session::ScreenText text(uint32_t handle, RECT rect, std::u16string words) { return { handle, rect, std::move(words) }; }

TEST(SessionScript, TextUnderTheFinger)
{
    // A box over a full-screen window; both draw texts, the box says OK twice over.
    std::vector<host::session::ScreenWindow> windows { window(2, { 200, 150, 600, 330 }), window(1, { 0, 0, 800, 480 }) };
    std::vector<host::session::ScreenText> texts {
        text(2, { 300, 280, 360, 310 }, u"OK"),
        text(2, { 220, 160, 580, 200 }, u"Firmware file found.\nUpgrade?"),
        text(1, { 0, 0, 800, 40 }, u"Main menu"),
        text(1, { 250, 160, 400, 180 }, u"Hidden under the box"),
    };
    using devsim::view::text_at;
    EXPECT_EQ(text_at(windows, texts, 330, 295), std::optional<std::string>("OK"));
    EXPECT_EQ(text_at(windows, texts, 300, 170), std::optional<std::string>("Firmware file found.\\nUpgrade?"));
    EXPECT_EQ(text_at(windows, texts, 10, 10), std::optional<std::string>("Main menu"));
    EXPECT_EQ(text_at(windows, texts, 210, 250), std::nullopt) << "in the box, on no text";
    texts.push_back(text(1, { 700, 400, 760, 430 }, u"OK"));
    EXPECT_EQ(text_at(windows, texts, 330, 295), std::nullopt) << "OK is on screen twice";
}

TEST(SessionScript, ActionsBecomeCommandsWithTheirWaits)
{
    devsim::view::SessionScript script;
    auto t = std::chrono::steady_clock::time_point {};
    script.start(t, { { "ac", "off" }, { "lang", "0x0409" } }, "2025-01-01 12:00:00");
    script.dropped(t + 1s, "TAVRO Q8.bin", 1234, "\\NAND\\TAVRO_Q8_FW.bin");
    script.command(t + 2s, { "boot" });
    script.press(t + 5s, 330, 295, std::string("OK"));
    script.release(t + 5s + 100ms, 331, 296, std::string("OK"));
    script.press(t + 6s, 10, 400, std::nullopt);
    script.release(t + 6s + 100ms, 11, 401, std::nullopt);
    script.press(t + 7s, 100, 100, std::nullopt);
    script.release(t + 9s + 500ms, 300, 100, std::nullopt);
    script.command(t + 10s, { "set", "powerkey", "on" });
    script.command(t + 11s, { "play", "\\NAND\\it's.mp4" }, true);
    script.stop();
    script.command(t + 20s, { "boot" }); // after the recording: not in it
    const std::string expected_lines[] = {
        "\"$DEVSIM\" set ac off\n\"$DEVSIM\" set lang 0x0409\n",
        "sleep 1.0\n[ \"$(wc -c < \"$FILES\"/'TAVRO Q8.bin')\" -eq 1234 ]",
        "\"$DEVSIM\" push \"$FILES\"/'TAVRO Q8.bin' '\\NAND\\TAVRO_Q8_FW.bin'\nsleep 1.0\n\"$DEVSIM\" boot\nsleep 3.0\n",
        "\"$DEVSIM\" wait-text OK --timeout 60\n\"$DEVSIM\" tap-text OK\nsleep 0.9\n\"$DEVSIM\" tap 10 400\nsleep 0.9\n",
        "\"$DEVSIM\" press 100 100\nsleep 2.5\n\"$DEVSIM\" release 300 100\nsleep 0.5\n\"$DEVSIM\" set powerkey on\n",
        "sleep 1.0\n\"$DEVSIM\" play '\\NAND\\it'\\''s.mp4' &\nwait",
    };
    auto text = script.text();
    EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
    size_t at = 0;
    for (auto& expected : expected_lines) {
        auto found = text.find(expected, at);
        EXPECT_NE(found, std::string::npos) << "missing, in order:\n" << expected << "\nin:\n" << text;
        if (found != std::string::npos)
            at = found + expected.size();
    }
    EXPECT_EQ(text.find("boot", text.find("wait-text")), std::string::npos);
    EXPECT_EQ(script.actions(), 7u);
}

} // namespace

namespace {

// Whether a devsim-media of the device at `root` still runs.
bool media_program_runs_on(const std::filesystem::path& root)
{
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (line.find("devsim-media") != std::string::npos && line.find(root.string()) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// The view ends its children when it ends: a clip it plays (devsim play, which runs devsim-media)
// stops then, rather than playing on to its end with the view waiting for it.
TEST(DevsimChildren, EndingThemEndsAPlaybackToo)
{
    auto root = test::device_root() / "player";
    std::string devsim = std::string(TAVRO_BIN_DIR) + "/devsim";
    ASSERT_EQ(std::system(("'" + devsim + "' init '" + root.string() + "' >/dev/null 2>&1").c_str()), 0);
    auto clip = test::device_root() / "long.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=5 -t 600 "
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '"
                           + clip.string() + "'")
                              .c_str()),
        0);
    auto children = std::make_unique<devsim::view::DevsimChildren>(devsim, root);
    std::atomic<bool> playing { false };
    std::thread player([&] {
        (void)children->run({ "play", clip.string() }, [&](const std::string& line) {
            if (line.rfind("stream ", 0) == 0)
                playing = true;
        });
    });
    auto wait_for = [](const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + 60s; !done() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        return done();
    };
    EXPECT_TRUE(wait_for([&] { return playing.load(); })) << "the clip never began to play";
    std::atomic<bool> ended { false };
    std::thread ender([&] {
        children.reset();
        ended = true;
    });
    EXPECT_TRUE(wait_for([&] { return ended.load(); })) << "the view still waits for its playback a minute after ending it";
    // Whatever the outcome, the device's programs end before its folder goes.
    ASSERT_EQ(std::system(("'" + devsim + "' -C '" + root.string() + "' cut-power >/dev/null 2>&1").c_str()), 0);
    ender.join();
    player.join();
    EXPECT_FALSE(media_program_runs_on(root));
    std::filesystem::remove_all(root);
}
