#include "nls/code_pages.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/settings.h"
#include "winnls.h"

static_assert(std::endian::native == std::endian::little, "WCHAR text is converted as UTF-16LE");

namespace nls {

namespace {

// The code pages the device has installed: the ones its languages need (Western and DOS for
// English and German, Korean, Japanese, Cyrillic, Hebrew) and their usual neighbours.
constexpr CodePage k_code_pages[] = {
    { 437, "IBM437", false },
    { 850, "IBM850", false },
    { 874, "CP874", false },
    { 932, "CP932", false },
    { 936, "CP936", false },
    { 949, "CP949", false },
    { 950, "CP950", false },
    { 1250, "CP1250", false },
    { 1251, "CP1251", false },
    { 1252, "CP1252", false },
    { 1253, "CP1253", false },
    { 1254, "CP1254", false },
    { 1255, "CP1255", false },
    { 1256, "CP1256", false },
    { 1257, "CP1257", false },
    { 1258, "CP1258", false },
    { CP_UTF8, "UTF-8", true },
};

constexpr char k_wide_name[] = "UTF-16LE";
constexpr char16_t k_replacement = u'\uFFFD';

enum class Direction {
    ToWide,
    ToNarrow,
};

// iconv descriptors carry conversion state, so one descriptor must never be used by two threads at
// once. Each thread keeps its own, opened on first use and closed when the thread ends; the
// conversions run per zip entry and per line, far too often to open a descriptor every time.
class DescriptorCache {
public:
    ~DescriptorCache()
    {
        for (auto& entry : m_entries)
            iconv_close(entry.descriptor);
    }

    iconv_t get(const CodePage& page, Direction direction)
    {
        for (auto& entry : m_entries) {
            if (entry.page == page.number && entry.direction == direction) {
                iconv(entry.descriptor, nullptr, nullptr, nullptr, nullptr); // back to the initial state
                return entry.descriptor;
            }
        }
        iconv_t descriptor = direction == Direction::ToWide ? iconv_open(k_wide_name, page.iconv_name)
                                                            : iconv_open(page.iconv_name, k_wide_name);
        if (descriptor == reinterpret_cast<iconv_t>(-1))
            return descriptor;
        m_entries.push_back({ page.number, direction, descriptor });
        return descriptor;
    }

private:
    struct Entry {
        UINT page;
        Direction direction;
        iconv_t descriptor;
    };
    std::vector<Entry> m_entries;
};

thread_local DescriptorCache t_descriptors;

host::ErrorOr<iconv_t> descriptor_for(const CodePage& page, Direction direction)
{
    iconv_t descriptor = t_descriptors.get(page, direction);
    if (descriptor == reinterpret_cast<iconv_t>(-1))
        return host::Error::win32(ERROR_INVALID_PARAMETER, std::string("code page not available: ") + page.iconv_name);
    return descriptor;
}

// An output buffer that iconv writes into and that grows when iconv says it is full.
class Output {
public:
    explicit Output(size_t initial_bytes)
        : m_data(initial_bytes < 16 ? 16 : initial_bytes)
    {
    }
    char** cursor()
    {
        m_cursor = m_data.data() + m_used;
        return &m_cursor;
    }
    size_t* room()
    {
        m_room = m_data.size() - m_used;
        return &m_room;
    }
    // Takes note of what iconv wrote through cursor()/room().
    void commit() { m_used = static_cast<size_t>(m_cursor - m_data.data()); }
    void grow() { m_data.resize(m_data.size() * 2); }
    void append(const void* bytes, size_t size)
    {
        while (m_data.size() - m_used < size)
            grow();
        std::memcpy(m_data.data() + m_used, bytes, size);
        m_used += size;
    }
    const char* data() const { return m_data.data(); }
    size_t used() const { return m_used; }

private:
    std::vector<char> m_data;
    size_t m_used { 0 };
    char* m_cursor { nullptr };
    size_t m_room { 0 };
};

// One call of iconv that keeps the Output's bookkeeping. Returns iconv's result and leaves errno.
size_t convert_step(iconv_t descriptor, char** in, size_t* in_left, Output& out)
{
    char** cursor = out.cursor();
    size_t* room = out.room();
    size_t result = iconv(descriptor, in, in_left, cursor, room);
    int saved = errno;
    out.commit();
    errno = saved;
    return result;
}

// Writes out what a stateful decoder still holds back (glibc's Hebrew and Vietnamese decoders keep
// the last base letter to combine it with a following mark) and returns to the initial state.
bool flush(iconv_t descriptor, Output& out)
{
    for (;;) {
        if (convert_step(descriptor, nullptr, nullptr, out) != static_cast<size_t>(-1))
            return true;
        if (errno != E2BIG)
            return false;
        out.grow();
    }
}

} // namespace

host::ErrorOr<const CodePage*> find_code_page(UINT number)
{
    switch (number) {
    case CP_ACP:
    case CP_THREAD_ACP:
        number = host::settings::get_number("acp");
        break;
    case CP_OEMCP:
        number = host::settings::get_number("oemcp");
        break;
    default:
        break;
    }
    for (auto& page : k_code_pages) {
        if (page.number == number)
            return &page;
    }
    return host::Error::win32(ERROR_INVALID_PARAMETER, "unknown code page " + std::to_string(number));
}

host::ErrorOr<std::u16string> to_wide(const CodePage& page, std::string_view bytes, Invalid invalid)
{
    iconv_t descriptor = TRY(descriptor_for(page, Direction::ToWide));
    char16_t replacement = page.is_utf8 ? k_replacement : u'?';
    // Every code page here makes at most one UTF-16 unit per byte.
    Output out(bytes.size() * sizeof(char16_t) + 8);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
        if (convert_step(descriptor, &in, &in_left, out) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.grow();
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL)
            return host::Error::win32(ERROR_NO_UNICODE_TRANSLATION);
        // An invalid sequence, or one cut off by the end of the input.
        if (invalid == Invalid::Fail)
            return host::Error::win32(ERROR_NO_UNICODE_TRANSLATION);
        // What the decoder holds back comes before the replacement.
        if (!flush(descriptor, out))
            return host::Error::win32(ERROR_NO_UNICODE_TRANSLATION);
        out.append(&replacement, sizeof(replacement));
        ++in;
        --in_left;
    }
    if (!flush(descriptor, out))
        return host::Error::win32(ERROR_NO_UNICODE_TRANSLATION);
    std::u16string text(out.used() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), out.data(), text.size() * sizeof(char16_t));
    return text;
}

host::ErrorOr<Narrow> to_narrow(const CodePage& page, std::u16string_view text, char default_char, Invalid invalid)
{
    iconv_t descriptor = TRY(descriptor_for(page, Direction::ToNarrow));
    Narrow result;
    Output out(text.size() * (page.is_utf8 ? 3 : 2) + 8);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t in_left = text.size() * sizeof(char16_t);
    while (in_left > 0) {
        if (convert_step(descriptor, &in, &in_left, out) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.grow();
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL)
            return host::Error::win32(ERROR_NO_UNICODE_TRANSLATION);
        // The character at `in` is a lone surrogate (the only thing UTF-8 cannot take) or has no
        // mapping in this code page. A valid pair is skipped whole.
        size_t skip = sizeof(char16_t);
        if (in_left >= 2 * sizeof(char16_t)) {
            char16_t first;
            char16_t second;
            std::memcpy(&first, in, sizeof(first));
            std::memcpy(&second, in + sizeof(first), sizeof(second));
            if (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF)
                skip = 2 * sizeof(char16_t);
        }
        if (page.is_utf8) {
            if (invalid == Invalid::Fail)
                return host::Error::win32(ERROR_NO_UNICODE_TRANSLATION);
            static constexpr char k_utf8_replacement[] = "\xEF\xBF\xBD";
            out.append(k_utf8_replacement, 3);
        } else {
            out.append(&default_char, 1);
            result.used_default = true;
        }
        in += skip;
        in_left -= skip;
    }
    if (!flush(descriptor, out))
        return host::Error::win32(ERROR_NO_UNICODE_TRANSLATION);
    result.bytes.assign(out.data(), out.used());
    return result;
}

} // namespace nls
