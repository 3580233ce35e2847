// The state beside the screen, as JSON for the page.
#include "view/view_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "host/device.h"
#include "host/faults.h"
#include "host/process.h"
#include "host/settings.h"

namespace devsim::view {

namespace {

// The settings the page shows; "power" is the state the device's own power-off leaves.
constexpr std::string_view k_shown_settings[] = { "power", "ac", "cable", "powerkey", "sd", "usb-client",
    "usb-clients", "lang" };

// Enough for k_log_lines lines of the programs' usual length; a longer line is cut at the front.
constexpr off_t k_log_tail_bytes = 16384;

// Length of the UTF-8 sequence starting at text[at], 0 when it is not one (over-long forms,
// surrogates and values past U+10FFFF included).
size_t utf8_length(std::string_view text, size_t at)
{
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and fail every
    // range test below.
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    uint8_t lead = byte(at);
    size_t length;
    uint32_t value;
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only begin over-long forms, so two-byte leads start at C2. Stray
    // continuation bytes (80 to BF) match no branch and end in the 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // counts as invalid.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    // Indexed by length. E0 80 80 passes the byte tests but decodes to 0, below 0x800, and is
    // refused as over-long.
    static constexpr uint32_t k_smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (value < k_smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Oldest line first. A log that cannot be opened or read gives an empty list, not an error.
std::vector<std::string> log_tail()
{
    std::vector<std::string> lines;
    int fd = ::open((host::log_dir() / "debug.log").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return lines;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // Only the end of the file is read, however large it is: at 20000 bytes, reading starts at
        // 3616.
        off_t from = info.st_size > k_log_tail_bytes ? info.st_size - k_log_tail_bytes : 0;
        text.resize(size_t(info.st_size - from));
        ssize_t got = ::pread(fd, text.data(), text.size(), from);
        // The file can shrink between fstat and pread. Cutting to what was read keeps the zero
        // bytes from resize out of the lines.
        text.resize(got > 0 ? size_t(got) : 0);
        // A tail that starts inside a line starts at the next whole one.
        if (from > 0) {
            auto first = text.find('\n');
            text.erase(0, first == std::string::npos ? text.size() : first + 1);
        }
    }
    ::close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts, while a final newline adds no empty line
        // after it.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // The size test also keeps lines.end() - k_log_lines from pointing before the first line.
    if (lines.size() > k_log_lines)
        lines.erase(lines.begin(), lines.end() - k_log_lines);
    return lines;
}

} // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        char c = text[at];
        size_t length = utf8_length(text, at);
        // Only one byte is skipped, so decoding picks up again at the next valid character: E2 82
        // 41 becomes two replacement characters and then A.
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        ++at;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Control characters, and '<' so no text can close the page's script.
            if (uint8_t(c) < 0x20 || c == 0x7F || c == '<') {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Built by plain concatenation, so every text value has to pass through json_string. view_fields
// is inserted as it stands and must already be valid JSON members, without the outer braces.
std::string state_json(std::string_view view_fields)
{
    std::string json = "{\"settings\":{";
    bool first = true;
    for (auto name : k_shown_settings) {
        json += (first ? "" : ",") + json_string(name) + ":" + json_string(host::settings::get(name));
        first = false;
    }
    json += "},\"programs\":[";
    first = true;
    // A failed listing leaves the array empty and the rest of the object intact.
    if (auto records = host::process::list(); !records.is_error()) {
        for (auto& record : records.value()) {
            if (!record.running)
                continue;
            json += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(record.id) + ",\"path\":"
                + json_string(record.path) + ",\"command_line\":" + json_string(record.command_line)
                + ",\"started\":" + json_string(record.started) + "}";
            // Cleared only once a record is written, so skipped records at the front leave no
            // stray comma.
            first = false;
        }
    }
    json += "],\"log\":[";
    first = true;
    for (auto& line : log_tail()) {
        json += (first ? "" : ",") + json_string(line);
        first = false;
    }
    json += "],\"faults\":[";
    first = true;
    if (auto faults = host::faults::list(); !faults.is_error()) {
        for (auto& fault : faults.value()) {
            json += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(fault.id) + ",\"point\":" + json_string(fault.point)
                + ",\"nth\":" + std::to_string(fault.nth) + ",\"count\":" + std::to_string(fault.count) + ",\"seen\":"
                + std::to_string(fault.seen) + ",\"fired\":" + std::to_string(fault.fired) + ",\"cut\":"
                + (fault.cut_power ? "true" : "false") + "}";
            first = false;
        }
    }
    json += "]";
    if (!view_fields.empty())
        json += ",\"view\":{" + std::string(view_fields) + "}";
    return json + "}";
}

} // namespace devsim::view
