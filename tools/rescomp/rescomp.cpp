// rescomp: compiles a program's resource script (menus, accelerator tables, string tables, dialogs)
// into a C++ source that registers them with the platform before WinMain runs.
//
//   rescomp SCRIPT.rc OUTPUT.cpp [-I FOLDER ...]
//
// The script is UTF-8 in the device's resource-script language, the part of it our programs use:
//   #include "file.h"        only its #define NAME NUMBER lines are read (shared with the C++ code)
//   #define NAME NUMBER
//   ID MENU BEGIN POPUP "text" BEGIN MENUITEM "text", ID [, GRAYED|CHECKED|...] | MENUITEM SEPARATOR END END
//   ID ACCELERATORS BEGIN "C"|"^C"|VK_NAME|NUMBER, ID [, VIRTKEY|ASCII|CONTROL|SHIFT|ALT|NOINVERT] END
//   STRINGTABLE BEGIN ID "text" ... END
//   ID DIALOG[EX] x, y, cx, cy  STYLE s | EXSTYLE s | CAPTION "text" | FONT size, "face"[, ...]
//       BEGIN LTEXT|CTEXT|RTEXT|PUSHBUTTON|DEFPUSHBUTTON "text", ID, x, y, cx, cy [, style [, exstyle]] END
// Anything else is an error with its line, so a resource never goes missing without a word. BEGIN and
// END may be written { and }. Style expressions are names and numbers joined with | (NOT name drops one).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ==== Names the scripts use ====
const std::map<std::string, long long> k_known = {
    // window styles
    { "WS_OVERLAPPED", 0 }, { "WS_POPUP", 0x80000000 }, { "WS_CHILD", 0x40000000 }, { "WS_VISIBLE", 0x10000000 },
    { "WS_DISABLED", 0x08000000 }, { "WS_CAPTION", 0x00C00000 }, { "WS_BORDER", 0x00800000 },
    { "WS_DLGFRAME", 0x00400000 }, { "WS_SYSMENU", 0x00080000 }, { "WS_GROUP", 0x00020000 },
    { "WS_TABSTOP", 0x00010000 }, { "WS_EX_DLGMODALFRAME", 0x1 }, { "WS_EX_TOPMOST", 0x8 },
    { "WS_EX_CAPTIONOKBTN", 0x80000000 },
    // dialog styles
    { "DS_ABSALIGN", 0x01 }, { "DS_SETFONT", 0x40 }, { "DS_MODALFRAME", 0x80 }, { "DS_SETFOREGROUND", 0x200 },
    { "DS_CENTER", 0x800 },
    // static and button styles
    { "SS_LEFT", 0 }, { "SS_CENTER", 1 }, { "SS_RIGHT", 2 }, { "SS_ICON", 3 }, { "SS_NOPREFIX", 0x80 },
    { "BS_PUSHBUTTON", 0 }, { "BS_DEFPUSHBUTTON", 1 },
    // standard identifiers
    { "IDOK", 1 }, { "IDCANCEL", 2 }, { "IDC_STATIC", -1 },
    // virtual keys
    { "VK_BACK", 0x08 }, { "VK_TAB", 0x09 }, { "VK_RETURN", 0x0D }, { "VK_ESCAPE", 0x1B }, { "VK_SPACE", 0x20 },
    { "VK_INSERT", 0x2D }, { "VK_DELETE", 0x2E }, { "VK_F1", 0x70 }, { "VK_F6", 0x75 },
};

// Menu flags, accelerator flags.
constexpr unsigned k_mf_grayed = 0x1, k_mf_disabled = 0x2, k_mf_checked = 0x8, k_mf_menubarbreak = 0x20,
                   k_mf_menubreak = 0x40, k_mf_help = 0x4000;
constexpr unsigned k_fvirtkey = 0x01, k_fnoinvert = 0x02, k_fshift = 0x04, k_fcontrol = 0x08, k_falt = 0x10;

// ==== Tokens ====
enum class Tok { Word, Number, String, Comma, Bar, End };
struct Token {
    Tok kind;
    std::string text;   // words and strings (strings unescaped, UTF-8)
    long long value {}; // numbers
    int line {};
};

class Lexer {
public:
    Lexer(std::string text, std::string name)
        : m_text(std::move(text))
        , m_name(std::move(name))
    {
    }

    std::vector<Token> tokens(std::map<std::string, long long>& defines, const std::vector<fs::path>& include_dirs,
        const fs::path& base)
    {
        std::vector<Token> out;
        while (true) {
            skip_space();
            if (m_at >= m_text.size())
                break;
            char c = m_text[m_at];
            if (c == '#') {
                directive(defines, include_dirs, base);
                continue;
            }
            Token token { Tok::End, {}, 0, m_line };
            if (c == ',') {
                token.kind = Tok::Comma;
                ++m_at;
            } else if (c == '|') {
                token.kind = Tok::Bar;
                ++m_at;
            } else if (c == '"') {
                token.kind = Tok::String;
                token.text = string_literal();
            } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
                token.kind = Tok::Number;
                token.value = number();
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '{' || c == '}') {
                token.kind = Tok::Word;
                if (c == '{' || c == '}') {
                    token.text = c == '{' ? "BEGIN" : "END";
                    ++m_at;
                } else {
                    while (m_at < m_text.size()
                        && (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_'))
                        token.text += m_text[m_at++];
                }
            } else {
                fail(std::string("unexpected character '") + c + "'");
            }
            out.push_back(token);
        }
        out.push_back({ Tok::End, {}, 0, m_line });
        return out;
    }

    [[noreturn]] void fail(const std::string& why) const
    {
        throw Failure(m_name + ":" + std::to_string(m_line) + ": " + why);
    }

private:
    void skip_space()
    {
        while (m_at < m_text.size()) {
            char c = m_text[m_at];
            if (c == '\n') {
                ++m_line;
                ++m_at;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_at;
            } else if (m_text.compare(m_at, 2, "//") == 0) {
                while (m_at < m_text.size() && m_text[m_at] != '\n')
                    ++m_at;
            } else if (m_text.compare(m_at, 2, "/*") == 0) {
                auto end = m_text.find("*/", m_at + 2);
                if (end == std::string::npos)
                    fail("comment without end");
                for (size_t i = m_at; i < end; ++i)
                    m_line += m_text[i] == '\n';
                m_at = end + 2;
            } else {
                break;
            }
        }
    }

    std::string rest_of_line()
    {
        auto end = m_text.find('\n', m_at);
        if (end == std::string::npos)
            end = m_text.size();
        std::string line = m_text.substr(m_at, end - m_at);
        m_at = end;
        return line;
    }

    void directive(std::map<std::string, long long>& defines, const std::vector<fs::path>& include_dirs, const fs::path& base)
    {
        std::istringstream line(rest_of_line());
        std::string word;
        line >> word;
        if (word == "#define") {
            std::string name, value;
            line >> name >> value;
            if (!value.empty())
                defines[name] = evaluate_define(value);
        } else if (word == "#include") {
            std::string name;
            line >> name;
            if (name.size() < 2 || (name.front() != '"' && name.front() != '<'))
                fail("#include takes a quoted file name");
            name = name.substr(1, name.size() - 2);
            read_defines(find_include(name, include_dirs, base), defines);
        } else if (word != "#pragma" && word != "#ifdef" && word != "#ifndef" && word != "#endif" && word != "#if"
            && word != "#else") {
            fail("unsupported directive " + word);
        }
    }

    long long evaluate_define(std::string value)
    {
        while (!value.empty() && (value.front() == '(' || value.back() == ')')) {
            if (value.front() == '(')
                value.erase(0, 1);
            if (!value.empty() && value.back() == ')')
                value.pop_back();
        }
        char* end = nullptr;
        long long number = std::strtoll(value.c_str(), &end, 0);
        if (value.empty() || *end)
            fail("#define needs a number, got '" + value + "'");
        return number;
    }

    fs::path find_include(const std::string& name, const std::vector<fs::path>& include_dirs, const fs::path& base)
    {
        if (fs::exists(base / name))
            return base / name;
        for (auto& dir : include_dirs)
            if (fs::exists(dir / name))
                return dir / name;
        fail("cannot find " + name);
    }

    // A header shared with C++: its numeric #define lines, nothing else.
    void read_defines(const fs::path& file, std::map<std::string, long long>& defines)
    {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string word, name, value;
            words >> word >> name >> value;
            if (word != "#define" || value.empty())
                continue;
            char* end = nullptr;
            std::string bare = value;
            while (!bare.empty() && (bare.front() == '(' || bare.back() == ')')) {
                if (bare.front() == '(')
                    bare.erase(0, 1);
                if (!bare.empty() && bare.back() == ')')
                    bare.pop_back();
            }
            long long number = std::strtoll(bare.c_str(), &end, 0);
            if (!bare.empty() && !*end)
                defines[name] = number;
        }
    }

    long long number()
    {
        size_t start = m_at;
        if (m_text[m_at] == '-')
            ++m_at;
        while (m_at < m_text.size() && std::isalnum(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
        std::string text = m_text.substr(start, m_at - start);
        while (!text.empty() && (text.back() == 'L' || text.back() == 'l' || text.back() == 'U' || text.back() == 'u'))
            text.pop_back();
        char* end = nullptr;
        long long value = std::strtoll(text.c_str(), &end, 0);
        if (text.empty() || *end)
            fail("bad number '" + text + "'");
        return value;
    }

    std::string string_literal()
    {
        std::string out;
        ++m_at; // opening quote
        while (true) {
            if (m_at >= m_text.size() || m_text[m_at] == '\n')
                fail("string without its closing quote");
            char c = m_text[m_at++];
            if (c == '"') {
                if (m_at < m_text.size() && m_text[m_at] == '"') { // "" is one quote
                    out += '"';
                    ++m_at;
                    continue;
                }
                return out;
            }
            if (c == '\\' && m_at < m_text.size()) {
                char e = m_text[m_at++];
                switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                default: fail(std::string("unknown escape \\") + e);
                }
                continue;
            }
            out += c;
        }
    }

    std::string m_text;
    std::string m_name;
    size_t m_at { 0 };
    int m_line { 1 };
};

// ==== What the script holds ====
struct MenuEntry {
    std::string kind; // Item, Separator, Popup, PopupEnd
    long long id {};
    unsigned flags {};
    std::optional<std::string> text;
};
struct Accel {
    unsigned virt {};
    long long key {};
    long long command {};
};
struct Control {
    std::string class_name;
    std::string text;
    long long id {}, style {}, ex_style {};
    long long x {}, y {}, cx {}, cy {};
};
struct Dialog {
    long long id {};
    long long style { 0x80000000 | 0x00C00000 | 0x80 }, ex_style {};
    long long x {}, y {}, cx {}, cy {};
    std::string caption;
    long long font_size {};
    std::string font_face;
    std::vector<Control> controls;
};
struct Script {
    std::vector<std::pair<long long, std::vector<MenuEntry>>> menus;
    std::vector<std::pair<long long, std::vector<Accel>>> accelerators;
    std::vector<std::pair<long long, std::string>> strings;
    std::vector<Dialog> dialogs;
};

class Parser {
public:
    Parser(std::vector<Token> tokens, std::map<std::string, long long> defines, std::string name)
        : m_tokens(std::move(tokens))
        , m_defines(std::move(defines))
        , m_name(std::move(name))
    {
    }

    Script parse()
    {
        Script script;
        while (peek().kind != Tok::End) {
            if (is_word("STRINGTABLE")) {
                next();
                skip_options();
                string_table(script);
                continue;
            }
            long long id = value();
            int line = peek().line;
            std::string type = word();
            if (type == "MENU") {
                skip_options();
                std::vector<MenuEntry> entries;
                menu_block(entries);
                script.menus.push_back({ id, entries });
            } else if (type == "ACCELERATORS") {
                skip_options();
                script.accelerators.push_back({ id, accelerator_block() });
            } else if (type == "DIALOG" || type == "DIALOGEX") {
                script.dialogs.push_back(dialog(id));
            } else {
                fail_at(line, "unsupported resource type " + type);
            }
        }
        return script;
    }

private:
    const Token& peek() const { return m_tokens[m_at]; }
    const Token& next() { return m_tokens[m_at < m_tokens.size() - 1 ? m_at++ : m_at]; }
    bool is_word(const char* w) const { return peek().kind == Tok::Word && peek().text == w; }
    bool accept_comma()
    {
        if (peek().kind != Tok::Comma)
            return false;
        next();
        return true;
    }

    [[noreturn]] void fail(const std::string& why) const { fail_at(peek().line, why); }
    [[noreturn]] void fail_at(int line, const std::string& why) const
    {
        throw Failure(m_name + ":" + std::to_string(line) + ": " + why);
    }

    std::string word()
    {
        if (peek().kind != Tok::Word)
            fail("expected a word");
        return next().text;
    }
    std::string string()
    {
        if (peek().kind != Tok::String)
            fail("expected a quoted text");
        return next().text;
    }
    void expect(const char* w)
    {
        if (!is_word(w))
            fail(std::string("expected ") + w);
        next();
    }

    // A number or a name, or several joined by |, NOT NAME removing one.
    long long value()
    {
        long long result = 0;
        while (true) {
            bool negate = false;
            if (is_word("NOT")) {
                next();
                negate = true;
            }
            long long term;
            if (peek().kind == Tok::Number) {
                term = next().value;
            } else if (peek().kind == Tok::Word) {
                int line = peek().line;
                std::string name = next().text;
                if (auto d = m_defines.find(name); d != m_defines.end())
                    term = d->second;
                else if (auto k = k_known.find(name); k != k_known.end())
                    term = k->second;
                else
                    fail_at(line, "unknown name " + name);
            } else {
                fail("expected a number or a name");
            }
            result = negate ? (result & ~term) : (result | term);
            if (peek().kind != Tok::Bar)
                return result;
            next();
        }
    }

    // Memory options of old scripts (DISCARDABLE, PRELOAD, ...): meaningless on the device.
    void skip_options()
    {
        while (is_word("DISCARDABLE") || is_word("PRELOAD") || is_word("LOADONCALL") || is_word("MOVEABLE")
            || is_word("PURE") || is_word("IMPURE") || is_word("FIXED"))
            next();
    }

    void menu_block(std::vector<MenuEntry>& entries)
    {
        expect("BEGIN");
        while (!is_word("END")) {
            std::string kind = word();
            if (kind == "POPUP") {
                MenuEntry popup { "Popup", 0, 0, string() };
                popup.flags = menu_flags();
                entries.push_back(popup);
                menu_block(entries);
                entries.push_back({ "PopupEnd", 0, 0, std::nullopt });
            } else if (kind == "MENUITEM") {
                if (is_word("SEPARATOR")) {
                    next();
                    entries.push_back({ "Separator", 0, 0, std::nullopt });
                    continue;
                }
                MenuEntry item { "Item", 0, 0, string() };
                if (!accept_comma())
                    fail("a menu item is \"text\", ID");
                item.id = value();
                item.flags = menu_flags();
                entries.push_back(item);
            } else {
                fail("expected POPUP or MENUITEM, got " + kind);
            }
        }
        next();
    }

    unsigned menu_flags()
    {
        unsigned flags = 0;
        while (accept_comma()) {
            std::string flag = word();
            if (flag == "GRAYED")
                flags |= k_mf_grayed;
            else if (flag == "INACTIVE")
                flags |= k_mf_disabled;
            else if (flag == "CHECKED")
                flags |= k_mf_checked;
            else if (flag == "MENUBARBREAK")
                flags |= k_mf_menubarbreak;
            else if (flag == "MENUBREAK")
                flags |= k_mf_menubreak;
            else if (flag == "HELP")
                flags |= k_mf_help;
            else
                fail("unknown menu option " + flag);
        }
        return flags;
    }

    std::vector<Accel> accelerator_block()
    {
        std::vector<Accel> table;
        expect("BEGIN");
        while (!is_word("END")) {
            Accel accel;
            if (peek().kind == Tok::String) {
                std::string key = string();
                if (key.size() == 2 && key[0] == '^') {
                    accel.key = std::toupper(static_cast<unsigned char>(key[1])) - 'A' + 1;
                } else if (key.size() == 1) {
                    accel.key = static_cast<unsigned char>(key[0]);
                } else {
                    fail("an accelerator key is one character or ^ and a letter");
                }
            } else {
                accel.key = value();
            }
            if (!accept_comma())
                fail("an accelerator is KEY, ID");
            accel.command = value();
            while (accept_comma()) {
                std::string flag = word();
                if (flag == "VIRTKEY")
                    accel.virt |= k_fvirtkey;
                else if (flag == "ASCII")
                    ;
                else if (flag == "NOINVERT")
                    accel.virt |= k_fnoinvert;
                else if (flag == "SHIFT")
                    accel.virt |= k_fshift;
                else if (flag == "CONTROL")
                    accel.virt |= k_fcontrol;
                else if (flag == "ALT")
                    accel.virt |= k_falt;
                else
                    fail("unknown accelerator option " + flag);
            }
            // "C" with VIRTKEY names the key C; a character is itself.
            table.push_back(accel);
        }
        next();
        return table;
    }

    void string_table(Script& script)
    {
        expect("BEGIN");
        while (!is_word("END")) {
            long long id = value();
            accept_comma();
            script.strings.push_back({ id, string() });
        }
        next();
    }

    Dialog dialog(long long id)
    {
        Dialog d;
        d.id = id;
        skip_options();
        d.x = value();
        accept_comma();
        d.y = value();
        accept_comma();
        d.cx = value();
        accept_comma();
        d.cy = value();
        while (!is_word("BEGIN")) {
            std::string statement = word();
            if (statement == "STYLE") {
                d.style = value();
            } else if (statement == "EXSTYLE") {
                d.ex_style = value();
            } else if (statement == "CAPTION") {
                d.caption = string();
            } else if (statement == "FONT") {
                d.font_size = value();
                accept_comma();
                d.font_face = string();
                // DIALOGEX adds weight, italic and character set: the device's font takes none of them.
                while (accept_comma())
                    value();
            } else {
                fail("unsupported dialog statement " + statement);
            }
        }
        next();
        while (!is_word("END")) {
            int line = peek().line;
            std::string kind = word();
            Control c;
            long long base = 0x40000000 | 0x10000000; // WS_CHILD | WS_VISIBLE
            if (kind == "LTEXT" || kind == "CTEXT" || kind == "RTEXT") {
                c.class_name = "STATIC";
                c.style = base | 0x00020000 /* WS_GROUP */ | (kind == "CTEXT" ? 1 : kind == "RTEXT" ? 2 : 0);
            } else if (kind == "PUSHBUTTON" || kind == "DEFPUSHBUTTON") {
                c.class_name = "BUTTON";
                c.style = base | 0x00010000 /* WS_TABSTOP */ | (kind == "DEFPUSHBUTTON" ? 1 : 0);
            } else {
                fail_at(line, "unsupported control " + kind);
            }
            c.text = string();
            accept_comma();
            c.id = value();
            accept_comma();
            c.x = value();
            accept_comma();
            c.y = value();
            accept_comma();
            c.cx = value();
            accept_comma();
            c.cy = value();
            if (accept_comma())
                c.style |= value();
            if (accept_comma())
                c.ex_style = value();
            d.controls.push_back(c);
        }
        next();
        return d;
    }

    std::vector<Token> m_tokens;
    std::map<std::string, long long> m_defines;
    std::string m_name;
    size_t m_at { 0 };
};

// ==== Output ====
std::u16string utf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t code;
        int extra;
        if (c < 0x80) {
            code = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else {
            throw Failure("the script is not UTF-8");
        }
        if (i + extra >= text.size())
            throw Failure("the script is not UTF-8");
        for (int k = 1; k <= extra; ++k) {
            unsigned char more = static_cast<unsigned char>(text[i + k]);
            if ((more & 0xC0) != 0x80)
                throw Failure("the script is not UTF-8");
            code = (code << 6) | (more & 0x3F);
        }
        i += 1 + extra;
        if (code >= 0x10000) {
            code -= 0x10000;
            out += char16_t(0xD800 + (code >> 10));
            out += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            out += char16_t(code);
        }
    }
    return out;
}

// A C++ UTF-16 literal, every character outside plain ASCII as an escape so the source stays ASCII.
std::string literal(const std::optional<std::string>& text)
{
    if (!text)
        return "nullptr";
    std::string out = "u\"";
    char buffer[16];
    for (char16_t c : utf16(*text)) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += char(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\x%04x\" u\"", unsigned(c));
            out += buffer;
        }
    }
    return out + "\"";
}

std::string hex(long long value)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llxu", static_cast<unsigned long long>(value) & 0xFFFFFFFFull);
    return buffer;
}

std::string generate(const Script& script, const std::string& source_name)
{
    std::ostringstream out;
    out << "// Generated by rescomp from " << source_name << "; do not edit.\n#include \"host/resources.h\"\n\n"
        << "namespace {\n\nusing namespace host::resources;\n\n";
    for (auto& [id, entries] : script.menus) {
        out << "const MenuEntry menu_" << id << "[] = {\n";
        for (auto& e : entries)
            out << "    { MenuEntryKind::" << e.kind << ", " << e.id << "u, " << hex(e.flags) << ", " << literal(e.text)
                << " },\n";
        out << "};\n";
    }
    for (auto& [id, table] : script.accelerators) {
        out << "const Accelerator accelerators_" << id << "[] = {\n";
        for (auto& a : table)
            out << "    { " << a.virt << ", " << a.key << ", " << a.command << " },\n";
        out << "};\n";
    }
    for (auto& d : script.dialogs) {
        out << "const DialogControl dialog_controls_" << d.id << "[] = {\n";
        for (auto& c : d.controls)
            out << "    { " << literal(c.class_name) << ", " << literal(c.text) << ", " << c.id << ", " << hex(c.style)
                << ", " << hex(c.ex_style) << ", " << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << " },\n";
        if (d.controls.empty())
            out << "    {},\n";
        out << "};\n";
        out << "const DialogTemplate dialog_" << d.id << " = { " << hex(d.style) << ", " << hex(d.ex_style) << ", " << d.x
            << ", " << d.y << ", " << d.cx << ", " << d.cy << ", " << literal(d.caption) << ", " << d.font_size << ", "
            << literal(d.font_face) << ", dialog_controls_" << d.id << ", " << d.controls.size() << " };\n";
    }
    out << "\nconst MenuResource menus[] = {\n";
    for (auto& [id, entries] : script.menus)
        out << "    { " << id << "u, menu_" << id << ", " << entries.size() << " },\n";
    out << "    {},\n};\nconst AcceleratorResource accelerators[] = {\n";
    for (auto& [id, table] : script.accelerators)
        out << "    { " << id << "u, accelerators_" << id << ", " << table.size() << " },\n";
    out << "    {},\n};\nconst StringEntry strings[] = {\n";
    for (auto& [id, text] : script.strings)
        out << "    { " << id << "u, " << literal(text) << " },\n";
    out << "    {},\n};\nconst DialogResource dialogs[] = {\n";
    for (auto& d : script.dialogs)
        out << "    { " << d.id << "u, &dialog_" << d.id << " },\n";
    out << "    {},\n};\n\n";
    out << "const ResourceTable table = { menus, " << script.menus.size() << ", accelerators, " << script.accelerators.size()
        << ", strings, " << script.strings.size() << ", dialogs, " << script.dialogs.size() << " };\n\n";
    out << "[[maybe_unused]] const bool registered = (register_embedded_resources(&table), true);\n\n} // namespace\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: rescomp SCRIPT.rc OUTPUT.cpp [-I FOLDER ...]\n");
        return 2;
    }
    std::vector<fs::path> include_dirs;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-I" && i + 1 < argc)
            include_dirs.push_back(argv[++i]);
        else if (arg.rfind("-I", 0) == 0)
            include_dirs.push_back(arg.substr(2));
    }
    try {
        fs::path script_path = argv[1];
        std::ifstream in(script_path, std::ios::binary);
        if (!in)
            throw Failure("cannot read " + script_path.string());
        std::stringstream text;
        text << in.rdbuf();
        std::string content = text.str();
        if (content.compare(0, 3, "\xEF\xBB\xBF") == 0)
            content.erase(0, 3);
        std::map<std::string, long long> defines;
        Lexer lexer(content, script_path.string());
        auto tokens = lexer.tokens(defines, include_dirs, script_path.parent_path());
        Script script = Parser(std::move(tokens), defines, script_path.string()).parse();
        std::string source = generate(script, script_path.filename().string());
        fs::path output = argv[2];
        fs::path temporary = output;
        temporary += ".new";
        std::ofstream(temporary, std::ios::binary | std::ios::trunc) << source;
        fs::rename(temporary, output);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "rescomp: %s\n", failure.what());
        return 1;
    }
    return 0;
}
