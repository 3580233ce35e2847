// The registry's text form (".reg" files, the format is described in host/registry.h): reading one
// line by line, each change applied as it is read inside a single transaction, and writing keys out so that they read
// back to the same registry.
#include <algorithm>
#include <cstdio>
#include <istream>
#include <optional>

#include "host/registry.h"
#include "host/text.h"
#include "registry/key_path.h"
#include "registry/key_store.h"
#include "registry/value_data.h"
#include "winreg.h"

namespace host::registry {

namespace {

constexpr std::string_view k_header = "REGEDIT4";
// Hex data is wrapped before this column, the way registry files are usually laid out.
constexpr size_t k_wrap_column = 77;

// ---------------------------------------------------------------------------------------------
// Reading

struct Change {
    enum class Kind {
        CreateKey,
        DeleteKey,
        SetValue,
        DeleteValue,
    };
    Kind kind;
    size_t line;
    KeyPath key;
    std::u16string value_name;
    uint32_t type { REG_NONE };
    std::vector<uint8_t> data;
};

// One line of the file after continuation lines were joined, with the number of its first line.
struct Line {
    size_t number;
    std::string text;
};

Error line_error(size_t line, const std::string& message)
{
    return Error::win32(ERROR_INVALID_DATA, "line " + std::to_string(line) + ": " + message);
}

std::string_view trim_right(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string_view trim_left(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// The longest logical line read: far more than any value a device keeps (a 4 MiB binary value
// written as hex), and it keeps a file that is no registry file from being read whole.
constexpr size_t k_max_line = 16 * 1024 * 1024;

// Physical lines of the file, one at a time, from a text in memory or from a stream; nothing ahead
// of the current line is held.
class PhysicalLines {
public:
    explicit PhysicalLines(std::string_view text)
        : m_text(text)
        , m_done(text.empty())
    {
    }
    explicit PhysicalLines(std::istream& stream)
        : m_stream(&stream)
    {
    }

    // The next line without its LF into `line`; false at the end. A line longer than k_max_line, or
    // holding a NUL byte, is an error: no registry file has one.
    ErrorOr<bool> next(std::string& line, size_t number)
    {
        line.clear();
        if (!m_stream) {
            if (m_done)
                return false;
            auto end = m_text.find('\n');
            if (std::min(end, m_text.size()) > k_max_line)
                return line_error(number, "a line of more than 16 MiB: this is no registry file");
            line.assign(m_text.substr(0, end));
            m_text = end == std::string_view::npos ? std::string_view() : m_text.substr(end + 1);
            m_done = m_text.empty();
        } else {
            int c = 0;
            bool any = false;
            while ((c = m_stream->get()) != std::char_traits<char>::eof()) {
                any = true;
                if (c == '\n')
                    break;
                if (c == 0)
                    return line_error(number, "a NUL byte: this is no registry file");
                if (line.size() >= k_max_line)
                    return line_error(number, "a line of more than 16 MiB: this is no registry file");
                line += char(c);
            }
            if (!any)
                return false;
        }
        if (line.find('\0') != std::string::npos)
            return line_error(number, "a NUL byte: this is no registry file");
        return true;
    }

private:
    std::string_view m_text;
    std::istream* m_stream { nullptr };
    bool m_done { false };
};

// Joins continuation lines (a trailing backslash) into logical lines. Comments never continue.
class LogicalLines {
public:
    explicit LogicalLines(PhysicalLines& physical)
        : m_physical(physical)
    {
    }

    ErrorOr<bool> next(Line& out)
    {
        std::string physical;
        bool continuing = false;
        out.text.clear();
        for (;;) {
            if (!TRY(m_physical.next(physical, m_number + 1)))
                return continuing;
            ++m_number;
            auto trimmed = trim_right(physical);
            if (m_number == 1 && trimmed.starts_with("\xEF\xBB\xBF"))
                trimmed.remove_prefix(3);
            if (continuing) {
                out.text += trim_left(trimmed);
                if (out.text.size() > k_max_line)
                    return line_error(out.number, "a line of more than 16 MiB: this is no registry file");
            } else {
                out.number = m_number;
                out.text.assign(trimmed);
            }
            continuing = !out.text.starts_with(";") && out.text.ends_with("\\");
            if (!continuing)
                return true;
            out.text.pop_back();
        }
    }

    size_t last_number() const { return m_number; }

private:
    PhysicalLines& m_physical;
    size_t m_number { 0 };
};

// Reads a quoted text starting at text[0] == '"'; `rest` receives what follows the closing quote.
ErrorOr<std::string> parse_quoted(std::string_view text, size_t line, std::string_view& rest)
{
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            rest = text.substr(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= text.size())
                break;
            char escaped = text[++i];
            if (escaped != '\\' && escaped != '"')
                return line_error(line, std::string("unknown escape \\") + escaped + " in a quoted text (write \\\\ for a backslash)");
            out += escaped;
            continue;
        }
        out += c;
    }
    return line_error(line, "a quoted text has no closing quote");
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 1 to `max_digits` hex digits making up all of `text`.
std::optional<uint32_t> parse_hex_number(std::string_view text, size_t max_digits)
{
    if (text.empty() || text.size() > max_digits)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        int digit = hex_digit(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | uint32_t(digit);
    }
    return value;
}

// "01,02,ff": bytes of one or two hex digits separated by commas; nothing at all is no bytes.
ErrorOr<std::vector<uint8_t>> parse_hex_bytes(std::string_view text, size_t line)
{
    std::vector<uint8_t> bytes;
    text = trim_left(trim_right(text));
    if (text.empty())
        return bytes;
    while (true) {
        auto comma = text.find(',');
        auto token = trim_left(trim_right(text.substr(0, comma)));
        if (token.empty() && comma == std::string_view::npos)
            break; // a trailing comma
        auto byte = parse_hex_number(token, 2);
        if (!byte)
            return line_error(line, "\"" + std::string(token) + "\" is not a hex byte");
        bytes.push_back(uint8_t(*byte));
        if (comma == std::string_view::npos)
            break;
        text = text.substr(comma + 1);
    }
    return bytes;
}

// What follows the '=' of a value line.
ErrorOr<Change> parse_data(std::string_view text, size_t line)
{
    Change change { Change::Kind::SetValue, line, {}, {} };
    text = trim_left(text);
    if (text == "-") {
        change.kind = Change::Kind::DeleteValue;
        return change;
    }
    if (text.starts_with("\"")) {
        std::string_view rest;
        auto string = TRY(parse_quoted(text, line, rest));
        if (!trim_left(rest).empty())
            return line_error(line, "unexpected text after the quoted value: " + std::string(rest));
        change.type = REG_SZ;
        change.data = sz_bytes(from_utf8(string));
        return change;
    }
    if (text.starts_with("dword:")) {
        auto number = parse_hex_number(text.substr(6), 8);
        if (!number)
            return line_error(line, "dword data must be 1 to 8 hex digits: " + std::string(text));
        change.type = REG_DWORD;
        change.data = dword_bytes(*number);
        return change;
    }
    if (text.starts_with("hex:")) {
        change.type = REG_BINARY;
        change.data = TRY(parse_hex_bytes(text.substr(4), line));
        return change;
    }
    if (text.starts_with("hex(")) {
        auto close = text.find("):");
        auto type = close == std::string_view::npos ? std::nullopt : parse_hex_number(text.substr(4, close - 4), 8);
        if (!type)
            return line_error(line, "typed hex data must start with hex(TYPE): with TYPE in hex");
        change.type = *type;
        change.data = TRY(parse_hex_bytes(text.substr(close + 2), line));
        return change;
    }
    return line_error(line, "unknown value data (\"text\", dword:, hex:, hex(TYPE): or -): " + std::string(text));
}

// Lines end at LF, so a CR inside one would become part of a name that no file can write back
// (export refuses names with line breaks).
constexpr const char* k_name_with_cr = "a name cannot hold a line break (CR)";

// Reads the file a logical line at a time; each line that changes the registry gives one Change.
class Parser {
public:
    // The change a line asks for; none for the header, blank lines and comments.
    ErrorOr<std::optional<Change>> feed(size_t number, std::string_view text)
    {
        // Names and texts are UTF-8: bytes that are not are refused rather than guessed at.
        if (!is_valid_utf8(text))
            return line_error(number, "the line is not valid UTF-8");
        std::string_view line = trim_left(text);
        if (line.empty() || line.starts_with(";"))
            return std::optional<Change>();
        if (!m_seen_header) {
            if (line != k_header)
                return line_error(number, "the file must start with the line " + std::string(k_header));
            m_seen_header = true;
            return std::optional<Change>();
        }
        if (line.starts_with("[")) {
            if (!line.ends_with("]"))
                return line_error(number, "a key line must end with ]");
            auto name = line.substr(1, line.size() - 2);
            if (name.find('\r') != std::string_view::npos)
                return line_error(number, k_name_with_cr);
            bool deleting = name.starts_with("-");
            if (deleting)
                name.remove_prefix(1);
            auto path = parse_key_path(name);
            if (path.is_error())
                return line_error(number, path.error().text());
            Change change { deleting ? Change::Kind::DeleteKey : Change::Kind::CreateKey, number, path.value(), {} };
            if (deleting && path.value().parts.empty())
                return line_error(number, "a hive cannot be deleted");
            m_current = deleting ? std::nullopt : std::optional<KeyPath>(path.release_value());
            return std::optional<Change>(std::move(change));
        }
        if (line.starts_with("\"") || line.starts_with("@")) {
            std::string name;
            std::string_view rest;
            if (line.starts_with("@")) {
                rest = line.substr(1);
            } else {
                name = TRY(parse_quoted(line, number, rest));
                if (name.find('\r') != std::string::npos)
                    return line_error(number, k_name_with_cr);
            }
            rest = trim_left(rest);
            if (!rest.starts_with("="))
                return line_error(number, "expected = after the value name");
            if (!m_current)
                return line_error(number, "a value line needs a [key] line before it");
            auto change = TRY(parse_data(rest.substr(1), number));
            change.key = *m_current;
            change.value_name = from_utf8(name);
            return std::optional<Change>(std::move(change));
        }
        return line_error(number, "expected a [key] line, a value line or a ; comment: " + std::string(line));
    }

    ErrorOr<void> finish(size_t last_line) const
    {
        if (!m_seen_header)
            return line_error(last_line == 0 ? 1 : last_line, "the file must start with the line " + std::string(k_header));
        return {};
    }

private:
    bool m_seen_header { false };
    std::optional<KeyPath> m_current; // the key value lines go to; none after a deletion line
};

ErrorOr<void> apply(const Change& change)
{
    switch (change.kind) {
    case Change::Kind::CreateKey:
        TRY(store::create_key(change.key.hive, change.key.parts));
        return {};
    case Change::Kind::DeleteKey: {
        // Deleting what is not there leaves the registry as the file wants it.
        auto key = store::find_key(change.key.hive, change.key.parts);
        if (key.is_error())
            return key.error().code() == ERROR_FILE_NOT_FOUND ? ErrorOr<void>() : key.release_error();
        return store::delete_key(key.value());
    }
    case Change::Kind::SetValue: {
        auto key = TRY(store::create_key(change.key.hive, change.key.parts));
        return store::set_value(key.id, change.value_name, change.type, change.data);
    }
    case Change::Kind::DeleteValue: {
        auto key = store::find_key(change.key.hive, change.key.parts);
        if (key.is_error())
            return key.error().code() == ERROR_FILE_NOT_FOUND ? ErrorOr<void>() : key.release_error();
        auto deleted = store::delete_value(key.value(), change.value_name);
        if (deleted.is_error() && deleted.error().code() != ERROR_FILE_NOT_FOUND)
            return deleted;
        return {};
    }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The text of REG_SZ data when it can be written back as a quoted text unchanged: exactly one
// terminator at the end, no line breaks, and UTF-16 that survives the trip through UTF-8.
std::optional<std::string> writable_text(std::span<const uint8_t> data)
{
    if (data.size() < 2 || data.size() % 2 != 0)
        return std::nullopt;
    auto text = utf16_of(data);
    if (text.back() != u'\0')
        return std::nullopt;
    text.pop_back();
    if (text.find_first_of(std::u16string_view(u"\0\r\n", 3)) != std::u16string::npos)
        return std::nullopt;
    auto utf8 = to_utf8(text);
    if (from_utf8(utf8) != text)
        return std::nullopt;
    return utf8;
}

std::string hex_prefix(uint32_t type)
{
    if (type == REG_BINARY)
        return "hex:";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "hex(%x):", type);
    return buffer;
}

// `prefix` is what stands before the data on the first line; 0 disables wrapping.
std::string data_form(const Value& value, size_t prefix, size_t wrap_column)
{
    if (value.type == REG_SZ) {
        if (auto text = writable_text(value.data))
            return quoted(*text);
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", dword_of(value.data));
        return buffer;
    }
    std::string out = hex_prefix(value.type);
    size_t column = prefix + out.size();
    for (size_t i = 0; i < value.data.size(); ++i) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02x", value.data[i]);
        out += buffer;
        column += 2;
        if (i + 1 < value.data.size()) {
            out += ',';
            ++column;
            if (wrap_column && column + 3 > wrap_column) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    return out;
}

// A name with a line break has no form in a line-based file.
ErrorOr<void> require_one_line(std::string_view name, std::string_view key)
{
    if (name.find_first_of("\r\n") == std::string_view::npos)
        return {};
    return Error::win32(ERROR_INVALID_DATA, "cannot write a name with a line break under " + std::string(key));
}

std::string value_line(const Value& value)
{
    std::string name = value.name.empty() ? "@" : quoted(value.name);
    return name + "=" + data_form(value, name.size() + 1, k_wrap_column) + "\n";
}

std::string path_text(const std::vector<std::u16string>& names)
{
    std::string out;
    for (auto& name : names) {
        if (!out.empty())
            out += '\\';
        out += to_utf8(name);
    }
    return out;
}

// Writes the key and every key below it, depth first with subkeys sorted. A hive without values
// gets no line of its own: its subkeys' lines create everything needed.
ErrorOr<void> write_tree(store::KeyId top, std::string& out)
{
    struct Pending {
        store::KeyId id;
        std::string path;
    };
    std::vector<Pending> stack { { top, path_text(TRY(store::key_names(top))) } };
    while (!stack.empty()) {
        auto [id, path] = std::move(stack.back());
        stack.pop_back();
        TRY(require_one_line(path, path));
        auto values = TRY(store::values(id));
        if (!store::is_hive(id) || !values.empty()) {
            out += "[" + path + "]\n";
            for (auto& stored : values) {
                Value value { to_utf8(stored.name), stored.type, std::move(stored.data) };
                TRY(require_one_line(value.name, path));
                out += value_line(value);
            }
            out += "\n";
        }
        auto subkeys = TRY(store::subkeys(id));
        for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it)
            stack.push_back({ it->id, path + "\\" + to_utf8(it->name) });
    }
    return {};
}

} // namespace

namespace {

// Each change is applied as soon as its line is read, inside one transaction: memory stays that of
// one line whatever the file's size, the first line that cannot be one stops the reading, and an
// error anywhere still leaves the registry as it was.
ErrorOr<void> import_lines(PhysicalLines& physical)
{
    return store::write_transaction([&]() -> ErrorOr<void> {
        LogicalLines lines(physical);
        Parser parser;
        Line line;
        while (TRY(lines.next(line))) {
            auto change = TRY(parser.feed(line.number, line.text));
            if (!change)
                continue;
            auto applied = apply(*change);
            if (applied.is_error())
                return line_error(change->line, applied.error().describe());
        }
        return parser.finish(lines.last_number());
    });
}

} // namespace

ErrorOr<void> import_text(std::string_view text)
{
    PhysicalLines physical(text);
    return import_lines(physical);
}

ErrorOr<void> import_stream(std::istream& stream)
{
    PhysicalLines physical(stream);
    return import_lines(physical);
}

ErrorOr<std::string> export_text(std::optional<std::string_view> key)
{
    std::string out = std::string(k_header) + "\n\n";
    std::optional<KeyPath> path;
    if (key)
        path = TRY(parse_key_path(*key));
    TRY(store::read_transaction([&]() -> ErrorOr<void> {
        if (!path) {
            for (auto hive : { store::ClassesRoot, store::CurrentUser, store::LocalMachine, store::Users })
                TRY(write_tree(hive, out));
            return {};
        }
        auto id = store::find_key(path->hive, path->parts);
        if (id.is_error())
            return id.error().code() == ERROR_FILE_NOT_FOUND ? Error::win32(ERROR_FILE_NOT_FOUND, "no key " + std::string(*key))
                                                             : id.release_error();
        return write_tree(id.value(), out);
    }));
    return out;
}

std::string type_name(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
        return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
        return "REG_LINK";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    }
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "type 0x%08x", type);
    return buffer;
}

std::string data_text(const Value& value) { return data_form(value, 0, 0); }

} // namespace host::registry
