// The formatting engine behind every printf-style call of the platform (wsprintfW, _snwprintf,
// swprintf, StringCchPrintfW, the kernel debug print).
//
// It follows the device's C library, not the host's: %s and %c take wide text, %hs/%S and %hc/%C
// narrow text; `long` is 32 bits wide as on the device (an "l" argument is read as a 32-bit value,
// which is also right for a host long holding a device-sized number); I64 and ll are 64 bits.
// Narrow text is widened byte by byte (the device C library's default "C" locale), so ASCII log
// texts come out unchanged. %n is accepted and its pointer consumed, but nothing is ever written
// through it: a format is never allowed to write to memory.
#include "host/format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

namespace {

enum class Size {
    Default,    // int (and the device's long)
    Char,       // hh
    Short,      // h
    LongLong,   // ll, I64, q, j
    Pointer,    // I, z, t: the host's pointer width, so the argument list stays in step
    LongDouble, // L (floating point only)
};

enum class TextWidth {
    Default, // %s / %c: wide; %S / %C: narrow
    Narrow,  // h prefix
    Wide,    // l or w prefix
};

struct Conversion {
    bool left { false };
    bool zero { false };
    bool plus { false };
    bool space { false };
    bool alternate { false };
    int width { 0 };
    int precision { -1 }; // -1: none given
    Size size { Size::Default };
    TextWidth text { TextWidth::Default };
    char16_t conversion { 0 };
};

// Adds a decimal digit to a field, saturating instead of overflowing on absurd widths.
int add_digit(int value, char16_t digit)
{
    if (value > (INT_MAX - 9) / 10)
        return INT_MAX;
    return value * 10 + (digit - u'0');
}

class Formatter {
public:
    explicit Formatter(va_list args) { va_copy(m_args, args); }
    ~Formatter() { va_end(m_args); }
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    std::u16string run(const WCHAR* format)
    {
        if (!format)
            return m_out;
        const WCHAR* p = format;
        while (*p) {
            if (*p != u'%') {
                m_out += *p++;
                continue;
            }
            const WCHAR* start = p++;
            Conversion conv;
            if (!parse(p, conv)) {
                // An unknown conversion is copied as it stands, so the line still shows what the
                // caller meant; a lone '%' at the end prints nothing.
                if (*p) {
                    m_out.append(start, p + 1);
                    ++p;
                }
                continue;
            }
            ++p;
            convert(conv);
        }
        return std::move(m_out);
    }

private:
    // Reads flags, width, precision and size prefixes up to the conversion character, which p
    // points at afterwards. Returns false when that character is not a known conversion.
    bool parse(const WCHAR*& p, Conversion& conv)
    {
        for (;; ++p) {
            if (*p == u'-')
                conv.left = true;
            else if (*p == u'0')
                conv.zero = true;
            else if (*p == u'+')
                conv.plus = true;
            else if (*p == u' ')
                conv.space = true;
            else if (*p == u'#')
                conv.alternate = true;
            else
                break;
        }
        if (*p == u'*') {
            int width = va_arg(m_args, int);
            if (width < 0) {
                conv.left = true;
                width = width == INT_MIN ? INT_MAX : -width;
            }
            conv.width = width;
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9')
                conv.width = add_digit(conv.width, *p++);
        }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                int precision = va_arg(m_args, int);
                conv.precision = precision < 0 ? -1 : precision;
                ++p;
            } else {
                conv.precision = 0;
                while (*p >= u'0' && *p <= u'9')
                    conv.precision = add_digit(conv.precision, *p++);
            }
        }
        parse_size(p, conv);
        switch (*p) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o':
        case u'c':
        case u'C':
        case u's':
        case u'S':
        case u'p':
        case u'n':
        case u'%':
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            conv.conversion = *p;
            return true;
        default:
            return false;
        }
    }

    static void parse_size(const WCHAR*& p, Conversion& conv)
    {
        switch (*p) {
        case u'h':
            ++p;
            if (*p == u'h') {
                ++p;
                conv.size = Size::Char;
            } else {
                conv.size = Size::Short;
            }
            conv.text = TextWidth::Narrow;
            return;
        case u'l':
            ++p;
            if (*p == u'l') {
                ++p;
                conv.size = Size::LongLong;
            }
            conv.text = TextWidth::Wide;
            return;
        case u'w':
            ++p;
            conv.text = TextWidth::Wide;
            return;
        case u'L':
            ++p;
            conv.size = Size::LongDouble;
            return;
        case u'q':
        case u'j':
            ++p;
            conv.size = Size::LongLong;
            return;
        case u'z':
        case u't':
            ++p;
            conv.size = Size::Pointer;
            return;
        case u'I':
            if (p[1] == u'6' && p[2] == u'4') {
                p += 3;
                conv.size = Size::LongLong;
            } else if (p[1] == u'3' && p[2] == u'2') {
                p += 3;
            } else {
                ++p;
                conv.size = Size::Pointer;
            }
            return;
        default:
            return;
        }
    }

    void convert(const Conversion& conv)
    {
        switch (conv.conversion) {
        case u'%':
            m_out += u'%';
            return;
        case u'd':
        case u'i':
            format_signed(conv);
            return;
        case u'u':
        case u'x':
        case u'X':
        case u'o':
            format_unsigned(conv, read_unsigned(conv.size));
            return;
        case u'p':
            format_pointer(conv);
            return;
        case u'c':
        case u'C':
            format_char(conv);
            return;
        case u's':
        case u'S':
            format_string(conv);
            return;
        case u'n':
            (void)va_arg(m_args, void*);
            return;
        default:
            format_float(conv);
            return;
        }
    }

    uint64_t read_unsigned(Size size)
    {
        switch (size) {
        case Size::Char:
            return static_cast<unsigned char>(va_arg(m_args, int));
        case Size::Short:
            return static_cast<unsigned short>(va_arg(m_args, int));
        case Size::LongLong:
            return va_arg(m_args, unsigned long long);
        case Size::Pointer:
            return va_arg(m_args, uintptr_t);
        default:
            return va_arg(m_args, unsigned int);
        }
    }

    int64_t read_signed(Size size)
    {
        switch (size) {
        case Size::Char:
            return static_cast<signed char>(va_arg(m_args, int));
        case Size::Short:
            return static_cast<short>(va_arg(m_args, int));
        case Size::LongLong:
            return va_arg(m_args, long long);
        case Size::Pointer:
            return va_arg(m_args, intptr_t);
        default:
            return va_arg(m_args, int);
        }
    }

    void format_signed(const Conversion& conv)
    {
        int64_t value = read_signed(conv.size);
        bool negative = value < 0;
        uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        std::u16string prefix;
        if (negative)
            prefix = u"-";
        else if (conv.plus)
            prefix = u"+";
        else if (conv.space)
            prefix = u" ";
        emit_number(conv, prefix, digits(magnitude, 10, false), magnitude == 0);
    }

    void format_unsigned(const Conversion& conv, uint64_t value)
    {
        std::u16string prefix;
        std::u16string body;
        switch (conv.conversion) {
        case u'x':
        case u'X':
            body = digits(value, 16, conv.conversion == u'X');
            if (conv.alternate && value != 0)
                prefix = conv.conversion == u'X' ? u"0X" : u"0x";
            break;
        case u'o':
            body = digits(value, 8, false);
            break;
        default:
            body = digits(value, 10, false);
            break;
        }
        if (conv.conversion == u'o' && conv.alternate) {
            // The alternate form of octal always starts with a zero digit, even for 0 with ".0".
            if (value != 0)
                body.insert(0, 1, u'0');
            emit_number(conv, prefix, body, false);
            return;
        }
        emit_number(conv, prefix, body, value == 0);
    }

    void format_pointer(const Conversion& conv)
    {
        // The device prints pointers as eight upper-case hex digits; wider host pointers get the
        // digits they need.
        auto value = reinterpret_cast<uintptr_t>(va_arg(m_args, void*));
        std::u16string body = digits(value, 16, true);
        if (body.size() < 8)
            body.insert(0, 8 - body.size(), u'0');
        Conversion plain = conv;
        plain.precision = -1;
        plain.zero = false;
        emit_number(plain, u"", body, false);
    }

    static std::u16string digits(uint64_t value, unsigned base, bool upper)
    {
        const char16_t* set = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
        char16_t buffer[24];
        size_t n = 0;
        do {
            buffer[n++] = set[value % base];
            value /= base;
        } while (value != 0);
        std::u16string out;
        out.reserve(n);
        while (n > 0)
            out += buffer[--n];
        return out;
    }

    // Puts sign/prefix, precision zeros, digits and width padding together.
    void emit_number(const Conversion& conv, std::u16string_view prefix, std::u16string body, bool is_zero)
    {
        if (conv.precision >= 0) {
            if (conv.precision == 0 && is_zero)
                body.clear();
            else if (static_cast<size_t>(conv.precision) > body.size())
                body.insert(0, conv.precision - body.size(), u'0');
        }
        size_t length = prefix.size() + body.size();
        size_t width = static_cast<size_t>(conv.width);
        size_t padding = width > length ? width - length : 0;
        if (conv.left) {
            m_out += prefix;
            m_out += body;
            m_out.append(padding, u' ');
        } else if (conv.zero && conv.precision < 0) {
            m_out += prefix;
            m_out.append(padding, u'0');
            m_out += body;
        } else {
            m_out.append(padding, u' ');
            m_out += prefix;
            m_out += body;
        }
    }

    void emit_text(const Conversion& conv, std::u16string_view text)
    {
        size_t width = static_cast<size_t>(conv.width);
        size_t padding = width > text.size() ? width - text.size() : 0;
        if (conv.left) {
            m_out += text;
            m_out.append(padding, u' ');
        } else {
            // The device's library pads text with zeros too when asked to.
            m_out.append(padding, conv.zero ? u'0' : u' ');
            m_out += text;
        }
    }

    bool is_narrow(const Conversion& conv) const
    {
        if (conv.text == TextWidth::Narrow)
            return true;
        if (conv.text == TextWidth::Wide)
            return false;
        return conv.conversion == u'S' || conv.conversion == u'C';
    }

    void format_char(const Conversion& conv)
    {
        int value = va_arg(m_args, int);
        char16_t c = is_narrow(conv) ? char16_t(static_cast<unsigned char>(value)) : char16_t(value);
        emit_text(conv, std::u16string_view(&c, 1));
    }

    void format_string(const Conversion& conv)
    {
        size_t limit = conv.precision >= 0 ? static_cast<size_t>(conv.precision) : SIZE_MAX;
        if (is_narrow(conv)) {
            const char* text = va_arg(m_args, const char*);
            if (!text)
                text = "(null)";
            std::u16string wide;
            // Never reads past the precision: the text need not be terminated within it.
            for (size_t i = 0; i < limit && text[i]; ++i)
                wide += char16_t(static_cast<unsigned char>(text[i]));
            emit_text(conv, wide);
            return;
        }
        const WCHAR* text = va_arg(m_args, const WCHAR*);
        if (!text)
            text = u"(null)";
        size_t length = 0;
        while (length < limit && text[length])
            ++length;
        emit_text(conv, std::u16string_view(text, length));
    }

    void format_float(const Conversion& conv)
    {
        std::string narrow = "%";
        if (conv.left)
            narrow += '-';
        if (conv.zero)
            narrow += '0';
        if (conv.plus)
            narrow += '+';
        if (conv.space)
            narrow += ' ';
        if (conv.alternate)
            narrow += '#';
        narrow += "*.*";
        if (conv.size == Size::LongDouble)
            narrow += 'L';
        narrow += static_cast<char>(conv.conversion);
        int precision = conv.precision;
        std::string text;
        auto render = [&](auto value) {
            int needed = std::snprintf(nullptr, 0, narrow.c_str(), conv.width, precision, value);
            if (needed < 0)
                return;
            text.resize(static_cast<size_t>(needed) + 1);
            std::snprintf(text.data(), text.size(), narrow.c_str(), conv.width, precision, value);
            text.resize(static_cast<size_t>(needed));
        };
        if (conv.size == Size::LongDouble)
            render(va_arg(m_args, long double));
        else
            render(va_arg(m_args, double));
        for (char c : text)
            m_out += char16_t(static_cast<unsigned char>(c));
    }

    va_list m_args;
    std::u16string m_out;
};

} // namespace

std::u16string vformat(const WCHAR* format, va_list args)
{
    Formatter formatter(args);
    return formatter.run(format);
}

std::u16string format(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    auto text = vformat(format, args);
    va_end(args);
    return text;
}

} // namespace host
